#include "platform/prompt/prompt.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace platform::prompt {
namespace {

TEST(Prompt, ValidatorsCollectedInOrderAndRequiredRefusesEmpty) {
  std::vector<std::string> seen;
  auto opts = Collect({WithValidator([&](const std::string& a) { seen.push_back("first " + a); }), nullptr,
                       WithValidator(Required)});
  ASSERT_EQ(2u, opts.Validators.size());
  opts.Validators[0]("x");
  EXPECT_EQ(std::vector<std::string>{"first x"}, seen);
  EXPECT_NO_THROW(opts.Validators[1]("x"));
  EXPECT_THROW(opts.Validators[1](""), platform::errors::Error);
}

TEST(Prompt, WithoutTerminalTheQuestionFailsNamingIt) {
  if (isatty(STDIN_FILENO)) GTEST_SKIP() << "standard input is a terminal";
  try {
    AskOne(Select{"Choose a blueprint:", {"a"}, "a"}, {});
    FAIL();
  } catch (const PromptError& e) {
    EXPECT_EQ(std::string("cannot ask \"Choose a blueprint:\": standard input is not a terminal"), e.what());
  }
}

}  // namespace
}  // namespace platform::prompt
