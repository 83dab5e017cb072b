// The readiness waits as the command layer runs them: the built op_driver against
// fake kubectl and yq; the ordered kubectl calls are what is checked.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/kit/fake_bin.h"
#include "tests/kit/sandbox.h"

namespace testkit {
namespace {

class OpWait : public ::testing::Test {
 protected:
  FakeBin bin;
  // OP_DRIVER is both the sandbox's constructor argument and the program each test runs through
  // box.run.
  Sandbox box{OP_DRIVER};
  void SetUp() override { box.useFakes(bin); }
  // Resolved with canonical, so symbolic links in the sandbox path are followed and the expected
  // paths can be compared as strings with those the driver passes to the fakes.
  std::string wd() const { return std::filesystem::canonical(box.cwd).string(); }

  // yq answers: each key either a value or a failure.
  static std::string yq(const std::vector<std::pair<std::string, std::string>>& values) {
    std::string rules;
    for (const auto& [key, value] : values) {
      rules += R"({"prog": "yq", "args": [")" + key + R"(", "*"], )";
      rules += value == "<none>" ? R"("stdout": "null\n"},)" : R"("stdout": ")" + value + R"(\n"},)";
    }
    return rules;
  }
  // Builds one kubectl call line in the form bin.lines records it. Every wait uses the same 120s
  // timeout and defaults to the prod namespace. For example, pod("x") gives "wait --for
  // condition=Ready pod/x --timeout=120s -n prod".
  static std::string wait(const std::string& forArg, const std::string& target, const std::string& ns = "prod") {
    return "wait --for " + forArg + " " + target + " --timeout=120s -n " + ns;
  }
  // Deployments wait for Available, pods for Ready, and claims for the Bound phase through a
  // jsonpath condition.
  static std::string deployment(const std::string& name) { return wait("condition=Available", "deployment/" + name); }
  static std::string pod(const std::string& name) { return wait("condition=Ready", "pod/" + name); }
  static std::string pvc(const std::string& name) { return wait("jsonpath=.status.phase=Bound", "pvc/" + name); }
};

// The answers mix spellings ("True", "yes", "False") and non-integer counts ("2.9", "0"), and the
// expected list pins what the driver does with each. A rabbitmq count of 3 gives three
// claim-then-pod pairs, and a master count of 2.9 gives two pairs (indexes 0 and 1). A worker
// count of 0 gives nothing, and the cc-server gets a pod wait with no claim. No haproxy wait
// appears even though its answer is "True".
TEST_F(OpWait, DeployServerAwaitsEverythingInOrder) {
  bin.rules("[" +
            yq({{".spec.haproxy-ingress.install", "True"},
                {".spec.nginx-ingress-controller.install", "true"},
                {".spec.rabbitmq.install", "yes"},
                {".spec.rabbitmq.replicaCount", "3"},
                {".spec.postgresql.install", "False"},
                {".spec.centralConfiguration.replicaCount", "1"},
                {".spec.master.replicaCount", "2.9"},
                {".spec.worker.replicaCount", "0"}}) +
            R"({"prog": "kubectl", "stdout": ""}])");
  // The "c" argument becomes the "c-" prefix of the resources, and ShortServerName=s becomes the
  // "s-" prefix of the operator deployment.
  const auto r =
      box.run(OP_DRIVER, {"--virtual-clock", "wait-all", "c", "2", "0", "Namespace=prod", "ServerType=ozm-deploy",
                          "ShortServerName=s", "GenerationDateTime=T", "K8sSetup=OpenshiftCertified"});
  // ASSERT rather than EXPECT, so a failed run stops the test before the call-by-call comparisons
  // and shows the driver's stderr.
  ASSERT_EQ(0, r.status) << r.err;
  const std::vector<std::string> expected = {
      deployment("s-controller-manager"),
      deployment("c-nginx-ingress-controller"),
      deployment("c-nginx-ingress-controller-default-backend"),
      pvc("data-c-rabbitmq-0"),
      pod("c-rabbitmq-0"),
      pvc("data-c-rabbitmq-1"),
      pod("c-rabbitmq-1"),
      pvc("data-c-rabbitmq-2"),
      pod("c-rabbitmq-2"),
      pvc("data-c-postgresql-0"),
      pod("c-postgresql-0"),
      pod("c-ormivo-deploy-ocp-cc-server-0"),
      pvc("data-dir-c-ormivo-deploy-ocp-master-0"),
      pod("c-ormivo-deploy-ocp-master-0"),
      pvc("data-dir-c-ormivo-deploy-ocp-master-1"),
      pod("c-ormivo-deploy-ocp-master-1"),
  };
  // The catch-all kubectl rule makes every wait succeed with empty output, so this compares the
  // whole call sequence, including its order.
  EXPECT_EQ(expected, bin.lines("kubectl"));
  EXPECT_NE(std::string::npos, r.out.find("Waiting for resources to be ready\n"));
  // \x1b[1;36m and \x1b[0m are the ANSI bold-cyan and reset sequences that wrap the resource and
  // the namespace.
  EXPECT_NE(std::string::npos, r.out.find("Pod \x1b[1;36mpod/c-rabbitmq-2\x1b[0m is available in the namespace "
                                          "\x1b[1;36mprod\x1b[0m\n"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("PVC \x1b[1;36mpvc/data-c-rabbitmq-0\x1b[0m is bound in the namespace"));
  // The CR file the keys were read from.
  const auto yqCalls = bin.calls("yq");
  ASSERT_FALSE(yqCalls.empty());
  // The path is laid out as
  // ormivo/<ServerType>/<Namespace>/<GenerationDateTime>/kubernetes/<ServerType>_cr.yaml, here
  // with ServerType=ozm-deploy, Namespace=prod and GenerationDateTime=T.
  EXPECT_EQ(wd() + "/ormivo/ozm-deploy/prod/T/kubernetes/ozm-deploy_cr.yaml", yqCalls[0].argv.at(1));
}

TEST_F(OpWait, ReleaseServerAndReplicaRules) {
  struct Case {
    std::string setup, serverType, replicas, postgres;
    int status;
    std::vector<std::string> kubectl;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"Plain",
       "ozm-release",
       "0",
       "false",
       0,
       {deployment("s-operator-controller-manager"), pvc("c-ormivo-release")},
       ""},
      {"OpenshiftRoutes",
       "ozm-release-runner",
       "2.9",
       "true",
       0,
       {deployment("s-operator-controller-manager"), pvc("data-c-postgresql-0"), pod("c-postgresql-0"),
        pvc("c-ormivo-release-ocp"), pod("c-ormivo-release-ocp-0"), pod("c-ormivo-release-ocp-1")},
       ""},
      {"Plain",
       "ozm-release",
       "two",
       "false",
       1,
       {deployment("s-operator-controller-manager"), pvc("c-ormivo-release")},
       "Cannot read .spec.replicaCount from the CR file "},
      {"Plain",
       "ozm-release",
       "1",
       "<none>",
       1,
       {deployment("s-operator-controller-manager")},
       "Cannot read .spec.postgresql.install from the CR file "},
  };
  // All cases share one fixture, so the kubectl log grows across runs; before marks where this
  // run's calls start.
  for (const auto& c : cases) {
    // Two cases have the same setup and server type, so the replica and postgres answers are part
    // of the label.
    SCOPED_TRACE(c.setup + " " + c.replicas + " " + c.postgres);
    bin.rules("[" +
              yq({{".spec.haproxy-ingress.install", "<none>"},
                  {".spec.nginx-ingress-controller.install", "<none>"},
                  {".spec.postgresql.install", c.postgres},
                  {".spec.replicaCount", c.replicas}}) +
              R"({"prog": "kubectl", "stdout": ""}])");
    const auto before = bin.lines("kubectl").size();
    const auto r = box.run(
        OP_DRIVER, {"--virtual-clock", "wait-all", "c", "2", "0", "Namespace=prod", "ServerType=" + c.serverType,
                    "ShortServerName=s", "GenerationDateTime=T", "K8sSetup=" + c.setup});
    EXPECT_EQ(c.status, r.status) << r.err;
    const auto lines = bin.lines("kubectl");
    // before is a size_t, and it is cast to long because iterator arithmetic takes the signed
    // difference type.
    EXPECT_EQ(c.kubectl, std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()));
    // An empty err means the case checks only the status and the calls.
    if (!c.err.empty()) {
      EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
    }
  }
}

TEST_F(OpWait, PodFailureCollectsDiagnosticsAndStops) {
  std::string events;
  // In the C++ source "\\n" is a backslash followed by n, which the JSON rule decodes to a
  // newline. The events output is therefore a blank header line followed by the names e1 to e12.
  for (int i = 1; i <= 12; ++i) events += "\\ne" + std::to_string(i);
  // Only the postgres pod wait fails. The pod listing returns two names that start with
  // c-postgresql-0, and the logs of the second one fail. The final rule answers every other
  // kubectl call with "data".
  bin.rules("[" +
            yq({{".spec.haproxy-ingress.install", "false"},
                {".spec.nginx-ingress-controller.install", "false"},
                {".spec.postgresql.install", "true"}}) +
            R"({"prog": "kubectl", "args": ["wait", "--for", "condition=Ready", "pod/c-postgresql-0", "**"], "exit": 1,
                "stderr": "timed out"},
               {"prog": "kubectl", "args": ["get", "pod", "-n", "prod", "-o", "custom-columns=:metadata.name", "**"],
                "stdout": "\nc-postgresql-0\nc-postgresql-0-x\nother\n"},
               {"prog": "kubectl", "args": ["get", "events", "-n", "prod", "-o", "custom-columns=:metadata.name",
                "--sort-by=metadata.creationTimestamp", "--ignore-not-found=true"], "stdout": ")" +
            events + R"(\n"},
               {"prog": "kubectl", "args": ["logs", "pod/c-postgresql-0-x", "**"], "exit": 1, "stderr": "gone"},
               {"prog": "kubectl", "stdout": "data\n"}])");
  const auto r =
      box.run(OP_DRIVER, {"--virtual-clock", "wait-all", "c", "1", "1", "Namespace=prod", "ServerType=ozm-release",
                          "ShortServerName=s", "GenerationDateTime=T", "K8sSetup=Plain"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("Failed with waiting for the pod c-postgresql-0 in the namespace prod with "
                                          "error: timeout while waiting for pod/c-postgresql-0 to be Ready\n"
                                          " For more details check:\n"
                                          " - Check the pod describe events with the describe command: kubectl "
                                          "describe pod/c-postgresql-0 -n prod\n"))
      << r.err;
  EXPECT_TRUE(r.err.find("Stopping because error during wait for the pod c-postgresql-0\n") != std::string::npos)
      << r.err;
  // The failed log fetch is reported on stdout and does not stop the collection. "Skiped" is
  // matched as the driver prints it.
  EXPECT_NE(std::string::npos, r.out.find("Skiped saving resource data for pod/c-postgresql-0-x\n")) << r.out;

  // Nothing after the failed pod is awaited.
  const auto lines = bin.lines("kubectl");
  // Stopping at the failed pod means the release claim and pods after it never appear in any call.
  for (const auto& line : lines) EXPECT_EQ(std::string::npos, line.find("ormivo-release")) << line;
  // The two pods holding the name, then the ten newest events, all "failed_".
  std::vector<std::string> saved;
  for (const auto& line : lines)
    if (line.starts_with("get ") && line.ends_with(" -o yaml")) saved.push_back(line);
  std::vector<std::string> expected = {"get pod c-postgresql-0 -n prod -o yaml",
                                       "get pod c-postgresql-0-x -n prod -o yaml"};
  // Of the twelve events only the last ten in creation order are saved, e3 to e12, because the
  // listing is sorted by creationTimestamp.
  for (int i = 3; i <= 12; ++i) expected.push_back("get events e" + std::to_string(i) + " -n prod -o yaml");
  EXPECT_EQ(expected, saved);
  const std::string runFolder = wd() + "/ormivo/ozm-release/prod/T/kubernetes";
  std::size_t failedFiles = 0;
  for (const auto& entry : std::filesystem::directory_iterator(runFolder)) {
    EXPECT_TRUE(entry.path().filename().string().starts_with("failed_")) << entry.path();
    ++failedFiles;
  }
  // The log that could not be fetched leaves its empty file behind.
  EXPECT_EQ(2u * 3 + 10u * 2, failedFiles);

  // The check ZIP: private, one deflated entry per file, no times, no attributes.
  const std::string zip = wd() + "/prod-s-operator-check-T.zip";
  struct stat st {};
  ASSERT_EQ(0, ::stat(zip.c_str(), &st));
  // Masking with 0777 compares only the permission bits, so the file type bits in st_mode do not
  // affect the check.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  // 10240 is the read block size passed to libarchive.
  ASSERT_EQ(ARCHIVE_OK, archive_read_open_filename(a, zip.c_str(), 10240));
  archive_entry* e = nullptr;
  std::size_t entries = 0;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    EXPECT_TRUE(std::string(archive_entry_pathname(e)).starts_with("failed_")) << archive_entry_pathname(e);
    ++entries;
  }
  archive_read_free(a);
  // The archive must hold exactly the failed_ files found in the run folder, no more and no fewer.
  EXPECT_EQ(failedFiles, entries);
  EXPECT_NE(std::string::npos, r.out.find("Saved all collected files to the zip file: ")) << r.out;
}

// A failed claim wait is followed by a listing of the claims, where two names start with
// c-ormivo-release, and then by two events. The "**" arguments let the events rule match whatever
// flags follow.
TEST_F(OpWait, ClaimFailureCollectsTheClaimsAndStops) {
  bin.rules(
      "[" +
      yq({{".spec.haproxy-ingress.install", "<none>"},
          {".spec.nginx-ingress-controller.install", "<none>"},
          {".spec.postgresql.install", "false"},
          {".spec.replicaCount", "1"}}) +
      R"({"prog": "kubectl", "args": ["wait", "--for", "jsonpath=.status.phase=Bound", "pvc/c-ormivo-release", "**"],
                "exit": 1, "stderr": "timed out"},
               {"prog": "kubectl", "args": ["get", "pvc", "-n", "prod", "-o", "custom-columns=:metadata.name", "**"],
                "stdout": "\nc-ormivo-release\nc-ormivo-release-old\nother\n"},
               {"prog": "kubectl", "args": ["get", "events", "-n", "prod", "-o", "custom-columns=:metadata.name", "**"],
                "stdout": "\ne1\ne2\n"},
               {"prog": "kubectl", "stdout": "data\n"}])");
  const auto r =
      box.run(OP_DRIVER, {"--virtual-clock", "wait-all", "c", "2", "1", "Namespace=prod", "ServerType=ozm-release",
                          "ShortServerName=s", "GenerationDateTime=T", "K8sSetup=Plain"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos,
            r.err.find("Failed with waiting for the persitent volume claim c-ormivo-release in the namespace prod with "
                       "error: timeout while waiting for pvc/c-ormivo-release to be jsonpath=.status.phase=Bound\n"
                       " For more details check:\n"
                       " - Check the PVC describe events with the describe command: kubectl describe "
                       "pvc/c-ormivo-release -n prod\n"
                       " - Check the PVC StorageClass if it is compatible with the defined persitence access mode\n"
                       " - Check the cluster resources for the StorageClass can provide the defined storage size\n"))
      << r.err;
  // The stop message must be the last thing on stderr, in the form FatalText gives it.
  EXPECT_TRUE(r.err.ends_with(
      FatalText("Stopping because error during wait for the persitent volume claim c-ormivo-release\n")))
      << r.err;

  // The release pod after the claim is never awaited.
  const auto lines = bin.lines("kubectl");
  // The operator deployment and the claim are the first two calls. Since no pod wait or logs call
  // follows, claims are saved without logs.
  EXPECT_EQ(std::vector<std::string>({deployment("s-operator-controller-manager"), pvc("c-ormivo-release")}),
            std::vector<std::string>(lines.begin(), lines.begin() + 2));
  std::vector<std::string> saved;
  for (const auto& line : lines) {
    EXPECT_FALSE(line.starts_with("wait ") && line.find("pod/") != std::string::npos) << line;
    EXPECT_FALSE(line.starts_with("logs ")) << line;
    if (line.starts_with("get ") && line.ends_with(" -o yaml")) saved.push_back(line);
  }
  // Every claim holding the name, then the events: describe and YAML, all "failed_".
  EXPECT_EQ(std::vector<std::string>({"get pvc c-ormivo-release -n prod -o yaml",
                                      "get pvc c-ormivo-release-old -n prod -o yaml", "get events e1 -n prod -o yaml",
                                      "get events e2 -n prod -o yaml"}),
            saved);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(wd() + "/ormivo/ozm-release/prod/T/kubernetes")) {
    EXPECT_TRUE(entry.path().filename().string().starts_with("failed_")) << entry.path();
    ++files;
  }
  // Two claims and two events, each with a describe file and a YAML file, give 8 files. With fewer
  // than ten events, all of them are kept.
  EXPECT_EQ(4u * 2, files);
  EXPECT_TRUE(std::filesystem::exists(wd() + "/prod-s-operator-check-T.zip"));
}

// On the real clock: a pod that is ready at the second attempt, a second later.
TEST_F(OpWait, ARealRetryWaitsForTheSecondAttempt) {
  // The "times": 1 rule fails only the first pod wait, after which the catch-all lets the retry
  // succeed. Without --virtual-clock the retry delay really passes.
  bin.rules("[" +
            yq({{".spec.haproxy-ingress.install", "<none>"},
                {".spec.nginx-ingress-controller.install", "<none>"},
                {".spec.postgresql.install", "false"},
                {".spec.replicaCount", "1"}}) +
            R"({"prog": "kubectl", "args": ["wait", "--for", "condition=Ready", "pod/c-ormivo-release-0", "**"],
                "times": 1, "exit": 1, "stderr": "not yet"},
               {"prog": "kubectl", "stdout": ""}])");
  const auto r = box.run(OP_DRIVER, {"wait-all", "c", "2", "0", "Namespace=prod", "ServerType=ozm-release",
                                     "ShortServerName=s", "GenerationDateTime=T", "K8sSetup=Plain"});
  ASSERT_EQ(0, r.status) << r.err;
  // The pod wait appears twice, which is the failed attempt and then the retry. The claim wait is
  // not repeated.
  EXPECT_EQ(std::vector<std::string>({deployment("s-operator-controller-manager"), pvc("c-ormivo-release"),
                                      pod("c-ormivo-release-0"), pod("c-ormivo-release-0")}),
            bin.lines("kubectl"));
  EXPECT_NE(std::string::npos, r.out.find("Pod \x1b[1;36mpod/c-ormivo-release-0\x1b[0m is available")) << r.out;
}

TEST_F(OpWait, DeploymentFailureNamesItsPodsAndStopsWithoutZip) {
  // Every wait fails, so the run stops at the first one, the operator deployment. No yq rule is
  // needed because the CR file is never read.
  bin.rules(R"([{"prog": "kubectl", "args": ["wait", "**"], "exit": 1, "stderr": "not yet"},
               {"prog": "kubectl", "args": ["get", "pod", "-n", "prod", "-o", "custom-columns=:metadata.name", "**"],
                "stdout": "\ns-operator-controller-manager-abc\nother\n"},
               {"prog": "kubectl", "stdout": "data\n"}])");
  const auto r = box.run(OP_DRIVER, {"--virtual-clock", "wait-all", "c", "1", "0", "Namespace=prod",
                                     "ServerType=ozm-deploy", "ShortServerName=s", "GenerationDateTime=T"});
  EXPECT_EQ(1, r.status);
  // The hint names the operator pod found by listing pods whose names start with the deployment's
  // name, rather than the deployment itself.
  EXPECT_NE(std::string::npos,
            r.err.find(" - Check the operator pod events with the describe command: kubectl describe "
                       "pod/s-operator-controller-manager-abc -n prod\n"))
      << r.err;
  EXPECT_NE(std::string::npos,
            r.err.find("Stopping because error during wait for the deployment s-operator-controller-manager\n"));
  // Unlike pod and claim failures, a failed deployment wait produces no check ZIP, but the
  // operator pod's YAML is still saved.
  EXPECT_FALSE(std::filesystem::exists(wd() + "/prod-s-operator-check-T.zip"));
  // Only the operator was awaited; nothing read from the CR file.
  EXPECT_TRUE(bin.calls("yq").empty());
  bool podSaved = false;
  for (const auto& line : bin.lines("kubectl"))
    podSaved = podSaved || line == "get pod s-operator-controller-manager-abc -n prod -o yaml";
  EXPECT_TRUE(podSaved);
}

}  // namespace
}  // namespace testkit
