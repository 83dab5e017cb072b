// The installer foundations as the command layer runs them: the built op_driver
// against fake programs, comparing exact output, exit status, files and calls.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/kit/fake_bin.h"
#include "tests/kit/sandbox.h"

namespace testkit {
namespace {

// The prompt printed each time a yq check fails. It has no final newline, so in the expected
// output the next message follows straight after "continue...". The ANSI codes around the tool
// name are compared byte for byte.
const std::string kInstallYq =
    "Please install latest version of \x1b[1;36myq\x1b[0m to continue!\n"
    "After installing \x1b[1;36myq\x1b[0m press enter key to continue...";

// Each test gets a fresh FakeBin and Sandbox. SetUp wires the sandbox to the fake programs before
// any run, so every program the driver starts is answered by the rules the test installs.
class OpDriver : public ::testing::Test {
 protected:
  FakeBin bin;
  // Built from the OP_DRIVER macro, so the runs below start that binary inside the sandbox.
  Sandbox box{OP_DRIVER};
  void SetUp() override { box.useFakes(bin); }
};

// The three rules limited to one call each are used up in order, then the unlimited fourth rule
// answers. Traced: 4.17.9 prints the version line and the prompt. "no digits" parses to an empty
// version, so it prints the blank version line and the prompt. Exit 1 prints only the prompt. The
// fourth rule ends the loop.
TEST_F(OpDriver, MissingToolIsAskedForUntilItRuns) {
  bin.rules(R"([{"prog": "yq", "args": ["--version"], "times": 1, "stdout": "yq version v4.17.9\n"},
                {"prog": "yq", "args": ["--version"], "times": 1, "stdout": "no digits\n"},
                {"prog": "yq", "args": ["--version"], "times": 1, "exit": 1},
                {"prog": "yq", "args": ["--version"], "stdout": "yq (https://example.test/) version v4.18.0\n"}])");
  // Each prompt reads one line of standard input and ignores what it holds. Three lines cover the
  // three prompts, so the run never reaches the end of input.
  auto r = box.qz({"tools-infra", "ServerType=ozm-deploy"}, "\n\nignored\n");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Current yq version installed 4.17.9. Install version above 4.18.1\n" + kInstallYq +
                "Current yq version installed is . Install version above 4.18.1\n" + kInstallYq + kInstallYq,
            r.out);
  EXPECT_EQ("", r.err);
  // With ServerType ozm-deploy and no K8sSetup, only yq is checked. The four calls match the four
  // version probes.
  EXPECT_EQ(4u, bin.calls("yq").size());
  EXPECT_TRUE(bin.calls("helm").empty());
  EXPECT_TRUE(bin.calls("oc").empty());
}

// No standard input is given. The prompt after the failed helm check therefore meets end of input,
// and the run ends fatally with status 1 instead of looping.
TEST_F(OpDriver, ClosedStandardInputEndsTheToolLoop) {
  bin.rules(R"([{"prog": "helm", "exit": 1, "stderr": "broken"}])");
  auto r = box.qz({"tools-infra", "ServerType=ozm-release-runner"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      "Please install latest version of \x1b[1;36mHelm\x1b[0m to continue!\n"
      "After installing \x1b[1;36mHelm\x1b[0m press enter key to continue...\n",
      r.out);
  EXPECT_EQ(FatalText("Helm is required: install it and run the command again (standard input is closed)\n"), r.err);
  // Helm is probed once with the single argument "version" before the fatal end.
  EXPECT_EQ(std::vector<std::string>{"version"}, bin.lines("helm"));
}

// Each case lists the programs run, in order, for one set of answers. The cases show several
// rules: OpenshiftCertified needs oc, while helmToOperator swaps oc for helm. Answers with no
// ServerType skip yq. The keystore generation needs keytool only on install. "True" with a capital
// letter does not count as a runner install.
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
    // Reinstalled before every case so each run starts from the same yq rule. Version 5.0.0 passes
    // the version check on the first call.
    bin.rules(R"([{"prog": "yq", "stdout": "yq version 5.0.0\n"}])");
    // Only calls made after this index belong to the current case.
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
    // With "TRUE" or "1" the check still runs. The Openshift setup without a ServerType makes
    // exactly one call.
    EXPECT_EQ(before + 1, bin.calls().size());
  }
  box.env("QZ_SKIP_TOOL_CHECK", "true");
  const auto before = bin.calls().size();
  ASSERT_EQ(0, box.qz({"tools-infra", "K8sSetup=Openshift", "ServerType=ozm-release-runner"}).status);
  // With exactly "true" no program starts, even though a runner server type would otherwise need
  // helm and yq.
  EXPECT_EQ(before, bin.calls().size());
}

// Verbose mode prints each command as it runs. The fake context "  kind-kind \n" reaches the
// question trimmed to kind-kind. The order is: client version, context, confirmation, then server
// version.
TEST_F(OpDriver, KubectlContextAndServer) {
  bin.rules(R"([{"prog": "kubectl", "args": ["config", "current-context"], "stdout": "  kind-kind \n"}])");
  auto r = box.qz({"--verbose", "--answer", "y", "tools-before", "0"});
  ASSERT_EQ(0, r.status) << r.err;
  const std::string kubectl = (bin.bin() / "kubectl").string();
  EXPECT_EQ("\nExecuting command: " + kubectl + " version --client\n\nExecuting command: " + kubectl +
                " config current-context\nChecking the kubectl context\n"
                "[asked] Following kubectl context will be used during execution: `kind-kind`?\n"
                "\nExecuting command: " +
                kubectl + " version\n",
            r.out);

  // Answering no stops the run fatally at the confirmation.
  r = box.qz({"--answer", "n", "tools-before", "0"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Stopping process because there is no current context confirmation\n"), r.err);

  // Without a terminal the question fails at once, naming what was asked.
  r = box.qz({"tools-before", "0"});
  EXPECT_EQ(1, r.status);
  // Only the first 30 characters of the expected fatal prefix are compared. A separate check then
  // confirms the question text appears somewhere in the error.
  EXPECT_TRUE(
      r.err.starts_with(FatalText("Error during question for the current context confirmation : ").substr(0, 30)));
  EXPECT_NE(std::string::npos, r.err.find("Following kubectl context will be used during execution: `kind-kind`?"));

  // skip-prompts answers without asking; skip-context-check reads no context at all.
  r = box.qz({"--skip-prompts", "tools-before", "0"});
  ASSERT_EQ(0, r.status) << r.err;
  // Counting from here isolates the SKIP 1 run. It must call kubectl for the client and server
  // versions only, never for config current-context.
  const auto before = bin.lines("kubectl").size();
  r = box.qz({"tools-before", "1"});
  ASSERT_EQ(0, r.status) << r.err;
  const auto lines = bin.lines("kubectl");
  EXPECT_EQ(std::vector<std::string>({"version --client", "version"}),
            std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()));

  // A failing context command ends fatally. The message carries the full command path and the
  // program's output.
  bin.rules(R"([{"prog": "kubectl", "args": ["config", "current-context"], "stdout": "no context", "exit": 1}])");
  r = box.qz({"tools-before", "0"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Cannot get current context for kubectl command. Please check if you are using correct kubectl "
                      "configuration. Kubectl error details: error while executing: command: " +
                      kubectl + " config current-context\nno context\n"),
            r.err);

  // With SKIP 1 the context step is passed over, so only the failing server check reaches the
  // error.
  bin.rules(R"([{"prog": "kubectl", "args": ["version"], "stdout": "refused", "exit": 1}])");
  r = box.qz({"tools-before", "1"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Error trying to check kubectl server connection: error while executing: command: " + kubectl +
                      " version\nrefused\n"),
            r.err);
}

}  // namespace
}  // namespace testkit

namespace testkit {
namespace {

// canonical resolves symbolic links and dot segments, so expected paths are built in the same
// resolved form the driver prints.
class OpRunFolder : public OpDriver {
 protected:
  std::string wd() const { return std::filesystem::canonical(box.cwd).string(); }
};

// The run folder is <working folder>/ormivo/TYPE/NS/STAMP/kubernetes. The template folder and
// values-cli.yaml sit inside it.
TEST_F(OpRunFolder, PathsAndTheirFatalTexts) {
  auto r = box.qz({"paths", "ozm-release-runner", "ormivo", "20220824-153907"});
  ASSERT_EQ(0, r.status) << r.err;
  const std::string run = wd() + "/ormivo/ozm-release-runner/ormivo/20220824-153907/kubernetes";
  EXPECT_EQ(run + "\n" + run + "/template\n" + run + "/values-cli.yaml\n", r.out);

  // The namespace "ns//a/../b/" is normalised to ns/b. The CR file is named TYPE_cr plus SUFFIX
  // plus .yaml.
  r = box.qz({"cr-path", "ozm-deploy", "ns//a/../b/", "S", "_default"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(wd() + "/ormivo/ozm-deploy/ns/b/S/kubernetes/ozm-deploy_cr_default.yaml\n", r.out);

  // The runner type has no CR file path, so asking for one ends fatally.
  r = box.qz({"cr-path", "ozm-release-runner", "ns", "S", ""});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Error while fetching CR file!\nUnsupported server type ozm-release-runner!\n"), r.err);

  // An unknown server type fails while the template folder is being resolved.
  r = box.qz({"paths", "ozm-other", "ns", "S"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Error while fetching template directory!\nUnsupported server type 'ozm-other'!\n"), r.err);

  r = box.qz({"relative", wd() + "/ormivo/x.yaml"});
  EXPECT_EQ("ormivo/x.yaml\n", r.out);
  // The working folder with a trailing separator reduces to a single "/".
  r = box.qz({"relative", wd() + "/"});
  EXPECT_EQ("/\n", r.out);
  // A path outside the working folder only loses its first separator.
  r = box.qz({"relative", "/elsewhere/x"});
  EXPECT_EQ("elsewhere/x\n", r.out);
}

TEST_F(OpRunFolder, CrFilesArePrivateCopiedRenamedAndDeleted) {
  const std::string dir = wd() + "/ormivo/ozm-release/ns/S/kubernetes";
  std::filesystem::create_directories(dir);
  auto r = box.qz({"create-cr", "ozm-release", "ns", "S", "kind: X\npassword: p\n"});
  ASSERT_EQ(0, r.status) << r.err;
  // The content is written exactly as given, and the file mode is checked next to be 0600.
  EXPECT_EQ("kind: X\npassword: p\n", ReadFile(dir + "/ozm-release_cr.yaml"));
  EXPECT_EQ(std::filesystem::perms(0600),
            std::filesystem::status(dir + "/ozm-release_cr.yaml").permissions() & std::filesystem::perms::all);

  // Renaming with the runner type acts on the ozm-release CR file, which now carries the _original
  // suffix.
  ASSERT_EQ(0, box.qz({"rename-cr", "ozm-release-runner", "ns", "S", "_original"}).status);
  EXPECT_TRUE(std::filesystem::exists(dir + "/ozm-release_cr_original.yaml"));
  // The plain CR file was moved away above, so a second rename finds no source.
  r = box.qz({"rename-cr", "ozm-release", "ns", "S", "_x"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Error while renaming original cr file: rename " + dir + "/ozm-release_cr.yaml " + dir +
                      "/ozm-release_cr_x.yaml: no such file or directory\n"),
            r.err);

  // The copy overwrites an existing target and leaves it private.
  box.write(dir.substr(box.root.string().size() + 1) + "/ozm-release_cr.yaml", "old content that is longer\n", 0644);
  ASSERT_EQ(0, box.qz({"copy-cr", "ozm-release", "ns", "S", "_original", ""}).status);
  EXPECT_EQ("kind: X\npassword: p\n", ReadFile(dir + "/ozm-release_cr.yaml"));

  // A missing source fails at the lstat step, before anything is written.
  r = box.qz({"copy-cr", "ozm-release", "ns", "S", "_missing", ""});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Cannot find file " + dir + "/ozm-release_cr_missing.yaml: lstat " + dir +
                      "/ozm-release_cr_missing.yaml: no such file or directory\n"),
            r.err);
  // A symbolic link is refused as a source, and no target file is created.
  std::filesystem::create_symlink(dir + "/ozm-release_cr.yaml", dir + "/ozm-release_cr_link.yaml");
  r = box.qz({"copy-cr", "ozm-release", "ns", "S", "_link", "_new"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText(dir + "/ozm-release_cr_link.yaml is not a regular file\n"), r.err);
  EXPECT_FALSE(std::filesystem::exists(dir + "/ozm-release_cr_new.yaml"));

  // With SKIP 1 a failed delete is only reported on standard output, and the status stays 0.
  r = box.qz({"delete-file", dir + "/nothing", "1"});
  ASSERT_EQ(0, r.status);
  EXPECT_EQ("Skip deleting file " + dir + "/nothing: remove " + dir + "/nothing: no such file or directory\n", r.out);
  // With SKIP 0 the same failure is fatal.
  r = box.qz({"delete-file", dir + "/nothing", "0"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Error while deleting file " + dir + "/nothing: remove " + dir +
                      "/nothing: no such file or directory\n"),
            r.err);
  ASSERT_EQ(0, box.qz({"delete-file", dir + "/ozm-release_cr_original.yaml", "0"}).status);
  EXPECT_FALSE(std::filesystem::exists(dir + "/ozm-release_cr_original.yaml"));
}

TEST_F(OpRunFolder, AnswersFileSearch) {
  const std::string name = "generated_answers_ozm-deploy_ns_install-20220824-153907.yaml";
  // Without an ormivo folder the search returns an error, so the driver prints it plainly and
  // exits 2 instead of ending fatally.
  auto r = box.qz({"answers", "20220824-153907"});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("error: lstat " + wd() + "/ormivo: no such file or directory\n", r.err);

  box.write("cwd/ormivo/ozm-deploy/ns/20220824-153907/" + name, "a: b\n");
  // A decoy whose name ends in "Xyaml" instead of ".yaml", used to show how loose the pattern is.
  box.write("cwd/ormivo/ozm-deploy/ns/20220101-000000/generated_answers_ozm-release_x_check-20220101-000000Xyaml",
            "a: b\n");
  // Verbose mode also prints the found path and its parts before the driver's own lines.
  r = box.qz({"--verbose", "answers", "20220824-153907"});
  ASSERT_EQ(0, r.status) << r.err;
  const std::string path = wd() + "/ormivo/ozm-deploy/ns/20220824-153907/" + name;
  EXPECT_EQ("Found answers file: " + path + " with parts: " + name + ", ozm-deploy, install, 20220824-153907\n" + path +
                "\nozm-deploy\ninstall\n20220824-153907\n",
            r.out);
  // Any character stands between the time stamp and "yaml".
  r = box.qz({"answers", "20220101"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("\nozm-release\ncheck\n20220101-000000\n"));

  // The pattern is not anchored: a backup beside the file makes the reference ambiguous.
  box.write("cwd/ormivo/ozm-deploy/ns/20220824-153907/" + name + ".bak", "a: b\n");
  r = box.qz({"answers", "20220824-153907"});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("error: Found multiple answers yaml files that match pattern 20220824-153907: " + path + ", " + path +
                ".bak. Use more precise expression.\n",
            r.err);
  // A reference found only in the working-folder part selects every answers file.
  r = box.qz({"answers", "cwd"});
  EXPECT_EQ(2, r.status);
  EXPECT_TRUE(r.err.starts_with("error: Found multiple answers yaml files that match pattern cwd: ")) << r.err;
  // With no match the search returns a plain error, and the driver exits 2.
  r = box.qz({"answers", "19990101"});
  EXPECT_EQ("error: Not found answers yaml files that match pattern 19990101.\n", r.err);
}

TEST_F(OpRunFolder, YqEditsAndReads) {
  const std::string file = wd() + "/cr.yaml";
  // Each rule matches a yq call by key, with "**" covering the remaining arguments. The in-place
  // edit rule matches any expression containing "broken".
  bin.rules(R"([{"prog": "yq", "args": [".spec.x", "**"], "stdout": "false\n"},
                {"prog": "yq", "args": [".spec.missing", "**"], "stdout": "null\n"},
                {"prog": "yq", "args": [".spec.empty", "**"], "stdout": ""},
                {"prog": "yq", "args": [".spec.map", "**"], "stdout": "a: 1\nb: 2\n"},
                {"prog": "yq", "args": [".spec.bad", "**"], "stdout": "Error: bad path", "exit": 1},
                {"prog": "yq", "args": ["-i", {"re": ".*broken.*"}, "**"], "stdout": "Error: parse", "exit": 1}])");
  auto r = box.qz({"get", file, ".spec.x"});
  // Scalar output loses its trailing newline. "false" is kept as text.
  EXPECT_EQ("[false]\n", r.out);
  EXPECT_EQ("[a: 1\nb: 2]\n", box.qz({"get", file, ".spec.map"}).out);
  // Both "null" and empty output count as no value. Each returns an error with status 2 rather
  // than a fatal end.
  for (const char* key : {".spec.missing", ".spec.empty"}) {
    r = box.qz({"get", file, key});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("error: no value for key '" + std::string(key) + "' in the file " + file + "\n", r.err);
  }
  // When yq exits 1, its output is first echoed as a yellow warning, and then the run ends
  // fatally.
  r = box.qz({"get", file, ".spec.bad"});
  EXPECT_EQ(1, r.status);
  const std::string yq = (bin.bin() / "yq").string();
  EXPECT_EQ("\x1b[1;33merror while executing: command: " + yq + " .spec.bad " + file + "\nError: bad path\x1b[0m" +
                FatalText("Failed to execute getting value '.spec.bad' from the " + file + ".\n"),
            r.err);

  ASSERT_EQ(0, box.qz({"update", file, ".metadata.name", "say \"hi\" \\ \n\tthere"}).status);
  ASSERT_EQ(0, box.qz({"update", file, ".spec.keystore", "s3cr3t\"pass", "secret"}).status);
  const auto calls = bin.calls("yq");
  ASSERT_GE(calls.size(), 2u);
  const auto& plain = calls[calls.size() - 2];
  // A plain value is quoted in the yq expression, with quotes, backslashes, newline and tab
  // escaped.
  EXPECT_EQ(std::vector<std::string>({"-i", ".metadata.name = \"say \\\"hi\\\" \\\\ \\n\\tthere\"", file}), plain.argv);
  const auto& secret = calls.back();
  // A secret value travels in the environment variable QZ_YQ_VALUE and is read with strenv. That
  // keeps it out of the argument list.
  EXPECT_EQ(std::vector<std::string>({"-i", ".spec.keystore = strenv(QZ_YQ_VALUE)", file}), secret.argv);
  EXPECT_EQ("s3cr3t\"pass", secret.env.at("QZ_YQ_VALUE"));
  EXPECT_EQ(0u, plain.env.count("QZ_YQ_VALUE"));

  r = box.qz({"--verbose", "update", file, ".broken", "s3cr3t", "secret"});
  EXPECT_EQ(1, r.status);
  // The failing secret update shows the value as '*****'. The secret is absent from both output
  // streams.
  EXPECT_EQ(std::string::npos, (r.out + r.err).find("s3cr3t"));
  EXPECT_NE(
      std::string::npos,
      r.err.find("Failed to update file.\nError while updating yaml entry with key '.broken' and value '*****' in "
                 "file '" +
                 file +
                 "'.\nPlease check for typos or path of the key.\nCheck version of yq `yq "
                 "--version`, use version above 4.18.1"));
  EXPECT_TRUE(r.err.starts_with("\x1b[1;33merror while executing: command: " + yq +
                                " -i .broken = strenv(QZ_YQ_VALUE) " + file + "\nError: parse\x1b[0m"))
      << r.err;
  // The check covers every recorded call of every program, not just yq.
  for (const auto& call : bin.calls())
    for (const auto& a : call.argv) EXPECT_EQ(std::string::npos, a.find("s3cr3t")) << a;
}

TEST_F(OpRunFolder, DocumentsAndKinds) {
  box.write("cwd/m.yaml", "kind: Deployment\nmetadata:\n  name: web\n---\nkind: Service\nmetadata:\n  name: web\n");
  auto r = box.qz({"docs", wd() + "/m.yaml"});
  ASSERT_EQ(0, r.status) << r.err;
  // Documents are printed as re-serialised YAML with four-space indentation, each followed by a
  // "%%%" line.
  EXPECT_EQ("kind: Deployment\nmetadata:\n    name: web\n%%%\nkind: Service\nmetadata:\n    name: web\n%%%\n", r.out);
  box.write("cwd/empty.yaml", "");
  // An empty file yields no documents and no output.
  EXPECT_EQ("", box.qz({"docs", wd() + "/empty.yaml"}).out);
  r = box.qz({"docs", wd() + "/none.yaml"});
  EXPECT_EQ("error: open " + wd() + "/none.yaml: no such file or directory\n", r.err);

  // Only a document with a scalar kind and a metadata.name succeeds, and the kind is printed
  // lower-cased. generateName alone, a missing kind, a list kind or scalar metadata all give the
  // same error. A decode failure is compared by its prefix only.
  struct Case {
    std::string doc;
    std::string out;
  } cases[] = {
      {"kind: Deployment\nmetadata:\n  name: web\n", "deployment web\n"},
      {"kind: Pod\nmetadata:\n  generateName: web-\n", "error: failed to get resource values\n"},
      {"metadata:\n  name: web\n", "error: failed to get resource values\n"},
      {"kind: [a]\nmetadata:\n  name: web\n", "error: failed to get resource values\n"},
      {"kind: Pod\nmetadata: web\n", "error: failed to get resource values\n"},
      {"kind: Pod\n  bad: [\n", "error: failed to decode YAML: yaml: "},
  };
  for (const auto& c : cases) {
    box.write("cwd/doc.yaml", c.doc);
    r = box.qz({"kind", wd() + "/doc.yaml"});
    // Checking out and err joined lets one prefix test cover both successful and failing cases.
    EXPECT_TRUE((r.out + r.err).starts_with(c.out)) << c.doc << r.out << r.err;
  }
}

}  // namespace
}  // namespace testkit
