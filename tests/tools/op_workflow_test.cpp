// The workflow's waits and the release runner set up after a release install, as
// the command layer runs them: the built op_driver against fake kubectl and helm.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/kit/fake_bin.h"
#include "tests/kit/sandbox.h"

namespace testkit {
namespace {

class OpWorkflow : public ::testing::Test {
 protected:
  FakeBin bin;
  Sandbox box{OP_DRIVER};
  void SetUp() override { box.useFakes(bin); }

  // The calls after the first `from` ones (the log keeps every run's calls).
  std::vector<std::string> programs(std::size_t from = 0) const {
    std::vector<std::string> out;
    const auto calls = bin.calls();
    for (std::size_t i = from; i < calls.size(); ++i)
      if (calls[i].prog != "stty") out.push_back(calls[i].prog + " " + calls[i].line());
    return out;
  }
};

// Returns the permission bits including setuid, setgid and sticky. A file that cannot be stat'ed
// reads as 0, so a mode check on a missing file fails instead of crashing.
mode_t Mode(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(OpWorkflow, WaitAfterApplyFollowsTheFlags) {
  const std::vector<std::string> answers = {"Namespace=prod", "ServerType=ozm-release", "CrName=c",
                                            "GenerationDateTime=20240102-030405", "K8sSetup=Plain"};
  std::size_t before = 0;
  // The lambda passes the operator minutes, ready minutes and dry-run flag after "crd.x" and "c".
  // It sets before by reference, so programs(before) shows only the calls of the latest run.
  auto run = [&](const std::string& operatorMinutes, const std::string& readyMinutes, const std::string& dry) {
    std::vector<std::string> args = {"--virtual-clock", "wait-after", "crd.x", "c", operatorMinutes, readyMinutes, dry};
    args.insert(args.end(), answers.begin(), answers.end());
    before = bin.calls().size();
    return box.run(OP_DRIVER, args);
  };

  // A dry run waits for nothing, whatever the flags say.
  for (const auto& [op, ready] : std::vector<std::pair<std::string, std::string>>{{"3", "2"}, {"2", "0"}, {"0", "5"}}) {
    const auto r = run(op, ready, "1");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(programs(before).empty()) << op << "/" << ready;
    EXPECT_EQ("", r.out);
  }

  // Only the operator wait: the helm release status.
  auto r = run("2", "0", "0");
  ASSERT_EQ(0, r.status) << r.err;
  ASSERT_FALSE(programs(before).empty());
  EXPECT_EQ("helm version", programs(before).front());
  EXPECT_NE(std::string::npos, r.out.find("helm release is available in the namespace")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("Collecting the cluster config data")) << r.out;

  // A readiness wait wins over the operator wait.
  r = run("3", "2", "0");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Collecting the cluster config data")) << r.out;
  for (const auto& line : programs(before)) EXPECT_NE("helm version", line);

  // No wait asked for.
  r = run("0", "0", "0");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(programs(before).empty());
}

// The driver copies the run's answers file to a "-runner" name and sets ServerType in the copy
// with yq -i. The copy's content therefore matches the source byte for byte here. It then renders
// a Secret named after RemoteRunnerReleaseName through a client-side dry run and writes kubectl's
// stdout as the manifest.
TEST_F(OpWorkflow, ClusterWayStoresTheRunnerAnswersAsAPrivateSecret) {
  const std::string run = "ormivo/ozm-release/prod/20240102-030405";
  const auto answersFile = box.write("cwd/" + run + "/generated_answers_ozm-release_prod_install-20240102-030405.yaml",
                                     "ServerType: ozm-release\nAdminPassword: s3cret\n");
  bin.rules(R"([{"prog": "kubectl", "args": ["create", "secret", "**"],
                 "stdout": "apiVersion: v1\ndata:\n  generated_answers.yaml: c2VjcmV0\nkind: Secret\n"}])");
  const auto r = box.run(OP_DRIVER, {"runner-cluster", "Namespace=prod", "ServerType=ozm-release",
                                     "GenerationDateTime=20240102-030405", "RemoteRunnerReleaseName=runner"});
  ASSERT_EQ(0, r.status) << r.err;

  const std::string runnerFile =
      (box.cwd / run / "generated_answers_ozm-release_prod_install-20240102-030405-runner.yaml").string();
  const std::string runFolder = (box.cwd / run / "kubernetes").string();
  const std::vector<std::string> expected = {
      "yq -i .ServerType = \"ozm-release-runner\" " + runnerFile,
      "kubectl create secret generic runner-answers -n prod --from-file generated_answers.yaml=" + runnerFile +
          " --dry-run=client -o=yaml",
  };
  EXPECT_EQ(expected, programs());
  // Both files hold the release server's password.
  EXPECT_EQ("ServerType: ozm-release\nAdminPassword: s3cret\n", ReadFile(runnerFile));
  // The copy, the manifest and the template folder are checked for owner-only modes (0600 and
  // 0700) because both files hold the admin password.
  EXPECT_EQ(0600u, Mode(runnerFile));
  const auto manifest = std::filesystem::path(runFolder) / "template/runner-answers.yaml";
  EXPECT_EQ("apiVersion: v1\ndata:\n  generated_answers.yaml: c2VjcmV0\nkind: Secret\n", ReadFile(manifest));
  EXPECT_EQ(0600u, Mode(manifest));
  EXPECT_EQ(0700u, Mode(manifest.parent_path()));
  EXPECT_NE(std::string::npos, r.out.find("runner-answers")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find(" from the file " + runnerFile + "\n")) << r.out;
  (void)answersFile;
}

// "-runner" is inserted before each ".yaml" in the whole path, so old.yaml.d becomes
// old-runner.yaml.d. That folder does not exist, the copy fails with status 1, and no program is
// run.
TEST_F(OpWorkflow, ClusterWayRenamesEveryYamlOfThePath) {
  // A folder whose name holds ".yaml" is renamed in the copy's path too, and
  // that folder does not exist.
  const std::string run = "ormivo/ozm-release/prod/old.yaml.d";
  box.write("cwd/" + run + "/generated_answers_ozm-release_prod_install-20240102-030405.yaml", "a: b\n");
  const auto r = box.run(OP_DRIVER, {"runner-cluster", "Namespace=prod", "ServerType=ozm-release",
                                     "GenerationDateTime=20240102-030405", "RemoteRunnerReleaseName=runner"});
  EXPECT_EQ(1, r.status);
  const std::string target = (box.cwd / "ormivo/ozm-release/prod/old-runner.yaml.d" /
                              "generated_answers_ozm-release_prod_install-20240102-030405-runner.yaml")
                                 .string();
  EXPECT_NE(std::string::npos, r.err.find("Error while copying answers file to " + target + ": ")) << r.err;
  EXPECT_TRUE(programs().empty());
}

TEST_F(OpWorkflow, ClusterWayFailures) {
  // No answers file of that run.
  auto r = box.run(OP_DRIVER, {"runner-cluster", "Namespace=prod", "ServerType=ozm-release",
                               "GenerationDateTime=20240102-030405", "RemoteRunnerReleaseName=runner"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("Error while getting answers file 20240102-030405: ")) << r.err;

  // kubectl refuses to make the secret.
  box.write(
      "cwd/ormivo/ozm-release/prod/20240102-030405/generated_answers_ozm-release_prod_install-20240102-030405.yaml",
      "a: b\n");
  // A failing kubectl means no secret output is produced, and the check below confirms that no
  // manifest file is left behind.
  bin.rules(R"([{"prog": "kubectl", "stderr": "boom", "exit": 1}])");
  r = box.run(OP_DRIVER, {"runner-cluster", "Namespace=prod", "ServerType=ozm-release",
                          "GenerationDateTime=20240102-030405", "RemoteRunnerReleaseName=runner"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("Error while generating secret from file ")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(
      box.cwd / "ormivo/ozm-release/prod/20240102-030405/kubernetes/template/runner-answers.yaml"));
}

TEST_F(OpWorkflow, LocalWayInADryRunOnlySaysWhatItSkips) {
  const auto r = box.run(OP_DRIVER, {"runner-local", "1", "Namespace=prod", "ServerType=ozm-release",
                                     "GenerationDateTime=20240102-030405", "RemoteRunnerReleaseName=runner"});
  ASSERT_EQ(0, r.status) << r.err;
  // \x1b[1;32m is ANSI bold green, and each reset comes after the line's newline. The "1" argument
  // marks the dry run, so all three steps only print their skip notice.
  EXPECT_EQ(
      "\x1b[1;32mSkipping Ormivo Release install.\n\x1b[0m"
      "\x1b[1;32mSkipping setting up Personal Access Token for the runner user.\n\x1b[0m"
      "\x1b[1;32mSkipping setting up and running Ormivo Release Runner.\n\x1b[0m",
      r.out);
  EXPECT_TRUE(programs().empty());
}

TEST_F(OpWorkflow, CleanStepKeepsTheClaimsTheAnswersPreserve) {
  bin.rules(R"([{"prog": "kubectl", "args": ["get", "pvc", "-n", "prod", "-o", "custom-columns=:metadata.name", "**"],
                 "stdout": "\ndata-c-0\n"}])");
  // The only listed claim is data-c-0. The lambda reports whether this run deleted it, so
  // PreservePvc=false must delete it and true must keep it.
  auto clean = [&](const std::string& preserve) {
    const std::size_t before = bin.calls().size();
    const auto r = box.run(
        OP_DRIVER, {"--skip-prompts", "clean-step", "0", "Namespace=prod", "ServerType=ozm-deploy", "ShortServerName=s",
                    "CrdName=crd.x", "CrName=c", "K8sSetup=Plain", "GenerationDateTime=T", "PreservePvc=" + preserve});
    EXPECT_EQ(0, r.status) << r.err;
    bool deleted = false;
    for (const auto& line : programs(before)) deleted = deleted || line == "kubectl delete pvc data-c-0 -n prod";
    return deleted;
  };
  EXPECT_TRUE(clean("false"));
  EXPECT_FALSE(clean("true"));
  // The clean refuses answers that would match everything.
  EXPECT_EQ(1, box.run(OP_DRIVER, {"clean-step", "0", "Namespace=prod"}).status);
}

}  // namespace
}  // namespace testkit
