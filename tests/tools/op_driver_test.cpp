// The installer foundations as the command layer runs them: the built op_driver
// against fake programs, comparing exact output, exit status, files and calls.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/kit/fake_bin.h"
#include "tests/kit/sandbox.h"

namespace testkit {
namespace {

const std::string kInstallYq = "Please install latest version of \x1b[1;36myq\x1b[0m to continue!\n"
                               "After installing \x1b[1;36myq\x1b[0m press enter key to continue...";

class OpDriver : public ::testing::Test {
 protected:
  FakeBin bin;
  Sandbox box{OP_DRIVER};
  void SetUp() override { box.useFakes(bin); }
};

TEST_F(OpDriver, MissingToolIsAskedForUntilItRuns) {
  bin.rules(R"([{"prog": "yq", "args": ["--version"], "times": 1, "stdout": "yq version v4.17.9\n"},
                {"prog": "yq", "args": ["--version"], "times": 1, "stdout": "no digits\n"},
                {"prog": "yq", "args": ["--version"], "times": 1, "exit": 1},
                {"prog": "yq", "args": ["--version"], "stdout": "yq (https://example.test/) version v4.18.0\n"}])");
  auto r = box.qz({"tools-infra", "ServerType=ozm-deploy"}, "\n\nignored\n");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Current yq version installed 4.17.9. Install version above 4.18.1\n" + kInstallYq +
                "Current yq version installed is . Install version above 4.18.1\n" + kInstallYq + kInstallYq,
            r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(4u, bin.calls("yq").size());
  EXPECT_TRUE(bin.calls("helm").empty());
  EXPECT_TRUE(bin.calls("oc").empty());
}

TEST_F(OpDriver, ClosedStandardInputEndsTheToolLoop) {
  bin.rules(R"([{"prog": "helm", "exit": 1, "stderr": "broken"}])");
  auto r = box.qz({"tools-infra", "ServerType=ozm-release-runner"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Please install latest version of \x1b[1;36mHelm\x1b[0m to continue!\n"
            "After installing \x1b[1;36mHelm\x1b[0m press enter key to continue...\n",
            r.out);
  EXPECT_EQ(FatalText("Helm is required: install it and run the command again (standard input is closed)\n"), r.err);
  EXPECT_EQ(std::vector<std::string>{"version"}, bin.lines("helm"));
}

TEST_F(OpDriver, WhichToolsTheAnswersRequire) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> progs;
  } cases[] = {
      {{"tools-infra", "K8sSetup=OpenshiftCertified", "ServerType=ozm-release"}, {"oc", "yq"}},
      {{"tools-infra", "K8sSetup=openshift", "ServerType=ozm-release", "UpgradeType=helmToOperator"}, {"helm", "yq"}},
      {{"tools-infra", "K8sSetup=Openshift4"}, {"oc"}},
      {{"tools-op", "install", "ServerType=ozm-deploy", "RepositoryKeystoreSource=generate"}, {"keytool"}},
      {{"tools-op", "upgrade", "ServerType=ozm-deploy", "RepositoryKeystoreSource=generate"}, {}},
      {{"tools-op", "install", "ServerType=ozm-release-runner", "RepositoryKeystoreSource=generate",
        "RemoteRunnerInstall=true"},
       {"helm"}},
      {{"tools-op", "install", "RemoteRunnerInstall=True"}, {}},
  };
  bin.rules(R"([{"prog": "yq", "stdout": "yq version 5.0.0\n"}])");
  for (const auto& c : cases) {
    bin.rules(R"([{"prog": "yq", "stdout": "yq version 5.0.0\n"}])");
    const auto before = bin.calls().size();
    auto r = box.qz(c.args);
    ASSERT_EQ(0, r.status) << r.err;
    std::vector<std::string> progs;
    const auto calls = bin.calls();
    for (std::size_t i = before; i < calls.size(); ++i) progs.push_back(calls[i].prog);
    EXPECT_EQ(c.progs, progs) << c.args[1];
  }
  // QZ_SKIP_TOOL_CHECK counts only as exactly "true".
  for (const char* value : {"TRUE", "1"}) {
    box.env("QZ_SKIP_TOOL_CHECK", value);
    const auto before = bin.calls().size();
    ASSERT_EQ(0, box.qz({"tools-infra", "K8sSetup=Openshift"}).status);
    EXPECT_EQ(before + 1, bin.calls().size());
  }
  box.env("QZ_SKIP_TOOL_CHECK", "true");
  const auto before = bin.calls().size();
  ASSERT_EQ(0, box.qz({"tools-infra", "K8sSetup=Openshift", "ServerType=ozm-release-runner"}).status);
  EXPECT_EQ(before, bin.calls().size());
}

TEST_F(OpDriver, KubectlContextAndServer) {
  bin.rules(R"([{"prog": "kubectl", "args": ["config", "current-context"], "stdout": "  kind-kind \n"}])");
  auto r = box.qz({"--verbose", "--answer", "y", "tools-before", "0"});
  ASSERT_EQ(0, r.status) << r.err;
  const std::string kubectl = (bin.bin() / "kubectl").string();
  EXPECT_EQ("\nExecuting command: " + kubectl + " version --client\n\nExecuting command: " + kubectl +
                " config current-context\nChecking the kubectl context\n"
                "[asked] Following kubectl context will be used during execution: `kind-kind`?\n"
                "\nExecuting command: " + kubectl + " version\n",
            r.out);

  r = box.qz({"--answer", "n", "tools-before", "0"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Stopping process because there is no current context confirmation\n"), r.err);

  // Without a terminal the question fails at once, naming what was asked.
  r = box.qz({"tools-before", "0"});
  EXPECT_EQ(1, r.status);
  EXPECT_TRUE(r.err.starts_with(FatalText("Error during question for the current context confirmation : ").substr(0, 30)));
  EXPECT_NE(std::string::npos, r.err.find("Following kubectl context will be used during execution: `kind-kind`?"));

  // skip-prompts answers without asking; skip-context-check reads no context at all.
  r = box.qz({"--skip-prompts", "tools-before", "0"});
  ASSERT_EQ(0, r.status) << r.err;
  const auto before = bin.lines("kubectl").size();
  r = box.qz({"tools-before", "1"});
  ASSERT_EQ(0, r.status) << r.err;
  const auto lines = bin.lines("kubectl");
  EXPECT_EQ(std::vector<std::string>({"version --client", "version"}),
            std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()));

  bin.rules(R"([{"prog": "kubectl", "args": ["config", "current-context"], "stdout": "no context", "exit": 1}])");
  r = box.qz({"tools-before", "0"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Cannot get current context for kubectl command. Please check if you are using correct kubectl "
                      "configuration. Kubectl error details: error while executing: command: " + kubectl +
                      " config current-context\nno context\n"),
            r.err);

  bin.rules(R"([{"prog": "kubectl", "args": ["version"], "stdout": "refused", "exit": 1}])");
  r = box.qz({"tools-before", "1"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Error trying to check kubectl server connection: error while executing: command: " + kubectl +
                      " version\nrefused\n"),
            r.err);
}

}  // namespace
}  // namespace testkit
