// The Kubernetes layer as the command layer runs it: the built k8s_driver against
// fake programs, comparing exact output, exit status, files and kubectl calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/kit/fake_bin.h"
#include "tests/kit/sandbox.h"

namespace testkit {
namespace {

// Options that every name listing passes to kubectl; the recorded kubectl lines are compared
// whole, so this suffix has to match exactly.
const std::string kList = "-o custom-columns=:metadata.name --sort-by=metadata.name --ignore-not-found=true";

// Each test gets fresh fakes and a sandbox that runs the built k8s_driver; SetUp installs the
// fakes, so the driver's kubectl and stty calls are recorded in bin.
class K8sDriver : public ::testing::Test {
 protected:
  FakeBin bin;
  Sandbox box{K8S_DRIVER};
  void SetUp() override { box.useFakes(bin); }
};

TEST_F(K8sDriver, FatalDeletionPaths) {
  bin.rules(R"([{"prog": "kubectl", "args": ["get", "pod", "-n", "ns", "**"], "stdout": "forbidden", "exit": 1},
                {"prog": "kubectl", "args": ["get", "pod", "web", "-n", "ns", "-o", "yaml"], "exit": 1}])");
  // The arguments after NAME are CONTAINS=1, FORCE=0, WAIT=1, GRACE=0 and an empty BACKUP. The err
  // answer makes the confirmation throw, so the run ends through the fatal path with status 1, not
  // the driver's own 2.
  auto r = box.qz({"--answers", "err", "delete", "ns", "pod", "web", "1", "0", "1", "0", ""});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Error while deleting pod/web: no answer\n"), r.err);
  EXPECT_EQ("", r.out);

  // An empty NAME makes the layer list the pods first; the fatal text carries the "forbidden"
  // output of that listing.
  r = box.qz({"--answers", "y", "delete", "ns", "pod", "", "1", "0", "1", "0", ""});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Cannot delete resources: error occurred while fetching resource of type pod: forbidden"), r.err);

  // With a backup path, the pod's YAML is fetched before anything else; that fetch fails, so the
  // fatal text quotes the whole command.
  r = box.qz({"--answers", "y", "delete", "ns", "pod", "web", "1", "0", "1", "0", "backup/web.yaml"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Error while deleting pod/web: error occurred while fetching resource pod/web: error while "
                      "executing: command: " +
                      (bin.bin() / "kubectl").string() + " get pod web -n ns -o yaml\nexit status 1\n"),
            r.err);
  EXPECT_FALSE(std::filesystem::exists(box.cwd / "backup/web.yaml") && !ReadFile(box.cwd / "backup/web.yaml").empty());
  // Calls pile up over the three runs: the first asked before calling kubectl, the second stopped
  // at the listing, and the named third skipped the listing and stopped at the YAML fetch. No
  // delete ever ran.
  EXPECT_EQ(std::vector<std::string>({"get pod -n ns " + kList, "get pod web -n ns -o yaml"}), bin.lines("kubectl"));
}

TEST_F(K8sDriver, ListedDeletionWithAnswersAndBackups) {
  bin.rules(R"j([{"prog": "kubectl", "args": ["get", "pod", "-n", "ns", "**"], "stdout": "\napp-a\napp-b\nother\n"},
                 {"prog": "kubectl", "args": ["get", "pod", "app-a", "-n", "ns", "-o", "yaml"], "stdout": "name: app-a\n"},
                 {"prog": "kubectl", "args": ["delete", "**"], "stdout": "pod \"app-a\" deleted\n"}])j");
  // Empty NAME, pattern app, GRACE=30 and BACKUP=yes; the answers y,n confirm app-a and decline
  // app-b, in that order.
  auto r = box.qz({"--answers", "y,n", "--verbose", "delete", "ns", "pod", "", "0", "1", "1", "30", "yes", "app"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      std::vector<std::string>({"get pod -n ns " + kList, "get pod app-a -n ns -o yaml", "delete pod app-a -n ns"}),
      bin.lines("kubectl"));
  EXPECT_NE(std::string::npos, r.out.find("Deleted \x1b[1;36mpod\x1b[0m/\x1b[1;36mapp-a\x1b[0m from namespace "
                                          "\x1b[1;36mns\x1b[0m\npod \"app-a\" deleted\n"));
  EXPECT_NE(std::string::npos,
            r.out.find("Skipping delete of the resource \x1b[1;36mpod\x1b[0m/\x1b[1;36mapp-b\x1b[0m\n"));
  // The only file written to the working folder is the timestamped backup of the confirmed pod.
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(box.cwd)) files.push_back(e.path().filename().string());
  ASSERT_EQ(1u, files.size());
  EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(pod_app-a_\d{8}-\d{6}\.yaml)"))) << files[0];
  EXPECT_EQ("name: app-a\n", ReadFile(box.cwd / files[0]));
}

TEST_F(K8sDriver, PrefixesAreCutToTheSttyWidthAndSttyIsNeverEchoed) {
  bin.rules(R"([{"prog": "stty", "args": ["size"], "stdout": "24 80\n"},
                {"prog": "kubectl", "stdout": "\nweb\n"}])");
  auto r = box.qz({"--verbose", "prefix", "ns", "pod", "", std::string(70, 'm')});
  ASSERT_EQ(0, r.status) << r.err;
  // The fake stty reports 80 columns, and this exact text is what the prefix comes to at that
  // width.
  EXPECT_EQ("[" + std::string(70, 'm') + "... ... ]\n", r.out);
  r = box.qz({"--verbose", "list", "ns", "pod", ""});
  // Verbose mode echoes kubectl commands with their full path but does not echo the stty width
  // query.
  EXPECT_EQ(std::string::npos, r.out.find("stty"));
  EXPECT_NE(std::string::npos, r.out.find("Executing command: " + (bin.bin() / "kubectl").string() + " get pod -n ns"));
  auto stty = bin.calls("stty");
  ASSERT_EQ(2u, stty.size());
  EXPECT_EQ(std::vector<std::string>{"size"}, stty[0].argv);
  EXPECT_FALSE(stty[0].stdinTty);  // tried even when standard input is no terminal
}

TEST_F(K8sDriver, ARealOneSecondRetry) {
  bin.rules(R"j([{"prog": "kubectl", "times": 1, "stderr": "Error from server (NotFound)", "exit": 1},
                 {"prog": "kubectl", "stdout": "condition met"}])j");
  // No virtual clock here: kubectl fails once with NotFound, then the real retry sees the
  // condition met.
  auto r = box.qz({"wait", "ns", "deployment", "web", "5", "Available"});
  ASSERT_EQ(0, r.status) << r.err;
  // The duration printed depends on the machine's load: only its form is fixed.
  EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(deployment/web reached condition Available in \d+(\.\d+)?s\n)")))
      << r.out;
  EXPECT_EQ(2u, bin.lines("kubectl").size());

  bin.rules(R"([{"prog": "kubectl", "exit": 1}])");
  // With MINUTES 0, a fake clock and kubectl always failing, the wait times out at once. That
  // returned error exits 2, and the empty NAME leaves the bare kind in the wait command.
  r = box.qz({"--virtual-clock", "wait-complex", "ns", "pvc", "", "0", "jsonpath=.status.phase=Bound"});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("error: timeout while waiting for pvc to be jsonpath=.status.phase=Bound\n", r.err);
  EXPECT_EQ("wait --for jsonpath=.status.phase=Bound pvc --timeout=0s -n ns", bin.lines("kubectl").back());
}

}  // namespace
}  // namespace testkit
