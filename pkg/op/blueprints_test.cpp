/*
 * Tests the version decision, the answer merge with its override question, the text form of
 * prepared data, and one run of a local application blueprint. The Switches fixture swaps
 * prompt::AskConfirm for a lambda that records each question and returns its `answer` field. It
 * also restores that seam and resets the global modes afterwards, so a test may change them
 * freely. ApplicationRun builds on it with a temporary repository holding a blueprint folder named
 * qz-op-qz-infra, and it moves the working directory there for the test.
 */
#include "pkg/op/blueprints.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "blueprint-library/pkg/util/status.h"
#include "pkg/op/params.h"
#include "platform/prompt/prompt.h"
#include "tests/kit/helpers.h"
#include "tests/kit/run.h"

namespace op {
namespace {

namespace prompt = platform::prompt;
using testkit::ErrorOf;

// Restores the process-wide switches and the question seam a test changes.
class Switches : public ::testing::Test {
 protected:
  // The original seam is saved before it is replaced, so TearDown can put it back.
  void SetUp() override {
    saved_ = prompt::AskConfirm;
    // The lambda captures this, so a test that changes `answer` midway affects the questions asked
    // after that.
    prompt::AskConfirm = [this](const prompt::Confirm& q, const std::vector<prompt::AskOpt>&) {
      asked.push_back(q.Message);
      return answer;
    };
  }
  void TearDown() override {
    prompt::AskConfirm = saved_;
    // The modes are process-wide; without this reset one test's setting would leak into the next.
    SkipPromptsMode = false;
    bl::util::VerboseMode = false;
    bl::util::QuietMode = false;
  }
  std::vector<std::string> asked;
  bool answer = true;

 private:
  decltype(prompt::AskConfirm) saved_;
};

TEST(VersionMatch, DecidesByPrecedence) {
  struct Case {
    std::string previous, next, message, error;
  };
  // Each row expects either a message or an error; ErrorOf reports success as "<no error>".
  // Prereleases rank below their release, numeric identifiers compare as numbers (alpha.2 <
  // alpha.10), and build metadata is ignored.
  const std::vector<Case> cases = {
      {"10.1.5", "10.2.0", "upgrading from 10.1.5 to 10.2.0", ""},
      {"10.1.5", "10.1.5", "", "the given version 10.1.5 already exists"},
      {"10.1.5", "10.0.0", "", "cannot downgrade the deployment from 10.1.5 to 10.0.0"},
      {"10.2.0-beta.1", "10.2.0", "upgrading from 10.2.0-beta.1 to 10.2.0", ""},
      {"10.2.0", "10.2.0-beta.1", "", "cannot downgrade the deployment from 10.2.0 to 10.2.0-beta.1"},
      {"10.2.0-alpha.2", "10.2.0-alpha.10", "upgrading from 10.2.0-alpha.2 to 10.2.0-alpha.10", ""},
      // Build metadata does not count; an image reference is read from its tag.
      {"10.2.0+1", "10.2.0+2", "", "the given version 10.2.0+1 already exists"},
      {"24.1", "registry.local:5000/ozm/server:24.2", "upgrading from 24.1 to registry.local:5000/ozm/server:24.2", ""},
      // Nothing installed yet, or nothing readable installed: nothing to compare.
      {"", "10.2.0", "", ""},
      {"latest", "10.2.0", "", ""},
      {"10.1.5", "latest", "",
       "New version tag latest is not valid: Version tag latest is not valid: Invalid Semantic Version"},
      {"10.1.5", "", "", "New version tag  is not valid: Version tag is missing"},
  };
  for (const auto& c : cases) {
    std::string message;
    const std::string error = ErrorOf([&] { message = decideVersionMatch(c.previous, c.next); });
    EXPECT_EQ(c.message, message) << c.previous << " -> " << c.next;
    EXPECT_EQ(c.error.empty() ? "<no error>" : c.error, error) << c.previous << " -> " << c.next;
  }
  // The thrown type must be WorkflowError, not just any error with that text.
  EXPECT_THROW(decideVersionMatch("10.1.5", "10.1.5"), WorkflowError);
}

TEST(VersionCheck, ComparesTheFirstGivenKeyWithItsInstalledValue) {
  const Answers installed = {{"PrevQzrOfficialVersion", "10.1.5"}, {"PrevQzdVersion", "24.1"}};
  // The first non-empty of the four keys decides; an empty one is passed over.
  EXPECT_EQ("upgrading from 24.1 to 24.2",
            VersionCheck(installed, {{"QzrOfficialVersion", ""}, {"QzdVersion", "24.2"}}));
  // QzrOfficialVersion comes first in the order, so QzdVersion "1.0" is never looked at, though
  // against 24.1 it would be a downgrade.
  EXPECT_EQ("upgrading from 10.1.5 to 10.2.0",
            VersionCheck(installed, {{"QzrOfficialVersion", "10.2.0"}, {"QzdVersion", "1.0"}}));
  EXPECT_EQ("the given version 10.1.5 already exists", ErrorOf([&] {
              VersionCheck(installed, {{"QzrOfficialVersion", "10.1.5"}});
            }));
  // No previous value of that key: a first installation.
  EXPECT_EQ("", VersionCheck(installed, {{"QzdOfficialVersion", "9.0"}}));
  // None of the four keys is present, so there is no message and no error.
  EXPECT_EQ("", VersionCheck(installed, {{"Other", "1.0"}}));
}

TEST_F(Switches, MergeLetsTheAnswersFileWinAndTakesItsSharedKeysAway) {
  // Namespace differs (so Differed is true), Same is equal, Own is only the user's and ServerType
  // only the infrastructure's.
  Answers answersMap = {{"Namespace", "prod"}, {"Same", "x"}, {"Own", "1"}};
  const Answers infra = {{"Namespace", "ormivo"}, {"Same", "x"}, {"ServerType", "ozm-deploy"}};
  const MergedAnswers merged = mergeAnswerFiles(answersMap, infra);
  const Answers expected = {{"Namespace", "prod"}, {"Own", "1"}, {"Same", "x"}, {"ServerType", "ozm-deploy"}};
  EXPECT_EQ(expected, merged.Merged);
  EXPECT_TRUE(merged.Differed);
  // The shared keys Namespace and Same were erased; only Own is left.
  EXPECT_EQ((Answers{{"Own", "1"}}), answersMap);

  Answers sameValues = {{"Same", "x"}};
  // Shared keys with equal values do not count as a difference.
  EXPECT_FALSE(mergeAnswerFiles(sameValues, infra).Differed);
}

TEST_F(Switches, MergePrintsTheVersionMessageAsItIs) {
  Answers answersMap = {{"QzrOfficialVersion", "10.2.0"}};
  testing::internal::CaptureStdout();
  mergeAnswerFiles(answersMap, {{"PrevQzrOfficialVersion", "10.1.5"}});
  // The message is printed exactly, with no newline added.
  EXPECT_EQ("upgrading from 10.1.5 to 10.2.0", testing::internal::GetCapturedStdout());

  // Without a version the verbose line says the blueprint will ask.
  bl::util::VerboseMode = true;
  Answers none;
  testing::internal::CaptureStdout();
  mergeAnswerFiles(none, {{"PrevQzrOfficialVersion", "10.1.5"}});
  EXPECT_EQ("[qz kube] No version provided, will ask the version in the application blueprint\n",
            testing::internal::GetCapturedStdout());

  Answers downgrade = {{"QzrVersion", "1.0"}, {"Kept", "k"}};
  // PrevQzrVersion 2.0 against QzrVersion 1.0 throws before any merging happens.
  EXPECT_EQ("cannot downgrade the deployment from 2.0 to 1.0", ErrorOf([&] {
              mergeAnswerFiles(downgrade, {{"PrevQzrVersion", "2.0"}, {"Kept", "other"}});
            }));
  // A refused version merges nothing.
  EXPECT_EQ("k", Answer(downgrade, "Kept"));
}

TEST_F(Switches, OverrideQuestionOnlyForADifferenceWithTheConfigMapMark) {
  // The double space before "Kubernetes" is part of the expected text.
  const std::string question =
      "Parameters in the existing answer file will be overridden by the answer file saved in  Kubernetes, Do you "
      "want to continue?";
  struct Case {
    Answers answersMap, infra;
    bool asked;
  };
  const std::vector<Case> cases = {
      {{{"FromConfigMap", "yes"}, {"A", "new"}}, {{"A", "old"}}, true},
      // The same value: no difference.
      {{{"FromConfigMap", "yes"}, {"A", "old"}}, {{"A", "old"}}, false},
      // The mark shared with the infrastructure answers is taken out before the test.
      {{{"FromConfigMap", "yes"}, {"A", "new"}}, {{"A", "old"}, {"FromConfigMap", "yes"}}, false},
      {{{"FromConfigMap", ""}, {"A", "new"}}, {{"A", "old"}}, false},
      {{{"A", "new"}}, {{"A", "old"}}, false},
  };
  for (const auto& c : cases) {
    asked.clear();
    Answers answersMap = c.answersMap;
    const Answers merged = mergeAndGetAnswers(answersMap, c.infra);
    // The question is asked exactly once or not at all.
    EXPECT_EQ(c.asked ? std::vector<std::string>{question} : std::vector<std::string>{}, asked);
    // The user's value wins in every case, asked or not, since `answer` is still true.
    EXPECT_EQ(Answer(c.answersMap, "A"), Answer(merged, "A"));
  }

  // A "no" to the question ends the merge with an error.
  answer = false;
  Answers refused = {{"FromConfigMap", "yes"}, {"A", "new"}};
  EXPECT_EQ("quitting deployment due to conflict in files", ErrorOf([&] {
              mergeAndGetAnswers(refused, {{"A", "old"}});
            }));

  // Skipping prompts answers yes without asking.
  asked.clear();
  // With prompts skipped the answer is yes and AskConfirm is never called.
  SkipPromptsMode = true;
  Answers skipped = {{"FromConfigMap", "yes"}, {"A", "new"}};
  EXPECT_EQ("new", Answer(mergeAndGetAnswers(skipped, {{"A", "old"}}), "A"));
  EXPECT_TRUE(asked.empty());
}

TEST(PreparedDataAnswers, ValuesInTheirDefaultTextForm) {
  bl::blueprint::PreparedData data;
  data.TemplateData = {
      {"text", "a b"},
      {"whole", 3},
      {"half", 2.5},
      {"million", 1000000.0},
      {"small", 0.00001},
      {"yes", true},
      {"none", nullptr},
      {"list", yaml::Sequence{"a", "b"}},
      {"map", yaml::Mapping{{"b", 2}, {"a", "x"}}},
  };
  data.SummaryData = {{"ignored", "x"}};
  // For example, 1000000.0 reads as "1e+06", 0.00001 as "1e-05" and 3 as "3"; map keys come out
  // sorted, a before b; SummaryData adds nothing.
  const Answers expected = {{"half", "2.5"},      {"list", "[a b]"}, {"map", "map[a:x b:2]"},
                            {"million", "1e+06"}, {"none", "<nil>"}, {"small", "1e-05"},
                            {"text", "a b"},      {"whole", "3"},    {"yes", "true"}};
  EXPECT_EQ(expected, processAnswerMapFromPreparedData(data));
}

// The application blueprint of a local repository, run on the merged answers.
class ApplicationRun : public Switches {
 protected:
  // The working directory moves into the temporary folder so that relative paths used during the
  // run resolve there.
  void SetUp() override {
    Switches::SetUp();
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    // Without this switch the run would stop at the engine's final confirmation.
    bl::blueprint::SkipFinalConfirmation = true;
    // The folder name is what "qz-infra-qz-infra" turns into. Overridden takes the runner's
    // override in place of "plain", and FromInfra is computed from Earlier in the previous data.
    dir_.Write("repo/qz-op-qz-infra/blueprint.yaml", R"(apiVersion: qz/v2
kind: Blueprint
metadata:
  name: application
spec:
  parameters:
  - name: Namespace
    type: Input
    prompt: Namespace?
  - name: Given
    type: Input
    prompt: Given?
  - name: Overridden
    type: Input
    prompt: Overridden?
    default: plain
    overrideDefault: true
  - name: FromInfra
    type: Input
    prompt: From infra?
    value: !expr "Earlier + '-seen'"
)");
  }
  void TearDown() override {
    // The working directory is restored before the base teardown resets the seam and modes.
    std::filesystem::current_path(previous_);
    bl::blueprint::SkipFinalConfirmation = false;
    Switches::TearDown();
  }
  testkit::TempDir dir_;
  std::filesystem::path previous_;
};

TEST_F(ApplicationRun, NameAnswersOverridesAndEarlierData) {
  auto context = bl::blueprint::ConstructLocalBlueprintContext((dir_.path() / "repo").string());
  bl::blueprint::GeneratedBlueprint generated(bl::blueprint::OutputFolderName);
  OpParams params;
  params.BlueprintTemplate = "qz-infra-qz-infra";
  params.QuickSetup = true;  // the overridden default is taken without a question
  bl::blueprint::PreparedData infraData;
  // Earlier feeds the FromInfra expression of the blueprint.
  infraData.TemplateData = {{"Earlier", "infra"}};
  Answers answersMap = {{"Given", "from-file"}, {"Namespace", "prod"}};
  const Answers infraAnswers = {{"Earlier", "infra"}, {"Namespace", "ormivo"}};
  // The captured output is discarded; it keeps the printed summary out of the test log.
  testing::internal::CaptureStdout();
  const Answers answers = runApplicationBlueprint(params, context, generated, "1.0.0", infraData, answersMap,
                                                  infraAnswers, {{"Overridden", "runner"}});
  testing::internal::GetCapturedStdout();
  // Only the first "qz-infra" is replaced, and the name is written back.
  EXPECT_EQ("qz-op-qz-infra", params.BlueprintTemplate);
  // The answers file's "prod" beats the infrastructure's "ormivo".
  EXPECT_EQ("prod", Answer(answers, "Namespace"));
  EXPECT_EQ("from-file", Answer(answers, "Given"));
  EXPECT_EQ("runner", Answer(answers, "Overridden"));
  // "infra" plus the expression's suffix.
  EXPECT_EQ("infra-seen", Answer(answers, "FromInfra"));
  // Earlier is declared by no parameter, yet it still comes back among the answers.
  EXPECT_EQ("infra", Answer(answers, "Earlier"));
  // Namespace, shared with the infrastructure answers, was erased; Given stays.
  EXPECT_EQ((Answers{{"Given", "from-file"}}), answersMap);

  // A template without "qz-infra" runs "qz-op", which this repository lacks.
  params.BlueprintTemplate = "custom";
  Answers again;
  const std::string error = ErrorOf(
      [&] { runApplicationBlueprint(params, context, generated, "1.0.0", infraData, again, infraAnswers, {}); });
  EXPECT_EQ("qz-op", params.BlueprintTemplate);
  // The engine's failure is wrapped, so the text begins with the prefix.
  EXPECT_EQ(0u, error.find("error while creating Blueprint: ")) << error;
}

}  // namespace
}  // namespace op
