/*
 * Checks the character class at each position of generated passwords for several lengths, and that
 * the free positions draw from all 62 letters and digits.
 */
#include "blueprint-library/pkg/util/password_generator.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace bl::util {
namespace {

// Plain ASCII range checks, independent of the C locale.
bool Lower(char c) { return c >= 'a' && c <= 'z'; }
bool Upper(char c) { return c >= 'A' && c <= 'Z'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

TEST(GeneratePassword, Shape) {
  struct Case {
    int n;
    std::string shape;  // per character: a any, d digit, U upper, l lower
  };
  // The last three positions are fixed as digit, upper, lower; shorter lengths keep only the tail
  // of that ending ("Ul" for 2), and zero or negative lengths give "".
  const std::vector<Case> cases = {
      {-1, ""}, {0, ""}, {1, "l"}, {2, "Ul"}, {3, "dUl"}, {4, "adUl"}, {16, "aaaaaaaaaaaaadUl"},
  };
  for (const auto& c : cases) {
    // Twenty rounds per case because each password is random and one draw could pass by chance.
    for (int round = 0; round < 20; ++round) {
      const std::string p = GeneratePassword(c.n);
      ASSERT_EQ(c.shape.size(), p.size()) << c.n;
      for (std::size_t i = 0; i < p.size(); ++i) {
        const char ch = p[i];
        switch (c.shape[i]) {
          case 'a': EXPECT_TRUE(Lower(ch) || Upper(ch) || Digit(ch)) << p; break;
          case 'd': EXPECT_TRUE(Digit(ch)) << p; break;
          case 'U': EXPECT_TRUE(Upper(ch)) << p; break;
          case 'l': EXPECT_TRUE(Lower(ch)) << p; break;
        }
      }
    }
  }
}

TEST(GeneratePassword, DrawsFromTheWholeAlphabet) {
  std::set<std::string> passwords;
  std::set<char> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string p = GeneratePassword(16);
    passwords.insert(p);
    // Only the first 13 of 16 characters are counted; the last three come from the narrower sets.
    seen.insert(p.begin(), p.begin() + 13);
  }
  EXPECT_EQ(100u, passwords.size());
  // 1300 draws over 62 characters: every one of them shows up.
  EXPECT_EQ(62u, seen.size());
}

}  // namespace
}  // namespace bl::util
