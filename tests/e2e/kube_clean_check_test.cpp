// qz kube clean and qz kube check (and their op twins) end to end against the fake
// cluster: a clean that deletes the custom resource with a backup and the
// product's objects, a dry run that touches nothing, and a check that collects,
// waits and packs the run folder into its ZIP, reporting even under --quiet.
#include <archive.h>
#include <archive_entry.h>

#include "tests/e2e/kube_run.h"

namespace kube {
namespace {

const std::string kStamp = "20260101-110000";

class KubeClean : public KubeRun {};

TEST_F(KubeClean, DeletesTheCustomResourceWithABackupAndTheProductsObjects) {
  rules(R"(
    {"prog": "kubectl", "args": ["get", "ormivoreleases.release.nuvemtra.com", "qzr-cr", "-n", "prod", "-o", "yaml"],
     "stdout": "kind: OrmivoRelease\nmetadata:\n  name: qzr-cr\n"},
    {"prog": "kubectl", "args": ["get", "ormivoreleases.release.nuvemtra.com", "qzr-cr", "**"], "stdout": "qzr-cr\n"},
    {"prog": "kubectl", "args": ["get", "sts", "-n", "prod", "**"], "stdout": "other\nqzr-cr-ormivo-release\n"})");
  // The answers file is the fixture's release answers; with no flags, the clean runs against prod
  // and the CR name qzr-cr that the rules above expect.
  auto r = run("kube", "clean", answers("release.yaml"));
  ASSERT_EQ(0, r.status) << r.err << r.out;
  for (const std::string& line :
       {Green("Cleaning the resources on the cluster!\n"), "CR " + Cyan("qzr-cr") + " is available, deleting\n",
        std::string("Deleting statefulsets\n"), Green("Clean finished successfully!\n")}) {
    EXPECT_NE(std::string::npos, r.out.find(line)) << line << "\n" << r.out;
  }
  const auto deletes = linesOf("kubectl", {"delete"});
  // Exactly two deletes: the CR first, then only the statefulset named after the CR; the unrelated
  // "other" statefulset listed by the rule is left alone.
  ASSERT_EQ(2u, deletes.size()) << r.out;
  EXPECT_EQ(0u, deletes[0].find("delete ormivoreleases.release.nuvemtra.com qzr-cr -n prod")) << deletes[0];
  EXPECT_EQ(0u, deletes[1].find("delete sts qzr-cr-ormivo-release -n prod")) << deletes[1];
  EXPECT_EQ(1u, linesOf("kubectl", {"patch"}).size());  // the CR's finalizers
  // Exactly one api-resources call for the whole clean.
  EXPECT_EQ(std::vector<std::string>({"api-resources"}), linesOf("kubectl", {"api-resources"}));

  // The CR's backup lies in the run folder.
  int backups = 0;
  // Only the file-name prefix and suffix are checked; the part between the CR name and ".yaml" may
  // be anything.
  for (const auto& e : fs::directory_iterator(box.cwd / runFolder("ozm-release", "prod", kStamp))) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("ormivoreleases.release.nuvemtra.com_qzr-cr_") && name.ends_with(".yaml")) {
      ++backups;
      // The backup must match, byte for byte, the stdout of the "-o yaml" rule.
      EXPECT_EQ("kind: OrmivoRelease\nmetadata:\n  name: qzr-cr\n", Slurp(e.path()));
    }
  }
  EXPECT_EQ(1, backups);
  expectPrivateRunFolders();
  expectNoSecrets(r);
}

TEST_F(KubeClean, DryRunOnlyAnnouncesItselfAndTheRunnersDryUninstall) {
  rules(R"({"prog": "helm", "args": ["uninstall", "**"], "stdout": "release \"release-runner\" uninstalled\n"})");
  // RemoteRunnerClean in the answers is what brings in the helm uninstall of the runner, which is
  // asserted below.
  auto r = run("op", "clean", answers("release.yaml", "RemoteRunnerClean: \"true\"\n"), {"--dry-run"});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_EQ(std::vector<std::string>(), clusterChanges());
  // Beyond the kubectl check, no kubectl at all.
  EXPECT_EQ(std::vector<std::string>({"version --client", "config current-context", "version"}), bin.lines("kubectl"));
  EXPECT_EQ(std::vector<std::string>({"uninstall release-runner --namespace prod --ignore-not-found --dry-run"}),
            bin.lines("helm"));
  // One contiguous string: helm's dry-run output comes first, then the two banners with nothing
  // between them.
  EXPECT_NE(std::string::npos,
            r.out.find("release \"release-runner\" uninstalled\n" + Green("Cleaning the resources on the cluster!\n") +
                       Green("Clean finished successfully!\n")))
      << r.out;
}

TEST_F(KubeClean, WhatKubectlSaysIsShownNotSent) {
  // The fake kubectl prints a screen-clearing escape, a right-to-left override and a C1 control,
  // and exits 1, which fails the run.
  rules(
      R"({"prog": "kubectl", "args": ["version"], "stdout": "\u001b[2Jcluster \u202eelbahcaernu\u009b\n", "exit": 1})");
  auto r = run("kube", "clean", answers("release.yaml"));
  EXPECT_EQ(1, r.status);
  // None of the raw control bytes may reach stderr.
  for (const char* sent : {"\x1b[2J", "\xe2\x80\xae", "\xc2\x9b"})
    EXPECT_EQ(std::string::npos, r.err.find(sent)) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("\\u001b[2Jcluster \\u202eelbahcaernu\\u009b\n")) << r.err;
  EXPECT_EQ(std::vector<std::string>(), clusterChanges());
}

class KubeCheck : public KubeRun {};

// The entries of a ZIP archive: name to content.
std::map<std::string, std::string> ZipEntries(const std::string& bytes) {
  std::map<std::string, std::string> entries;
  // The archive handle is freed at the end, whatever the loop finds.
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  // A failed open is recorded as a test failure but does not stop the function, so the caller may
  // get an empty map.
  EXPECT_EQ(ARCHIVE_OK, archive_read_open_memory(a, bytes.data(), bytes.size()));
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    // operator[] creates the entry before any data is read, so directories and empty files show up
    // with empty content, and a repeated name gets its data appended to the earlier entry.
    std::string& data = entries[archive_entry_pathname(e)];
    char buf[8192];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
  }
  archive_read_free(a);
  return entries;
}

TEST_F(KubeCheck, CollectsWaitsAndZipsEvenWhenQuiet) {
  rules(R"(
    {"prog": "kubectl", "args": ["config", "view", "--minify"], "stdout": "apiVersion: v1\nkind: Config\n"},
    {"prog": "kubectl", "args": ["get", "ormivoreleases.release.nuvemtra.com", "qzr-cr", "-n", "prod", "-o", "json"],
     "stdout": "{\"apiVersion\":\"release.nuvemtra.com/v1alpha1\",\"kind\":\"OrmivoRelease\",\"metadata\":{\"name\":\"qzr-cr\",\"uid\":\"u-1\"},\"spec\":{\"replicaCount\":1},\"status\":{\"ok\":true}}"},
    {"prog": "kubectl", "args": ["get", "ormivoreleases.release.nuvemtra.com", "-n", "prod", "**"], "stdout": "qzr-cr\n"},
    {"prog": "yq", "args": [".spec.postgresql.install", "*"], "stdout": "false\n"},
    {"prog": "yq", "args": [".spec.replicaCount", "*"], "stdout": "1\n"})");
  // -q is passed on purpose: the lines checked below must appear even in quiet mode.
  auto r = run("op", "check", answers("release.yaml"), {"--zip-files", "-q"});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  // The ZIP is named from the namespace, the operator check and the stamp, and it lands in the
  // working folder rather than in the run folder.
  const std::string zip = "prod-release-operator-check-" + kStamp + ".zip";
  // Position 0 after the summary: the run-folder line is the first thing printed, even under -q.
  EXPECT_EQ(0u, AfterSummary(r.out).find("For current process files will be generated in: " +
                                         Cyan(runFolder("ozm-release", "prod", kStamp)) +
                                         " reference: " + Cyan(kStamp) + "\n"))
      << r.out;
  for (const std::string& line :
       {Green("Collecting the CRD and CR data\n"), Green("Collecting the CR data\n"),
        "Saved all collected files to the zip file: " + Cyan(zip) + "\n", Green("Check finished successfully!\n")}) {
    EXPECT_NE(std::string::npos, r.out.find(line)) << line << "\n" << r.out;
  }
  // The CR file is written from the live CR, without its bookkeeping.
  const std::string cr = read(runFolder("ozm-release", "prod", kStamp) + "/ozm-release_cr.yaml");
  EXPECT_NE(std::string::npos, cr.find("replicaCount: 1")) << cr;
  // The uid "u-1" from the live CR's metadata must be gone.
  EXPECT_EQ(std::string::npos, cr.find("u-1"));
  // The ZIP in the working folder holds the run folder's files.
  ASSERT_TRUE(fs::exists(box.cwd / zip));
  const auto entries = ZipEntries(Slurp(box.cwd / zip));
  EXPECT_EQ(cr, entries.count("ozm-release_cr.yaml") ? entries.at("ozm-release_cr.yaml") : "<none>");
  EXPECT_EQ(1u, entries.count("template/operator.yaml"));
  for (const auto& [name, data] : entries) {
    EXPECT_FALSE(name.ends_with("/")) << name;  // files only
    EXPECT_FALSE(name.starts_with("/")) << name;
    // Each entry must equal the run folder's file of the same relative name.
    EXPECT_EQ(read(runFolder("ozm-release", "prod", kStamp) + "/" + name), data) << name;
  }
  // Waited for: the operator, the server's claim and pod; then the operator's release.
  EXPECT_EQ(3u, linesOf("kubectl", {"wait"}).size());
  expectPrivateRunFolders();
  // helm is only asked for its version and the release status; nothing is installed.
  EXPECT_EQ(std::vector<std::string>({"version", "status qzr-cr -n prod"}), bin.lines("helm"));
  EXPECT_EQ(std::vector<std::string>(), clusterChanges());
}

// A replica count too large for any count of pods ends the check with the read
// message instead of a count that wrapped around.
TEST_F(KubeCheck, ReplicaCountsOutOfRangeEndTheRun) {
  // Two exponent forms far outside any integer range, and the largest signed 64-bit value.
  for (const std::string count : {"1e30", "-1e30", "9223372036854775807"}) {
    SCOPED_TRACE(count);
    // The rules are set again on each pass, so only the count spliced into the last yq rule
    // differs.
    rules(R"(
      {"prog": "kubectl", "args": ["config", "view", "--minify"], "stdout": "apiVersion: v1\nkind: Config\n"},
      {"prog": "kubectl", "args": ["get", "ormivoreleases.release.nuvemtra.com", "qzr-cr", "-n", "prod", "-o", "json"],
       "stdout": "{\"apiVersion\":\"release.nuvemtra.com/v1alpha1\",\"kind\":\"OrmivoRelease\",\"metadata\":{\"name\":\"qzr-cr\"},\"spec\":{}}"},
      {"prog": "kubectl", "args": ["get", "ormivoreleases.release.nuvemtra.com", "-n", "prod", "**"], "stdout": "qzr-cr\n"},
      {"prog": "yq", "args": [".spec.postgresql.install", "*"], "stdout": "false\n"},
      {"prog": "yq", "args": [".spec.replicaCount", "*"], "stdout": ")" +
          count + R"(\n"})");
    auto r = run("op", "check", answers("release.yaml"));
    EXPECT_EQ(1, r.status) << r.out;
    // The error message quotes the count exactly as yq printed it.
    EXPECT_NE(std::string::npos, r.err.find(": \"" + count + "\" is out of range\n")) << r.err;
  }
}

}  // namespace
}  // namespace kube
