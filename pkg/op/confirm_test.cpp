/*
 * Tests the confirmations through the hook values, with platform::prompt::AskConfirm swapped for a
 * recorder that keeps every question put and answers it with a fixed reply. The fixture puts the
 * real prompt back and clears SkipPromptsMode after each test, because both are globals that would
 * otherwise carry into later tests. One test runs without the fixture, and only when standard
 * input is not a terminal, so that the real prompt's failure can be checked.
 */
#include "pkg/op/confirm.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "pkg/op/hooks.h"
#include "pkg/op/params.h"

namespace op {
namespace {

namespace prompt = platform::prompt;

class Confirmations : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = prompt::AskConfirm;
    // Captures this so that the lambda records into the fixture's asked list and returns its
    // current answer. answer stays false, so each question that is actually put yields false.
    prompt::AskConfirm = [this](const prompt::Confirm& q, const std::vector<prompt::AskOpt>&) {
      asked.push_back(q);
      return answer;
    };
  }
  void TearDown() override {
    prompt::AskConfirm = saved_;
    // SkipPromptsMode is global; if left on, later tests would answer yes without asking.
    SkipPromptsMode = false;
  }
  std::vector<prompt::Confirm> asked;
  bool answer = false;

 private:
  std::function<bool(const prompt::Confirm&, const std::vector<prompt::AskOpt>&)> saved_;
};

TEST_F(Confirmations, MessagesHelpAndDefault) {
  EXPECT_FALSE(confirmDelete("pod", "a-0"));
  EXPECT_FALSE(confirmReplace("deployment", "web", "/w/ormivo/x.yaml"));
  EXPECT_FALSE(confirmApplyPreviousRun("20220824-153907"));
  EXPECT_FALSE(confirmCleanBeforeUpgrade());
  EXPECT_FALSE(askForCorrectKubectlContext("kind-kind"));
  EXPECT_FALSE(askOverrideAnswerFile());
  ASSERT_EQ(asked.size(), 6u);
  for (const auto& q : asked) EXPECT_TRUE(q.Default);
  EXPECT_EQ(asked[0].Message, "Do you want to delete the resource pod/a-0:");
  EXPECT_EQ(asked[0].Help, "If yes the resource will be not any more available, it will not exist on the cluster.");
  EXPECT_EQ(asked[1].Message,
            "Do you want to replace the resource deployment/web with specification from file\n/w/ormivo/x.yaml:");
  EXPECT_EQ(asked[1].Help,
            "If yes the file will be applyed and the resource will be replaced with the new specification from file.");
  EXPECT_EQ(asked[2].Message, "Do you want to apply resources from previous run '20220824-153907':");
  EXPECT_EQ(asked[2].Help, "If yes the files from the previous run will be applyed on the cluster.");
  EXPECT_TRUE(asked[3].Message.starts_with("Starting to clean old version resources before the upgrade.\nFor each"));
  EXPECT_TRUE(asked[3].Message.ends_with("will fail).\nContinue?\n"));
  EXPECT_EQ(asked[3].Help, "If yes the process of cleanup will continue");
  EXPECT_EQ(asked[4].Message, "Following kubectl context will be used during execution: `kind-kind`?");
  EXPECT_EQ(asked[4].Help, "");
  EXPECT_EQ(asked[5].Message,
            "Parameters in the existing answer file will be overridden by the answer file saved in  Kubernetes, Do "
            "you want to continue?");
}

// The first call is asked and recorded. After the switch every confirmation returns true, and the
// count staying at one shows that none of them reached the prompt.
TEST_F(Confirmations, SkipPromptsAnswersYesReadAtEachCall) {
  EXPECT_FALSE(confirmDelete("pod", "a"));
  SkipPromptsMode = true;
  EXPECT_TRUE(confirmDelete("pod", "a"));
  EXPECT_TRUE(confirmReplace("pod", "a", "f"));
  EXPECT_TRUE(confirmApplyPreviousRun("s"));
  EXPECT_TRUE(confirmCleanBeforeUpgrade());
  EXPECT_TRUE(askForCorrectKubectlContext("c"));
  EXPECT_TRUE(askOverrideAnswerFile());
  EXPECT_EQ(asked.size(), 1u);
}

TEST_F(Confirmations, AlwaysIgnoresTheSwitchAndAsksNothing) {
  EXPECT_TRUE(confirmAlways("pod", "a"));
  EXPECT_TRUE(asked.empty());
}

TEST(ConfirmationsWithoutTerminal, FailNamingTheQuestion) {
  // On a terminal the real prompt would wait for input, so the test runs only when standard input
  // is not one.
  if (::isatty(STDIN_FILENO)) GTEST_SKIP() << "standard input is a terminal";
  try {
    confirmDelete("pod", "a-0");
    // Reached only if the call returned instead of throwing.
    ADD_FAILURE();
  } catch (const prompt::PromptError& e) {
    EXPECT_NE(std::string(e.what()).find("Do you want to delete the resource pod/a-0:"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace op
