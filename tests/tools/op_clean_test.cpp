// Removing an installation as the command layer runs it: the built op_driver
// against fake kubectl and helm; the ordered calls are what is checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/kit/fake_bin.h"
#include "tests/kit/sandbox.h"

namespace testkit {
namespace {

class OpClean : public ::testing::Test {
 protected:
  FakeBin bin;
  Sandbox box{OP_DRIVER};
  void SetUp() override { box.useFakes(bin); }
};

// Only the deletions, patches and helm runs: the listings between them are
// part of every row and say little.
std::vector<std::string> actions(const FakeBin& bin) {
  // Drops every stty call, every call with no arguments and every call whose first argument is
  // "get", whatever the program. The rest are kept in call order as "prog args".
  std::vector<std::string> out;
  for (const auto& call : bin.calls()) {
    const auto line = call.prog + " " + call.line();
    if (call.prog != "stty" && !call.argv.empty() && call.argv[0] != "get") out.push_back(line);
  }
  return out;
}

TEST_F(OpClean, DeployServerInItsOwnNamespace) {
  // This fragment is spliced into each rule. It ends the argument list with the namespace, a
  // names-only output format and "**", and it opens the stdout string that the rule finishes. The
  // first rule thus reads args get, crd.x, c, -n, prod, -o, custom-columns=:metadata.name, ** with
  // stdout "\nc\n".
  const std::string list = R"("-n", "prod", "-o", "custom-columns=:metadata.name", "**"], "stdout": ")";
  // Some listed names are kept to show the name filtering at work: the secret and PVC called
  // "other" and the clusterrole qzd-operator-x never appear among the expected deletions.
  bin.rules(std::string("[") + R"({"prog": "kubectl", "args": ["get", "crd.x", "c", )" + list + R"(\nc\n"},
               {"prog": "kubectl", "args": ["get", "RabbitmqCluster", "ozm-s-rabbitmq", )" +
            list + R"(\nozm-s-rabbitmq\n"},
               {"prog": "kubectl", "args": ["get", "secret", )" +
            list + R"(\nprod-s-db\nc-tls\nqzd-operator-token\nozm-s-rabbitmq-u\nother\n"},
               {"prog": "kubectl", "args": ["get", "clusterrole", )" +
            list + R"(\nqzd-operator-x\nprod-s-role\n"},
               {"prog": "kubectl", "args": ["get", "pvc", )" +
            list + R"(\ndata-c-0\nother\n"}])");
  const auto r =
      box.run(OP_DRIVER, {"--skip-prompts", "clean", "-", "30", "Namespace=prod", "ServerType=ozm-deploy",
                          "ShortServerName=s", "CrdName=crd.x", "CrName=c", "K8sSetup=Plain", "GenerationDateTime=T"});
  ASSERT_EQ(0, r.status) << r.err;
  // Grace 30 turns the waits off; the shared-namespace cluster-role rules do not
  // apply, so only the role holding the namespace and the short name goes.
  const std::vector<std::string> expected = {
      R"(kubectl patch crd.x c -n prod -p {"metadata":{"finalizers":[]}} --type=merge)",
      "kubectl delete crd.x c -n prod --wait=false --grace-period=30",
      "kubectl delete RabbitmqCluster ozm-s-rabbitmq -n prod --wait=false --grace-period=30",
      "kubectl delete secret ozm-s-rabbitmq-u -n prod",
      "kubectl delete secret qzd-operator-token -n prod",
      "kubectl delete secret prod-s-db -n prod",
      "kubectl delete secret c-tls -n prod",
      "kubectl delete clusterrole prod-s-role -n prod",
      "kubectl delete pvc data-c-0 -n prod",
      "kubectl api-resources",
  };
  EXPECT_EQ(expected, actions(bin));
  EXPECT_NE(std::string::npos, r.out.find("Deleting pods\nDeleting PVCs\n")) << r.out;
  // The custom resource was saved into the run folder before it went.
  bool backup = false;
  // Saving the CR is a "get ... -o yaml" call, and actions() hides every get, so it is looked for
  // among the raw kubectl calls.
  for (const auto& call : bin.calls("kubectl"))
    backup = backup || call.line().starts_with("get crd.x c -n prod -o yaml");
  EXPECT_TRUE(backup);
}

TEST_F(OpClean, OpenshiftInTheSharedNamespaceListsInTheFixedOrder) {
  const auto r = box.run(
      OP_DRIVER, {"--skip-prompts", "clean", "f", "0", "Namespace=ormivo", "ServerType=ozm-release",
                  "ShortServerName=s", "CrdName=crd.x", "K8sSetup=Openshift", "GenerationDateTime=T",
                  "PostgresqlOperatorClean=true", "RabbitmqOperatorClean=True", "IngressNginxControllerClean=yes"});
  ASSERT_EQ(0, r.status) << r.err;
  std::vector<std::string> types;
  // The second argument of each listing is its resource type, so this collects the order in which
  // types are queried.
  for (const auto& call : bin.calls("kubectl"))
    if (call.argv.size() > 1 && call.argv[0] == "get") types.push_back(call.argv[1]);
  // No CR name: no CR step and no CR rows; a release server: no broker cluster.
  const std::vector<std::string> expected = {
      "Cluster", "sts", "deployment", "job", "job", "svc", "secret", "secret", "configmap", "configmap", "ingressclass",
      "role", "clusterrole", "clusterrole", "rolebinding", "rolebinding", "clusterrolebinding", "clusterrolebinding",
      "pvc", "scc", "crd",
      // the PostgreSQL operator only: the other two switches are not exactly "true"
      "deployment", "svc", "configmap", "serviceaccount", "clusterrole", "clusterrolebinding",
      "mutatingwebhookconfiguration", "validatingwebhookconfiguration", "scc"};
  EXPECT_EQ(expected, types);
  EXPECT_NE(std::string::npos, r.out.find("Deleting pods\nDeleting PVCs\n")) << r.out;
  std::size_t crdDeletes = 0;
  // No rule lists anything in this run, yet exactly ten CRD deletions are issued. The operator
  // CRDs are therefore deleted by name without needing a listing.
  for (const auto& a : actions(bin)) crdDeletes += a.starts_with("kubectl delete crd ") ? 1 : 0;
  EXPECT_EQ(10u, crdDeletes);
}

// Deployments, roles and CRDs are listed by the rules here, yet the expected queries contain no
// deployment, no role and no plain crd listing: the certified set-up never queries them.
TEST_F(OpClean, CertifiedSetUpLeavesTheOperatorsObjectsButNotTheSccs) {
  // Objects the operator owns are listed as present: nothing of them may go.
  bin.rules(
      R"([{"prog": "kubectl", "args": ["get", "deployment", "**"], "stdout": "\nqzd-operator-controller-manager\n"},
                {"prog": "kubectl", "args": ["get", "role", "**"], "stdout": "\nqzd-operator-leader\n"},
                {"prog": "kubectl", "args": ["get", "crd", "**"], "stdout": "\ncrd.x\n"},
                {"prog": "kubectl", "args": ["get", "scc", "**"], "stdout": "\nozm-s-anyuid\nozm-other\nrestricted\n"}])");
  const auto r = box.run(
      OP_DRIVER, {"--skip-prompts", "clean", "-", "0", "Namespace=prod", "ServerType=ozm-deploy", "ShortServerName=s",
                  "CrdName=crd.x", "CrName=c", "K8sSetup=OpenshiftCertified", "GenerationDateTime=T"});
  ASSERT_EQ(0, r.status) << r.err;
  std::vector<std::string> types;
  for (const auto& call : bin.calls("kubectl"))
    if (call.argv.size() > 1 && call.argv[0] == "get") types.push_back(call.argv[1]);
  const std::vector<std::string> expected = {
      "crd.x",     "Cluster",      "RabbitmqCluster", "sts",    "sts",    "job",       "job",
      "job",       "svc",          "secret",          "secret", "secret", "configmap", "configmap",
      "configmap", "ingressclass", "ingressclass",    "pvc",    "pvc",    "scc"};
  EXPECT_EQ(expected, types);
  // Of the three listed SCCs only ozm-s-anyuid is deleted; ozm-other and restricted stay.
  EXPECT_EQ(std::vector<std::string>({"kubectl delete scc ozm-s-anyuid -n prod", "kubectl api-resources"}),
            actions(bin));
  EXPECT_NE(std::string::npos, r.out.find("Deleting SCCs\n")) << r.out;
  for (const char* line : {"Deleting deployments\n", "Deleting roles\n", "CRD "})
    EXPECT_EQ(std::string::npos, r.out.find(line)) << line;
}

TEST_F(OpClean, WhatIsGoneAlreadyCountsAsDeleted) {
  const std::string notFound = R"("exit": 1, "stderr": "Error from server (NotFound): not found\n")";
  // The first delete of crd.x is answered with success only once ("times": 1). Every later CRD
  // delete, including the second one for crd.x, gets the NotFound reply. Secret a also gets
  // NotFound, while secret b gets a Forbidden error.
  bin.rules(R"([{"prog": "kubectl", "args": ["get", "crd", "crd.x", "**"], "stdout": "\ncrd.x\n"},
                {"prog": "kubectl", "args": ["delete", "crd", "crd.x", "**"], "times": 1, "stdout": "deleted\n"},
                {"prog": "kubectl", "args": ["patch", "crd", "**"], )" +
            notFound + R"(},
                {"prog": "kubectl", "args": ["delete", "crd", "**"], )" +
            notFound + R"(},
                {"prog": "kubectl", "args": ["get", "secret", "**"], "stdout": "\nqzr-operator-a\nqzr-operator-b\n"},
                {"prog": "kubectl", "args": ["delete", "secret", "qzr-operator-a", "**"], )" +
            notFound + R"(},
                {"prog": "kubectl", "args": ["delete", "secret", "qzr-operator-b", "**"], "exit": 1,
                 "stderr": "Error from server (Forbidden): no\n"}])");
  const auto r = box.run(
      OP_DRIVER, {"--skip-prompts", "clean", "-", "0", "Namespace=prod", "ServerType=ozm-release", "ShortServerName=s",
                  "CrdName=crd.x", "K8sSetup=Plain", "GenerationDateTime=T", "PostgresqlOperatorClean=true"});
  ASSERT_EQ(0, r.status) << r.err;
  // Wraps text in the ANSI bold-cyan escape and a reset, as the driver highlights names in its
  // output.
  auto hl = [](const std::string& text) { return "\x1b[1;36m" + text + "\x1b[0m"; };
  auto gone = [&](const std::string& type, const std::string& name) {
    return "Deleted " + hl(type) + "/" + hl(name) + " from namespace " + hl("prod") + " (already deleted)\n";
  };
  EXPECT_NE(std::string::npos, r.out.find(gone("secret", "qzr-operator-a"))) << r.out;
  // The product CRD: its second deletion, after the finalizers, finds it gone.
  EXPECT_NE(std::string::npos, r.out.find("CRD " + hl("crd.x") + " is available, deleting\nDeleted " + hl("crd") + "/" +
                                          hl("crd.x") + " from namespace " + hl("prod") + "\n" + gone("crd", "crd.x")))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Deleting CRD " + hl("subscriptions.postgresql.cnpg.io") + "\n" +
                                          gone("crd", "subscriptions.postgresql.cnpg.io")));
  std::size_t goneLines = 0;
  // Counts every occurrence of the marker, with ++at stepping past each match so the same one is
  // not found twice.
  for (std::size_t at = 0; (at = r.out.find(" (already deleted)\n", at)) != std::string::npos; ++at) ++goneLines;
  // The twelve lines are one for secret qzr-operator-a, one for the second crd.x deletion and one
  // for each of the ten PostgreSQL operator CRDs.
  EXPECT_EQ(1u + 1u + 10u, goneLines);
  // Only the refused deletion is an error, and the run went on after it; a
  // finalizer patch of something gone says nothing.
  EXPECT_EQ("\x1b[1;33mError while deleting secret: Error from server (Forbidden): no\n\n\x1b[0m", r.err);
  const auto done = actions(bin);
  // The total reads as two actions before the product CRD, the CRD's three steps, a patch and a
  // delete for each of ten operator CRDs, and the closing api-resources call: 26 in all.
  ASSERT_EQ(2u + 3u + 10u * 2 + 1u, done.size());
  EXPECT_EQ(
      std::vector<std::string>({"kubectl delete crd crd.x -n prod --wait=false",
                                R"(kubectl patch crd crd.x -n prod -p {"metadata":{"finalizers":[]}} --type=merge)",
                                "kubectl delete crd crd.x -n prod --wait=true"}),
      std::vector<std::string>(done.begin() + 2, done.begin() + 5));
  EXPECT_EQ("kubectl api-resources", done.back());
}

TEST_F(OpClean, DryRunAndEmptyNames) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;  // on standard output (status 0) or error
  };
  // The first case ("d") prints the opening line and exits 0. The others are refused for an empty
  // or missing Namespace, ShortServerName or RemoteRunnerReleaseName, and refusal exits with
  // status 1.
  const std::vector<Case> cases = {
      {{"clean", "d", "0", "Namespace=prod", "ShortServerName=s", "CrName=c"},
       0,
       "Cleaning the resources on the cluster!\n"},
      {{"clean", "d", "0", "Namespace=prod", "ShortServerName=", "CrName=c"},
       1,
       "Cannot clean: the answer ShortServerName is empty, so every resource would match\n"},
      {{"clean", "-", "0", "ShortServerName=s"},
       1,
       "Cannot clean: the answer Namespace is empty, so every resource would match\n"},
      {{"clean-runner", "0", "Namespace=prod"},
       1,
       "Cannot clean: the answer RemoteRunnerReleaseName is empty, so every resource would match\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const auto r = box.run(OP_DRIVER, c.args);
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_NE(std::string::npos, (c.status == 0 ? r.out : r.err).find(c.text)) << r.out << r.err;
    // A refused run never prints the "Cleaning" line, so the empty-answer check comes before any
    // work starts.
    if (c.status != 0) {
      EXPECT_EQ(std::string::npos, r.out.find("Cleaning")) << r.out;
    }
  }
  // Across all four cases not a single kubectl or helm call was made, so the "d" case also touched
  // nothing on the cluster.
  EXPECT_TRUE(bin.calls("kubectl").empty());
  EXPECT_TRUE(bin.calls("helm").empty());
}

TEST_F(OpClean, RemoteRunner) {
  struct Case {
    std::string name, answer, rules, dry;
    std::vector<std::string> helm;
  };
  // A failing helm status stands for a release that is not installed. Without this rule the status
  // call gets the fake's default answer, which the "present" case shows counts as installed.
  const std::string status = R"({"prog": "helm", "args": ["status", "**"], "exit": 1, "stderr": "not found"},)";
  // With the dry-run switch "1" no status call is made, and the uninstall runs with --dry-run.
  const std::vector<Case> cases = {
      {"present", "y", "", "0", {"status rr --namespace prod", "uninstall rr --namespace prod --ignore-not-found"}},
      {"declined", "n", "", "0", {"status rr --namespace prod"}},
      {"absent", "y", status, "0", {"status rr --namespace prod"}},
      {"dry run", "y", "", "1", {"uninstall rr --namespace prod --ignore-not-found --dry-run"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rules are replaced for each case. The optional status rule is placed first, ahead of the
    // uninstall and secret-listing rules.
    bin.rules("[" + c.rules +
              R"({"prog": "helm", "args": ["uninstall", "**"], "stdout": "would uninstall\n"},
                 {"prog": "kubectl", "args": ["get", "secret", "**"], "stdout": "\nrr-token\nother\n"}])");
    // The four cases share one fixture, so bin.calls() keeps growing. Only the calls made after
    // this index belong to the current case.
    const auto before = bin.calls().size();
    const auto r = box.run(
        OP_DRIVER, {"--answer", c.answer, "clean-runner", c.dry, "Namespace=prod", "RemoteRunnerReleaseName=rr"});
    ASSERT_EQ(0, r.status) << r.err;
    std::vector<std::string> helm, deletes;
    const auto calls = bin.calls();
    for (std::size_t i = before; i < calls.size(); ++i) {
      if (calls[i].prog == "helm") helm.push_back(calls[i].line());
      if (calls[i].prog == "kubectl" && !calls[i].argv.empty() && calls[i].argv[0] == "delete")
        deletes.push_back(calls[i].line());
    }
    EXPECT_EQ(c.helm, helm);
    // The secrets go whatever became of the release (each asked for: "no"
    // keeps them); a dry run touches none.
    const std::vector<std::string> secret = {"delete secret rr-token -n prod"};
    // Only rr-token is expected to go; the listed secret "other" never is.
    EXPECT_EQ(c.dry == "1" || c.answer == "n" ? std::vector<std::string>{} : secret, deletes);
    if (c.name == "declined") {
      EXPECT_NE(std::string::npos, r.out.find("Skipping delete of the resource ")) << r.out;
    }
    if (c.dry == "1") {
      EXPECT_NE(std::string::npos, r.out.find("would uninstall\n")) << r.out;
    }
    if (c.name == "declined") {
      EXPECT_NE(std::string::npos, r.out.find("Skipping delete of the helm chart release ")) << r.out;
    }
  }
}

}  // namespace
}  // namespace testkit
