/*
 * Tests the question entry points. Collect keeps validators in the order given and drops a null
 * option, and Required refuses an empty string but passes a bool. Without a terminal on standard
 * input, every question fails with a PromptError that quotes its message. A Select with no
 * options, or with a default missing from them, is refused before the terminal is needed.
 */
#include "platform/prompt/prompt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <utility>

namespace platform::prompt {
namespace {

TEST(Prompt, ValidatorsCollectedInOrderAndRequiredRefusesEmpty) {
  std::vector<std::string> seen;
  auto opts = Collect({WithValidator([&](const Answer& a) { seen.push_back("first " + std::get<std::string>(a)); }),
                       nullptr, WithValidator(Required)});
  // The nullptr between the two options adds no validator, so only two remain.
  ASSERT_EQ(2u, opts.Validators.size());
  opts.Validators[0]("x");
  EXPECT_EQ(std::vector<std::string>{"first x"}, seen);
  EXPECT_NO_THROW(opts.Validators[1]("x"));
  EXPECT_THROW(opts.Validators[1](std::string()), platform::errors::Error);
  // Required refuses only an empty string answer, so a bool answer passes.
  EXPECT_NO_THROW(opts.Validators[1](false));
}

TEST(Prompt, WithoutTerminalEveryQuestionFailsAtOnceNamingIt) {
  // On a terminal the questions would wait for keys instead of failing, so the test is skipped.
  if (isatty(STDIN_FILENO)) GTEST_SKIP() << "standard input is a terminal";
  std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"Choose a blueprint:",
       [] {
         AskOne(Select{"Choose a blueprint:", {"a"}, "a", "", 7}, {});
       }},
      {"What is the value of a?",
       [] {
         AskInput(Input{"What is the value of a?", "x", ""}, {});
       }},
      {"Secret?",
       [] {
         AskPassword(Password{"Secret?", ""}, {});
       }},
      {"Confirm to generate blueprint files?",
       [] {
         AskConfirm(Confirm{"Confirm to generate blueprint files?", true, ""}, {});
       }},
      {"Text?",
       [] {
         AskEditor(Editor{"Text?", "", "", true, true}, {});
       }},
  };
  for (const auto& [message, ask] : cases) {
    try {
      ask();
      // Reaching this line means the question returned instead of throwing.
      ADD_FAILURE() << message;
    } catch (const PromptError& e) {
      EXPECT_EQ("cannot ask \"" + message + "\": standard input is not a terminal", std::string(e.what()));
    }
  }
}

TEST(Prompt, ChoiceThatCannotBeDrawnIsRefusedFirst) {
  auto errorOf = [](const Select& q) -> std::string {
    try {
      AskOne(q, {});
    } catch (const PromptError& e) {
      return e.what();
    }
    // An empty result means no PromptError was thrown.
    return "";
  };
  EXPECT_EQ("please provide options to select from", errorOf(Select{"Pick?", {}, "", "", 10}));
  EXPECT_EQ("default value \"z\" not found in options", errorOf(Select{"Pick?", {"a", "b"}, "z", "", 10}));
}

}  // namespace
}  // namespace platform::prompt
