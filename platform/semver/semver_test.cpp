/*
 * Exercises parsing, printing, ordering and constraint checking through the public functions. The
 * cases are table-driven, and each error is compared as a whole message string through
 * testkit::ErrorOf.
 */
#include "platform/semver/semver.h"

#include <gtest/gtest.h>

#include "tests/kit/helpers.h"

namespace platform::semver {
namespace {

TEST(Semver, ParseAndPrint) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"1.2.3", "1.2.3"},
      {"v1.2", "1.2.0"},
      {"1", "1.0.0"},
      {"1.2.3-beta.1+b.5", "1.2.3-beta.1+b.5"},
      {"10.20.30-rc-1", "10.20.30-rc-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, Parse(c.in).String()) << c.in;
  EXPECT_EQ("v1.2", Parse("v1.2").original);
  // Each text fails a different step: an empty major, non-digit parts, four parts, an empty middle
  // part, an empty prerelease or metadata, an empty prerelease identifier, and an empty major
  // before a dash.
  for (const char* bad : {"", "a.b.c", "1.2.3.4", "1..2", "1.2.3-", "1.2.3+", "1.2.3-a..b", "-1.2"})
    EXPECT_EQ("Invalid Semantic Version", testkit::ErrorOf([&] { Parse(bad); })) << bad;
  EXPECT_EQ("Version segment starts with 0", testkit::ErrorOf([] { Parse("1.2.3-01"); }));
}

TEST(Semver, Order) {
  // Ascending order, so each adjacent pair must compare -1 one way and 1 the other. The list
  // covers shorter before longer, numeric before alphanumeric, 2 before 11, and prerelease before
  // release.
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                             "1.1.0",       "2.0.0"};
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_EQ(-1, Compare(Parse(ascending[i]), Parse(ascending[i + 1]))) << ascending[i];
    EXPECT_EQ(1, Compare(Parse(ascending[i + 1]), Parse(ascending[i]))) << ascending[i];
  }
  // Only metadata differs, and it must not affect order.
  EXPECT_EQ(0, Compare(Parse("1.2.3+a"), Parse("1.2.3+b")));
}

TEST(Semver, Constraints) {
  // Rows cover each operator, wildcards and missing parts, ANDs joined by a comma or by a space,
  // "||" groups, hyphen ranges, a leading v and the prerelease rule.
  struct Case {
    const char* constraint;
    const char* version;
    bool want;
  } cases[] = {
      {"1.2.3", "1.2.3", true},
      {"=1.2.3", "1.2.4", false},
      {"!=1.2.3", "1.2.4", true},
      {">1.2", "1.2.1", true},
      {">1.2", "1.2.0", false},
      {"<1.2.3", "1.2.2", true},
      {">=1.2.3", "1.2.3", true},
      {"<=1.2.3", "1.2.4", false},
      {"=>1.0", "1.0.0", true},
      {"~1.2.3", "1.2.9", true},
      {"~1.2.3", "1.3.0", false},
      {"~1", "1.9.0", true},
      {"~1", "2.0.0", false},
      {"~2.3", "2.3.5", true},
      {"~2.3", "2.4.0", false},
      {"^1.2.3", "1.9.9", true},
      {"^1.2.3", "2.0.0", false},
      {"^0.2.3", "0.2.9", true},
      {"^0.2.3", "0.3.0", false},
      {"^0.0.3", "0.0.4", false},
      {"^0", "0.9.0", true},
      {"1.2.x", "1.2.7", true},
      {"1.2.x", "1.3.0", false},
      {"*", "5.0.0", true},
      {"<= 2.x", "2.9.0", true},
      {"<= 2.x", "3.0.0", false},
      {"> 1.x", "1.5.0", false},
      {"> 1.x", "2.0.0", true},
      {">= 1.2, < 3.0.0", "2.5.0", true},
      {">= 1.2, < 3.0.0", "3.0.0", false},
      {">= 1.2 < 3", "2.0.0", true},
      {"< 1 || >= 4.2.3", "4.3.0", true},
      {"< 1 || >= 4.2.3", "2.0.0", false},
      {"1.2 - 1.4.5", "1.4.5", true},
      {"1.2 - 1.4.5", "1.4.6", false},
      {"1.2 - 1.4.5", "1.1.9", false},
      {">=1.0", "1.5.0-beta", false},
      {">=1.5.0-alpha", "1.5.0-beta", true},
      {"v1.2.3", "1.2.3", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.want, Constraints::Parse(c.constraint).Check(Parse(c.version))) << c.constraint << " " << c.version;
  // The whole input is echoed in each message. ">>" is no listed operator, "1.x.3" puts a fixed
  // part after a wildcard, "foo" is no version, and the trailing "||" or dash leaves nothing to
  // parse.
  for (const char* bad : {"", ">> 1", "1.x.3", "foo", ">= 1 ||", "1.2 -"})
    EXPECT_EQ(std::string("improper constraint: ") + bad, testkit::ErrorOf([&] { Constraints::Parse(bad); })) << bad;
}

}  // namespace
}  // namespace platform::semver
