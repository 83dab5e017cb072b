// qz kube upgrade (and its op twin) end to end, from an operator installation and
// from a helm chart installation: the running state is saved beside the new
// default CR, the preserved values are merged in with yq, claims are patched for
// helm, existing resources are replaced without a question and backed up.
#include "tests/e2e/kube_run.h"

namespace kube {
namespace {

const std::string kStamp = "20260101-110000";

// yq of the merge: one preserved rule (.metadata.name) found and its value read.
const std::string kMergeRules = R"(
  {"prog": "yq", "args": ["eval", "[.metadata.name != null]", "*"], "stdout": "- true\n"},
  {"prog": "yq", "args": ["eval", "[.metadata.name]", "*"], "stdout": "- qzr-cr\n"},
  {"prog": "yq", "args": ["eval", {"re": "\\.metadata\\.name = .*"}, "*"],
   "stdout": "apiVersion: release.nuvemtra.com/v1alpha1\nkind: OrmivoRelease\nmetadata:\n  name: qzr-cr\nspec:\n  merged: true\n"},
  {"prog": "kubectl", "args": ["get", "pvc", "-n", "prod", "**"], "stdout": "data-a-prod-0\ndata-old-rel-prod-0\ndata-qzr-cr-prod-0\n"},
  {"prog": "kubectl", "args": ["get", "ormivorelease", "qzr-cr", "**"], "stdout": "qzr-cr\n"})";

class KubeUpgrade : public KubeRun {
 protected:
  std::string folder() const { return runFolder("ozm-release", "prod", kStamp); }
  std::string cr(const std::string& suffix) const { return read(folder() + "/ozm-release_cr" + suffix + ".yaml"); }
};

TEST_F(KubeUpgrade, FromAnOperatorInstallation) {
  rules(kMergeRules + R"(,
    {"prog": "kubectl", "args": ["get", "ormivoreleases.release.nuvemtra.com", "qzr-cr", "-n", "prod", "-o", "json"],
     "stdout": "{\"apiVersion\":\"release.nuvemtra.com/v1alpha1\",\"kind\":\"OrmivoRelease\",\"metadata\":{\"name\":\"qzr-cr\",\"uid\":\"u-1\",\"namespace\":\"prod\"},\"spec\":{\"replicaCount\":3},\"status\":{\"phase\":\"Deployed\"}}"},
    {"prog": "kubectl", "args": ["get", "deployments", "qzr-operator-controller-manager", "-n", "prod", "**"],
     "stdout": "\"registry.test/qzr-operator:24.1.0\""},
    {"prog": "yq", "args": [".spec.external.db.enabled", "*"], "stdout": "true\n"})");
  auto r = run("kube", "upgrade", answers("release.yaml"));
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_EQ("", r.err);
  for (const std::string& line :
       {std::string("Starting upgrade processing\n"), std::string("Upgrading from old version 24.1.0\n"),
        "Generated files successfully for " + Cyan("operatorToOperator") + " upgrade for " + Cyan("PlainK8s") + ".\n",
        std::string("Patch PVCs\n"),
        "Patching resource pvc/" + Cyan("data-qzr-cr-prod-0") + " with release labels and annotations\n",
        Green("Upgrade finished successfully!\n")}) {
    EXPECT_NE(std::string::npos, r.out.find(line)) << line << "\n" << r.out;
  }
  // The running CR whole, then without the cluster's bookkeeping, then merged.
  EXPECT_NE(std::string::npos, cr("_original").find("uid: u-1")) << cr("_original");
  EXPECT_NE(std::string::npos, cr("_original").find("phase: Deployed"));
  EXPECT_EQ(std::string::npos, cr("_replaced").find("uid")) << cr("_replaced");
  EXPECT_EQ(std::string::npos, cr("_replaced").find("status"));
  EXPECT_NE(std::string::npos, cr("_replaced").find("replicaCount: 3"));
  EXPECT_NE(std::string::npos, cr("").find("merged: true")) << cr("");
  EXPECT_NE(std::string::npos, cr("_default").find("postgresqlPassword: db-secret-7"));
  // The existing CR is replaced without a question and kept as a backup first.
  EXPECT_TRUE(fs::exists(box.cwd / (folder() + "/ozm-release_cr_" + kStamp + ".yaml.0")));
  expectPrivateRunFolders();

  EXPECT_EQ(
      std::vector<std::string>(
          {"patch pvc data-qzr-cr-prod-0 -n prod --type=merge --patch {\"metadata\": {\"labels\": "
           "{\"app.kubernetes.io/managed-by\": \"Helm\"}, \"annotations\": {\"meta.helm.sh/release-name\": \"qzr-cr\", "
           "\"meta.helm.sh/release-namespace\": \"prod\"}}}"}),
      linesOf("kubectl", {"patch"}));
  EXPECT_EQ(4u, linesOf("kubectl", {"apply"}).size());
  // The release server's one image tag and the database's listen addresses.
  const std::string file = wd() + "/" + folder() + "/ozm-release_cr.yaml";
  const auto yq = bin.calls("yq");
  for (const char* expression :
       {".spec.image.tag = \"24.1\"", ".spec.postgresql.postgresqlExtendedConf.listenAddresses = \"*\""}) {
    EXPECT_TRUE(std::any_of(yq.begin(), yq.end(), [&](const testkit::FakeCall& c) {
      return c.argv == std::vector<std::string>({"-i", std::string(expression), file});
    })) << expression;
  }
  // No helm before the blueprints for an operator installation; the operator wait after.
  EXPECT_EQ(std::vector<std::string>({"version", "status qzr-cr -n prod"}), bin.lines("helm"));
  expectNoSecrets(r);
  expectNoLeftovers();
}

TEST_F(KubeUpgrade, DryRunReadsTheClusterButChangesNothing) {
  rules(kMergeRules + R"(,
    {"prog": "kubectl", "args": ["get", "ormivoreleases.release.nuvemtra.com", "qzr-cr", "-n", "prod", "-o", "json"],
     "stdout": "{\"metadata\":{\"name\":\"qzr-cr\"},\"spec\":{}}"},
    {"prog": "kubectl", "args": ["get", "deployments", "**"], "stdout": "\"registry.test/qzr-operator:24.1.0\""},
    {"prog": "yq", "args": [".spec.external.db.enabled", "*"], "stdout": "false\n"})");
  auto r = run("kube", "upgrade", answers("release.yaml"), {"--dry-run", "--delete-sts", "-w", "3"});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_EQ(std::vector<std::string>(), clusterChanges());
  EXPECT_EQ(std::vector<std::string>(), linesOf("kubectl", {"wait"}));
  EXPECT_EQ(std::string::npos, r.out.find("Patch PVCs"));
  EXPECT_NE(std::string::npos, r.out.find(Green("Upgrade finished successfully!\n")));
  EXPECT_TRUE(fs::exists(box.cwd / (folder() + "/ozm-release_cr_original.yaml")));
  expectNoLeftovers();

  // Those files applied later: the upgrade's own apply, without reading the cluster's CR again.
  const auto before = bin.calls().size();
  r = box.qz({"kube", "upgrade", "--repo", repo(), "--files", kStamp, "-S"});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("Starting 'upgrade' processing and will use generated files from reference upgrade " +
                       Cyan(kStamp) + " with files from " + Cyan(folder()) + ".\n"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Patching resource pvc/" + Cyan("data-qzr-cr-prod-0")));
  EXPECT_NE(std::string::npos, r.out.find(Green("Upgrade finished successfully!\n")));
  EXPECT_EQ(std::string::npos, r.out.find("Upgrading from old version"));
  EXPECT_EQ(5u, clusterChanges(before).size());  // the claim's patch and four applies
}

// A chart installation in the deprecated tree: helm is checked before the
// blueprints, its values become the saved CR, the chart's own database password is
// carried over through yq's environment only, the stateful sets go afterwards.
TEST_F(KubeUpgrade, FromAHelmChartInstallationInTheOpTree) {
  rules(kMergeRules + R"(,
    {"prog": "helm", "args": ["get", "values", "old-rel", "-n", "prod", "-a", "-o", "json"],
     "stdout": "{\"replicaCount\":2,\"rabbitmq-ha\":{\"persistentVolume\":{\"size\":\"8Gi\"}}}"},
    {"prog": "helm", "args": ["list", "-n", "prod", "-o", "yaml", "-f", "old-rel"],
     "stdout": "- chart: ormivo-release-23.3.1\n  name: old-rel\n"},
    {"prog": "yq", "args": [".spec.external.db.enabled", "*"], "stdout": "null\n"},
    {"prog": "yq", "args": [".spec.UseExistingDB.Enabled", "*"], "stdout": "false\n"},
    {"prog": "yq", "args": [".metadata.name", "*"], "stdout": "old-rel\n"},
    {"prog": "kubectl", "args": ["get", "secret", "-n", "prod", "old-rel-postgresql", "-o", "jsonpath=\"{.data.postgresql-password}\""],
     "stdout": "\"cGctc2VjcmV0LTk=\""},
    {"prog": "kubectl", "args": ["get", "sts", "-n", "prod", "**"], "stdout": "other\nqzr-cr-ormivo-release\n"})");
  auto r = run("op", "upgrade", answers("release.yaml", "UpgradeType: helmToOperator\nReleaseName: old-rel\n"),
               {"--delete-sts"});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_EQ(std::string::npos, r.err.find("deprecated")) << r.err;
  for (const std::string& line :
       {std::string("Upgrading from old version 23.3.1\n"),
        "Generated files successfully for " + Cyan("helmToOperator") + " upgrade for " + Cyan("PlainK8s") + ".\n",
        "Patching resource pvc/" + Cyan("data-old-rel-prod-0") + " with release labels and annotations\n",
        std::string("Deleting StatefulSets after CR apply\n"), Green("Upgrade finished successfully!\n")}) {
    EXPECT_NE(std::string::npos, r.out.find(line)) << line << "\n" << r.out;
  }
  // The helm values wrapped as the release operator's CR, the broker migrated.
  EXPECT_NE(std::string::npos, cr("_original").find("kind: OrmivoRelease")) << cr("_original");
  EXPECT_NE(std::string::npos, cr("_original").find("name: old-rel"));
  EXPECT_NE(std::string::npos, cr("_original").find("persistence:"));
  EXPECT_EQ(std::string::npos, cr("_original").find("rabbitmq-ha"));

  const auto helm = bin.lines("helm");
  ASSERT_FALSE(helm.empty());
  EXPECT_EQ("version", helm[0]);  // before the application blueprint asked for the values
  int passwords = 0;
  for (const auto& c : bin.calls("yq")) {
    if (c.line().find("postgresqlPassword") == std::string::npos) continue;
    for (const auto& [name, value] : c.env) passwords += value == "pg-secret-9";
  }
  EXPECT_EQ(2, passwords);
  const auto deletes = linesOf("kubectl", {"delete"});
  ASSERT_EQ(1u, deletes.size());
  EXPECT_EQ(0u, deletes[0].find("delete sts qzr-cr-ormivo-release -n prod")) << deletes[0];
  expectNoSecrets(r);
  expectNoLeftovers();
}

}  // namespace
}  // namespace kube
