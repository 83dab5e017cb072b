// Applying a run folder as the command layer runs it: the built op_driver against
// fake kubectl and helm over prepared manifests; the ordered kubectl calls, the
// printed lines and the temporary manifests left behind are what is checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/kit/fake_bin.h"
#include "tests/kit/sandbox.h"

namespace testkit {
namespace {

namespace fs = std::filesystem;

// Bold cyan and reset escape sequences; Highlight wraps a name the way the driver's messages show
// it.
const char* const kHi = "\x1b[1;36m";
const char* const kEnd = "\x1b[0m";

std::string Highlight(const std::string& text) { return kHi + text + kEnd; }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test gets fresh fakes and a sandbox that runs the built op_driver; SetUp installs the
// fakes, so kubectl and helm calls are recorded in bin.
class OpApply : public ::testing::Test {
 protected:
  FakeBin bin;
  Sandbox box{OP_DRIVER};
  void SetUp() override { box.useFakes(bin); }

  // The working folder with symbolic links resolved; the driver prints absolute paths in this
  // form, so expected paths are built from it.
  std::string wd() const { return fs::canonical(box.cwd).string(); }
  // A run folder below the working folder. Its server type, namespace and generation parts match
  // the ServerType, Namespace and GenerationDateTime values given by Answers, so apply-step finds
  // the files put here.
  std::string run() const { return "ormivo/ozm-deploy/prod/S/kubernetes"; }
  // Writes a file below the working folder.
  std::string put(const std::string& rel, const std::string& text) {
    // Sandbox paths are relative to its root, where cwd is the driver's working folder; the
    // returned path is absolute, in the form wd gives.
    box.write(fs::path("cwd") / rel, text);
    return wd() + "/" + rel;
  }
  // Temporary manifests still in the temporary folder.
  std::vector<std::string> leftovers() const {
    // Before applying each document, the driver writes it to a resource-*.yaml file in this
    // folder. Every test expects none to be left after a run, whether it succeeded or failed.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(box.tmp))
      if (e.path().filename().string().starts_with("resource-")) out.push_back(e.path().string());
    return out;
  }
  // "apply" for a kubectl apply, else the kind and name of each existence test.
  std::vector<std::string> steps(std::size_t from = 0) const {
    // Calls accumulate across runs, so passing the call count taken before a run limits the result
    // to that run's calls.
    std::vector<std::string> out;
    const auto calls = bin.calls("kubectl");
    for (std::size_t i = from; i < calls.size(); ++i) {
      const auto& a = calls[i].argv;
      // A kubectl call with no arguments is passed over, so that a[0] can be read safely.
      if (a.empty()) continue;
      // Waits, deletes, listings and YAML fetches are dropped: a listing such as "get pod -n prod
      // ..." has -n third, and a fetch ends in "-o yaml". For example, "get deployment web -n prod
      // -o custom-columns=... --ignore-not-found=true" becomes deployment/web.
      if (a[0] == "apply") {
        out.push_back("apply");
      } else if (a[0] == "get" && a.size() > 2 && a[2] != "-n" && a.back() == "--ignore-not-found=true") {
        out.push_back(a[1] + "/" + a[2]);
      }
    }
    return out;
  }
};

// Three documents in one file, handled in order as deployment, service and secret; kExisting makes
// the first and last exist on the cluster.
const char* const kManifests = R"(apiVersion: apps/v1
kind: Deployment
metadata:
  name: web
---
apiVersion: v1
kind: Service
metadata:
  name: svc
---
apiVersion: v1
kind: Secret
metadata:
  name: sec
stringData:
  password: hunter2
)";

// Both the deployment and the secret exist on the cluster; the service does not.
const char* const kExisting = R"([
  {"prog": "kubectl", "args": ["get", "deployment", "web", "-n", "prod", "-o", "yaml"], "stdout": "kind: Deployment\n"},
  {"prog": "kubectl", "args": ["get", "secret", "sec", "-n", "prod", "-o", "yaml"], "stdout": "kind: Secret\n"},
  {"prog": "kubectl", "args": ["get", "deployment", "web", "**"], "stdout": "\nweb\n"},
  {"prog": "kubectl", "args": ["get", "secret", "sec", "**"], "stdout": "\nsec\n"}])";

TEST_F(OpApply, EachDocumentIsAskedForBackedUpAppliedAndAwaited) {
  bin.rules(kExisting);
  const std::string file = put("ormivo/m.yaml", kManifests);
  const std::string backup = wd() + "/ormivo/bk";
  // No flags ("-") and a 2-minute wait, which appears below as --timeout=120s; the existing
  // deployment is asked about and answered y.
  const auto r = box.run(OP_DRIVER, {"--answer", "y", "apply-file", "prod", file, backup, "-", "2"});
  ASSERT_EQ(0, r.status) << r.err;
  // Everything printed before the wait ends: the question, the applied line with the highlighted
  // kind and name, and the wait line.
  EXPECT_EQ(
      "[asked] Do you want to replace the resource deployment/web with specification from file\normivo/m.yaml:\n"
      "Applied resource " +
          Highlight("deployment/web") +
          " from the file ormivo/m.yaml\n"
          "Waiting type deployment: deployment/web for Available\n",
      r.out.substr(0, r.out.find("deployment/web reached")))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "Applied resource " + Highlight("service/svc") + " from the file ormivo/m.yaml\n"));
  // Each document's kind and name are printed, in file order.
  EXPECT_TRUE(Contains(r.out, "deployment web\nservice svc\nsecret sec\n")) << r.out;

  std::vector<std::string> lines;
  for (const auto& call : bin.calls("kubectl")) {
    std::string line = call.line();
    // An apply line reads "apply --server-side --force-conflicts -f PATH -n prod", so argv[4] is
    // the temporary file. It is replaced by F so that the lines can be compared whole.
    if (call.argv[0] == "apply") {
      // The document went through a private file of the temporary folder.
      const std::string path = call.argv.at(4);
      // Either spelling of the temporary folder is accepted, with or without its symbolic links
      // resolved.
      EXPECT_TRUE(path.starts_with(fs::canonical(box.tmp).string() + "/resource-") ||
                  path.starts_with(box.tmp.string() + "/resource-"))
          << path;
      EXPECT_TRUE(path.ends_with(".yaml")) << path;
      line.replace(line.find(path), path.size(), "F");
    }
    lines.push_back(line);
  }
  const std::string get = " -n prod -o custom-columns=:metadata.name --sort-by=metadata.name --ignore-not-found=true";
  // For each document: the existence test, then a YAML fetch for the backup if it exists, then the
  // apply. The service is absent, so it has no fetch. Only the deployment is waited for, with the
  // 2 minutes given as 120s.
  const std::vector<std::string> expected = {
      "get deployment web" + get,
      "get deployment web -n prod -o yaml",
      "apply --server-side --force-conflicts -f F -n prod",
      "wait --for condition=Available deployment/web --timeout=120s -n prod",
      "get service svc" + get,
      "apply --server-side --force-conflicts -f F -n prod",
      "get secret sec" + get,
      "get secret sec -n prod -o yaml",
      "apply --server-side --force-conflicts -f F -n prod",
  };
  EXPECT_EQ(expected, lines);
  // Backups are numbered by the document; the service had nothing to back up.
  EXPECT_TRUE(fs::exists(backup + ".0"));
  EXPECT_FALSE(fs::exists(backup + ".1"));
  EXPECT_TRUE(fs::exists(backup + ".2"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(OpApply, DeclinedUpgradeAndDryRun) {
  struct Case {
    std::string name, answer, flags;
    std::vector<std::string> steps;
    std::vector<std::string> skipped;  // documents skipped, by their kind
    bool asked;
  };
  // The flags are "-" for none, u for upgrade, d for dry run and du for both; the one scripted
  // answer serves every question, and the wait is 1 minute.
  const std::vector<Case> cases = {
      // A declined replacement skips only that document, without a backup.
      {"declined", "n", "-", {"deployment/web", "service/svc", "apply", "secret/sec"}, {"web", "sec"}, true},
      // An upgrade replaces without a question.
      {"upgrade", "n", "u", {"deployment/web", "apply", "service/svc", "apply", "secret/sec", "apply"}, {}, false},
      // A dry run neither asks, nor tests, nor applies.
      {"dry run", "y", "d", {}, {"web", "svc", "sec"}, false},
      {"dry upgrade", "y", "du", {}, {"web", "svc", "sec"}, false},
  };
  const std::string file = put("ormivo/m.yaml", kManifests);
  const std::string backup = wd() + "/ormivo/bk";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bin.rules(kExisting);
    // Calls accumulate across the cases, so steps are read from this mark onward.
    const auto before = bin.calls("kubectl").size();
    const auto r =
        box.run(OP_DRIVER, {"--verbose", "--answer", c.answer, "apply-file", "prod", file, backup, c.flags, "1"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.steps, steps(before));
    EXPECT_EQ(c.asked, Contains(r.out, "[asked]")) << r.out;
    std::size_t skips = 0;
    // Each skipped document prints this line once; the loop counts the hits, searching again from
    // one past each one.
    for (auto at = r.out.find("Skipping apply the file " + file + "\n"); at != std::string::npos;
         at = r.out.find("Skipping apply the file " + file + "\n", at + 1))
      ++skips;
    EXPECT_EQ(c.skipped.size(), skips) << r.out;
    // Only the plain upgrade prints the auto-replace line; the dry upgrade does not.
    EXPECT_EQ(c.flags == "u", Contains(r.out, "Auto-replacing existing resource deployment/web during upgrade\n"));
    // The kinds and names come back in every mode.
    EXPECT_TRUE(Contains(r.out, "deployment web\nservice svc\nsecret sec\n")) << r.out;
    // The upgrade leaves backup files behind; they are removed so that the dry-run cases after it
    // can check that no backup appears.
    if (c.flags == "u") {
      EXPECT_TRUE(fs::exists(backup + ".0"));
      fs::remove(backup + ".0");
      fs::remove(backup + ".2");
    } else {
      EXPECT_FALSE(fs::exists(backup + ".0"));
    }
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(OpApply, FailuresEndTheRunWithoutLeavingAManifest) {
  struct Case {
    std::string name, content, rules, ns, answer;
    std::string error;  // the fatal text, a part of it when partial
    bool partial;
    bool kubectl;  // whether kubectl was reached at all
  };
  const std::string file = wd() + "/ormivo/m.yaml";
  const std::string deployment = "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: web\n";
  // When partial is false the error is the whole fatal text, otherwise a part of it. kubectl
  // counts as reached if any call was recorded during the run. The last case passes no --answer,
  // so the question about the existing deployment cannot be put.
  const std::vector<Case> cases = {
      {"apply fails", deployment,
       R"([{"prog": "kubectl", "args": ["apply", "**"], "exit": 1, "stderr": "admission denied"}])", "prod", "y",
       "Error while applying file " + file + ": error while executing: command: ", true, true},
      {"wait of 0 minutes", deployment,
       R"([{"prog": "kubectl", "args": ["wait", "**"], "exit": 1, "stderr": "timed out"}])", "prod", "y",
       "Stopping because error during wait for the resource deployment/web\n", false, true},
      {"not YAML", "a: [\n", "[]", "prod", "y", "Error while getting yaml from file " + file + ": ", true, false},
      {"no name", "kind: Deployment\nmetadata:\n  generateName: w-\n", "[]", "prod", "y",
       "Error while getting kind and name from file " + file + ": failed to get resource values\n", false, false},
      {"name like an option", "kind: Deployment\nmetadata:\n  name: --all\n", "[]", "prod", "y",
       "Error while getting kind and name from file " + file + ": invalid Kubernetes name \"--all\"", true, false},
      {"namespace like an option", deployment, "[]", "-A", "y", "invalid Kubernetes name \"-A\"", true, false},
      {"question cannot be put", deployment,
       R"([{"prog": "kubectl", "args": ["get", "deployment", "web", "**"], "stdout": "\nweb\n"}])", "prod", "",
       "Error while applying file " + file + ": ", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("ormivo/m.yaml", c.content);
    bin.rules(c.rules);
    const auto before = bin.calls("kubectl").size();
    std::vector<std::string> args;
    if (!c.answer.empty()) args = {"--answer", c.answer};
    // A braced list must deduce a single element type, so the std::string fields join the literals
    // as const char*. The arguments are NS, FILE, no backup, no flags and a 0-minute wait.
    for (const std::string a : {"apply-file", c.ns.c_str(), file.c_str(), "", "-", "0"}) args.push_back(a);
    const auto r = box.run(OP_DRIVER, args);
    // Every one of these failures ends the run through the fatal path, with status 1.
    EXPECT_EQ(1, r.status) << r.out << r.err;
    if (c.partial) {
      EXPECT_TRUE(Contains(r.err, c.error)) << r.err;
    } else {
      EXPECT_TRUE(Contains(r.err, FatalText(c.error))) << r.err;
    }
    // Parse and name failures stop the run before any kubectl call; apply, wait and question
    // failures come after the existence test has run.
    EXPECT_EQ(c.kubectl, bin.calls("kubectl").size() > before);
    // The temporary manifest is removed even when the apply or the wait failed.
    EXPECT_TRUE(leftovers().empty());
  }
  // The wait failure names what to look at before the stop line.
  put("ormivo/m.yaml", deployment);
  // With 0 minutes and a failing wait, the reason given is a timeout, followed by the describe and
  // logs commands to look at.
  bin.rules(R"([{"prog": "kubectl", "args": ["wait", "**"], "exit": 1}])");
  const auto r = box.run(OP_DRIVER, {"apply-file", "prod", file, "", "-", "0"});
  EXPECT_TRUE(Contains(r.err,
                       "Failed with waiting for the resource deployment/web in the namespace prod with error: "
                       "timeout while waiting for deployment/web to be Available\n For more details check:\n"
                       " - Check the describe events with the describe command: kubectl describe "
                       "deployment/web -n prod\n - Check the logs for the more details with commands: "
                       "kubectl logs deployment/web -n prod -f --all-containers=true\n"))
      << r.err;
}

// Files with several suffixes, a folder named like a YAML file, and a name that ends in yaml
// without a dot.
TEST_F(OpApply, WalkKeepsPathsEndingInYamlFoldersIncluded) {
  for (const char* rel : {"t/b.yml", "t/a.yaml", "t/c.txt", "t/d.yaml/e.yaml", "t/f.yaml.bak", "t/g/h.YAML", "t/xyaml"})
    put(rel, "x");
  auto r = box.run(OP_DRIVER, {"walk-yamls", "t"});
  ASSERT_EQ(0, r.status) << r.err;
  // The listing comes out in path order: a.yaml, b.yml, the folder d.yaml and the file inside it,
  // and xyaml. c.txt, f.yaml.bak and h.YAML are left out, so the suffix test is case-sensitive and
  // needs no dot.
  EXPECT_EQ("t/a.yaml\nt/b.yml\nt/d.yaml\nt/d.yaml/e.yaml\nt/xyaml\n", r.out);
  r = box.run(OP_DRIVER, {"walk-yamls", "missing"});
  EXPECT_EQ(2, r.status);
  // A missing root is a returned error that exits 2 with the lstat message, not a fatal end.
  EXPECT_EQ("error: lstat missing: no such file or directory\n", r.err);
}

// --- applyStep ---------------------------------------------------------------

const char* const kCrd =
    "apiVersion: apiextensions.k8s.io/v1\nkind: CustomResourceDefinition\nmetadata:\n"
    "  name: ormivodeploys.deploy.nuvemtra.com\n";
// A ConfigMap, and a CR whose name rel matches the CrName answer.
const char* const kConfigMap = "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: cm\n";
const char* const kCr = "apiVersion: deploy.nuvemtra.com/v1alpha1\nkind: OrmivoDeploy\nmetadata:\n  name: rel\n";
// Answers the CRD listing with three names, of which only one is the CRD in kCrd.
const char* const kCrdList = R"({"prog": "kubectl", "args": ["get", "crd", "-n", "prod", "**"],
  "stdout": "\normivoreleases.release.nuvemtra.com\normivodeploys.deploy.nuvemtra.com\nother.deploy.io\n"})";

// The answers that every apply-step here needs, with `more` appended after them. A later key=value
// overrides an earlier one, as the empty CrName case further down shows.
std::vector<std::string> Answers(std::vector<std::string> more) {
  std::vector<std::string> a = {"ServerType=ozm-deploy", "Namespace=prod", "GenerationDateTime=S",
                                "ShortServerName=deploy", "CrName=rel"};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

std::vector<std::string> StepArgs(const std::string& flags, std::vector<std::string> answers) {
  // apply-step FLAGS 1, followed by the answers, with every question answered y.
  std::vector<std::string> a = {"--answer", "y", "apply-step", flags, "1"};
  a.insert(a.end(), answers.begin(), answers.end());
  return a;
}

TEST_F(OpApply, StepAppliesTheTemplatesThenTheCr) {
  struct Case {
    std::string name, flags;
    std::vector<std::string> answers;
    std::vector<std::string> steps;
    bool crdFileKept;
  };
  // With nothing on the cluster, each template is tested and applied in path order, the CRD file
  // after a.yaml, and the CR comes last; notes.txt is never applied.
  const std::vector<std::string> all = {
      "configmap/cm",     "apply", "customresourcedefinition/ormivodeploys.deploy.nuvemtra.com", "apply",
      "ormivodeploy/rel", "apply"};
  const std::vector<std::string> crOnly = {"ormivodeploy/rel", "apply"};
  // The CRD is left out only when IsCrdReused is exactly true. The templates are left out only for
  // OpenshiftCertified with EnableSCC exactly false and no cluster-installed runner, and the CRD
  // file stays on disk then. A reused CRD's file is removed even in a dry run.
  const std::vector<Case> cases = {
      {"plain", "-", {"K8sSetup=Plain"}, all, true},
      {"CRD reused", "-", {"IsCrdReused=true"}, {"configmap/cm", "apply", "ormivodeploy/rel", "apply"}, false},
      {"CRD reused only when exactly true", "-", {"IsCrdReused=True"}, all, true},
      {"certified without SCC", "-", {"K8sSetup=OpenshiftCertified", "EnableSCC=false"}, crOnly, true},
      {"certified with SCC", "-", {"K8sSetup=OpenshiftCertified", "EnableSCC=true"}, all, true},
      {"certified, SCC not exactly false", "-", {"K8sSetup=OpenshiftCertified", "EnableSCC=False"}, all, true},
      {"certified with a cluster-installed runner",
       "-",
       {"K8sSetup=OpenshiftCertified", "EnableSCC=false", "RemoteRunnerInstallType=cluster-install"},
       all,
       true},
      {"other OpenShift", "-", {"K8sSetup=Openshift", "EnableSCC=false"}, all, true},
      // A dry run tests, asks and applies nothing, but still finds the CRD.
      {"dry run", "dc", {"IsCrdReused=true"}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The files are written again for each case, because a reused CRD has its file removed.
    put(run() + "/template/a.yaml", kConfigMap);
    put(run() + "/template/custom-resource-definition.yaml", kCrd);
    put(run() + "/template/notes.txt", "not applied");
    put(run() + "/ozm-deploy_cr.yaml", kCr);
    bin.rules(std::string("[") + kCrdList + "]");
    const auto before = bin.calls("kubectl").size();
    const auto r = box.run(OP_DRIVER, StepArgs(c.flags, Answers(c.answers)));
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.steps, steps(before));
    // The driver's last line gives the CRD found in the listing and the CR name, in a dry run as
    // well.
    EXPECT_TRUE(r.out.ends_with("crd=ormivodeploys.deploy.nuvemtra.com cr=rel\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\x1b[1;32mApplying resources to the cluster!\n\x1b[0m")) << r.out;
    EXPECT_FALSE(Contains(r.out, "[asked]")) << r.out;  // nothing existed, and a dry run asks nothing
    // The CRD file survives the run only when CRD creation was not skipped.
    EXPECT_EQ(c.crdFileKept, fs::exists(wd() + "/" + run() + "/template/custom-resource-definition.yaml"));
    EXPECT_EQ(!c.crdFileKept,
              Contains(r.out, "CRD creation will be skipped, expecting to have CRD already on cluster\n"));
    // A dry run names each file that it does not apply.
    if (c.flags.find('d') != std::string::npos) {
      EXPECT_TRUE(Contains(r.out, "Skipping apply the file " + wd() + "/" + run() + "/template/a.yaml\n")) << r.out;
      EXPECT_TRUE(Contains(r.out, "Skipping apply the file " + wd() + "/" + run() + "/ozm-deploy_cr.yaml\n")) << r.out;
    }
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(OpApply, TheFirstSuccessfulCrdListingDecides) {
  const std::string twoCrs =
      std::string(kCr) + "---\n" +
      "apiVersion: deploy.nuvemtra.com/v1alpha1\nkind: OrmivoDeploy\nmetadata:\n  name: second\n";
  // A rule used once that makes the first CRD listing fail; its trailing comma lets another rule
  // follow it in the array.
  const std::string fail =
      R"({"prog": "kubectl", "args": ["get", "crd", "**"], "times": 1, "exit": 1, "stderr": "forbidden"},)";
  struct Case {
    std::string name, cr, rules, want;
  };
  // After a failed first listing, the second document's listing finds the CRD and gives cr=second.
  // A first listing that succeeds without a match gives crd= and cr=rel. Failures throughout, or
  // an empty CR file, leave both names empty.
  const std::vector<Case> cases = {
      {"first listing fails", twoCrs, fail + kCrdList, "crd=ormivodeploys.deploy.nuvemtra.com cr=second\n"},
      {"first listing finds none", twoCrs,
       R"({"prog": "kubectl", "args": ["get", "crd", "**"], "stdout": "\nother.deploy.io\n"})", "crd= cr=rel\n"},
      {"every listing fails", twoCrs, R"({"prog": "kubectl", "args": ["get", "crd", "**"], "exit": 1})", "crd= cr=\n"},
      {"empty CR file", "", kCrdList, "crd= cr=\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty template folder, so the CR file is the only input; the d flag keeps anything from
    // being applied.
    box.write(fs::path("cwd") / run() / "template/.keep", "");
    put(run() + "/ozm-deploy_cr.yaml", c.cr);
    bin.rules("[" + c.rules + "]");
    const auto r = box.run(OP_DRIVER, StepArgs("d", Answers({})));
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(r.out.ends_with(c.want)) << r.out;
  }
}

TEST_F(OpApply, CleanBefore) {
  struct Case {
    std::string name, answer, flags;
    bool asked, cleaned;
  };
  // Cleaning happens only with the c flag, outside a dry run, after a y answer; a declined
  // question prints the skip line instead.
  const std::vector<Case> cases = {
      {"yes", "y", "c", true, true},
      {"no", "n", "c", true, false},
      {"dry run", "y", "cd", false, false},
      {"not asked for", "y", "-", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(run() + "/template/a.yaml", kConfigMap);
    put(run() + "/ozm-deploy_cr.yaml", kCr);
    bin.rules(std::string("[") + kCrdList + "]");
    // The calls of every program, because cleaning runs helm as well as kubectl.
    const auto before = bin.calls().size();
    // Every case gives the same runner-cleaning answers; only the flags and the scripted answer
    // differ.
    const auto r = box.run(OP_DRIVER, {"--answer", c.answer, "apply-step", c.flags, "1", "ServerType=ozm-deploy",
                                       "Namespace=prod", "GenerationDateTime=S", "ShortServerName=deploy", "CrName=rel",
                                       "CrdName=ormivodeploys.deploy.nuvemtra.com", "RemoteRunnerClean=true",
                                       "RemoteRunnerReleaseName=rr"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.asked, Contains(r.out, "[asked] ")) << r.out;
    const auto cleaning = r.out.find("Cleaning the resources on the cluster!");
    const auto applying = r.out.find("Applying resources to the cluster!");
    ASSERT_NE(std::string::npos, applying);
    EXPECT_EQ(c.cleaned, cleaning != std::string::npos) << r.out;
    if (c.cleaned) {
      EXPECT_LT(cleaning, applying);
    }
    EXPECT_EQ(c.answer == "n" && c.asked, Contains(r.out, "\x1b[1;32mSkipped cleaning of the resources!\n\x1b[0m"));
    // The runner's release goes with the product; nothing is deleted otherwise.
    bool helm = false, listed = false;
    // Cleaning shows up as a helm call and a statefulset listing in prod; neither appears when
    // cleaning did not run.
    const auto calls = bin.calls();
    for (std::size_t i = before; i < calls.size(); ++i) {
      helm = helm || calls[i].prog == "helm";
      listed = listed || (calls[i].prog == "kubectl" && calls[i].line().starts_with("get sts -n prod"));
    }
    EXPECT_EQ(c.cleaned, helm);
    EXPECT_EQ(c.cleaned, listed);
  }
}

TEST_F(OpApply, UpgradeHandsTheReleaseClaimsToHelm) {
  const std::string claims =
      R"({"prog": "kubectl", "args": ["get", "pvc", "-n", "prod", "-o", "custom-columns=:metadata.name",
      "--sort-by=metadata.name", "--ignore-not-found=true"],
      "stdout": "\ndata-aaa-prod-0\ndata-rel-prod-0\ndata-rel-prod-1\nrel-prod-x\ndata-old-prod-0\n"})";
  // The claims are listed in sort order: one from another name first, three for release rel and
  // one for release old. Patching data-rel-prod-1 fails with NotFound and rel-prod-x fails with
  // forbidden; the other patches succeed.
  bin.rules("[" + claims + R"(,
      {"prog": "kubectl", "args": ["patch", "pvc", "data-rel-prod-0", "**"], "stdout": "persistentvolumeclaim/x\npatched\n"},
      {"prog": "kubectl", "args": ["patch", "pvc", "data-rel-prod-1", "**"], "exit": 1, "stderr": "Error from server (NotFound): gone\n"},
      {"prog": "kubectl", "args": ["patch", "pvc", "rel-prod-x", "**"], "exit": 1, "stderr": "forbidden\n"},
      {"prog": "kubectl", "args": ["patch", "pvc", "data-old-prod-0", "**"], "stdout": "patched\n"}])");
  // An empty template folder and an empty CR file, so the claim patching is the only work before
  // applying.
  box.write(fs::path("cwd") / run() / "template/.keep", "");
  put(run() + "/ozm-deploy_cr.yaml", "");
  // With CrName=rel, ReleaseName=old and no UpgradeType, the three claims whose names contain
  // rel-prod are patched, each with the helm labels and annotations for release rel.
  auto r = box.run(OP_DRIVER, {"--verbose", "apply-step", "u", "1", "ServerType=ozm-deploy", "Namespace=prod",
                               "GenerationDateTime=S", "CrName=rel", "ReleaseName=old"});
  ASSERT_EQ(0, r.status) << r.err;
  std::vector<std::string> patched;
  for (const auto& call : bin.calls("kubectl"))
    if (call.argv[0] == "patch") patched.push_back(call.line());
  const std::string patch =
      R"({"metadata": {"labels": {"app.kubernetes.io/managed-by": "Helm"}, "annotations": {"meta.helm.sh/release-name": "rel", "meta.helm.sh/release-namespace": "prod"}}})";
  // Another release's claims sorted first are passed over, this release's all patched.
  const std::vector<std::string> expected = {
      "patch pvc data-rel-prod-0 -n prod --type=merge --patch " + patch,
      "patch pvc data-rel-prod-1 -n prod --type=merge --patch " + patch,
      "patch pvc rel-prod-x -n prod --type=merge --patch " + patch,
  };
  EXPECT_EQ(expected, patched);
  EXPECT_TRUE(r.out.starts_with("Patch PVCs\n")) << r.out;
  EXPECT_TRUE(Contains(
      r.out, "Patching resource pvc/" + Highlight("data-rel-prod-0") + " with release labels and annotations\n"))
      << r.out;
  // Verbose: the output on one line, line feeds taken out.
  EXPECT_TRUE(Contains(r.out, "\npersistentvolumeclaim/xpatched\n")) << r.out;
  // A NotFound patch failure is printed on standard output, and the run goes on.
  EXPECT_TRUE(Contains(r.out, "Error from server (NotFound): gone\n")) << r.out;
  // Any other patch failure is a bold yellow warning on standard error, and it is still not fatal.
  EXPECT_EQ("\x1b[1;33m\nError while patching pvc/rel-prod-x: forbidden\n\n\x1b[0m", r.err);
  EXPECT_LT(r.out.find("Patch PVCs"), r.out.find("Applying resources to the cluster!"));

  // From a chart installation, the helm release's name is the one.
  const auto before = bin.calls("kubectl").size();
  // With UpgradeType=helmToOperator the release named by ReleaseName is used, so only
  // data-old-prod-0 is patched, for release old.
  r = box.run(OP_DRIVER, {"apply-step", "u", "1", "ServerType=ozm-deploy", "Namespace=prod", "GenerationDateTime=S",
                          "CrName=rel", "ReleaseName=old", "UpgradeType=helmToOperator"});
  ASSERT_EQ(0, r.status) << r.err;
  patched.clear();
  const auto calls = bin.calls("kubectl");
  for (std::size_t i = before; i < calls.size(); ++i)
    if (calls[i].argv[0] == "patch") patched.push_back(calls[i].argv[2] + " " + calls[i].argv.back());
  EXPECT_EQ(
      std::vector<std::string>{
          "data-old-prod-0 " +
          std::string(
              R"({"metadata": {"labels": {"app.kubernetes.io/managed-by": "Helm"}, "annotations": {"meta.helm.sh/release-name": "old", "meta.helm.sh/release-namespace": "prod"}}})")},
      patched);

  // Without a release name no claim is anyone's; a dry run patches nothing either.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"apply-step", "u", "1", "ServerType=ozm-deploy", "Namespace=prod",
                                 "GenerationDateTime=S"},
        std::vector<std::string>{"apply-step", "ud", "1", "ServerType=ozm-deploy", "Namespace=prod",
                                 "GenerationDateTime=S", "CrName=rel"}}) {
    const auto mark = bin.calls("kubectl").size();
    r = box.run(OP_DRIVER, args);
    ASSERT_EQ(0, r.status) << r.err;
    const auto now = bin.calls("kubectl");
    // Neither run lists or patches any pvc.
    for (std::size_t i = mark; i < now.size(); ++i) EXPECT_NE("pvc", now[i].argv.at(1)) << now[i].line();
  }

  // A listing that fails ends the run.
  bin.rules(R"([{"prog": "kubectl", "args": ["get", "pvc", "**"], "exit": 1, "stderr": "no access"}])");
  // A failed claim listing is fatal, with status 1, and it comes before anything is applied.
  r = box.run(OP_DRIVER, {"apply-step", "u", "1", "ServerType=ozm-deploy", "Namespace=prod", "GenerationDateTime=S",
                          "CrName=rel"});
  EXPECT_EQ(1, r.status);
  EXPECT_TRUE(Contains(r.err, "Cannot delete resources: ")) << r.err;
  EXPECT_FALSE(Contains(r.out, "Applying resources")) << r.out;
}

TEST_F(OpApply, StatefulSetsAreDeletedAfterTheCrPerServerType) {
  struct Case {
    std::string name, op, flags;
    std::vector<std::string> answers;
    std::vector<std::string> deleted;
    std::string text;
  };
  // The s flag deletes statefulsets only together with u and outside a dry run, and which ones
  // depends on the server type and setup. The delete-sts operation skips an unsupported type or an
  // empty CR name, with a message.
  const std::vector<Case> cases = {
      {"deploy",
       "apply-step",
       "us",
       {"ServerType=ozm-deploy", "K8sSetup=Plain"},
       {"rel-ormivo-deploy-cc-server", "rel-ormivo-deploy-master", "rel-ormivo-deploy-worker"},
       "Deleting StatefulSets after CR apply\n"},
      {"release on OpenShift",
       "apply-step",
       "us",
       {"ServerType=ozm-release", "K8sSetup=OpenshiftCertified", "EnableSCC=true"},
       {"rel-ormivo-release-ocp"},
       "Deleting StatefulSets after CR apply\n"},
      {"install", "apply-step", "s", {"ServerType=ozm-deploy"}, {}, ""},
      {"without delete-sts", "apply-step", "u", {"ServerType=ozm-deploy"}, {}, ""},
      {"dry run", "apply-step", "uds", {"ServerType=ozm-deploy"}, {}, ""},
      {"runner",
       "delete-sts",
       "us",
       {"ServerType=ozm-release-runner"},
       {},
       "Skipping StatefulSet deletion after CR apply: unsupported server type " + Highlight("ozm-release-runner") +
           "\n"},
      {"no CR name",
       "delete-sts",
       "us",
       {"ServerType=ozm-deploy", "CrName="},
       {},
       "Skipping StatefulSet deletion after CR apply because CR name is not available\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both server types get a run folder with an empty template folder and an empty CR file,
    // because the cases switch between them.
    for (const char* type : {"ozm-deploy", "ozm-release"}) {
      box.write(fs::path("cwd") / "ormivo" / type / "prod/S/kubernetes/template/.keep", "");
      put(std::string("ormivo/") + type + "/prod/S/kubernetes/" + type + "_cr.yaml", "");
    }
    // The listing holds statefulsets for both server types plus one other. The deploy case deletes
    // its three in listing order; the OpenShift release case deletes only its one.
    bin.rules(R"([{"prog": "kubectl", "args": ["get", "sts", "**"],
                   "stdout": "\nrel-ormivo-deploy-cc-server\nrel-ormivo-deploy-master\nrel-ormivo-deploy-worker\nrel-ormivo-release-ocp\nrel-postgresql\n"}])");
    const auto before = bin.calls("kubectl").size();
    std::vector<std::string> args = {c.op, c.flags};
    // Only apply-step takes the minutes argument; delete-sts goes straight on to the answers.
    if (c.op == "apply-step") args.push_back("1");
    // CrName=rel comes before the case's answers, so the empty CrName of the last case overrides
    // it.
    for (const auto& a : {"Namespace=prod", "GenerationDateTime=S", "CrName=rel"}) args.push_back(a);
    args.insert(args.end(), c.answers.begin(), c.answers.end());
    const auto r = box.run(OP_DRIVER, args);
    ASSERT_EQ(0, r.status) << r.err;
    std::vector<std::string> deleted;
    const auto calls = bin.calls("kubectl");
    for (std::size_t i = before; i < calls.size(); ++i)
      if (calls[i].argv[0] == "delete") {
        // Every delete is of a statefulset.
        EXPECT_EQ("sts", calls[i].argv.at(1));
        deleted.push_back(calls[i].argv.at(2));
      }
    EXPECT_EQ(c.deleted, deleted);
    if (!c.text.empty()) {
      EXPECT_TRUE(Contains(r.out, c.text)) << r.out;
    }
    // Statefulsets are deleted without any question.
    EXPECT_FALSE(Contains(r.out, "[asked]")) << r.out;
  }
}

TEST_F(OpApply, StepRefusesNamesThatKubectlWouldMisread) {
  // Values such as a leading dash or an inner space are refused, whether given as namespace, CR
  // name or release name.
  for (const char* bad : {"Namespace=-A", "CrName=--all", "ReleaseName=x y"}) {
    SCOPED_TRACE(bad);
    const auto r = box.run(OP_DRIVER, {"apply-step", "u", "1", "ServerType=ozm-deploy", "GenerationDateTime=S", bad});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(Contains(r.err, "invalid value")) << r.err;
  }
  // No program is run in any of the three refused runs.
  EXPECT_TRUE(bin.calls().empty());
}

// --- resolving generated files ---------------------------------------------------

namespace resolve {

// The whole file, byte for byte.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Only the file's permission bits.
fs::perms Mode(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

TEST(OpResolve, EveryRunUnderTheRootIsResolvedWithItsValuesFiles) {
  FakeBin bin;
  Sandbox box{OP_DRIVER};
  box.useFakes(bin);
  // Before any run folder exists the root is missing, which gives a returned error with exit 2.
  auto r = box.run(OP_DRIVER, {"resolve"});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("error: error while finding YAML files: lstat ormivo: no such file or directory\n", r.err);

  const fs::path cwd = box.cwd;
  // Two runs under different server types and generations; both are resolved, not only the newest.
  const fs::path current = "cwd/ormivo/ozm-deploy/prod/S1/kubernetes";
  const fs::path earlier = "cwd/ormivo/ozm-release/prod/S0/kubernetes";
  // The first document imports b.yaml and holds a !value and a !file; the third has a !format
  // placeholder and no metadata name.
  box.write(current / "template/a.yaml", R"(apiVersion: v1
kind: Secret
metadata:
  name: s
  imports:
    - b.yaml
spec:
  password: !value pw
  file: !file x.txt
---
apiVersion: v1
kind: ConfigMap
metadata:
  name: c
spec:
  x: "1"
---
apiVersion: v1
kind: ConfigMap
spec:
  z: !format "%other%-z"
)");
  box.write(current / "template/b.yaml", "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: b\nspec:\n  k: v\n");
  box.write(current / "template/v.qzvals", "pw = from-folder\n");
  box.write(current / "plain.yaml", "apiVersion: v1\nkind: ConfigMap\nspec:\n  k: v\n");
  box.write(earlier / "ozm-release_cr.yaml", "apiVersion: v1\nkind: OrmivoRelease\nspec:\n  p: !value pw\n");
  // The sandbox home's values file gives pw and other; for pw, the folder's value wins in the
  // current run.
  box.write("home/.nuvemtra/h.qzvals", "pw = from-home\nother = o\n");

  r = box.run(OP_DRIVER, {"--verbose", "resolve"});
  ASSERT_EQ(0, r.status) << r.err;
  // Resolved documents come back with kind before apiVersion, the metadata imports entry dropped,
  // and the spec keys as file then password. "%other%-z" becomes o-z because other = o.
  const std::string wd = fs::canonical(cwd).string();
  // The imported file first, named with its importer.
  EXPECT_TRUE(Contains(r.out, "Applying " + wd + "/ormivo/ozm-deploy/prod/S1/kubernetes/template/b.yaml (imported by " +
                                  wd + "/ormivo/ozm-deploy/prod/S1/kubernetes/template/a.yaml) \n"))
      << r.out;
  // The folder's values override the home ones; "!file" stays as written; three
  // documents, two separators, none after the last.
  EXPECT_EQ(
      "kind: Secret\napiVersion: v1\nmetadata:\n  name: s\nspec:\n  file: !file x.txt\n  password: from-folder\n"
      "\n---\nkind: ConfigMap\napiVersion: v1\nmetadata:\n  name: c\nspec:\n  x: \"1\"\n"
      "\n---\nkind: ConfigMap\napiVersion: v1\nspec:\n  z: o-z\n",
      Read(box.root / current / "template/a.yaml"));
  // b.yaml, imported by a.yaml, is rewritten with kind first even though it has no placeholders.
  EXPECT_EQ("kind: ConfigMap\napiVersion: v1\nmetadata:\n  name: b\nspec:\n  k: v\n",
            Read(box.root / current / "template/b.yaml"));
  // An earlier run is resolved again, with the values files of today.
  EXPECT_EQ("kind: OrmivoRelease\napiVersion: v1\nspec:\n  p: from-home\n",
            Read(box.root / earlier / "ozm-release_cr.yaml"));
  // Resolved files hold secrets now; a file without placeholders is left alone.
  for (const auto& f : {current / "template/a.yaml", current / "template/b.yaml", earlier / "ozm-release_cr.yaml"})
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, Mode(box.root / f)) << f;
  // plain.yaml has no placeholders and no importer, so its text and its 0644 mode stay as written.
  EXPECT_EQ("apiVersion: v1\nkind: ConfigMap\nspec:\n  k: v\n", Read(box.root / current / "plain.yaml"));
  EXPECT_EQ(fs::perms(0644), Mode(box.root / current / "plain.yaml"));

  // A document that fails leaves its whole file as it was.
  const std::string broken = "apiVersion: v1\nkind: ConfigMap\nspec:\n  k: !value pw\n---\nkind: ConfigMap\nspec: {}\n";
  // The first document has a placeholder and the second lacks apiVersion; the error exits 2, and
  // c.yaml keeps its exact text.
  box.write(current / "c.yaml", broken);
  r = box.run(OP_DRIVER, {"resolve"});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("error: apiVersion missing\n", r.err);
  EXPECT_EQ(broken, Read(box.root / current / "c.yaml"));
  // resolve runs no outside program in any of these runs.
  EXPECT_TRUE(bin.calls().empty());
}

}  // namespace resolve

}  // namespace
}  // namespace testkit
