#include "yaml/sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace yaml {
namespace {

std::vector<std::string> sortedTexts(std::vector<std::string> in) {
  std::stable_sort(in.begin(), in.end(), [](const std::string& a, const std::string& b) { return textLess(a, b); });
  return in;
}

TEST(Sorter, Texts) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> want;
  };
  std::vector<Case> cases = {
      {{"a10", "a9", "a1", "B", "_x", "A"}, {"_x", "A", "B", "a1", "a9", "a10"}},
      {{"x01", "x1"}, {"x1", "x01"}},
      {{"b", "a", "10", "9"}, {"9", "10", "a", "b"}},
      {{"ab", "a"}, {"a", "ab"}},
      {{"a-b", "a.b", "aa"}, {"a-b", "a.b", "aa"}},
      // Non-ASCII letters count as letters, by code point.
      {{"\xC3\xA9", "z", "1"}, {"1", "z", "\xC3\xA9"}},
      // Digit runs after a non-zero prefix digit: 10 vs 100.
      {{"v100", "v10", "v2"}, {"v2", "v10", "v100"}},
      {{"file-010", "file-9", "file-10"}, {"file-9", "file-10", "file-010"}},
      // Invalid bytes read as U+FFFD, which is no letter.
      {{"a", "\xFF"}, {"\xFF", "a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, sortedTexts(c.in));
  // Digit runs longer than 64 bits wrap without undefined behaviour.
  std::string big(40, '9');
  EXPECT_FALSE(textLess(big, big));
  (void)textLess(big + "1", big + "2");
}

TEST(Sorter, Kinds) {
  std::vector<SortKey> keys = {
      SortKey::string("a"),          SortKey::floating(1.0),     SortKey::signedNumber(1), SortKey::boolean(true),
      SortKey::other(KeyKind::Null), SortKey::unsignedNumber(0), SortKey::boolean(false),  SortKey::floating(-0.5),
  };
  std::stable_sort(keys.begin(), keys.end(), keyLess);
  std::vector<KeyKind> kinds;
  for (const auto& k : keys) kinds.push_back(k.kind);
  std::vector<KeyKind> want = {KeyKind::Float64, KeyKind::Bool,    KeyKind::Uint64, KeyKind::Bool,
                               KeyKind::Int,     KeyKind::Float64, KeyKind::Null,   KeyKind::Text};
  EXPECT_EQ(want, kinds);
  // -0.5, false, uint 0, true, 1, 1.0: equal numbers by kind order.
  EXPECT_EQ(-0.5, keys[0].f);
  EXPECT_FALSE(keys[1].b);
  EXPECT_TRUE(keys[3].b);

  // Not-a-number is neither less nor greater than anything.
  SortKey nan = SortKey::floating(std::nan(""));
  EXPECT_FALSE(keyLess(nan, SortKey::floating(1)));
  EXPECT_FALSE(keyLess(SortKey::floating(1), nan));
  // Large whole numbers equal as floating numbers still order by value.
  EXPECT_TRUE(keyLess(SortKey::signedNumber((int64_t{1} << 60)), SortKey::signedNumber((int64_t{1} << 60) + 1)));
}

TEST(Sorter, UnicodeClasses) {
  EXPECT_TRUE(isUnicodeLetter(U'\u00E9'));
  EXPECT_TRUE(isUnicodeLetter(U'\u4E2D'));
  EXPECT_FALSE(isUnicodeLetter(U'\u00D7'));  // multiplication sign
  EXPECT_TRUE(isUnicodeDigit(U'\u0663'));    // Arabic-Indic three
  EXPECT_FALSE(isUnicodeDigit(U'\u00B2'));   // superscript two is No, not Nd
}

}  // namespace
}  // namespace yaml
