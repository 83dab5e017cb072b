// qz kube apply and qz op apply end to end: the built qz against fake kubectl and
// helm, over run folders laid out in a private working folder. The kubectl
// context question needs a person, so the server applies run at a
// pseudo-terminal; the runner and the input errors need none.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/pty_session.h"
#include "tests/kit/fake_bin.h"
#include "tests/kit/sandbox.h"

namespace {

namespace fs = std::filesystem;
using testkit::FatalText;
using testkit::PtySession;

// The fake kubectl prints kind-test as the current context, the name the context question quotes.
constexpr const char* kContext =
    R"({"prog": "kubectl", "args": ["config", "current-context"], "stdout": "kind-test\n"})";
constexpr const char* kQuestion = "Following kubectl context will be used during execution: `kind-test`?";

class KubeApply : public ::testing::Test {
 protected:
  // Every test starts with only the context rule; the tests that need more replace the whole rule
  // list.
  void SetUp() override {
    box.useFakes(bin);
    bin.rules(std::string("[") + kContext + "]");
  }

  // A run folder of the server type under the working folder, as an earlier run leaves it.
  std::string serverFolder(const std::string& type, bool withCr = true) {
    // The folder holds one template file with two documents, a .yml in a subfolder, and a README
    // that must be ignored. It optionally holds a CR named after the type. The path returned is
    // absolute.
    const std::string rel = "cwd/ormivo/" + type + "/prod/S/kubernetes/";
    box.write(rel + "template/10-config.yaml",
              "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: cm1\n---\n"
              "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: dep1\n");
    box.write(rel + "template/sub/20-svc.yml", "apiVersion: v1\nkind: Service\nmetadata:\n  name: svc1\n");
    box.write(rel + "template/README.txt", "not a manifest\n");
    if (withCr) {
      // Only ozm-deploy gets kind OrmivoDeploy; any other type gets OrmivoRelease.
      const std::string kind = type == "ozm-deploy" ? "OrmivoDeploy" : "OrmivoRelease";
      box.write(rel + type + "_cr.yaml", "apiVersion: x/v1\nkind: " + kind + "\nmetadata:\n  name: my-cr\n");
    }
    return (box.cwd / ("ormivo/" + type + "/prod/S/kubernetes")).string();
  }

  std::unique_ptr<PtySession> start(const std::vector<std::string>& args) {
    testkit::PtyOptions options;
    options.program = testkit::DefaultProgram();
    options.args = args;
    options.env = box.environment();
    // TERM is set on top of the sandbox environment for the pseudo-terminal session.
    options.env["TERM"] = "xterm";
    options.cwd = box.cwd;
    return std::make_unique<PtySession>(options);
  }

  // Runs at the terminal, confirming the kubectl context; gives the exit status.
  int confirmedRun(PtySession& s, const std::vector<std::string>& moreAnswers = {}) {
    // Returns -2 when the context question never appears and -3 when a later question is missing;
    // otherwise it returns the exit status. Each further answer waits only for some ? to appear in
    // the output.
    if (!s.expect(kQuestion)) return -2;
    s.send("y\r");
    for (const auto& a : moreAnswers) {
      if (!s.expect("?")) return -3;
      s.send(a);
    }
    return s.wait();
  }

  // The temporary document files left behind.
  std::vector<std::string> leftInTmp() const {
    std::vector<std::string> names;
    // Unlike the images fixture, this walk counts directories as well as files.
    for (const auto& e : fs::recursive_directory_iterator(box.tmp)) names.push_back(e.path().filename().string());
    return names;
  }

  // Keeps the recorded kubectl calls whose first argument is verb, as their full lines, in call
  // order.
  std::vector<std::string> kubectl(const std::string& verb) const {
    std::vector<std::string> out;
    for (const auto& call : bin.calls("kubectl"))
      if (!call.argv.empty() && call.argv[0] == verb) out.push_back(call.line());
    return out;
  }

  testkit::Sandbox box;
  testkit::FakeBin bin;
};

// The lines of the text that begin with the prefix, in order.
std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const std::size_t p = line.find(prefix);
    if (p != std::string::npos) out.push_back(line.substr(p));
    at = end + 1;
  }
  return out;
}

TEST_F(KubeApply, ServersApplyTheTemplatesInWalkOrderThenTheCrAndWait) {
  struct Row {
    std::string tree, flag, type, crKind;
  };
  for (const Row& row :
       {Row{"kube", " Deploy ", "ozm-deploy", "ormivodeploy"}, Row{"op", "RELEASE", "ozm-release", "ormivorelease"}}) {
    SCOPED_TRACE(row.type);
    // The call log is removed so that each row sees only its own kubectl calls.
    fs::remove(bin.dir() / "log.jsonl");
    const std::string folder = serverFolder(row.type);
    auto s = start({row.tree, "apply", "-f", folder, "-n", "prod", "-s", row.flag, "-o", "0"});
    ASSERT_EQ(0, confirmedRun(*s)) << s->text();
    const std::string out = s->text();

    const std::string shown = "ormivo/" + row.type + "/prod/S/kubernetes/";
    // The walk order is both documents of 10-config.yaml, then sub/20-svc.yml, with the CR last.
    // Kinds are shown in lower case and paths relative to the working folder.
    const std::vector<std::string> applied = {
        "Applied resource configmap/cm1 from the file " + shown + "template/10-config.yaml",
        "Applied resource deployment/dep1 from the file " + shown + "template/10-config.yaml",
        "Applied resource service/svc1 from the file " + shown + "template/sub/20-svc.yml",
        "Applied resource " + row.crKind + "/my-cr from the file " + shown + row.type + "_cr.yaml",
    };
    EXPECT_EQ(applied, linesStarting(out, "Applied resource ")) << out;
    EXPECT_NE(std::string::npos, out.find("Applying resources to the cluster!")) << out;

    // One server-side apply per document, each from a private file of its own.
    const auto applies = kubectl("apply");
    // Four applies: three template documents plus the CR.
    ASSERT_EQ(4u, applies.size());
    for (const auto& line : applies) {
      EXPECT_TRUE(line.starts_with("apply --server-side --force-conflicts -f ")) << line;
      EXPECT_TRUE(line.ends_with(" -n prod")) << line;
      EXPECT_NE(std::string::npos, line.find("/resource-")) << line;
    }
    // Only the kinds with a readiness condition are awaited; 0 minutes means two.
    const std::vector<std::string> waits = {
        "wait --for condition=Available deployment/dep1 --timeout=120s -n prod",
        "wait --for condition=Deployed=True " + row.crKind + "/my-cr --timeout=120s -n prod",
    };
    // The configmap and the service have no wait; the deployment and the CR do, each with the 120
    // seconds that -o 0 gives.
    EXPECT_EQ(waits, kubectl("wait"));
    EXPECT_TRUE(leftInTmp().empty());
  }
}

TEST_F(KubeApply, ExistingResourcesAreConfirmedUnlessPromptsAreSkipped) {
  const std::string folder = serverFolder("ozm-release", false);
  // kubectl get for configmap cm1 prints a name, so that resource counts as existing; every other
  // get gets no rule and finds nothing.
  bin.rules(std::string("[") + kContext +
            R"(, {"prog": "kubectl", "args": ["get", "configmap", "cm1", "**"], "stdout": "cm1\n"}])");
  // Declined: that document is skipped, the others are applied.
  auto s = start({"kube", "apply", "-f", folder, "-n", "prod", "-s", "release"});
  // The n answers the replacement question for cm1. Only that document is skipped: the deployment
  // from the same file and the service are still applied, which makes two applies.
  ASSERT_EQ(0, confirmedRun(*s, {"n\r"})) << s->text();
  EXPECT_NE(std::string::npos, s->text().find("Skipping apply the file " + folder + "/template/10-config.yaml"))
      << s->text();
  EXPECT_EQ(2u, kubectl("apply").size());

  // Skipped prompts: neither the context nor the replacement is asked, so the run
  // needs no terminal.
  fs::remove(bin.dir() / "log.jsonl");
  // With --skip-prompts the existing configmap is applied without a question, which makes all
  // three documents.
  const auto r = box.qz({"kube", "apply", "-f", folder, "-n", "prod", "-s", "release", "--skip-prompts"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(std::string::npos, r.out.find(kQuestion)) << r.out;
  EXPECT_EQ(3u, kubectl("apply").size());
  EXPECT_EQ(3u, linesStarting(r.out, "Applied resource ").size()) << r.out;
  EXPECT_TRUE(leftInTmp().empty());
}

TEST_F(KubeApply, DryRunAppliesNothing) {
  const std::string folder = serverFolder("ozm-deploy");
  auto s = start({"kube", "apply", "-f", folder, "-n", "prod", "-s", "deploy", "--dry-run"});
  ASSERT_EQ(0, confirmedRun(*s)) << s->text();
  // There is one skip line per document, so 10-config.yaml appears twice. No kubectl get runs
  // either, so the existence check is skipped too.
  const std::vector<std::string> skipped = {
      "Skipping apply the file " + folder + "/template/10-config.yaml",
      "Skipping apply the file " + folder + "/template/10-config.yaml",
      "Skipping apply the file " + folder + "/template/sub/20-svc.yml",
      "Skipping apply the file " + folder + "/ozm-deploy_cr.yaml",
  };
  EXPECT_EQ(skipped, linesStarting(s->text(), "Skipping apply the file ")) << s->text();
  EXPECT_TRUE(kubectl("apply").empty());
  EXPECT_TRUE(kubectl("wait").empty());
  EXPECT_TRUE(kubectl("get").empty());
  EXPECT_TRUE(leftInTmp().empty());
}

TEST_F(KubeApply, ServerFolderErrorsAtTheTerminal) {
  struct Row {
    std::string name;
    std::function<std::string()> folder;
    std::function<std::string(const std::string&)> message;
  };
  // Each row builds its folder only when the loop calls it, so the two folders are written one
  // after the other.
  const std::vector<Row> rows = {
      {"no template folder",
       [&] {
         box.write("cwd/no-template/ozm-deploy_cr.yaml", "kind: OrmivoDeploy\nmetadata:\n  name: x\n");
         return (box.cwd / "no-template").string();
       },
       [](const std::string& f) { return "Expected template directory at " + f + "/template\n"; }},
      {"template folder without manifests",
       [&] {
         box.write("cwd/empty/template/notes.txt", "x\n");
         return (box.cwd / "empty").string();
       },
       [](const std::string& f) { return "No yaml files found under " + f + "/template\n"; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string folder = row.folder();
    // The folder is passed with a trailing slash, and the expected messages show it without the
    // slash, before /template.
    auto s = start({"kube", "apply", "-f", folder + "/", "-n", "prod", "-s", "deploy"});
    // Exit 1 comes after the context has been confirmed, so these folder checks run after the
    // question.
    EXPECT_EQ(1, confirmedRun(*s)) << s->text();
    EXPECT_NE(std::string::npos, s->text().find(row.message(folder))) << s->text();
  }
  EXPECT_TRUE(kubectl("apply").empty());
}

TEST_F(KubeApply, WithoutATerminalTheContextQuestionEndsTheRun) {
  const std::string folder = serverFolder("ozm-deploy");
  // Without a pseudo-terminal the context question cannot be answered, and the run ends with
  // status 1 before any apply.
  const auto r = box.qz({"kube", "apply", "-f", folder, "-n", "prod", "-s", "deploy"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("Error during question for the current context confirmation")) << r.err;
  EXPECT_TRUE(kubectl("apply").empty());
}

// --- the release runner: helm, no terminal needed ---

class KubeApplyRunner : public KubeApply {
 protected:
  void SetUp() override {
    KubeApply::SetUp();
    // The runner folder always starts with values-cli.yaml. Each test adds its chart, and
    // FolderErrors changes the folder as it goes.
    box.write("cwd/runner/values-cli.yaml", "release:\n  url: http://r\n");
    folder = (box.cwd / "runner").string();
  }
  // Keeps the helm lines whose first word is verb. Because of the space after verb, install does
  // not match upgrade --install.
  std::vector<std::string> helm(const std::string& verb) const {
    std::vector<std::string> out;
    for (const auto& line : bin.lines("helm"))
      if (line.starts_with(verb + " ")) out.push_back(line);
    return out;
  }
  std::string folder;
};

TEST_F(KubeApplyRunner, InstallOrUpgradeAsHelmStatusFindsTheRelease) {
  box.write("cwd/runner/chart-1.0.tgz", "archive");
  struct Row {
    std::string tree;
    std::vector<std::string> flags;
    bool exists;
    std::string status, run;
  };
  // The expected helm lines share the namespace and values options and end with the chart archive.
  const std::string values = " --namespace prod --values " + folder + "/values-cli.yaml";
  const std::string chart = " " + folder + "/chart-1.0.tgz";
  // The exit of helm status picks install or upgrade --install. The release name defaults to
  // release-runner. --create-namespace reaches only install, and -D adds --dry-run before the
  // chart.
  const std::vector<Row> rows = {
      {"kube", {}, false, "status release-runner --namespace prod", "install release-runner" + values + chart},
      {"op",
       {"--create-namespace", "--release-name", "rr"},
       false,
       "status rr --namespace prod",
       "install rr" + values + " --create-namespace" + chart},
      {"kube",
       {"--create-namespace"},
       true,
       "status release-runner --namespace prod",
       "upgrade --install release-runner" + values + chart},
      {"kube",
       {"-D"},
       true,
       "status release-runner --namespace prod",
       "upgrade --install release-runner" + values + " --dry-run" + chart},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.run);
    fs::remove(bin.dir() / "log.jsonl");
    // helm status exits 0 when the row's release exists and 1 with a not-found message when it
    // does not.
    bin.rules(std::string(R"([{"prog": "helm", "args": ["status", "**"], "exit": )") + (row.exists ? "0" : "1") +
              R"(, "stderr": "Error: release: not found"}])");
    std::vector<std::string> args = {row.tree, "apply", "-f", folder, "-n", "prod", "-s", "release-runner"};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    const auto r = box.qz(args);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(std::vector<std::string>{row.status}, helm("status"));
    std::vector<std::string> runs = helm("install");
    for (const auto& line : helm("upgrade")) runs.push_back(line);
    EXPECT_EQ(std::vector<std::string>{row.run}, runs);
    // The runner never calls kubectl, so no context question is asked and no terminal is needed.
    EXPECT_TRUE(bin.calls("kubectl").empty());
  }
}

TEST_F(KubeApplyRunner, ChartFolderFoundBelow) {
  // With no archive present, a folder below the runner folder that holds Chart.yaml is used as the
  // chart path.
  box.write("cwd/runner/helm-chart/release-runner/Chart.yaml", "name: release-runner\n");
  bin.rules(R"([{"prog": "helm", "args": ["status", "**"], "exit": 1}])");
  const auto r = box.qz({"kube", "apply", "-f", folder, "-n", "prod", "-s", "release-runner"});
  ASSERT_EQ(0, r.status) << r.err;
  ASSERT_EQ(1u, helm("install").size());
  EXPECT_TRUE(helm("install")[0].ends_with(" " + folder + "/helm-chart/release-runner")) << helm("install")[0];
}

TEST_F(KubeApplyRunner, FolderErrors) {
  struct Row {
    std::string name;
    std::function<void()> prepare;
    std::string message;
  };
  // The rows run in order on the same folder. Two archives are listed sorted, a.tgz before b.tgz,
  // although b.tgz was written first. Removing both leaves no chart. A values-cli.yaml that is a
  // directory counts as missing.
  const std::vector<Row> rows = {
      {"two archives",
       [&] {
         box.write("cwd/runner/b.tgz", "b");
         box.write("cwd/runner/a.tgz", "a");
       },
       "multiple helm chart archives found in " + folder + ": " + folder + "/a.tgz, " + folder + "/b.tgz\n"},
      {"no chart",
       [&] {
         fs::remove(box.cwd / "runner/a.tgz");
         fs::remove(box.cwd / "runner/b.tgz");
       },
       "no helm chart found in " + folder + " (expected a *.tgz archive or a directory containing Chart.yaml)\n"},
      {"no values file",
       [&] {
         box.write("cwd/runner/chart.tgz", "c");
         fs::remove(box.cwd / "runner/values-cli.yaml");
         fs::create_directory(box.cwd / "runner/values-cli.yaml");
       },
       "no values-cli.yaml found in " + folder + "\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.prepare();
    const auto r = box.qz({"kube", "apply", "-f", folder, "-n", "prod", "-s", "release-runner"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(FatalText(row.message), r.err);
  }
  // No row reaches helm, so every folder check happens before helm status.
  EXPECT_EQ(std::vector<std::string>{}, helm("status"));
  EXPECT_EQ(std::vector<std::string>{}, helm("install"));
}

// --- input errors: nothing reaches kubectl or helm ---

TEST_F(KubeApply, InputErrors) {
  box.write("cwd/file.yaml", "kind: X\n");
  const std::string missing = (box.cwd / "missing").string();
  const std::string file = (box.cwd / "file.yaml").string();
  const std::string dir = box.cwd.string();
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Row> rows = {
      {{"-f", dir, "-n", "prod", "-s", " Runner "},
       FatalText("invalid --server-type \" Runner \", accepted values: release, deploy, release-runner\n")},
      {{"-f", missing, "-n", "prod", "-s", "deploy"},
       FatalText("Cannot access --files path " + missing + ": stat " + missing + ": no such file or directory\n")},
      {{"-f", file, "-n", "prod", "-s", "release"}, FatalText("The --files path must be a directory: " + file + "\n")},
      {{"-f", dir, "-n", "Prod_1", "-s", "deploy"},
       FatalText("invalid --namespace: invalid Kubernetes name \"Prod_1\": ")},
      {{"-f", dir, "-n", "prod", "-s", "release-runner", "--release-name=-all"},
       FatalText("invalid --release-name: invalid Kubernetes name \"-all\": ")},
  };
  for (const std::string tree : {"kube", "op"}) {
    for (const auto& row : rows) {
      std::vector<std::string> args = {tree, "apply"};
      args.insert(args.end(), row.args.begin(), row.args.end());
      // The trace names the tree and the row's last argument.
      SCOPED_TRACE(tree + " " + row.args.back());
      const auto r = box.qz(args);
      EXPECT_EQ(1, r.status);
      // The expected text is cut by the length of the two closing escape sequences, so the check
      // is a prefix match. This lets the invalid-name rows ignore the reason that follows ": ".
      const std::string head = row.err.substr(0, row.err.size() - std::string("\x1b[0m\x1b[0m").size());
      EXPECT_EQ(0u, r.err.find(head)) << r.err;
    }
  }
  EXPECT_TRUE(bin.calls("kubectl").empty());
  EXPECT_TRUE(bin.calls("helm").empty());
}

TEST_F(KubeApply, RequiredFlags) {
  const std::string dir = box.cwd.string();
  // Each row leaves out one required flag.
  for (const auto& [missing, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"files", {"-n", "prod", "-s", "deploy"}},
           {"namespace", {"-f", dir, "-s", "deploy"}},
           {"server-type", {"-f", dir, "-n", "prod"}},
       }) {
    SCOPED_TRACE(missing);
    std::vector<std::string> all = {"kube", "apply"};
    all.insert(all.end(), args.begin(), args.end());
    const auto r = box.qz(all);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("required flag(s) \"" + missing + "\" not set")) << r.err;
  }
  // calls() with no program checks that no fake binary ran at all.
  EXPECT_TRUE(bin.calls().empty());
}

}  // namespace
