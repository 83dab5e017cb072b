/*
 * Tests BacktrackSearch with gtest against its three promises: Perl-style syntax with Unicode
 * classes, compile errors that carry the engine's message with an offset, and a runaway match that
 * ends at its clock budget with a time-out error.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/regex/regex.h"
#include "tests/kit/helpers.h"

namespace platform::regex {
namespace {

using testkit::ErrorOf;

// Each row pairs a pattern and a text with the expected found-or-not result; the rows cover
// lookahead, lookbehind, backreferences, Unicode word and digit classes and unanchored search.
TEST(BacktrackSearch, PerlSyntaxAndUnicodeClasses) {
  struct Case {
    const char* pattern;
    const char* text;
    bool want;
  } cases[] = {
      {"^(?=.*\\d)(?=.*[a-z]).{6,}$", "abc123", true},
      {"^(?=.*\\d)(?=.*[a-z]).{6,}$", "abcdef", false},
      {"(?<!\\$)\\b\\d+", "$12 34", true},
      {"(?<!\\$)\\b\\d+$", "$12", false},
      {"^(\\w)\\w*\\1$", "abca", true},
      {"^(\\w)\\w*\\1$", "abcd", false},
      {"^\\w+$", "Été", true},
      {"^\\d+$", "٣٤", true},
      {"b", "abc", true},  // searched anywhere
      {"^a$", "a\n", true},
      {"^.$", "\n", false},
      {"x",
       "a\xff"
       "x",
       true},  // a bad byte does not stop the search
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BacktrackSearch(c.pattern, c.text), c.want) << c.pattern << " " << c.text;
  }
}

TEST(BacktrackSearch, CompileErrorsCarryTheEngineMessage) {
  EXPECT_EQ(ErrorOf([] { BacktrackSearch("(", "x"); }), "missing closing parenthesis at offset 1");
  EXPECT_EQ(ErrorOf([] { BacktrackSearch("a{2,1}", "x"); }), "numbers out of order in {} quantifier at offset 5");
  EXPECT_THROW(BacktrackSearch("(", "x"), BacktrackCompileError);
}

TEST(BacktrackSearch, RunawayPatternEndsWithinItsBudget) {
  // Forty "a" followed by "b" means "(a+)+$" fails only after trying every way to split the run,
  // so the clock callout is what ends the match.
  std::string text(40, 'a');
  text += 'b';
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&] { BacktrackSearch("(a+)+$", text, std::chrono::milliseconds(300)); }),
            "match time-out after 300ms");
  auto took = std::chrono::steady_clock::now() - start;
  // The error is raised only once the steady clock has passed the deadline, so the elapsed time
  // cannot fall below the budget.
  EXPECT_GE(took, std::chrono::milliseconds(300));
  // Unchecked, this match would run for hours; the margin leaves room for a busy machine.
  EXPECT_LT(took, std::chrono::seconds(60));
  // Even a 1 ms budget must end in the match error type rather than a result.
  EXPECT_THROW(BacktrackSearch("(a+)+$", text, std::chrono::milliseconds(1)), BacktrackMatchError);
}

TEST(BacktrackSearch, DefaultBudgetIsFiveSeconds) { EXPECT_EQ(kDefaultMatchBudget, std::chrono::seconds(5)); }

}  // namespace
}  // namespace platform::regex
