/*
 * Tests Regexp against the conventional regexp behaviour: the failure text for each error kind,
 * leftmost-first search with groups, how the All operations treat empty matches, template
 * expansion in replacements, Split limits, QuoteMeta round trips, and a nested repetition that
 * still finishes on long input.
 */
#include "platform/regex/regex.h"

#include <gtest/gtest.h>

#include "tests/kit/helpers.h"

namespace platform::regex {
namespace {

using testkit::ErrorOf;

TEST(RegexCompile, FailureTextsNameTheKindAndTheFragment) {
  struct Case {
    const char* pattern;
    const char* message;
  } cases[] = {
      {"a(b", "error parsing regexp: missing closing ): `a(b`"},
      {"a)", "error parsing regexp: unexpected ): `a)`"},
      {"[z-a]", "error parsing regexp: invalid character class range: `z-a`"},
      {"*", "error parsing regexp: missing argument to repetition operator: `*`"},
      {"a**", "error parsing regexp: invalid nested repetition operator: `**`"},
      {"x{1001}", "error parsing regexp: invalid repeat count: `{1001}`"},
      {"\\q", "error parsing regexp: invalid escape sequence: `\\q`"},
      {"[a", "error parsing regexp: missing closing ]: `[a`"},
      {"(?P<n", "error parsing regexp: invalid named capture: `(?P<n`"},
      {"(?=x)", "error parsing regexp: invalid or unsupported Perl syntax: `(?=`"},
      {"a\\", "error parsing regexp: trailing backslash at end of expression: ``"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.message, ErrorOf([&] { Regexp::Compile(c.pattern); })) << c.pattern;
  }
  // Index 0 is the whole match, and the unnamed second group stays "".
  EXPECT_EQ(Regexp::Compile("(?P<year>\\d+)-(x)").SubexpNames(), (std::vector<std::string>{"", "year", ""}));
}

TEST(RegexFind, LeftmostFirstWithGroups) {
  auto re = Regexp::Compile("a(x*)(y)?b");
  EXPECT_TRUE(re.MatchString("zzaxxb"));
  EXPECT_FALSE(re.MatchString("zzb a"));
  EXPECT_EQ(re.FindString("-axb-ab"), "axb");
  EXPECT_EQ(re.FindStringIndex("-axb-ab"), (Span{1, 4}));
  EXPECT_FALSE(re.FindStringIndex("nothing"));
  EXPECT_EQ(re.FindStringSubmatch("ab"), (std::vector<std::string>{"ab", "", ""}));
  // Group 1 matched empty at offset 1. Group 2 took no part, so its pair is -1, -1.
  EXPECT_EQ(re.FindStringSubmatchIndex("ab"), (Locations{0, 2, 1, 1, -1, -1}));
  // Leftmost-first: the first alternative that matches wins, even though a longer one exists.
  EXPECT_EQ(Regexp::Compile("a|ab").FindString("ab"), "a");
  // "É" is not an ASCII word character, and neither is the following "é", so the first match is
  // the single "t".
  EXPECT_EQ(Regexp::Compile("\\w+").FindString("Été 1"), "t");  // ASCII word characters
  // Case folding applies to non-ASCII letters as well.
  EXPECT_EQ(Regexp::Compile("(?i)été").FindString("ÉTÉ"), "ÉTÉ");
  EXPECT_TRUE(MatchString("^\\d+$", "8080"));
}

TEST(RegexFind, AllMatchesSkipEmptyMatchesAfterAMatch) {
  // The empty match at 4, right after "aaa", is dropped; the one at the end, at 5, is kept.
  EXPECT_EQ(Regexp::Compile("a*").FindAllString("baaab", -1), (std::vector<std::string>{"", "aaa", ""}));
  EXPECT_EQ(Regexp::Compile("a*").FindAllString("", -1), (std::vector<std::string>{""}));
  // "héllo" has 6 bytes but 5 characters, so empty matches fall on 6 character boundaries rather
  // than 7 byte offsets.
  EXPECT_EQ(Regexp::Compile("x*").FindAllString("héllo", -1).size(), 6u);  // steps by characters
  EXPECT_EQ(Regexp::Compile("\\d").FindAllString("1a2b3", 2), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(Regexp::Compile("\\d").FindAllString("abc", -1).empty());
  // "^" matches only at offset 0, even when the search resumes later.
  EXPECT_EQ(Regexp::Compile("^a").FindAllString("aaa", -1), (std::vector<std::string>{"a"}));
  // The "x" at offset 3 follows a word character, so "\b" does not hold there.
  EXPECT_EQ(Regexp::Compile("\\bx").FindAllStringIndex("x xx", -1), (std::vector<Span>{{0, 1}, {2, 3}}));
  auto groups = Regexp::Compile("(\\w)=(\\d)?").FindAllStringSubmatch("a=1 b=", -1);
  ASSERT_EQ(groups.size(), 2u);
  // The optional group that took no part gives "".
  EXPECT_EQ(groups[1], (std::vector<std::string>{"b=", "b", ""}));
}

TEST(RegexReplace, ExpandsReferencesAsTheConventionalInterfaceDoes) {
  struct Case {
    const char* pattern;
    const char* src;
    const char* repl;
    const char* want;
  } cases[] = {
      {"a(x*)b", "-ab-axxb-", "${1}W", "-W-xxW-"},
      {"a(x*)b", "-ab-axxb-", "$1W", "---"},  // "1W" is the name, and no group has it
      {"a(x*)b", "-ab-axxb-", "$$1", "-$1-$1-"},
      {"a(?P<mid>x*)b", "-axb-", "[$mid]", "-[x]-"},
      {"a(x*)b", "-ab-", "${1", "-${1-"},
      {"a(x*)b", "-ab-", "$", "-$-"},
      {"a(x*)b", "-axb-", "$01$2", "--"},
      {"a*", "baaac", "X", "XbXcX"},
      {"", "abc", "-", "-a-b-c-"},
      {"b*", "ébc", "-", "-é-c-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Regexp::Compile(c.pattern).ReplaceAllString(c.src, c.repl), c.want) << c.pattern << " " << c.repl;
  }
  // "$1" is not expanded by the literal replacement.
  EXPECT_EQ(Regexp::Compile("a(x*)b").ReplaceAllLiteralString("-axb-", "$1"), "-$1-");
  EXPECT_EQ(Regexp::Compile("[aeiou]").ReplaceAllStringFunc(
                "banana", [](std::string_view v) { return std::string(v) + std::string(v); }),
            "baanaanaa");
}

TEST(RegexSplit, PiecesAndLimits) {
  struct Case {
    const char* pattern;
    const char* s;
    int n;
    std::vector<std::string> want;
  } cases[] = {
      {"a", "banana", -1, {"b", "n", "n", ""}},
      {"a", "banana", 2, {"b", "nana"}},
      {"a", "banana", 0, {}},
      {"z+", "pizza", -1, {"pi", "a"}},
      {"", "abc", -1, {"a", "b", "c"}},
      {"x*", "axbc", -1, {"a", "b", "c"}},
      {",", "", -1, {""}},
      {"", "", -1, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Regexp::Compile(c.pattern).Split(c.s, c.n), c.want) << c.pattern << " " << c.s << " " << c.n;
  }
}

TEST(RegexQuoteMeta, EscapesEveryMetacharacter) {
  const std::string text = "1.5-2.0?[x]{y}(z)|^$*+\\";
  EXPECT_EQ(QuoteMeta("1.5?"), "1\\.5\\?");
  EXPECT_TRUE(Regexp::Compile("^" + QuoteMeta(text) + "$").MatchString(text));
}

// RE2 runs in linear time, so "^(a+)+$" fails quickly on 100001 bytes, where a backtracking engine
// would run far longer.
TEST(RegexLinearTime, NestedRepetitionOnLongInputEnds) {
  std::string text(100000, 'a');
  text += 'b';
  EXPECT_FALSE(Regexp::Compile("^(a+)+$").MatchString(text));
}

}  // namespace
}  // namespace platform::regex
