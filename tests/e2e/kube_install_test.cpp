// qz kube install (and its op twin) end to end: the fixture installation
// blueprints run with answers files, the run folder is resolved and applied
// through fake kubectl and helm; dry runs, runs from an earlier run's files, the
// version check of the answers and the question about answers saved in the
// cluster.
#include <csignal>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>

#include "tests/e2e/kube_run.h"
#include "tests/fakes/fake_server.h"
#include "tests/fakes/pty_session.h"
#include "tests/fakes/zip_builder.h"

namespace kube {
namespace {

const std::string kRelease = "20260101-110000";
const std::string kDeploy = "20260101-100000";

std::string InvokeFatal(const std::string& text) {
  return testkit::FatalText("Error while invoking blueprint: " + text + "\n");
}

class KubeInstall : public KubeRun {};

TEST_F(KubeInstall, ReleaseIsResolvedAppliedAndAwaited) {
  const std::string folder = runFolder("ozm-release", "prod", kRelease);
  auto r = run("kube", "install", answers("release.yaml"));
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_EQ("", r.err);
  const std::string applied = "Applied resource ";
  EXPECT_EQ("For current process files will be generated in: " + Cyan(folder) + " reference: " + Cyan(kRelease) + "\n" +
                "Generated answers file successfully: " +
                Cyan("ormivo/generated_answers_ozm-release_prod_install-" + kRelease + ".yaml") + " \n" +
                "Starting install processing.\n"
                "Generated files successfully for PlainK8s installation.\n" +
                Green("Applying resources to the cluster!\n") + applied +
                Cyan("customresourcedefinition/ormivoreleases.release.nuvemtra.com") + " from the file " + folder +
                "/template/custom-resource-definition.yaml\n" + applied +
                Cyan("service/release-operator-controller-manager-metrics-service") + " from the file " + folder +
                "/template/operator.yaml\n" + applied + Cyan("deployment/release-operator-controller-manager") +
                " from the file " + folder + "/template/operator.yaml\n" +
                "Waiting type deployment: deployment/release-operator-controller-manager for Available\n" + applied +
                Cyan("ormivorelease/qzr-cr") + " from the file " + folder + "/ozm-release_cr.yaml\n" +
                "Waiting type ormivorelease: ormivorelease/qzr-cr for Deployed=True\n" +
                Green("Install finished successfully!\n") + Green("Checking helm installation status\n") +
                "Operator's " + Cyan("qzr-cr") + " helm release is available in the namespace " + Cyan("prod") + ".\n",
            AfterSummary(r.out));
  EXPECT_EQ(0u, r.out.find("\t -")) << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("\t| ServerType                     | ozm-release                                        |\n"));
  EXPECT_NE(std::string::npos,
            r.out.find("\t| DbPassword                     | *****                                              |\n"));

  // Four documents, each applied server-side from its own temporary file.
  const auto applies = linesOf("kubectl", {"apply", "create", "delete", "patch"});
  ASSERT_EQ(4u, applies.size());
  const std::regex apply("apply --server-side --force-conflicts -f " + fs::canonical(box.tmp).string() +
                         "/resource-[^/ ]+\\.yaml -n prod");
  for (const auto& line : applies) EXPECT_TRUE(std::regex_match(line, apply)) << line;
  EXPECT_EQ(2u, linesOf("kubectl", {"wait"}).size());
  EXPECT_EQ(std::vector<std::string>({"version", "status qzr-cr -n prod"}), bin.lines("helm"));

  // The "!value" of the default CR is resolved from the run folder's values file
  // before the CR is made from it.
  for (const char* cr : {"/ozm-release_cr_default.yaml", "/ozm-release_cr.yaml"}) {
    const std::string text = read(folder + std::string(cr));
    EXPECT_NE(std::string::npos, text.find("postgresqlPassword: db-secret-7")) << cr << "\n" << text;
    EXPECT_EQ(std::string::npos, text.find("!value")) << cr;
  }
  // Both now hold the password: private.
  EXPECT_EQ(0600u, modeOf(box.cwd / (folder + "/ozm-release_cr_default.yaml")));
  EXPECT_EQ(0600u, modeOf(box.cwd / (folder + "/ozm-release_cr.yaml")));
  // The installer's own expression functions reached the application blueprint.
  EXPECT_NE(std::string::npos, read("ormivo/generated_answers_ozm-release_prod_install-" + kRelease + ".yaml")
                                   .find("ReleaseVersion: \"24.1.0\""));
  // The generated answers hold the passwords too.
  EXPECT_EQ(0600u, modeOf(box.cwd / ("ormivo/generated_answers_ozm-release_prod_install-" + kRelease + ".yaml")));
  expectNoSecrets(r);
  expectNoLeftovers();
}

// Asked to wait for readiness, the install collects and waits as the check does:
// the operator, the server's claim and pod, then the operator's release.
TEST_F(KubeInstall, ReadinessWaitAfterTheApply) {
  rules(R"(
    {"prog": "kubectl", "args": ["get", "ormivoreleases.release.nuvemtra.com", "-n", "prod", "**"], "stdout": "qzr-cr\n"},
    {"prog": "yq", "args": [".spec.postgresql.install", "*"], "stdout": "false\n"},
    {"prog": "yq", "args": [".spec.replicaCount", "*"], "stdout": "1\n"})");
  auto r = run("kube", "install", answers("release.yaml"), {"--wait-for-operator", "3", "--wait-for-ready", "2"});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  const std::string out = AfterSummary(r.out);
  const std::string tail = Green("Install finished successfully!\n") + "Collecting the cluster config data\n" +
                           "Collecting the cluster server version data\n" + Green("Collecting the CRD and CR data\n");
  EXPECT_NE(std::string::npos, out.find(tail)) << out;
  for (const std::string& line :
       {"Deployment " + Cyan("deployment/release-operator-controller-manager") + " is available in the namespace " +
            Cyan("prod") + "\n",
        "PVC " + Cyan("pvc/qzr-cr-ormivo-release") + " is bound in the namespace " + Cyan("prod") + "\n",
        "Pod " + Cyan("pod/qzr-cr-ormivo-release-0") + " is available in the namespace " + Cyan("prod") + "\n",
        "Operator's " + Cyan("qzr-cr") + " helm release is available in the namespace " + Cyan("prod") + ".\n"}) {
    EXPECT_NE(std::string::npos, out.find(line)) << line << "\n" << out;
  }
  // Two waits of the apply, three of the readiness check, each for its minutes.
  const auto waits = linesOf("kubectl", {"wait"});
  ASSERT_EQ(5u, waits.size());
  EXPECT_NE(std::string::npos, waits[0].find("--timeout=180s")) << waits[0];
  EXPECT_NE(std::string::npos, waits[2].find("--timeout=120s")) << waits[2];
  EXPECT_EQ(std::vector<std::string>({"version", "status qzr-cr -n prod"}), bin.lines("helm"));
}

// The helm status block names the CRD that the apply step found for the CR.
TEST_F(KubeInstall, HelmStatusWithHints) {
  rules(R"({"prog": "helm", "args": ["status", "qzr-cr", "-n", "prod"], "stdout": "STATUS: deployed"})");
  auto r = run("op", "install", answers("release.yaml"), {"--show-helm-status"});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_TRUE(r.out.ends_with(Green("Checking helm installation status\n") + "Operator's " + Cyan("qzr-cr") +
                              " helm status in the namespace " + Cyan("prod") +
                              " for the installation:\nSTATUS: deployed\n## To edit custom resource qzr-cr\n"
                              "kubectl edit ormivoreleases.release.nuvemtra.com qzr-cr -n prod\n\n"
                              "## To restart release pods use restart of the statefulset\n"
                              "kubectl rollout restart sts qzr-cr-ormivo-release -n prod\n\n"))
      << r.out;
}

// Cleaning before the install removes the old installation first, and not in a dry run.
TEST_F(KubeInstall, CleanBefore) {
  auto r = run("kube", "install", answers("release.yaml"), {"--clean-before"});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  const auto cleaning = r.out.find(Green("Cleaning the resources on the cluster!\n"));
  ASSERT_NE(std::string::npos, cleaning) << r.out;
  EXPECT_LT(cleaning, r.out.find(Green("Applying resources to the cluster!\n")));
  EXPECT_EQ(std::vector<std::string>({"api-resources"}), linesOf("kubectl", {"api-resources"}));

  auto dry = run("kube", "install", answers("release.yaml"), {"--clean-before", "--dry-run"});
  ASSERT_EQ(0, dry.status) << dry.err;
  EXPECT_EQ(std::string::npos, dry.out.find("Cleaning the resources")) << dry.out;
}

TEST_F(KubeInstall, DryRunWritesTheRunFolderAndChangesNothing) {
  const std::string folder = wd() + "/" + runFolder("ozm-release", "prod", kRelease);
  auto r = run("kube", "install", answers("release.yaml"), {"--dry-run", "--wait-for-ready", "5"});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_EQ(std::vector<std::string>(), clusterChanges());
  EXPECT_EQ(std::vector<std::string>(), linesOf("kubectl", {"wait"}));
  EXPECT_EQ(std::vector<std::string>(), bin.lines("helm"));
  const std::string skip = "Skipping apply the file ";
  EXPECT_NE(std::string::npos,
            r.out.find(Green("Applying resources to the cluster!\n") + skip + folder +
                       "/template/custom-resource-definition.yaml\n" + skip + folder + "/template/operator.yaml\n" +
                       skip + folder + "/template/operator.yaml\n" + skip + folder + "/ozm-release_cr.yaml\n" +
                       Green("Install finished successfully!\n")))
      << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("Checking helm installation status"));
  EXPECT_TRUE(fs::exists(box.cwd / (runFolder("ozm-release", "prod", kRelease) + "/ozm-release_cr.yaml")));
  expectNoSecrets(r);
  expectNoLeftovers();
}

// The deploy server in the deprecated tree: a keystore made by keytool, whose
// passwords travel only in its environment, a namespace created, the CR named for
// its namespace; all of it visible in a verbose run without a secret in sight.
TEST_F(KubeInstall, DeployWithKeystoreAndNamespaceInTheOpTree) {
  const std::string folder = runFolder("ozm-deploy", "dev", kDeploy);
  auto r = run("op", "install", answers("deploy.yaml"), {"-v"});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_EQ(std::string::npos, r.err.find("deprecated")) << r.err;
  for (const std::string& line :
       {"Created keystore " + Cyan(folder + "/repository-keystore.jceks") + "\n",
        "Created namespace " + Cyan("dev") + "\n", "Using same custom resource name " + Cyan("qzd-cr") + "\n",
        Green("Install finished successfully!\n")}) {
    EXPECT_NE(std::string::npos, r.out.find(line)) << line << "\n" << r.out;
  }
  const auto keytool = bin.calls("keytool");
  ASSERT_EQ(2u, keytool.size());  // the tool check, then the keystore
  const auto& argv = keytool[1].argv;
  auto after = [&](const std::string& flag) {
    auto it = std::find(argv.begin(), argv.end(), flag);
    return it == argv.end() || it + 1 == argv.end() ? std::string("<none>") : *(it + 1);
  };
  EXPECT_EQ("plovent-passsword-key", after("-alias"));
  EXPECT_EQ(wd() + "/" + folder + "/repository-keystore.jceks", after("-keystore"));
  EXPECT_EQ("quarnyle", keytool[1].env.at(after("-keypass:env")));
  EXPECT_EQ("ks-pass-42", keytool[1].env.at(after("-storepass:env")));

  EXPECT_EQ(std::vector<std::string>({"create namespace dev"}), linesOf("kubectl", {"create"}));
  // The keystore reaches the CR through yq's environment.
  bool keystoreWritten = false;
  for (const auto& c : bin.calls("yq")) {
    for (const auto& [name, value] : c.env) keystoreWritten |= value == "S0VZU1RPUkUtQllURVM=";
  }
  EXPECT_TRUE(keystoreWritten);
  EXPECT_EQ(std::vector<std::string>({"version", "status qzd-cr -n dev"}), bin.lines("helm"));
  expectNoSecrets(r);
  expectNoLeftovers();
  expectPrivateRunFolders();
}

// A run killed while the keystore goes into the CR leaves the keystore behind,
// readable by the user alone like everything else it wrote.
TEST_F(KubeInstall, KilledRunLeavesOnlyPrivateFiles) {
  rules(R"({"prog": "yq", "args": ["-i", {"re": "\\.spec\\.keystore\\.keystore = .*"}, "*"], "kill_parent": true})");
  auto r = run("op", "install", answers("deploy.yaml"));
  ASSERT_EQ(128 + SIGKILL, r.status) << r.err << r.out;
  ASSERT_TRUE(fs::exists(box.cwd / runFolder("ozm-deploy", "dev", kDeploy) / "repository-keystore.jceks"));
  expectPrivateRunFolders();
}

TEST_F(KubeInstall, DeployDryRunCreatesNoNamespace) {
  auto r = run("kube", "install", answers("deploy.yaml"), {"--dry-run"});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_EQ(std::vector<std::string>(), clusterChanges());
  EXPECT_EQ(std::string::npos, r.out.find("Created namespace"));
  expectNoSecrets(r);
  expectNoLeftovers();
}

TEST_F(KubeInstall, VerbosePrintsTheParametersAndQuietStillReportsTheRun) {
  const std::string file = answers("release.yaml");
  auto r = run("kube", "install", file, {"--dry-run", "-v"});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("[qz kube] Passed parameters: \n{LocalPath:" + repo() +
                       " QuickSetup:false BlueprintTemplate: AnswerFile:" + file +
                       " SkipContextCheck:false CfgOverridden:false KeepFiles:true DryRun:true DeleteSts:false "
                       "CleanForce:false CleanGracePeriod:-1 WaitForReady:0 WaitForOperator:2 WaitForReadyCheck:2 "
                       "WaitForOperatorCheck:2 LogSinceTime:60 IncludeSecrets:false SkipCollectingResources:false "
                       "SkipPrompts:true ShowHelmStatus:false CleanBefore:false SeedVersion: ProcessType:install "
                       "ReferenceFiles: GenerationDateTime: ZipFiles:false}\n"))
      << r.out;
  expectNoSecrets(r);

  // From the resolution of the generated files on, the run reports even when quiet.
  r = run("kube", "install", file, {"--dry-run", "-q"});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_EQ(0u, AfterSummary(r.out).find("For current process files will be generated in: ")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find(Green("Install finished successfully!\n")));
}

TEST_F(KubeInstall, ZippedRepository) {
  std::vector<testkit::ZipEntry> entries;
  for (const auto& e : fs::recursive_directory_iterator(kFixtures / "repo")) {
    if (e.is_regular_file()) entries.push_back({fs::relative(e.path(), kFixtures / "repo").string(), Slurp(e.path())});
  }
  const std::string bytes = testkit::ZipBytes(entries);
  const auto zip = box.write("blueprints.zip", bytes);
  auto r = box.qz({"kube", "install", "-r", zip.string(), "-a", answers("release.yaml"), "-S", "-D"});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_NE(std::string::npos, r.out.find(Green("Install finished successfully!\n")));
  EXPECT_TRUE(fs::exists(box.cwd / (runFolder("ozm-release", "prod", kRelease) + "/ozm-release_cr.yaml")));

  // The same archive downloaded.
  testkit::FakeServer server;
  server.on("GET", "/dist/blueprints.zip", testkit::Reply{200, bytes, {}});
  fs::remove_all(box.cwd / "ormivo");
  fs::remove_all(box.cwd / "ziprepo");
  r = box.qz({"op", "install", "-r", server.url("/dist/blueprints.zip"), "-a", answers("release.yaml"), "-S", "-D"});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_NE(std::string::npos, r.out.find(Green("Install finished successfully!\n")));
  EXPECT_TRUE(fs::exists(box.cwd / (runFolder("ozm-release", "prod", kRelease) + "/ozm-release_cr.yaml")));
}

// A dry run, then its files applied by time stamp; a reference that another command
// made, that several runs or none match.
TEST_F(KubeInstall, RunFromAnEarlierRunsFiles) {
  ASSERT_EQ(0, run("kube", "install", answers("release.yaml"), {"--dry-run"}).status);
  ASSERT_EQ(std::vector<std::string>(), clusterChanges());

  // The earlier run's folder as a release that knew no better left it.
  for (const auto& e : fs::recursive_directory_iterator(box.cwd / "ormivo"))
    fs::permissions(e.path(), e.is_directory() ? fs::perms(0755) : fs::perms(0644));
  auto r = box.qz({"kube", "install", "--repo", repo(), "--files", kRelease, "-S"});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("Starting 'install' processing and will use generated files from reference install " +
                       Cyan(kRelease) + " with files from " + Cyan(runFolder("ozm-release", "prod", kRelease)) + ".\n"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find(Green("Install finished successfully!\n")));
  EXPECT_EQ(4u, linesOf("kubectl", {"apply"}).size());
  EXPECT_EQ(std::vector<std::string>({"version", "status qzr-cr -n prod"}), bin.lines("helm"));
  expectPrivateRunFolders();

  const auto before = bin.calls().size();
  r = box.qz({"op", "upgrade", "--repo", repo(), "--files", kRelease, "-S"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      InvokeFatal("the command 'upgrade' cannot reference run from other command 'install'. Use different command "
                  "to reference files"),
      r.err);
  EXPECT_EQ(before, bin.calls().size());  // before any tool ran

  box.write("answers/other.yaml", "ServerType: ozm-release\nNamespace: prod\nGenerationDateTime: 20260101-113000\n");
  ASSERT_EQ(0, run("kube", "install", (box.root / "answers/other.yaml").string(), {"--dry-run"}).status);
  r = box.qz({"kube", "install", "--repo", repo(), "--files", "20260101-11", "-S"});
  EXPECT_EQ(1, r.status);
  const std::string root = wd() + "/ormivo/generated_answers_ozm-release_prod_install-";
  EXPECT_EQ(InvokeFatal("Found multiple answers yaml files that match pattern 20260101-11: " + root + kRelease +
                        ".yaml, " + root + "20260101-113000.yaml. Use more precise expression."),
            r.err);
  r = box.qz({"kube", "install", "--repo", repo(), "--files", "19990101", "-S"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(InvokeFatal("Not found answers yaml files that match pattern 19990101."), r.err);
}

// Answers given beside --files drive the blueprints; the earlier run's time stamp
// still names the folder that is applied.
TEST_F(KubeInstall, AnswersBesideAReference) {
  ASSERT_EQ(0, run("kube", "install", answers("release.yaml"), {"--dry-run"}).status);
  box.write("answers/new.yaml", "ServerType: ozm-release\nNamespace: prod\nGenerationDateTime: 20260101-113000\n");
  auto r = run("kube", "install", (box.root / "answers/new.yaml").string(), {"--files", kRelease});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_TRUE(
      fs::exists(box.cwd / (runFolder("ozm-release", "prod", "20260101-113000") + "/ozm-release_cr_default.yaml")));
  EXPECT_NE(std::string::npos,
            r.out.find("from the file " + runFolder("ozm-release", "prod", kRelease) + "/ozm-release_cr.yaml\n"))
      << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("from the file " + runFolder("ozm-release", "prod", "20260101-113000")));
}

class KubeInstallOnTerminal : public KubeInstall {
 protected:
  std::unique_ptr<testkit::PtySession> start(std::vector<std::string> args) {
    testkit::PtyOptions options;
    options.program = testkit::DefaultProgram();
    options.args = std::move(args);
    options.env = box.environment();
    options.env["TERM"] = "xterm";
    options.cwd = box.cwd;
    return std::make_unique<testkit::PtySession>(options);
  }
};

TEST_F(KubeInstallOnTerminal, DecliningTheEarlierRunAppliesNothing) {
  ASSERT_EQ(0, run("kube", "install", answers("release.yaml"), {"--dry-run"}).status);
  auto s = start({"kube", "install", "--repo", repo(), "--files", kRelease});
  ASSERT_TRUE(s->expect("Following kubectl context will be used during execution: `test-ctx`?")) << s->text();
  s->send("y\r");
  ASSERT_TRUE(s->expect("Do you want to apply resources from previous run '" + kRelease + "':")) << s->text();
  s->send("n\r");
  ASSERT_TRUE(s->expect("Skipped install of the resources!")) << s->text();
  EXPECT_EQ(0, s->wait());
  EXPECT_NE(std::string::npos, s->raw().find(Green("Skipped install of the resources!\r\n")));
  EXPECT_EQ(std::vector<std::string>(), clusterChanges());
}

// Answers saved in the cluster ("FromConfigMap") that differ from what the
// infrastructure blueprint found are taken only after a question.
TEST_F(KubeInstallOnTerminal, AnswersFromTheClusterThatDiffer) {
  const std::string differing = answers("release.yaml", "FromConfigMap: \"true\"\nShortServerName: old\n");
  auto s = start({"kube", "install", "--repo", repo(), "--answers", differing, "--skip-context-check", "--dry-run"});
  ASSERT_TRUE(
      s->expect("Parameters in the existing answer file will be overridden by the answer file saved in  "
                "Kubernetes, Do you want to continue?"))
      << s->text();
  s->send("n\r");
  ASSERT_TRUE(s->expect("quitting deployment due to conflict in files")) << s->text();
  EXPECT_EQ(1, s->wait());

  // Skipped prompts take them; no question without FromConfigMap, or when nothing differs.
  EXPECT_EQ(0, run("kube", "install", differing, {"--dry-run"}).status);
  for (const char* extra : {"ShortServerName: old\n", "FromConfigMap: \"true\"\nShortServerName: release\n"}) {
    auto r = run("kube", "install", answers("release.yaml", extra), {"--dry-run", "--skip-context-check"}, false);
    EXPECT_EQ(0, r.status) << extra << r.err;
  }
  auto r = run("kube", "install", differing, {"--dry-run", "--skip-context-check"}, false);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("standard input is not a terminal")) << r.err;
}

// The installer's own steps show their spinner with the prefix form of every
// spinner, ending in "... ": each step is held in its outside program until its
// prefix has been drawn.
TEST_F(KubeInstallOnTerminal, SpinnerPrefixesEndInDots) {
  const fs::path gate = box.root / "gate";
  rules(R"({"prog": "keytool", "args": ["-genseckey", "**"], "wait_for": )" +
        testkit::JsonText((gate / "keystore").string()) +
        R"(, "write_after": {"arg": "-keystore", "data": "KEYSTORE-BYTES"}},
          {"prog": "kubectl", "args": ["get", "namespace", "**"], "wait_for": )" +
        testkit::JsonText((gate / "namespace").string()) + "}");
  fs::create_directories(gate);
  auto s = start({"op", "install", "--repo", repo(), "--answers", answers("deploy.yaml"), "--skip-prompts"});
  for (const std::string step : {"keystore", "namespace"}) {
    SCOPED_TRACE(step);
    const std::string prefix = step == "keystore" ? "Create keystore.... " : "Creating namespace dev... ";
    EXPECT_TRUE(s->expect(prefix)) << s->text();
    std::ofstream(gate / step).put('\n');
  }
  EXPECT_EQ(0, s->wait(std::chrono::minutes(2))) << s->text();
}

// The parent of a process, from the system's record of it; 0 when it is gone.
pid_t ParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // "pid (name) state ppid ...": the name may hold blanks and parentheses.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// A signal sent to qz alone while it waits for an outside program ends that
// program before qz ends by the signal: a late keytool would write its keystore
// after the clean-up. The keystore is a temporary from before keytool starts.
TEST_F(KubeInstall, EndingSignalEndsTheRunningProgramAndRemovesTheKeystore) {
  const std::string never = testkit::JsonText((box.root / "never").string());
  struct Case {
    std::string held, rule;
  } cases[] = {
      {"keytool", R"({"prog": "keytool", "args": ["-genseckey", "**"], "wait_for": )" + never +
                      R"(, "write_after": {"arg": "-keystore", "data": "KEYSTORE-BYTES"}})"},
      // The keystore written, held while it goes into the CR.
      {"yq", R"({"prog": "yq", "args": ["-i", {"re": "\\.spec\\.keystore\\.keystore = .*"}, "*"], "wait_for": )" +
                 never + "}"},
  };
  for (const auto& c : cases) {
    for (int sig : {SIGTERM, SIGQUIT}) {
      SCOPED_TRACE(c.held + ", " + strsignal(sig));
      fs::remove_all(box.cwd / "ormivo");
      rules(c.rule);
      const std::size_t before = bin.calls(c.held).size();
      const std::string answersFile = answers("deploy.yaml");
      auto pending = std::async(std::launch::async, [&] { return run("op", "install", answersFile); });
      pid_t fake = 0;
      const auto limit = std::chrono::steady_clock::now() + testkit::kHangLimit * testkit::TimeScale();
      while (fake == 0 && std::chrono::steady_clock::now() < limit &&
             pending.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        const auto calls = bin.calls(c.held);
        for (std::size_t i = before; i < calls.size(); ++i)
          if (calls[i].rule == 0) fake = calls[i].pid;
      }
      ASSERT_NE(0, fake) << "the program was not reached";
      const pid_t qz = ParentOf(fake);
      ASSERT_NE(0, qz);
      ::kill(qz, sig);
      const auto r = pending.get();
      EXPECT_EQ(128 + sig, r.status) << r.err << r.out;
      const bool gone = ::kill(fake, 0) != 0 && errno == ESRCH;
      if (!gone) ::kill(fake, SIGKILL);
      EXPECT_TRUE(gone) << c.held << " outlived qz";
      expectNoLeftovers();
      EXPECT_TRUE(fs::is_empty(box.tmp));
    }
  }
}

// Each step of the workflow that can fail names itself; the repository and the
// answers are looked at before any outside program runs.
TEST_F(KubeInstall, FailuresNameTheStep) {
  fs::create_directories(box.root / "only-infra");
  fs::copy(kFixtures / "repo/qz-infra", box.root / "only-infra/qz-infra");
  const std::string release = answers("release.yaml");
  struct Case {
    std::vector<std::string> args;
    std::string message;
    bool toolsRun;
  };
  const Case cases[] = {
      {{"--repo", "/nonexistent", "--answers", release},
       "error while creating local blueprint context: error: provided local repository directory [/nonexistent] is not "
       "valid",
       false},
      {{"--repo", repo(), "--answers", "/nonexistent.yaml"},
       "blueprint answers file not found in path /nonexistent.yaml",
       false},
      {{"--repo", (kFixtures / "answers").string(), "--answers", release},
       "error while creating Infrastructure Blueprint: blueprint [qz-infra] not found in repository cmd-arg",
       true},
      {{"--repo", (box.root / "only-infra").string(), "--answers", release},
       "error while creating Blueprint: blueprint [qz-op] not found in repository cmd-arg",
       true},
  };
  for (const auto& c : cases) {
    const auto before = bin.calls().size();
    std::vector<std::string> args = {"kube", "install", "-S", "-D"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = box.qz(args);
    EXPECT_EQ(1, r.status) << c.message;
    EXPECT_EQ(InvokeFatal(c.message), r.err);
    EXPECT_EQ(c.toolsRun, bin.calls().size() > before) << c.message;
  }

  // Without --skip-prompts and without a terminal, the context question cannot be put.
  auto asked = run("kube", "install", release, {"--dry-run"}, false);
  EXPECT_EQ(1, asked.status);
  EXPECT_EQ(testkit::FatalText("Error during question for the current context confirmation : cannot ask \"Following "
                               "kubectl context will be used during execution: `test-ctx`?\": standard input is not a "
                               "terminal\n"),
            asked.err);

  // A name from the answers that kubectl would read as an option stops the install
  // before anything reaches the cluster.
  auto misread = run("kube", "install", answers("release.yaml", "CrName: \"--all-namespaces\"\n"));
  EXPECT_EQ(1, misread.status);
  EXPECT_EQ(0u, misread.err.find(testkit::FatalText("").substr(0, 14) +
                                 "invalid value \"--all-namespaces\" of the answer CrName: invalid Kubernetes name "
                                 "\"--all-namespaces\""))
      << misread.err;
  EXPECT_EQ(std::vector<std::string>(), clusterChanges());

  // A file of an earlier run that still holds an unknown "!value" stops the run
  // when the generated files are resolved, before anything is applied.
  box.write("cwd/ormivo/old/x.yaml", "apiVersion: v1\nkind: X\nspec:\n  a: !value Nope\n");
  auto r = run("kube", "install", release);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(InvokeFatal("No value found for !value Nope"), r.err);
  EXPECT_EQ(std::vector<std::string>(), clusterChanges());
}

// A run that fails half way leaves neither the keystore nor a temporary manifest
// behind (both may hold secrets), and shows no secret in its last words.
TEST_F(KubeInstall, FailuresLeaveNoSecretsBehind) {
  rules(
      R"({"prog": "yq", "args": ["-i", {"re": "\\.spec\\.keystore\\.keystore = .*"}, "*"], "stderr": "Error: no", "exit": 1})");
  auto r = run("kube", "install", answers("deploy.yaml"), {"-v"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("Failed to update file.\nError while updating yaml entry with key "
                                          "'.spec.keystore.keystore' and value '*****' in file '"))
      << r.err;
  expectNoSecrets(r);
  expectNoLeftovers();

  rules(R"({"prog": "kubectl", "args": ["apply", "**"], "stderr": "the server refused", "exit": 1})");
  r = run("kube", "install", answers("release.yaml"));
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(0u, r.err.find(testkit::FatalText("").substr(0, 14) + "Error while applying file " + wd() + "/" +
                           runFolder("ozm-release", "prod", kRelease) + "/template/custom-resource-definition.yaml: "))
      << r.err;
  EXPECT_NE(std::string::npos, r.err.find("the server refused"));
  expectNoSecrets(r);
  expectNoLeftovers();
}

// The outside tools a run needs are checked from what the infrastructure blueprint
// found: oc on OpenShift (by its exact spelling), helm for a chart installation.
TEST_F(KubeInstall, ToolsFollowTheInfrastructureAnswers) {
  struct Case {
    std::string answers;
    std::vector<std::string> oc, helm;
  };
  const Case cases[] = {
      {"K8sSetup: Openshift\n", {"version"}, {}},
      {"K8sSetup: OpenshiftCertified\n", {"version"}, {}},
      {"K8sSetup: openshift\n", {}, {}},
      {"UpgradeType: helmToOperator\n", {}, {"version"}},
  };
  for (const auto& c : cases) {
    const auto before = bin.calls().size();
    auto r = run("kube", "install", answers("release.yaml", c.answers), {"--dry-run"});
    ASSERT_EQ(0, r.status) << c.answers << r.err;
    std::vector<std::string> oc, helm;
    const auto calls = bin.calls();
    for (std::size_t i = before; i < calls.size(); ++i) {
      if (calls[i].prog == "oc") oc.push_back(calls[i].line());
      if (calls[i].prog == "helm") helm.push_back(calls[i].line());
    }
    EXPECT_EQ(c.oc, oc) << c.answers;
    EXPECT_EQ(c.helm, helm) << c.answers;
    fs::remove_all(box.cwd / "ormivo");
  }
}

struct VersionCase {
  std::string answers;  // lines added to the release answers
  std::string message;  // verbose output (no line end of its own), or the error
  bool fails;
};

TEST_F(KubeInstall, VersionOfTheAnswersMustMoveForward) {
  const std::string next = "[cmd] Reading blueprints from provider: local\n";
  const VersionCase cases[] = {
      {"PrevQzrOfficialVersion: 10.1.5\nQzrOfficialVersion: 10.2.0\n", "upgrading from 10.1.5 to 10.2.0" + next, false},
      {"PrevQzrOfficialVersion: 10.2.0-beta.1\nQzrOfficialVersion: 10.2.0\n",
       "upgrading from 10.2.0-beta.1 to 10.2.0" + next, false},
      {"QzrOfficialVersion: \"\"\nPrevQzdVersion: 24.0.3\nQzdVersion: \"24.1\"\n",
       "upgrading from 24.0.3 to 24.1" + next, false},
      {"PrevQzrOfficialVersion: reg.test/qzr:10.1.5\nQzrOfficialVersion: reg.test:5000/qzr:10.2.0\n",
       "upgrading from reg.test/qzr:10.1.5 to reg.test:5000/qzr:10.2.0" + next, false},
      {"QzrOfficialVersion: 10.2.0\n",
       "[qz kube] No version provided, will ask the version in the application blueprint\n",
       false},  // nothing installed yet: nothing to compare
      {"", "[qz kube] No version provided, will ask the version in the application blueprint\n", false},
      {"PrevQzrOfficialVersion: 10.1.5\nQzrOfficialVersion: 10.1.5\n", "the given version 10.1.5 already exists", true},
      {"PrevQzrOfficialVersion: 10.1.5\nQzrOfficialVersion: 10.0.0\n",
       "cannot downgrade the deployment from 10.1.5 to 10.0.0", true},
      {"PrevQzrOfficialVersion: 10.1.5\nQzrOfficialVersion: latest\n",
       "New version tag latest is not valid: Version tag latest is not valid: Invalid Semantic Version", true},
  };
  for (const auto& c : cases) {
    auto r = run("kube", "install", answers("release.yaml", c.answers), {"--dry-run", "-v"});
    if (c.fails) {
      EXPECT_EQ(1, r.status) << c.answers;
      EXPECT_EQ(InvokeFatal(c.message), r.err) << c.answers;
      continue;
    }
    EXPECT_EQ(0, r.status) << c.answers << r.err;
    EXPECT_NE(std::string::npos, r.out.find(c.message)) << c.answers << "\n" << r.out;
  }
}

}  // namespace
}  // namespace kube
