/*
 * Tests Resource deletion and finalizer removal against a fake kubectl whose replies come from
 * JSON rules mapping argument patterns to stdout, stderr and exit codes. Each test runs inside a
 * temporary working directory with the wall clock pinned. It captures stdout or stderr and
 * compares the printed messages with the kubectl argument lines the fake records. The cases cover
 * named and listed resources, confirmation answers and exceptions, YAML backups, failed listings,
 * NotFound replies and per-item failures.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "blueprint-library/pkg/cloud/k8s/k8s_resource.h"
#include "blueprint-library/pkg/osHelper/os_helper.h"
#include "tests/kit/fake_bin.h"
#include "tests/kit/helpers.h"

namespace bl::k8s {
namespace {

using testkit::ErrorOf;

// The trailing arguments GetResources adds to every listing, so an expected listing call reads
// "get pod -n ns " + kList.
const std::string kList = "-o custom-columns=:metadata.name --sort-by=metadata.name --ignore-not-found=true";
// Escape sequences seen in captured output: util::Error text arrives wrapped in yellow and
// HighlightColor values in cyan, as the expectations below show.
const std::string kYellow = "\x1b[1;33m", kCyan = "\x1b[1;36m", kEnd = "\x1b[0m";

// Builds a highlighted value the way HighlightColor output appears in captured stdout.
std::string Hi(const std::string& s) { return kCyan + s + kEnd; }

class K8sDelete : public ::testing::Test {
 protected:
  testkit::FakeBin bin;
  testkit::FakeEnv env{bin};
  testkit::TempDir work;
  // Taken when the fixture is constructed, which is before SetUp moves into work, so TearDown
  // returns to the directory the run started in.
  std::filesystem::path savedCwd = std::filesystem::current_path();
  std::vector<std::string> asked;

  void SetUp() override {
    // Relative backup paths such as bk/pod.yaml, and the generated backup names, are created
    // inside the temporary directory.
    std::filesystem::current_path(work.path());
    // Pinning the wall clock fixes the date-time part of generated backup names, so a later test
    // can name that file exactly.
    osHelper::WallNow = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1706951100)); };
  }
  void TearDown() override { std::filesystem::current_path(savedCwd); }

  // A confirmation stub that records every question as type/name in asked and gives the same
  // answer each time.
  ConfirmFn Answer(bool yes) {
    return [this, yes](const std::string& type, const std::string& name) {
      asked.push_back(type + "/" + name);
      return yes;
    };
  }
};

TEST_F(K8sDelete, NamedArguments) {
  // force wins over any grace period, and a grace period below 1 adds no flag. The pattern
  // "ignored" has no effect because a name is set.
  struct Case {
    bool force, wait;
    int grace;
    std::string tail;
  } cases[] = {
      {true, true, 30, "--wait=true --force"},
      {false, false, 0, "--wait=false"},
      {false, true, -5, "--wait=true"},
      {false, false, 1, "--wait=false --grace-period=1"},
  };
  // Each case clears the rules and the call log, so bin.lines holds only that case's delete. With
  // no rules the delete succeeds.
  for (const auto& c : cases) {
    bin.rules("[]");
    std::filesystem::remove(bin.dir() / "log.jsonl");
    testing::internal::CaptureStdout();
    CreateResource("ns", "pod", "web").DeleteResource("ignored", c.force, c.wait, c.grace, Answer(true), "");
    EXPECT_EQ("Deleted " + Hi("pod") + "/" + Hi("web") + " from namespace " + Hi("ns") + "\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(std::vector<std::string>({"delete pod web -n ns " + c.tail}), bin.lines("kubectl"));
  }
  // The confirmation is asked once per case, always with the resource's own type and name.
  EXPECT_EQ(std::vector<std::string>(4, "pod/web"), asked);
}

TEST_F(K8sDelete, NamedAnswerNoRunsNothing) {
  testing::internal::CaptureStdout();
  CreateResource("ns", "pod", "web").DeleteResource("", false, true, 0, Answer(false), "backup.yaml");
  // Declining prints the target highlighted as one piece, and neither the backup file nor any
  // kubectl call is made.
  EXPECT_EQ("Skipping delete of the resource " + Hi("pod/web") + "\n", testing::internal::GetCapturedStdout());
  EXPECT_TRUE(bin.lines("kubectl").empty());
  EXPECT_FALSE(std::filesystem::exists(work / "backup.yaml"));
}

TEST_F(K8sDelete, NamedBackupComesFirstAndAFailingFetchDeletesNothing) {
  // The backup fetch runs before the delete. Its output is written verbatim to the relative path,
  // and the missing bk directory is created.
  bin.rules(R"([{"prog": "kubectl", "args": ["get", "**"], "stdout": "kind: Pod\n"}])");
  testing::internal::CaptureStdout();
  CreateResource("ns", "pod", "web").DeleteResource("", false, true, 0, Answer(true), "bk/pod.yaml");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ("kind: Pod\n", testkit::ReadFile(work / "bk/pod.yaml"));
  EXPECT_EQ(std::vector<std::string>({"get pod web -n ns -o yaml", "delete pod web -n ns --wait=true"}),
            bin.lines("kubectl"));

  // Now the fetch fails through the streaming path, so the text starts with the runner's own error
  // message rather than kubectl output, and the delete never runs.
  bin.rules(R"([{"prog": "kubectl", "args": ["get", "**"], "exit": 1}])");
  std::filesystem::remove(bin.dir() / "log.jsonl");
  const std::string err =
      ErrorOf([&] { CreateResource("ns", "pod", "web").DeleteResource("", false, true, 0, Answer(true), "x.yaml"); });
  // rfind from position 0 checks only that the message starts with the prefix; the command text
  // after it is not fixed.
  EXPECT_EQ(0u, err.rfind("Error while deleting pod/web: error occurred while fetching resource pod/web: error while "
                          "executing: command: ",
                          0))
      << err;
  // fatal::DeleteTarget ends its message with a line feed.
  EXPECT_EQ('\n', err.back());
  EXPECT_EQ(std::vector<std::string>({"get pod web -n ns -o yaml"}), bin.lines("kubectl"));
}

TEST_F(K8sDelete, ConfirmationErrorsStopTheRun) {
  // A throwing confirmation ends the run naming the target, for a named resource and for a listed
  // one. A failed listing ends it before any question: CannotDelete carries no trailing line feed,
  // while CannotCleanFinalizers has one.
  ConfirmFn failing = [](const std::string&, const std::string&) -> bool { throw std::runtime_error("no terminal"); };
  EXPECT_EQ("Error while deleting pod/web: no terminal\n",
            ErrorOf([&] { CreateResource("ns", "pod", "web").DeleteResource("", false, true, 0, failing, ""); }));
  // The listing yields the single name a, so the listed branch asks about pod/a.
  bin.rules(R"([{"prog": "kubectl", "args": ["get", "**"], "stdout": "\na\n"}])");
  EXPECT_EQ("Error while deleting pod/a: no terminal\n",
            ErrorOf([&] { CreateResource("ns", "pod", "").DeleteResource("", false, true, 0, failing, ""); }));
  bin.rules(R"([{"prog": "kubectl", "args": ["get", "**"], "stdout": "forbidden", "exit": 1}])");
  EXPECT_EQ("Cannot delete resources: error occurred while fetching resource of type pod: forbidden",
            ErrorOf([&] { CreateResource("ns", "pod", "").DeleteResource("", false, true, 0, failing, ""); }));
  EXPECT_EQ("Cannot clean finalizers: error occurred while fetching resource of type pod: forbidden\n",
            ErrorOf([&] { CreateResource("ns", "pod", "").RemoveFinalizers(""); }));
}

TEST_F(K8sDelete, ListedNamesMatchAllPatternsAndCarryNoOptions) {
  // Only qz-data-cc contains both patterns, and -o would also be skipped for its leading dash. The
  // listed delete drops force, wait and grace and treats the NotFound reply as already deleted. It
  // writes the backup under a generated name in the working directory, with "on" only switching
  // backups on.
  bin.rules(R"j([{"prog": "kubectl", "args": ["get", "pvc", "-n", "ns", "-o", "custom-columns=:metadata.name", "**"],
                  "stdout": "\nqz-data-cc\nqz-logs\nother-cc\n-o\n"},
                 {"prog": "kubectl", "args": ["get", "pvc", "qz-data-cc", "-n", "ns", "-o", "yaml"], "stdout": "y"},
                 {"prog": "kubectl", "args": ["delete", "**"], "stderr": "Error from server (NotFound): gone", "exit": 1}])j");
  testing::internal::CaptureStdout();
  CreateResource("ns", "pvc", "").DeleteFilteredResources({"qz", "cc"}, true, true, true, 30, Answer(true), "on");
  EXPECT_EQ("Deleted " + Hi("pvc") + "/" + Hi("qz-data-cc") + " from namespace " + Hi("ns") + " (already deleted)\n",
            testing::internal::GetCapturedStdout());
  EXPECT_EQ(std::vector<std::string>(
                {"get pvc -n ns " + kList, "get pvc qz-data-cc -n ns -o yaml", "delete pvc qz-data-cc -n ns"}),
            bin.lines("kubectl"));
  EXPECT_EQ("y", testkit::ReadFile(work / "pvc_qz-data-cc_20240203-090500.yaml"));
  EXPECT_EQ(std::vector<std::string>({"pvc/qz-data-cc"}), asked);
}

TEST_F(K8sDelete, ListedPrefixAnswersAndFailures) {
  bin.rules(R"j([{"prog": "kubectl", "args": ["get", "**"], "stdout": "\nweb-a\nweb-b\nmy-web\n"},
                 {"prog": "kubectl", "args": ["delete", "pod", "web-b", "**"], "stdout": "boom\n", "exit": 1}])j");
  // Declines the first question and accepts every later one: web-a is skipped, web-b is deleted
  // and fails, and my-web never matches the prefix.
  int n = 0;
  ConfirmFn firstNo = [&](const std::string&, const std::string&) { return n++ > 0; };
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  CreateResource("ns", "pod", "").DeleteResourceStartsWith("web", true, true, 5, firstNo, "");
  EXPECT_EQ("Skipping delete of the resource " + Hi("pod") + "/" + Hi("web-a") + "\n",
            testing::internal::GetCapturedStdout());
  // A failed listed delete is printed on stderr and does not stop the run. It names only the type
  // because the listed copy has no name, and kubectl's own line feed precedes the format's.
  EXPECT_EQ(kYellow + "Error while deleting pod: boom\n\n" + kEnd, testing::internal::GetCapturedStderr());
  EXPECT_EQ(std::vector<std::string>({"get pod -n ns " + kList, "delete pod web-b -n ns"}), bin.lines("kubectl"));
}

TEST_F(K8sDelete, Finalizers) {
  const std::string patch = R"({"metadata":{"finalizers":[]}})";
  // Pins the exact patch text that kNoFinalizers must equal byte for byte.
  ASSERT_EQ(30u, patch.size());
  // Pattern qz patches qz-a and qz-b, and the empty pattern matches every listed name. A named
  // resource is patched directly with its pattern ignored. The NotFound failure stays silent,
  // while the denied patch of zz is printed once, after a leading line feed.
  bin.rules(R"j([{"prog": "kubectl", "args": ["get", "**"], "stdout": "\nqz-a\nqz-b\nzz\n"},
                 {"prog": "kubectl", "args": ["patch", "cr", "qz-b", "**"], "stderr": "(NotFound)", "exit": 1},
                 {"prog": "kubectl", "args": ["patch", "cr", "zz", "**"], "stdout": "denied", "exit": 1}])j");
  testing::internal::CaptureStderr();
  CreateResource("ns", "cr", "").RemoveFinalizers("qz");
  CreateResource("ns", "cr", "").RemoveFinalizers("");
  CreateResource("ns", "cr", "one").RemoveFinalizers("ignored");
  EXPECT_EQ(kYellow + "\nError while deleting cr/zz: denied\n" + kEnd, testing::internal::GetCapturedStderr());
  const std::string tail = " -n ns -p " + patch + " --type=merge";
  EXPECT_EQ(std::vector<std::string>({"get cr -n ns " + kList, "patch cr qz-a" + tail, "patch cr qz-b" + tail,
                                      "get cr -n ns " + kList, "patch cr qz-a" + tail, "patch cr qz-b" + tail,
                                      "patch cr zz" + tail, "patch cr one" + tail}),
            bin.lines("kubectl"));
  // argv index 6 of the second call is the -p value, showing the patch reaches kubectl as one
  // argument.
  EXPECT_EQ(patch, bin.calls("kubectl")[1].argv[6]);
}

}  // namespace
}  // namespace bl::k8s
