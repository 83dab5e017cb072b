/*
 * Exercises DecodeRune on each sequence length and on overlong, out-of-range, stray and truncated
 * input, and checks AppendRune substitution and RuneCount.
 */
#include "platform/text/utf8.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(Utf8, DecodeAppendCount) {
  size_t w = 0;
  EXPECT_EQ(U'日', DecodeRune("日本", w));
  EXPECT_EQ(3u, w);
  // A decoded surrogate fails as a whole sequence, so only its first byte is consumed.
  EXPECT_EQ(0xFFFDu, static_cast<unsigned>(DecodeRune("\xed\xa0\x80", w)));  // a surrogate
  EXPECT_EQ(1u, w);
  EXPECT_EQ(0xFFFDu, static_cast<unsigned>(DecodeRune("\xc3", w)));
  EXPECT_EQ(1u, w);
  std::string s;
  AppendRune(s, U'é');
  AppendRune(s, 0xD800);
  AppendRune(s, U'\U0001F600');
  EXPECT_EQ("é\uFFFD\U0001F600", s);
  // The invalid byte counts as one of the four characters.
  EXPECT_EQ(4u, RuneCount("a\xff日\U0001F600"));
}

TEST(Utf8, EveryWidthAndEveryMalformedStart) {
  struct Case {
    std::string_view bytes;
    char32_t rune;
    size_t width;
  } cases[] = {
      {"A", U'A', 1},
      {"\xc3\xa9", U'\u00e9', 2},
      {"\xe2\x82\xac", U'\u20ac', 3},
      {"\xf0\x9f\x98\x80", U'\U0001F600', 4},
      {"\xc0\x80", kRuneError, 1},          // overlong
      {"\xe0\x80\x80", kRuneError, 1},      // overlong
      {"\xf4\x90\x80\x80", kRuneError, 1},  // past U+10FFFF
      {"\x80", kRuneError, 1},              // a continuation byte alone
      {"\xe2\x82", kRuneError, 1},          // cut short
  };
  for (const auto& c : cases) {
    size_t w = 0;
    EXPECT_EQ(static_cast<unsigned>(c.rune), static_cast<unsigned>(DecodeRune(c.bytes, w))) << c.bytes;
    EXPECT_EQ(c.width, w) << c.bytes;
  }
  // Both ends of the validity rule: the largest character passes, the last surrogate fails.
  EXPECT_TRUE(ValidRune(kMaxRune));
  EXPECT_FALSE(ValidRune(0xDFFF));
  std::string past;
  AppendRune(past, 0x110000);
  EXPECT_EQ("\uFFFD", past);
}

}  // namespace
}  // namespace platform::text
