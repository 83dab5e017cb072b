// The installer's upgrade path as the command layer runs it: the built op_driver
// against fake kubectl, helm and yq over a prepared run folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/kit/fake_bin.h"
#include "tests/kit/sandbox.h"

namespace testkit {
namespace {

// Returns the whole file as raw bytes, since binary mode keeps any line-ending translation out of
// the comparisons; if the file cannot be opened, nothing is copied and the result is an empty
// string.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every test gets a fresh FakeBin and Sandbox. bin is declared before box, so it is built first
// and already exists when SetUp hands it to the sandbox.
class OpUpgrade : public ::testing::Test {
 protected:
  FakeBin bin;
  Sandbox box{OP_DRIVER};
  // useFakes must run before any box.qz call, so that kubectl, helm and yq resolve to the
  // rule-driven fakes whose calls bin records.
  void SetUp() override { box.useFakes(bin); }
  // canonical resolves symlinks in the sandbox folder, so expected paths match the resolved paths
  // seen in recorded argv. It throws if the folder does not exist.
  std::string wd() const { return std::filesystem::canonical(box.cwd).string(); }
  // The run folder for the deploy server type in namespace prod. The S segment is the value the
  // tests pass as GenerationDateTime=S.
  std::string run() const { return wd() + "/ormivo/ozm-deploy/prod/S/kubernetes/"; }
  // For example, cr("_replaced") gives <run>/ozm-deploy_cr_replaced.yaml, and cr("") gives the
  // final ozm-deploy_cr.yaml that the merge writes.
  std::string cr(const std::string& suffix) const { return run() + "ozm-deploy_cr" + suffix + ".yaml"; }
};

TEST_F(OpUpgrade, ValuesOfAnOperatorInstallation) {
  // Entries ending in "**" are used here for any call starting with the listed arguments. The cr1
  // reply mixes server-set fields (uid, namespace, finalizers, status) with spec values chosen to
  // stress YAML output.
  bin.rules(R"([{"prog": "kubectl", "args": ["get", "crd.x", "cr1", "-n", "prod", "-o", "json"],
                 "stdout": "{\"apiVersion\":\"a/v1\",\"metadata\":{\"name\":\"cr1\",\"uid\":\"u\",\"namespace\":\"prod\",\"labels\":{\"l\":\"1\"},\"finalizers\":[\"f\"]},\"spec\":{\"n\":3,\"f\":3.0,\"big\":1e21,\"s\":\"yes\",\"q\":\"a\\\"b\"},\"status\":{\"ok\":true}}"},
                {"prog": "kubectl", "args": ["get", "crd.x", "gone", "**"], "exit": 1, "stderr": "NotFound"},
                {"prog": "kubectl", "args": ["get", "crd.x", "bad", "**"], "stdout": "not json"}])");
  const std::vector<std::string> answers = {"UpgradeType=operatorToOperator", "CrdName=crd.x", "Namespace=prod"};
  // keep is the positional flag after the command. "0" strips server-set fields and "1" keeps
  // them, as the two runs below show.
  auto args = [&](const char* keep, const char* name) {
    std::vector<std::string> a = {"values-operator", keep, std::string("CrName=") + name};
    a.insert(a.end(), answers.begin(), answers.end());
    return a;
  };
  auto r = box.qz(args("0", "cr1"));
  ASSERT_EQ(0, r.status) << r.err;
  // Keys come out sorted and server-set fields are gone. Values that YAML could misread are
  // quoted: the label "1", the key "n" and the string "yes". Number forms are normalised: 3.0
  // becomes 3 and 1e21 becomes 1e+21.
  EXPECT_EQ(
      "apiVersion: a/v1\nmetadata:\n  labels:\n    l: \"1\"\n  name: cr1\nspec:\n  big: 1e+21\n  f: 3\n  \"n\": 3\n"
      "  q: a\"b\n  s: \"yes\"\n",
      r.out);
  // With keep set to "1", the uid and status survive into the output.
  r = box.qz(args("1", "cr1"));
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("  uid: u\n"));
  EXPECT_NE(std::string::npos, r.out.find("status:\n  ok: true\n"));

  // A NotFound failure from kubectl becomes exit status 1, with a guidance message that ends in a
  // documentation search link.
  r = box.qz(args("0", "gone"));
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos,
            r.err.find("Failed to upgrade. Specified CR and CRD resources are not found in kubernetes cluster.\n"
                       "They are required to be able to fetch existing data to a new version of product.\n"
                       "Verify CR and CRD names on typos.\n"
                       "Run the following command to generate the crd file `kubectl get <crd name> <cr name> -n "
                       "<namespace> -o yaml > ozm-deploy_cr_<version>.yaml`\n"
                       "If they were deleted and you can't recreate it back, you have to follow a installation "
                       "procedure instead.\nRefer Documentation https://"))
      << r.err;
  // The link text is closed by the colour reset sequence, so a missing reset would fail this find.
  EXPECT_NE(std::string::npos, r.err.find("/search?q=Troubleshooting Operator Based Installer\x1b[0m"));

  // The reply "not json" starts with 'n', which the JSON decoder takes as the start of null. The
  // next character 'o' is where 'u' was expected, and the driver's error ends with that decoder
  // text.
  r = box.qz(args("0", "bad"));
  EXPECT_EQ(1, r.status);
  EXPECT_TRUE(r.err.ends_with(" invalid character 'o' in literal null (expecting 'u')\n")) << r.err;

  // A name that is no Kubernetes name never reaches kubectl.
  const auto before = bin.calls().size();
  // A leading hyphen makes the name invalid, so validation fails before any command runs and the
  // recorded call count is unchanged.
  r = box.qz(args("0", "-x"));
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(before, bin.calls().size());

  // Any other upgrade kind reads nothing.
  r = box.qz({"values-operator", "0", "UpgradeType=operator"});
  EXPECT_EQ("{}\n", r.out);
  EXPECT_EQ(before, bin.calls().size());
}

TEST_F(OpUpgrade, HelmValuesAreMigratedAndWrapped) {
  // The values carry a rabbitmq-ha section whose keys the migration renames. The "nul" release has
  // that section set to null, and the "gone" release makes helm fail.
  bin.rules(R"([{"prog": "helm", "args": ["get", "values", "rel", "-n", "prod", "-a", "-o", "json"],
                 "stdout": "{\"rabbitmq-ha\":{\"persistentVolume\":{\"size\":\"8Gi\"},\"replicas\":3},\"x\":1}"},
                {"prog": "helm", "args": ["get", "values", "nul", "**"], "stdout": "{\"rabbitmq-ha\":null}"},
                {"prog": "helm", "args": ["get", "values", "gone", "**"], "exit": 1}])");
  // Expected migration: rabbitmq-ha becomes rabbitmq and persistentVolume becomes persistence.
  // Unknown keys such as x pass through, and the deploy type adds nginx-ingress-controller.install
  // false. Everything is wrapped in a custom resource named after the release, in the given
  // namespace.
  auto r = box.qz(
      {"values-helm", "0", "UpgradeType=helmToOperator", "ReleaseName=rel", "Namespace=prod", "ServerType=ozm-deploy"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "apiVersion: deploy.nuvemtra.com/v1alpha1\nkind: OrmivoDeploy\nmetadata:\n  name: rel\n  namespace: prod\n"
      "spec:\n  nginx-ingress-controller:\n    install: false\n  rabbitmq:\n    persistence:\n      size: 8Gi\n"
      "    replicas: 3\n  x: 1\n",
      r.out);
  // With no ServerType the release kind is used. A null rabbitmq-ha is kept as it is under its old
  // name, not migrated.
  r = box.qz({"values-helm", "1", "UpgradeType=helmToOperator", "ReleaseName=nul", "Namespace=prod"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "apiVersion: release.nuvemtra.com/v1alpha1\nkind: OrmivoRelease\nmetadata:\n  name: nul\n  namespace: prod\n"
      "spec:\n  rabbitmq-ha: null\n",
      r.out);
  // A failing helm get turns into the release-not-found fatal text, compared whole through
  // FatalText.
  r = box.qz({"values-helm", "0", "UpgradeType=helmToOperator", "ReleaseName=gone", "Namespace=prod"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Failed to upgrade. Specified ReleaseName not found.\nThey are required to be able to fetch "
                      "existing data to a new version of product.\nVerify helm 'ReleaseName' names on typos.\nIf they "
                      "were deleted and you can't recreate it back, you have to follow a installation procedure "
                      "instead.\n"),
            r.err);
}

TEST_F(OpUpgrade, RunningOperatorVersion) {
  // This kubectl rule has no args, so it answers every kubectl call with a quoted image. The
  // version is the part after the last colon, with quotes removed: 24.1.2.
  bin.rules(R"([{"prog": "kubectl", "stdout": "\"registry.test/qzd-operator:24.1.2\""},
                {"prog": "helm", "args": ["list", "-n", "prod", "-o", "yaml", "-f", "one"],
                 "stdout": "- chart: ormivo-release-23.3.1\n  name: one\n"},
                {"prog": "helm", "args": ["list", "-n", "prod", "-o", "yaml", "-f", "two"],
                 "stdout": "- chart: a-1.0.0\n- chart: b-1.0.0\n"},
                {"prog": "helm", "args": ["list", "-n", "prod", "-o", "yaml", "-f", "odd"],
                 "stdout": "- chart: ormivo-release-x\n"}])");
  auto r = box.qz({"operator-version", "ServerType=ozm-deploy", "Namespace=prod"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("24.1.2\n", r.out);
  // The certified OpenShift setup reads the image from a different deployment, as the second
  // recorded call shows.
  ASSERT_EQ(0, box.qz({"operator-version", "K8sSetup=OpenshiftCertified", "Namespace=prod"}).status);
  const auto calls = bin.calls("kubectl");
  ASSERT_EQ(2u, calls.size());
  // The jsonpath argument carries literal double quotes, which is why the fake's reply is quoted
  // too.
  EXPECT_EQ(std::vector<std::string>({"get", "deployments", "qzd-operator-controller-manager", "-n", "prod",
                                      "-o=jsonpath=\"{.spec.template.spec.containers[?(@.name=='manager')].image}\""}),
            calls[0].argv);
  // argv index 2 is the deployment name in "get deployments <name>".
  EXPECT_EQ("qzr-controller-manager", calls[1].argv.at(2));

  const std::vector<std::string> helm = {"operator-version", "UpgradeType=helmToOperator", "Namespace=prod"};
  auto helmRun = [&](const char* release) {
    auto a = helm;
    a.push_back(std::string("ReleaseName=") + release);
    return box.qz(a);
  };
  // The chart name's trailing version is taken, so ormivo-release-23.3.1 yields 23.3.1.
  r = helmRun("one");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("23.3.1\n", r.out);
  // A list with two releases is refused. The detail after the colon is empty, and the message ends
  // with ": " and a newline.
  r = helmRun("two");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Failed to get chart version from the helm release yaml two in the namespace prod: \n"), r.err);
  // ormivo-release-x leaves "x" as the version, which cannot be parsed, and the message names that
  // chart part.
  r = helmRun("odd");
  EXPECT_EQ(1, r.status);
  EXPECT_TRUE(
      r.err.find("Failed to parse current version from the helm release odd with chart x in the namespace prod: ") !=
      std::string::npos)
      << r.err;
}

// One answer whose value is a YAML mapping from target path to source. "." means the same path and
// '' drops the entry. A plain path copies from it. A version-keyed map picks a source by the
// running version, and an expression/condition map copies only when the condition holds.
const char* kRules =
    "PreserveCrValuesDeploy=.spec.a: .\n.spec.b: ''\n.spec.c: .spec.old.c\n"
    ".spec.v: {'24.1': .spec.x24, '23.3': .spec.x23}\n"
    ".spec.m: {expression: .spec.mm, condition: .spec.on}\n";

TEST_F(OpUpgrade, MergeCarriesFoundValuesIntoTheDefaultCr) {
  box.write(cr("_replaced"), "old: 1\n");
  box.write(cr("_default"), "default: 1\n");
  // Existence answers come in the order of the sorted targets a, c, m, v. The false third answer
  // is for m's condition, so m is not copied.
  bin.rules(R"([{"prog": "yq", "args": ["eval", {"re": "\\[.* != null.*\\]"}, "*"],
                 "stdout": "- true\n- true\n- false\n- true\n"},
                {"prog": "yq", "args": ["eval", "[.spec.a, .spec.old.c, .spec.x24]", "*"],
                 "stdout": "- 3\n- \"q\\\"b\\\\l\\nx\"\n- {k: v, m: 2, t: true}\n"},
                {"prog": "yq", "args": ["eval", {"re": ".* = .*"}, "*"], "stdout": "merged: 1\n"}])");
  const std::vector<std::string> answers = {"ServerType=ozm-deploy", "Namespace=prod", "GenerationDateTime=S", kRules};
  // --verbose makes the driver print its rule log, and a[2] is the running version given to merge.
  auto a = std::vector<std::string>{"--verbose", "merge", "24.1.0"};
  a.insert(a.end(), answers.begin(), answers.end());
  auto r = box.qz(a);
  ASSERT_EQ(0, r.status) << r.err;
  // Version 24.1.0 picks key 24.1 out of [24.1 23.3], and the '' rule for .spec.b does not appear.
  // Each entry prints three fields: existence, condition and expression. For example, .spec.m has
  // no existence, the condition .spec.on and the expression .spec.mm.
  EXPECT_EQ(
      "Upgrading from old version 24.1.0\n"
      "Using key 24.1 for old: 24.1.0 to new 24.1.0, from keys: [24.1 23.3]\n"
      "Using preserved CR values: map[.spec.a:{.spec.a  .spec.a} .spec.c:{.spec.old.c  .spec.old.c} "
      ".spec.m:{ .spec.on .spec.mm} .spec.v:{.spec.x24  .spec.x24}]\n",
      r.out.substr(0, r.out.find("\nExecuting")));
  const auto calls = bin.calls("yq");
  ASSERT_EQ(3u, calls.size());
  // Plain sources are checked with "!= null", while the condition is wrapped as "(cond) == true".
  // All of them are read from the replaced CR.
  EXPECT_EQ(
      std::vector<std::string>(
          {"eval", "[.spec.a != null, .spec.old.c != null, (.spec.on) == true, .spec.x24 != null]", cr("_replaced")}),
      calls[0].argv);
  // The second call reads only the sources found present: .spec.a, .spec.old.c and .spec.x24.
  EXPECT_EQ(cr("_replaced"), calls[1].argv.at(2));
  // The cluster's texts reach yq through its environment only: they may be secrets.
  EXPECT_EQ(std::vector<std::string>({"eval",
                                      ".spec.a = 3.000000 | .spec.c = strenv(QZ_YQ_VALUE_0) | .spec.v = "
                                      "{\"k\":strenv(QZ_YQ_VALUE_1), \"m\":2.000000, \"t\":true}| "
                                      ".spec.x24[\"k\"] style=\"double\"",
                                      cr("_default")}),
            calls[2].argv);
  EXPECT_EQ("q\"b\\l\nx", calls[2].env.at("QZ_YQ_VALUE_0"));
  EXPECT_EQ("v", calls[2].env.at("QZ_YQ_VALUE_1"));
  // Only two strings were set, so no third variable is created.
  EXPECT_EQ(0u, calls[2].env.count("QZ_YQ_VALUE_2"));
  // Neither the raw nor the backslash-escaped form of the string may appear in any argv, stdout or
  // stderr.
  for (const char* shown : {"q\"b", "q\\\"b"}) {
    for (const auto& c : calls)
      for (const auto& arg : c.argv) EXPECT_EQ(std::string::npos, arg.find(shown)) << arg;
    EXPECT_EQ(std::string::npos, (r.out + r.err).find(shown)) << shown;
  }
  // The final CR is yq's output, saved with owner-only permissions.
  EXPECT_EQ("merged: 1\n", Read(cr("")));
  struct stat st {};
  ASSERT_EQ(0, ::stat(cr("").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // Every key above 23.1.0: the versioned rule is left out.
  bin.rules(
      R"([{"prog": "yq", "args": ["eval", {"re": "\\[.* != null.*\\]"}, "*"], "stdout": "- false\n- false\n- false\n"},
                {"prog": "yq", "args": ["eval", "[]", "*"], "stdout": "[]\n"}])");
  // 23.1.0 is below both 24.1 and 23.3, so no version key applies and the log omits .spec.v.
  a[2] = "23.1.0";
  r = box.qz(a);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("map[.spec.a:{.spec.a  .spec.a} .spec.c:{.spec.old.c  .spec.old.c} "
                                          ".spec.m:{ .spec.on .spec.mm}]\n"));
  // No found rule: the default CR unchanged, after the extraction with "[]".
  EXPECT_EQ("default: 1\n", Read(cr("")));
  // line() joins argv with spaces. The last yq call is the empty extraction, so no merge ran and
  // the default CR became the final one.
  EXPECT_EQ("eval [] " + cr("_replaced"), bin.calls("yq").back().line());
}

TEST_F(OpUpgrade, RuleSelectionAndRefusedRules) {
  box.write(cr("_replaced"), "old: 1\n");
  box.write(cr("_default"), "default: 1\n");
  // Only the first yq call matters to each case below, so a single false existence answer is
  // enough.
  bin.rules(R"([{"prog": "yq", "args": ["eval", {"re": "\\[.* != null.*\\]"}, "*"], "stdout": "- false\n"}])");
  auto merge = [&](const char* running, const std::string& rules) {
    return box.qz({"merge", running, "ServerType=ozm-deploy", "Namespace=prod", "GenerationDateTime=S",
                   "PreserveCrValuesDeploy=" + rules});
  };
  struct Case {
    const char* running;
    std::string rules;
    // For success cases, check is the expected first yq expression; for failures it is the fatal
    // text, or empty when only a prefix can be matched.
    std::string check;  // the existence list, or the fatal text
    bool ok;
  } cases[] = {
      {"23.4.2", ".spec.v: {'24.1': .x, '23.3': .y}", "[.y != null]", true},
      {"24.1.0", ".spec.v: {24.1.0: .exact, '24.1': .x}", "[.exact != null]", true},
      {"24.1.0", ".spec.v: {'24.1': {existance: ., expression: .e}}", "[.spec.v != null]", true},
      {"24.1.0", ".spec.v: {'24.1': .x, 'next': .y}",
       "Not supported value in the preserved CR values, under key next, the version is not valid\n", false},
      {"24.1.0", ".spec.v: 3", "Not supported value in the preserved CR values, under key .spec.v\n", false},
      {"24.1.0", ".spec.v: {expression: .e}",
       "Preserved CR value under key .spec.v needs 'expression' and either 'existance' or 'condition'\n", false},
      {"24.1.0", "[1", "", false},
  };
  // Each case records the yq call count first, so that both the first new call and the absence of
  // calls can be checked.
  for (const auto& c : cases) {
    const auto before = bin.calls("yq").size();
    auto r = merge(c.running, c.rules);
    if (c.ok) {
      ASSERT_EQ(0, r.status) << c.rules << r.err;
      ASSERT_LT(before, bin.calls("yq").size());
      EXPECT_EQ(c.check, bin.calls("yq")[before].argv.at(1)) << c.rules;
    } else {
      EXPECT_EQ(1, r.status) << c.rules;
      // Malformed YAML such as "[1" has no fixed message, so only the processing-error prefix is
      // matched.
      if (!c.check.empty())
        EXPECT_EQ(FatalText(c.check), r.err);
      else
        EXPECT_NE(std::string::npos, r.err.find("Error while processing preserved CR values: ")) << r.err;
      // Refused rules stop the run before yq is ever called.
      EXPECT_EQ(before, bin.calls("yq").size());
    }
  }
}

TEST_F(OpUpgrade, HelmInstallStatus) {
  // "times": 1 lets the first status call fail once, and later calls fall through to the
  // succeeding rule. The "never" release always fails.
  bin.rules(R"([{"prog": "helm", "args": ["version"], "stdout": "v3\n"},
                {"prog": "helm", "args": ["status", "cr1", "-n", "prod"], "times": 1, "exit": 1},
                {"prog": "helm", "args": ["status", "cr1", "-n", "prod"], "stdout": "STATUS: deployed"},
                {"prog": "helm", "args": ["status", "never", "**"], "exit": 1}])");
  const std::string hi = "\x1b[1;36m";
  const std::string end = "\x1b[0m";
  // The third positional is the wait in minutes, and the fourth chooses whether to print the helm
  // status and hints. --virtual-clock counts the wait without real time.
  auto r = box.qz({"--virtual-clock", "helm-status", "crd.x", "cr1", "1", "0", "Namespace=prod"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("\x1b[1;32mChecking helm installation status\n" + end + "Operator's " + hi + "cr1" + end +
                " helm release is available in the namespace " + hi + "prod" + end + ".\n",
            r.out);
  // The expected helm calls are the version probe, the status that failed, and the status that
  // succeeded.
  EXPECT_EQ(3u, bin.calls("helm").size());  // version, a failed status, status

  // Each OpenShift server type has its own restart hints: one statefulset for release, three for
  // deploy, and none for the runner type.
  struct Case {
    const char* type;
    std::string hints;
  } cases[] = {
      {"ServerType=ozm-release",
       "\n## To restart release pods use restart of the statefulset\n"
       "kubectl rollout restart sts cr1-ormivo-release-ocp -n prod\n\n"},
      {"ServerType=ozm-deploy",
       "\n## To restart deploy central configuration pods use restart of the statefulset\n"
       "kubectl rollout restart sts cr1-ormivo-deploy-ocp-cc-server -n prod\n"
       "\n## To restart deploy master pods use restart of the statefulset\n"
       "kubectl rollout restart sts cr1-ormivo-deploy-ocp-master -n prod\n"
       "\n## To restart deploy worker pods use restart of the statefulset\n"
       "kubectl rollout restart sts cr1-ormivo-deploy-ocp-worker -n prod\n\n"},
      {"ServerType=ozm-release-runner", ""},
  };
  for (const auto& c : cases) {
    r = box.qz(
        {"--virtual-clock", "helm-status", "crd.x", "cr1", "1", "1", "Namespace=prod", "K8sSetup=Openshift", c.type});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(r.out.ends_with(" helm status in the namespace " + hi + "prod" + end +
                                " for the installation:\nSTATUS: deployed\n## To edit custom resource cr1\n"
                                "kubectl edit crd.x cr1 -n prod\n" +
                                c.hints))
        << r.out;
  }

  // The time runs out on the virtual clock; 0 minutes asks helm nothing.
  r = box.qz({"--virtual-clock", "helm-status", "crd.x", "never", "1", "0", "Namespace=prod"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Timeout while waiting for operator never to be available\n"), r.err);
  std::size_t tries = 0;
  // Counts the status calls for "never". One minute on the virtual clock gives 60 tries, one per
  // second.
  for (const auto& c : bin.calls("helm")) tries += c.argv.size() > 1 && c.argv[1] == "never";
  EXPECT_EQ(60u, tries);
  const auto before = bin.calls("helm").size();
  // With a wait of zero minutes, no status call is made before the timeout.
  r = box.qz({"--virtual-clock", "helm-status", "crd.x", "cr1", "0", "0"});
  EXPECT_EQ(FatalText("Timeout while waiting for operator cr1 to be available\n"), r.err);
  EXPECT_EQ(before + 1, bin.calls("helm").size());  // helm version only

  // Without helm the wait is skipped.
  bin.rules(R"([{"prog": "helm", "exit": 127}])");
  r = box.qz({"helm-status", "crd.x", "cr1", "5", "1"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Skipping checking helm installation status, there is no helm in the path on the local system\n", r.out);
}

TEST_F(OpUpgrade, CrNameAndIngressClasses) {
  const std::string file = wd() + "/cr.yaml";
  // Both ingress switches answer true. The first annotation read returns the haproxy class and the
  // next returns the nginx class.
  bin.rules(R"([{"prog": "yq", "args": [".metadata.name", "*"], "stdout": "ozm-ocp-s-n\n"},
                {"prog": "yq", "args": [".spec.nginx-ingress-controller.install", "*"], "stdout": "true\n"},
                {"prog": "yq", "args": [".spec.haproxy-ingress.install", "*"], "stdout": "true\n"},
                {"prog": "yq", "args": [".spec.ingress.annotations.\"kubernetes.io/ingress.class\"", "*"], "times": 1,
                 "stdout": "haproxy-ozm-s-n\n"},
                {"prog": "yq", "args": [".spec.ingress.annotations.\"kubernetes.io/ingress.class\"", "*"],
                 "stdout": "nginx-ozm-s-n\n"}])");
  // "0" lets the driver set the name, and the expected value ozm-ocp-s-n contains the
  // ShortServerName s and the Namespace n.
  auto r = box.qz({"name-cr", file, "0", "ShortServerName=s", "Namespace=n", "K8sSetup=OpenshiftCertified"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Using custom resource name \x1b[1;36mozm-ocp-s-n\x1b[0m\n", r.out);
  std::vector<std::string> writes;
  for (const auto& c : bin.calls("yq"))
    if (c.argv.at(0) == "-i") writes.push_back(c.argv.at(1));
  const std::string annotation = ".spec.ingress.annotations.\"kubernetes.io/ingress.class\" = ";
  // The order is the name first, then haproxy (annotation, controller class), then nginx
  // (annotation, extra arg, class resource name, controller class with a k8s.io/ingress-nginx-
  // prefix).
  EXPECT_EQ(
      std::vector<std::string>({
          ".metadata.name = \"ozm-ocp-s-n\"",
          annotation + "\"haproxy-ozm-s-n\"",
          ".spec.haproxy-ingress.controller.ingressClass = \"haproxy-ozm-s-n\"",
          annotation + "\"nginx-ozm-s-n\"",
          ".spec.nginx-ingress-controller.extraArgs.ingress-class = \"nginx-ozm-s-n\"",
          ".spec.nginx-ingress-controller.ingressClassResource.name = \"nginx-ozm-s-n\"",
          ".spec.nginx-ingress-controller.ingressClassResource.controllerClass = \"k8s.io/ingress-nginx-ozm-s-n\"",
      }),
      writes);

  // A given name is used as it is; keep-name leaves the name alone.
  bin.rules(R"([{"prog": "yq", "args": [{"re": "\\.spec\\..*install"}, "*"], "stdout": "null\n"}])");
  r = box.qz({"name-cr", file, "0", "CrName=mine", "ShortServerName=s"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Using same custom resource name \x1b[1;36mmine\x1b[0m\n", r.out);
  // The name write is third from the end because it is followed only by the two switch reads.
  EXPECT_EQ("-i .metadata.name = \"mine\" " + file, bin.calls("yq").at(bin.calls("yq").size() - 3).line());
  const auto before = bin.calls("yq").size();
  // keep-name "1" skips the name write and prints nothing, leaving just the switch reads.
  r = box.qz({"name-cr", file, "1", "CrName=mine"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.out);
  EXPECT_EQ(before + 2, bin.calls("yq").size());  // the two switches only

  // The literal "null" reply counts as no name, and the driver stops with an error naming the
  // file.
  bin.rules(R"([{"prog": "yq", "args": [".metadata.name", "*"], "stdout": "null\n"}])");
  r = box.qz({"name-cr", file, "0", "ShortServerName=s"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Cannot get custom resource name from the CR file " + file + "\n"), r.err);
}

// Collects the expression of each in-place yq write, in call order.
std::vector<std::string> Writes(const std::vector<FakeCall>& calls) {
  std::vector<std::string> writes;
  for (const auto& c : calls)
    if (c.argv.at(0) == "-i") writes.push_back(c.argv.at(1));
  return writes;
}

TEST_F(OpUpgrade, OperatorToOperatorInACustomNamespace) {
  box.write(cr("_default"), "default: 1\n");
  // The CR's string holds a quote, a backslash and a newline, so it tests escaping from the
  // cluster all the way to the merge. The deployment image reports the running version 24.1.0.
  bin.rules(R"([{"prog": "kubectl", "args": ["get", "crd.x", "cr1", "-n", "prod", "-o", "json"],
                 "stdout": "{\"apiVersion\":\"a/v1\",\"metadata\":{\"name\":\"cr1\",\"uid\":\"u\"},\"spec\":{\"q\":\"a\\\"b\\\\c\\nd\"},\"status\":{\"ok\":true}}"},
                {"prog": "kubectl", "args": ["get", "deployments", "**"], "stdout": "\"reg/qzd:24.1.0\""},
                {"prog": "yq", "args": ["eval", "[.metadata.name != null, .spec.q != null]", "*"], "stdout": "- true\n- true\n"},
                {"prog": "yq", "args": ["eval", "[.metadata.name, .spec.q]", "*"], "stdout": "- cr1\n- \"a\\\"b\\\\c\\nd\"\n"},
                {"prog": "yq", "args": ["eval", {"re": ".* = .*"}, "*"], "stdout": "merged: 1\n"},
                {"prog": "yq", "args": [".spec.external.db.enabled", "*"], "stdout": "false\n"}])");
  // No --verbose flag, so only the version line should be printed.
  auto r = box.qz({"upgrade", "UpgradeType=operatorToOperator", "ServerType=ozm-deploy", "Namespace=prod",
                   "GenerationDateTime=S", "CrdName=crd.x", "CrName=cr1", "ImageTagDeploy=24.2.0",
                   "PreserveCrValuesDeploy=.metadata.name: .\n.spec.q: .\n"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Upgrading from old version 24.1.0\n", r.out);
  // _original is the full cluster CR in YAML, with the multi-line string as a |- block. _replaced
  // drops uid and status.
  EXPECT_EQ(
      "apiVersion: a/v1\nmetadata:\n  name: cr1\n  uid: u\nspec:\n  q: |-\n    a\"b\\c\n    d\nstatus:\n  ok: true\n",
      Read(cr("_original")));
  EXPECT_EQ("apiVersion: a/v1\nmetadata:\n  name: cr1\nspec:\n  q: |-\n    a\"b\\c\n    d\n", Read(cr("_replaced")));
  EXPECT_EQ("merged: 1\n", Read(cr("")));
  // All three CR files must be readable and writable by the owner only.
  for (const char* suffix : {"_original", "_replaced", ""}) {
    struct stat st {};
    ASSERT_EQ(0, ::stat(cr(suffix).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777) << suffix;
  }
  const auto yq = bin.calls("yq");
  // The cluster's text reaches the merge unchanged, through yq's environment.
  bool merged = false;
  for (const auto& c : yq)
    if (c.argv.at(0) == "eval" && c.argv.at(1).find(" = ") != std::string::npos) {
      EXPECT_EQ(".metadata.name = strenv(QZ_YQ_VALUE_0) | .spec.q = strenv(QZ_YQ_VALUE_1)", c.argv.at(1));
      EXPECT_EQ("cr1", c.env.at("QZ_YQ_VALUE_0"));
      EXPECT_EQ("a\"b\\c\nd", c.env.at("QZ_YQ_VALUE_1"));
      merged = true;
    }
  EXPECT_TRUE(merged);
  // Three image tags and the listen address; the name is kept, no ingress switch on.
  EXPECT_EQ(std::vector<std::string>({".spec.centralConfiguration.image.tag = \"24.2.0\"",
                                      ".spec.master.image.tag = \"24.2.0\"", ".spec.worker.image.tag = \"24.2.0\"",
                                      ".spec.postgresql.postgresqlExtendedConf.listenAddresses = \"*\""}),
            Writes(yq));
  // The remaining reads, those neither in-place nor eval, must be the external database switch and
  // then the two ingress switches, in that order.
  std::string reads;
  for (const auto& c : yq)
    if (c.argv.at(0) != "-i" && c.argv.at(0) != "eval") reads += c.argv.at(0) + " ";
  EXPECT_EQ(".spec.external.db.enabled .spec.nginx-ingress-controller.install .spec.haproxy-ingress.install ", reads);
  // This upgrade type must never read a Kubernetes secret.
  for (const auto& c : bin.calls("kubectl")) EXPECT_NE("secret", c.argv.at(1));
}

TEST_F(OpUpgrade, HelmToOperatorCarriesTheDatabasePassword) {
  // With UseCustomNamespace=false, the run folder path holds the ormivo namespace instead of the
  // product's own.
  const std::string dir = wd() + "/ormivo/ozm-release/ormivo/S/kubernetes/";
  box.write(dir + "ozm-release_cr_default.yaml", "default: 1\n");
  // external.db.enabled answers null, so the older UseExistingDB switch is read next and answers
  // false. The kubectl secret read returns a quoted, encoded value.
  bin.rules(R"([{"prog": "helm", "args": ["get", "values", "rel", "-n", "ormivo", "-a", "-o", "json"],
                 "stdout": "{\"UseExistingDB\":{\"Enabled\":false}}"},
                {"prog": "helm", "args": ["list", "-n", "ormivo", "-o", "yaml", "-f", "rel"],
                 "stdout": "- chart: ormivo-release-23.3.1\n"},
                {"prog": "yq", "args": [".spec.external.db.enabled", "*"], "stdout": "null\n"},
                {"prog": "yq", "args": [".spec.UseExistingDB.Enabled", "*"], "stdout": "false\n"},
                {"prog": "yq", "args": [".metadata.name", "*"], "stdout": "rel\n"},
                {"prog": "kubectl", "args": ["get", "secret", "-n", "ormivo", "rel-postgresql", "-o",
                                             "jsonpath=\"{.data.postgresql-password}\""],
                 "stdout": "\"cGEkJCJ3MHJk\""}])");
  const std::vector<std::string> args = {"--verbose",
                                         "upgrade",
                                         "UpgradeType=helmToOperator",
                                         "ServerType=ozm-release",
                                         "Namespace=ormivo",
                                         "GenerationDateTime=S",
                                         "ReleaseName=rel",
                                         "ImageTagRelease=t2",
                                         "UseCustomNamespace=false"};
  auto r = box.qz(args);
  ASSERT_EQ(0, r.status) << r.err;
  // Helm values are wrapped as a release-kind CR. With no preserve rules, _replaced equals
  // _original and the default CR is kept as final.
  EXPECT_EQ(
      "apiVersion: release.nuvemtra.com/v1alpha1\nkind: OrmivoRelease\nmetadata:\n  name: rel\n  namespace: ormivo\n"
      "spec:\n  UseExistingDB:\n    Enabled: false\n",
      Read(dir + "ozm-release_cr_original.yaml"));
  EXPECT_EQ(Read(dir + "ozm-release_cr_original.yaml"), Read(dir + "ozm-release_cr_replaced.yaml"));
  EXPECT_EQ("default: 1\n", Read(dir + "ozm-release_cr.yaml"));
  const auto yq = bin.calls("yq");
  // The password is written to two paths, each time through strenv, never as argv text.
  EXPECT_EQ(std::vector<std::string>({".spec.image.tag = \"t2\"",
                                      ".spec.postgresql.postgresqlExtendedConf.listenAddresses = \"*\"",
                                      ".spec.postgresql.postgresqlPassword = strenv(QZ_YQ_VALUE)",
                                      ".spec.postgresql.global.postgresql.postgresqlPassword = strenv(QZ_YQ_VALUE)"}),
            Writes(yq));
  std::size_t withPassword = 0;
  // Exactly the two password writes carry the value in QZ_YQ_VALUE.
  for (const auto& c : yq) withPassword += c.env.count("QZ_YQ_VALUE") && c.env.at("QZ_YQ_VALUE") == "pa$$\"w0rd";
  EXPECT_EQ(2u, withPassword);
  // Neither the password nor the encoded form kubectl returned may show up in any argv or in the
  // driver's output.
  for (const auto& c : bin.calls())
    for (const auto& a : c.argv) EXPECT_EQ(std::string::npos, a.find("pa$$")) << a;
  EXPECT_EQ(std::string::npos, (r.out + r.err).find("pa$$"));
  EXPECT_EQ(std::string::npos, (r.out + r.err).find("cGEkJCJ3MHJk"));

  // A saved CR without either database switch ends the upgrade.
  bin.rules(R"([{"prog": "helm", "args": ["get", "**"], "stdout": "{}"},
                {"prog": "helm", "args": ["list", "**"], "stdout": "- chart: ormivo-release-23.3.1\n"}])");
  r = box.qz(args);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Error while getting: Existing DB enables property in the file " + dir +
                      "ozm-release_cr_original.yaml: no value for key '.spec.UseExistingDB.Enabled' in the file " +
                      dir + "ozm-release_cr_original.yaml\n"),
            r.err);
}

TEST_F(OpUpgrade, DeletePreviousHelmInstall) {
  // The first uninstall succeeds once; the next one exits 1 and prints "boom".
  bin.rules(R"([{"prog": "helm", "args": ["uninstall", "rel", "-n", "prod"], "times": 1},
                {"prog": "helm", "args": ["uninstall", "rel", "-n", "prod"], "exit": 1, "stdout": "boom"}])");
  // None of these runs calls helm: one passes "1" after the namespace, one uses
  // operatorToOperator, and one answers "n" at the prompt.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"delete-helm", "prod", "1", "UpgradeType=helmToOperator", "ReleaseName=rel"},
           {"delete-helm", "prod", "0", "UpgradeType=operatorToOperator", "ReleaseName=rel"},
           {"--answer", "n", "delete-helm", "prod", "0", "UpgradeType=helmToOperator", "ReleaseName=rel"}}) {
    auto r = box.qz(args);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(bin.calls("helm").empty());
  }
  // --skip-prompts goes ahead without asking, so the single uninstall runs and reports success.
  auto r = box.qz({"--skip-prompts", "delete-helm", "prod", "0", "UpgradeType=helmToOperator", "ReleaseName=rel"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Uninstalled \x1b[1;36mrel\x1b[0m successfully.\n", r.out);
  EXPECT_EQ(std::vector<std::string>{"uninstall rel -n prod"}, bin.lines("helm"));
  // The second uninstall hits the failing rule, and the driver reports the command error with exit
  // status 1.
  r = box.qz({"--skip-prompts", "delete-helm", "prod", "0", "UpgradeType=helmToOperator", "ReleaseName=rel"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("Error while uninstalling helm: error while executing: command: ")) << r.err;
}

}  // namespace
}  // namespace testkit
