/*
 * Removes one installation from the cluster, and separately the remote runner's helm release and
 * secrets. DoClean turns the answers into a Cleaner: the names, a bit set of facts about the
 * set-up and one resource handle per kind in kTypes. It then deletes in a fixed order: the CR, the
 * database and broker clusters with their secrets, the rows of kProductRows, pods and PVCs, SCCs,
 * the CRD, and last the opt-in tables of the extra operators. Each table row runs only when all of
 * its condition bits are among the facts, and its placeholder patterns are replaced by the
 * Cleaner's names. An empty short name, namespace or release name stops the run before anything is
 * deleted.
 */
#include "pkg/op/clean.h"

#include <map>
#include <vector>

#include "blueprint-library/pkg/cloud/k8s/k8s_resource.h"
#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "pkg/op/hooks.h"
#include "pkg/op/run_folder.h"
#include "platform/proc/command.h"
#include "platform/proc/runner.h"

namespace op {

using bl::util::GreenColor;
using bl::util::HighlightColor;

namespace {

// Where a row's patterns come from; everything else is a literal.
constexpr const char* kNs = "\x01ns";
// Cleaner::source matches these markers by pointer, not by text, so only these constants are
// replaced; any other string in a row is used as written.
constexpr const char* kShort = "\x01short";
constexpr const char* kCr = "\x01cr";
constexpr const char* kOperator = "\x01operator";
constexpr const char* kIngress = "\x01ingress";

// When a row runs; all flags of a row must hold.
enum Cond : unsigned {
  // A row's cond is a bitwise OR of these flags. Always is zero, so such a row matches any facts.
  Always = 0,
  HasCr = 1,
  NotCertified = 2,
  Openshift = 4,
  SharedNs = 8,
  OwnNs = 16,
};

// A row with a null type only prints its info, as a heading for the rows that follow it.
struct Row {
  const char* info;  // printed first, or nullptr
  const char* type;
  std::vector<const char*> patterns;
  // Passed on as the match mode of DeleteFilteredResources. The operator-wide clusterrole and
  // clusterrolebinding rows pass false.
  bool contains;
  bool ask;  // confirmDelete, else confirmAlways
  unsigned cond;
};

// The product's objects, then its RBAC (skipped for certified set-ups, whose
// operator owns them).
const std::vector<Row> kProductRows = {
    {"Deleting statefulsets\n", "sts", {kNs, kShort}, true, true, Always},
    {nullptr, "sts", {kCr}, true, true, HasCr},
    {"Deleting deployments\n", "deployment", {kOperator}, true, true, NotCertified},
    {"Deleting jobs\n", "job", {kOperator}, true, true, Always},
    {nullptr, "job", {kNs, kShort}, true, true, Always},
    {nullptr, "job", {kCr}, true, true, HasCr},
    {"Deleting services\n", "svc", {kOperator}, true, true, Always},
    {"Deleting secrets\n", "secret", {kOperator}, true, true, Always},
    {nullptr, "secret", {kNs, kShort}, true, true, Always},
    {nullptr, "secret", {kCr}, true, true, HasCr},
    {"Deleting configmaps\n", "configmap", {kOperator}, true, true, Always},
    {nullptr, "configmap", {kNs, kShort}, true, true, Always},
    {nullptr, "configmap", {kCr}, true, true, HasCr},
    {nullptr, "ingressclass", {kNs, kShort}, true, true, Always},
    {nullptr, "ingressclass", {kCr}, true, true, HasCr},
    {"Deleting roles\n", "role", {kOperator}, true, true, NotCertified},
    {nullptr, "role", {kCr}, true, true, NotCertified | HasCr},
    {nullptr, "clusterrole", {kOperator}, false, true, NotCertified | SharedNs},
    {nullptr, "clusterrole", {kIngress}, true, true, NotCertified | SharedNs},
    {nullptr, "clusterrole", {kNs, kShort}, true, true, NotCertified | OwnNs},
    {nullptr, "rolebinding", {kOperator}, true, true, NotCertified},
    {nullptr, "rolebinding", {kNs, kShort}, true, true, NotCertified},
    {nullptr, "rolebinding", {kCr}, true, true, NotCertified | HasCr},
    {nullptr, "clusterrolebinding", {kOperator}, false, true, NotCertified | SharedNs},
    {nullptr, "clusterrolebinding", {kIngress}, true, true, NotCertified | SharedNs},
    {nullptr, "clusterrolebinding", {kNs, kShort}, true, true, NotCertified | OwnNs},
};

const std::vector<Row> kSccRows = {
    {"Deleting SCCs\n", "scc", {"ozm", kShort}, true, true, Openshift},
};

const std::vector<Row> kPostgresqlOperatorRows = {
    {"Deleting PostgreSQL Operator resources\n", nullptr, {}, true, false, Always},
    {"Deleting PostgreSQL Operator deployments\n", "deployment", {"cnpg"}, true, false, Always},
    {"Deleting PostgreSQL Operator services\n", "svc", {"cnpg"}, true, false, Always},
    {"Deleting PostgreSQL Operator configmaps\n", "configmap", {"cnpg"}, true, false, Always},
    {"Deleting PostgreSQL Operator service accounts\n", "serviceaccount", {"cnpg"}, true, false, Always},
    {"Deleting PostgreSQL Operator cluster roles\n", "clusterrole", {"cnpg"}, false, false, Always},
    {"Deleting PostgreSQL Operator cluster role bindings\n", "clusterrolebinding", {"cnpg"}, false, false, Always},
    {"Deleting PostgreSQL Operator webhook configurations\n",
     "mutatingwebhookconfiguration",
     {"cnpg"},
     true,
     false,
     Always},
    {nullptr, "validatingwebhookconfiguration", {"cnpg"}, true, false, Always},
    {"Deleting PostgreSQL Operator SCCs\n", "scc", {"ozm", kShort, "postgresql-operator"}, true, false, Openshift},
};

const std::vector<const char*> kPostgresqlCrds = {
    "backups.postgresql.cnpg.io",          "clusterimagecatalogs.postgresql.cnpg.io",
    "clusters.postgresql.cnpg.io",         "databases.postgresql.cnpg.io",
    "failoverquorums.postgresql.cnpg.io",  "imagecatalogs.postgresql.cnpg.io",
    "poolers.postgresql.cnpg.io",          "publications.postgresql.cnpg.io",
    "scheduledbackups.postgresql.cnpg.io", "subscriptions.postgresql.cnpg.io",
};

const std::vector<Row> kRabbitmqOperatorRows = {
    {"Deleting RabbitMQ Operator resources\n", nullptr, {}, true, false, Always},
    {"Deleting RabbitMQ Operator deployments\n", "deployment", {"rabbitmq-cluster"}, true, false, Always},
    {"Deleting RabbitMQ Operator service accounts\n", "serviceaccount", {"rabbitmq-cluster"}, true, false, Always},
    {"Deleting RabbitMQ Operator roles\n", "role", {"rabbitmq-cluster"}, false, false, Always},
    {"Deleting RabbitMQ Operator role bindings\n", "rolebinding", {"rabbitmq-cluster"}, false, false, Always},
    {"Deleting RabbitMQ Operator cluster roles\n", "clusterrole", {"rabbitmq-cluster"}, false, false, Always},
    {"Deleting RabbitMQ Operator cluster role bindings\n",
     "clusterrolebinding",
     {"rabbitmq-cluster"},
     false,
     false,
     Always},
};

const std::vector<Row> kIngressNginxRows = {
    {"Deleting Ingress Nginx Controller resources\n", nullptr, {}, true, false, Always},
    {"Deleting Ingress Nginx Controller jobs\n", "job", {"ozm-ingress-nginx"}, true, false, Always},
    {"Deleting Ingress Nginx Controller deployments\n", "deployment", {"ozm-ingress-nginx"}, true, false, Always},
    {"Deleting Ingress Nginx Controller services\n", "svc", {"ozm-ingress-nginx"}, true, false, Always},
    {"Deleting Ingress Nginx Controller configmaps\n", "configmap", {"ozm-ingress-nginx"}, true, false, Always},
    {"Deleting Ingress Nginx Controller secrets\n", "secret", {"ozm-ingress-nginx"}, true, false, Always},
    {"Deleting Ingress Nginx Controller service accounts\n",
     "serviceaccount",
     {"ozm-ingress-nginx"},
     true,
     false,
     Always},
    {"Deleting Ingress Nginx Controller roles\n", "role", {"ozm-ingress-nginx"}, true, false, Always},
    {"Deleting Ingress Nginx Controller role bindings\n", "rolebinding", {"ozm-ingress-nginx"}, true, false, Always},
    {"Deleting Ingress Nginx Controller cluster roles\n", "clusterrole", {"ozm-ingress-nginx"}, false, false, Always},
    {"Deleting Ingress Nginx Controller cluster role bindings\n",
     "clusterrolebinding",
     {"ozm-ingress-nginx"},
     false,
     false,
     Always},
    {"Deleting Ingress Nginx Controller webhook configurations\n",
     "validatingwebhookconfiguration",
     {"ozm-ingress-nginx"},
     true,
     false,
     Always},
    {"Deleting Ingress Nginx Controller ingress classes\n", "ingressclass", {"nginx-ozm"}, true, false, Always},
    {"Deleting Ingress Nginx Controller SCCs\n", "scc", {kShort, "ingress-nginx"}, true, false, Openshift},
};

// Cleaner builds one handle per entry here, and walk looks rows up with handles.at, so a row whose
// type is missing from this list would throw std::out_of_range.
const char* const kTypes[] = {"role",
                              "rolebinding",
                              "clusterrole",
                              "clusterrolebinding",
                              "svc",
                              "deployment",
                              "job",
                              "pod",
                              "secret",
                              "configmap",
                              "sts",
                              "pvc",
                              "ingressclass",
                              "scc",
                              "serviceaccount",
                              "mutatingwebhookconfiguration",
                              "validatingwebhookconfiguration"};

// These wrappers give the (type, name) functions that remove turns into a bl::k8s::ConfirmFn.
bool askDelete(const std::string& type, const std::string& name) { return confirmDelete(type, name); }
bool deleteAlways(const std::string& type, const std::string& name) { return confirmAlways(type, name); }

struct Cleaner {
  std::string ns, shortName, crdName, crName, operatorFilter, ingressName;
  // Bits of Cond describing this set-up, built once in DoClean and tested against each row.
  unsigned facts = 0;
  // wait is turned off when force or a grace period is set.
  bool force = false, wait = true;
  int gracePeriod = 0;
  std::map<std::string, bl::k8s::Resource, std::less<>> handles;

  // For example, with shortName "abc" the pattern list {kNs, kShort} becomes {namespace, "abc"}.
  std::string source(const char* pattern) const {
    if (pattern == kNs) return ns;
    if (pattern == kShort) return shortName;
    if (pattern == kCr) return crName;
    if (pattern == kOperator) return operatorFilter;
    if (pattern == kIngress) return ingressName;
    return pattern;
  }

  void remove(const bl::k8s::Resource& handle, const std::vector<std::string>& patterns, bool contains, bool ask,
              bool waitHere, const std::string& backup = "") const {
    // Every deletion goes through here, so force and the grace period apply to all of them.
    handle.DeleteFilteredResources(patterns, contains, force, waitHere, gracePeriod,
                                   ask ? bl::k8s::ConfirmFn(askDelete) : bl::k8s::ConfirmFn(deleteAlways), backup);
  }

  void walk(const std::vector<Row>& rows) const {
    for (const auto& row : rows) {
      // All of the row's bits must be set. For example, NotCertified|HasCr is 3; the facts of an
      // uncertified set-up with a CR in its own namespace are 1|2|16 = 19, and 19 & 3 = 3, so the
      // row runs. On a certified set-up bit 2 is missing, 17 & 3 = 1, and the row is skipped.
      if ((row.cond & facts) != row.cond) continue;
      if (row.info) bl::util::Info("%s", row.info);
      if (!row.type) continue;
      std::vector<std::string> patterns;
      for (const auto* p : row.patterns) patterns.push_back(source(p));
      remove(handles.at(row.type), patterns, row.contains, row.ask, wait);
    }
  }

  void deleteCrd(const std::string& name) const {
    bl::util::Info("Deleting CRD %s\n", HighlightColor(name));
    const auto crd = bl::k8s::CreateResource(ns, "crd", name);
    // Finalizers are removed first, and the delete then runs without a prompt.
    crd.RemoveFinalizers("");
    remove(crd, {}, true, false, wait);
  }
};

[[noreturn]] void refuseEmpty(const char* key) {
  // Throwing here stops the clean before any resource is touched.
  throw RunEnd(platform::gofmt::Sprintf("Cannot clean: the answer %s is empty, so every resource would match\n", key));
}

}  // namespace

void DoClean(const Answers& answers, bool preservePvc, bool crdReused, const OpParams& params) {
  Cleaner c;
  c.ns = Answer(answers, "Namespace");
  c.shortName = Answer(answers, "ShortServerName");
  // An empty name is contained in every name: the rows would take everything.
  if (c.shortName.empty()) refuseEmpty("ShortServerName");
  if (c.ns.empty()) refuseEmpty("Namespace");
  const std::string& k8sSetup = Answer(answers, "K8sSetup");
  const std::string& serverType = Answer(answers, "ServerType");
  c.crdName = Answer(answers, "CrdName");
  c.crName = Answer(answers, "CrName");
  c.operatorFilter = serverType == "ozm-deploy" ? "qzd-operator" : "qzr-operator";
  c.ingressName = "ozm-" + c.shortName + "-nginx-ingress-controller";
  c.force = params.CleanForce;
  c.gracePeriod = static_cast<int>(params.CleanGracePeriod);
  // A forced or grace-period delete does not wait for the objects to be gone.
  c.wait = !(c.force || params.CleanGracePeriod > 0);
  const bool certified = k8sSetup == "OpenshiftCertified";
  const bool openshift = k8sSetup.starts_with("Openshift");
  // The namespaces "default" and "ormivo" count as shared. There the cluster-wide RBAC rows match
  // the operator and ingress names; in any other namespace they match the namespace and the short
  // name.
  const bool shared = c.ns == "default" || c.ns == "ormivo";
  c.facts = (c.crName.empty() ? 0u : HasCr) | (certified ? 0u : NotCertified) | (openshift ? Openshift : 0u) |
            (shared ? SharedNs : OwnNs);
  // The handles are built before the dry-run return, so a dry run still creates them but deletes
  // nothing.
  for (const char* type : kTypes) c.handles.emplace(type, bl::k8s::CreateResource(c.ns, type, ""));

  bl::util::Info("%s", GreenColor("Cleaning the resources on the cluster!\n"));
  if (params.DryRun) return;
  installerSpinner()->Stop();

  // The CR goes first. An error from the lookup is logged and only this step is skipped; an empty
  // result just prints that the CR is absent.
  if (!c.crName.empty()) {
    const auto cr = bl::k8s::CreateResource(c.ns, c.crdName, c.crName);
    std::string found;
    bool failed = false;
    try {
      found = cr.GetFilteredResource({c.crName}, true);
    } catch (const bl::k8s::Error& e) {
      bl::util::Error("Cannot clean CR: %s\n", e.what());
      failed = true;
    }
    if (!failed && !found.empty()) {
      bl::util::Info("CR %s is available, deleting\n", HighlightColor(c.crName));
      // The finalizers are cleared before the delete. The extra argument writes a backup of the CR
      // into the run folder.
      cr.RemoveFinalizers("");
      const std::string backup =
          getKubernetesPath(serverType, c.ns, Answer(answers, "GenerationDateTime")) + "/" + cr.Filename(".yaml");
      c.remove(cr, {}, true, true, c.wait, backup);
    } else if (!failed) {
      bl::util::Info("CR %s not available. Skipping cr deletion\n", HighlightColor(c.crName));
    }
  }

  // Deletes one database or broker cluster object and its secrets. A lookup error or an empty
  // result skips it without a message. PreservePvc keeps both the cluster and its secrets.
  auto cluster = [&](const char* type, const std::string& name, const char* what,
                     const std::vector<std::string>& secretPatterns) {
    const auto handle = bl::k8s::CreateResource(c.ns, type, name);
    std::string found;
    try {
      found = handle.GetFilteredResource({name}, true);
    } catch (const bl::k8s::Error&) {
      return;
    }
    if (found.empty()) return;
    if (preservePvc) {
      bl::util::Info("Preserving %s cluster resources for data retention (PreservePvc=true)\n", what);
      return;
    }
    bl::util::Info("Deleting %s cluster resources\n", what);
    c.remove(handle, {}, true, true, c.wait);
    bl::util::Info("Deleting %s instance secrets\n", what);
    c.remove(c.handles.at("secret"), secretPatterns, true, true, c.wait);
  };
  // For example, short name "abc" looks for "ozm-abc-postgres" and deletes secrets by the patterns
  // {"abc", "postgres"}. The broker cluster is only looked for when the server type is
  // "ozm-deploy".
  cluster("Cluster", "ozm-" + c.shortName + "-postgres", "postgres", {c.shortName, "postgres"});
  if (serverType == "ozm-deploy") {
    const std::string broker = "ozm-" + c.shortName + "-rabbitmq";
    cluster("RabbitmqCluster", broker, "rabbitmq", {broker});
  }

  c.walk(kProductRows);

  // Pods are deleted only on a forced or grace-period clean, and only those matching the CR name.
  // PVCs go by the short name and then by the CR name; PreservePvc skips this whole block.
  if (!preservePvc) {
    if (c.force || params.CleanGracePeriod > 0) {
      bl::util::Info("Deleting pods\n");
      if (!c.crName.empty()) c.remove(c.handles.at("pod"), {c.crName}, true, true, c.wait);
    }
    bl::util::Info("Deleting PVCs\n");
    c.remove(c.handles.at("pvc"), {c.shortName}, true, true, c.wait);
    if (!c.crName.empty()) c.remove(c.handles.at("pvc"), {c.crName}, true, true, c.wait);
  }

  c.walk(kSccRows);

  // The CRD is kept on certified set-ups, when it is reused, or when no CRD name was given.
  if (!certified && !crdReused && !c.crdName.empty()) {
    const auto crd = bl::k8s::CreateResource(c.ns, "crd", c.crdName);
    std::string found;
    bool failed = false;
    try {
      found = crd.GetFilteredResource({c.crdName}, true);
    } catch (const bl::k8s::Error& e) {
      bl::util::Error("Cannot clean CRD: %s\n", e.what());
      failed = true;
    }
    if (!failed && !found.empty()) {
      bl::util::Info("CRD %s is available, deleting\n", HighlightColor(c.crdName));
      // The first delete asks for confirmation and does not wait. Then the finalizers are cleared
      // and a second delete, without a prompt, waits according to c.wait.
      c.remove(crd, {}, true, true, false);
      crd.RemoveFinalizers("");
      c.remove(crd, {}, true, false, c.wait);
    } else if (!failed) {
      bl::util::Info("CRD %s not available. Skipping crd deletion\n", HighlightColor(c.crdName));
    }
  }

  // Each extra-operator cleanup runs only when its answer is exactly "true".
  if (Answer(answers, "PostgresqlOperatorClean") == "true") {
    c.walk(kPostgresqlOperatorRows);
    for (const char* crd : kPostgresqlCrds) c.deleteCrd(crd);
  }
  if (Answer(answers, "RabbitmqOperatorClean") == "true") {
    c.walk(kRabbitmqOperatorRows);
    c.deleteCrd("rabbitmqclusters.rabbitmq.com");
  }
  if (Answer(answers, "IngressNginxControllerClean") == "true") c.walk(kIngressNginxRows);

  // Runs after all CRDs are deleted. Its failure is ignored.
  invalidateKubectlCache();
}

void invalidateKubectlCache() {
  bl::util::Verbose("Invalidating kubectl API discovery cache\n");
  try {
    platform::proc::Execute(bl::k8s::Kubectl({"api-resources"}).Command());
  } catch (const std::exception&) {
    // A stale cache only slows the next kubectl call down.
  }
}

bool isHelmReleaseExists(const std::string& ns, const std::string& release) {
  try {
    // Any failure of the helm call, whatever the cause, is taken to mean the release does not
    // exist.
    platform::proc::Execute(platform::proc::Command::New("helm", {"status", release, "--namespace", ns}));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void runHelmClean(const std::string& ns, const std::string& release, bool dryRun) {
  // The spinner is stopped while the message prints and started again for the helm call. It is
  // stopped again on both the success and the failure path.
  const auto& spinner = installerSpinner();
  spinner->Stop();
  bl::util::Info("Uninstalling helm chart %s from %s\n", HighlightColor("release-runner"), HighlightColor(ns));
  spinner->Start();
  std::vector<std::string> args = {"uninstall", release, "--namespace", ns, "--ignore-not-found"};
  // With --dry-run, helm's output is printed instead of the uninstalled message.
  if (dryRun) args.emplace_back("--dry-run");
  std::string output;
  try {
    output = platform::proc::Execute(platform::proc::Command::New("helm", args));
  } catch (const std::exception& e) {
    spinner->Stop();
    throw RunEnd(platform::gofmt::Sprintf("Failed to uninstall helm chart %s: %s\n", HighlightColor("release-runner"),
                                          e.what()));
  }
  spinner->Stop();
  if (dryRun) {
    bl::util::Info("%s", output);
  } else {
    bl::util::Info("Uninstalled helm chart %s from namespace %s\n", HighlightColor("release-runner"),
                   HighlightColor(ns));
  }
}

void deleteRemoteRunnerSecrets(const std::string& ns, const std::string& release, const OpParams& params) {
  bl::util::Info("Deleting all release runner secrets\n");
  // The release name is the only pattern. Each match asks for confirmation, and the call always
  // passes true for waiting, unlike the Cleaner deletes.
  bl::k8s::CreateResource(ns, "secret", "")
      .DeleteFilteredResources({release}, true, params.CleanForce, true, static_cast<int>(params.CleanGracePeriod),
                               askDelete, "");
}

void DoCleanRemoteRunner(const Answers& answers, const OpParams& params) {
  const std::string& ns = Answer(answers, "Namespace");
  const std::string& release = Answer(answers, "RemoteRunnerReleaseName");
  // The secret pattern is the release name: an empty one would take every secret.
  if (ns.empty()) refuseEmpty("Namespace");
  if (release.empty()) refuseEmpty("RemoteRunnerReleaseName");
  // A dry run only shows the uninstall. It neither checks that the release exists nor touches the
  // secrets.
  if (params.DryRun) {
    runHelmClean(ns, release, true);
    return;
  }
  if (isHelmReleaseExists(ns, release)) {
    bool yes = false;
    try {
      yes = confirmDelete("helm", release);
    } catch (const std::exception& e) {
      // A failing prompt ends the run before anything is deleted.
      throw RunEnd(platform::gofmt::Sprintf("Error while deleting helm chart release %s: %s\n", release, e.what()));
    }
    if (yes) {
      runHelmClean(ns, release, false);
    } else {
      bl::util::Info("Skipping delete of the helm chart release %s\n", HighlightColor(release));
    }
  }
  // The secrets are deleted even when the release was missing or its removal was declined.
  deleteRemoteRunnerSecrets(ns, release, params);
}

}  // namespace op
