/*
 * Pins down that folding, trimming and replacement touch only ASCII letters and ASCII white space,
 * and how ReplaceAll handles growing, overlapping and empty patterns.
 */
#include "platform/text/ascii.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(Ascii, CaseFoldingTouchesOnlyAsciiLetters) {
  // The bytes of é and É are not ASCII letters, so they pass both conversions unchanged and do not
  // compare equal.
  EXPECT_EQ("content-type: 1 é É", ToLowerASCII("Content-Type: 1 é É"));
  EXPECT_EQ("CONTENT-TYPE: 1 é É", ToUpperASCII("content-type: 1 é É"));
  EXPECT_EQ("", ToLowerASCII(""));
  EXPECT_TRUE(EqualFoldASCII("Set-Cookie", "SET-COOKIE"));
  EXPECT_FALSE(EqualFoldASCII("é", "É"));
  EXPECT_FALSE(EqualFoldASCII("a", "ab"));
  EXPECT_FALSE(EqualFoldASCII("[", "{")) << "only letters fold";
}

TEST(Ascii, ReplaceAll) {
  // "aaaa" with "aa" gives "bb" because matches are taken left to right without overlap. An empty
  // `to` deletes each match, and an empty text stays empty.
  struct Case {
    std::string_view text, from, to, want;
  } cases[] = {
      {"a.b.c", ".", "/", "a/b/c"}, {"aaa", "a", "aa", "aaaaaa"},  // what was put in is not looked at again
      {"aaaa", "aa", "b", "bb"},    {"${v}-${v}", "${v}", "1.0", "1.0-1.0"},
      {"abc", "", "x", "abc"},      {"abc", "b", "", "ac"},
      {"", "a", "b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, ReplaceAll(std::string(c.text), c.from, c.to)) << c.text;
}

TEST(Ascii, TrimSpaceTakesOnlyAsciiWhiteSpace) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {" \t\n\r\v\fa b\f\v\r\n\t ", "a b"},       {"", ""}, {" \t\n", ""}, {"x", "x"},
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // a no-break space is no ASCII white space
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, TrimSpaceASCII(c.in)) << c.in;
}

}  // namespace
}  // namespace platform::text
