/*
 * Waits for and reports the helm release that an operator makes from an applied custom resource,
 * and rewrites a CR file's name and ingress-class settings. helmInstallStatus polls `helm status`
 * once a second on a steady clock until it succeeds or the limit passes. UpdateCrNameAndIngress
 * reads and writes the CR file only through getValue and updateYamlFile. Both take the namespace
 * from NamespaceOr and share no state, so they can be called in any order.
 */
#include "pkg/op/status.h"

#include <chrono>

#include "blueprint-library/pkg/osHelper/os_helper.h"
#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "pkg/op/params.h"
#include "pkg/op/tools.h"
#include "pkg/op/yaml_file.h"
#include "platform/gofmt/gofmt.h"
#include "platform/proc/command.h"
#include "platform/proc/runner.h"

namespace op {

using bl::util::HighlightColor;
using platform::gofmt::Sprintf;

// Names are checked before any helm call, so a bad name ends the run instead of reaching helm.
// Elapsed time is measured on a steady clock, so changes to the wall clock neither shorten nor
// lengthen the wait.
void helmInstallStatus(const Answers& answers, const std::string& crdName, const std::string& crName, uint64_t minutes,
                       bool showStatus) {
  if (!Helm()) {
    bl::util::Info("Skipping checking helm installation status, there is no helm in the path on the local system\n");
    return;
  }
  // The same namespace is used for the helm query and for every printed kubectl command.
  const std::string ns = NamespaceOr(answers);
  try {
    CheckAnswerNames({{"CrName", crName}, {"CrdName", crdName}, {"Namespace", ns}});
  } catch (const AnswerError& e) {
    // The answer error is turned into the run's ending error, and a newline is added for the
    // printed message.
    throw RunEnd(std::string(e.what()) + "\n");
  }
  bl::util::Info("%s", bl::util::GreenColor("Checking helm installation status\n"));
  SetSpinnerPrefix("Waiting for %s operator to be available", crName);

  // With minutes 0 the loop body never runs and the time-out is thrown at once, with no helm call.
  const auto limit = std::chrono::minutes(minutes);
  const auto start = bl::osHelper::SteadyNow();
  while (bl::osHelper::SteadyNow() - start < limit) {
    std::string output;
    try {
      // A failing `helm status` throws and is taken as "not released yet", so the loop retries
      // after one second. The captured output is printed only with showStatus.
      output = platform::proc::Execute(platform::proc::Command::New("helm", {"status", crName, "-n", ns}));
    } catch (const std::exception&) {
      // Not released yet.
      bl::osHelper::SleepFor(std::chrono::seconds(1));
      continue;
    }
    // Without showStatus, the first successful status ends the wait and prints only a short
    // notice.
    if (!showStatus) {
      bl::util::Info("Operator's %s helm release is available in the namespace %s.\n", HighlightColor(crName),
                     HighlightColor(ns));
      return;
    }
    bl::util::Info("Operator's %s helm status in the namespace %s for the installation:\n%s\n", HighlightColor(crName),
                   HighlightColor(ns), output);
    bl::util::Info("## To edit custom resource %s\n", crName);
    bl::util::Info("kubectl edit %s %s -n %s\n", crdName, crName, ns);
    // K8sSetup and the CR name pick the statefulset names. A server type other than the two below
    // gets only the edit hint.
    const std::string& setup = Answer(answers, "K8sSetup");
    const std::string& type = Answer(answers, "ServerType");
    // A release server has one statefulset to restart; a deploy server has three: central
    // configuration, master and worker.
    if (type == "ozm-release") {
      bl::util::Info("\n");
      bl::util::Info("## To restart release pods use restart of the statefulset\n");
      bl::util::Info("kubectl rollout restart sts %s -n %s\n\n", stsReleaseServerName(setup, crName), ns);
    } else if (type == "ozm-deploy") {
      bl::util::Info("\n");
      bl::util::Info("## To restart deploy central configuration pods use restart of the statefulset\n");
      bl::util::Info("kubectl rollout restart sts %s -n %s\n", stsDeployCcName(setup, crName), ns);
      bl::util::Info("\n");
      bl::util::Info("## To restart deploy master pods use restart of the statefulset\n");
      bl::util::Info("kubectl rollout restart sts %s -n %s\n", stsDeployMasterName(setup, crName), ns);
      bl::util::Info("\n");
      bl::util::Info("## To restart deploy worker pods use restart of the statefulset\n");
      bl::util::Info("kubectl rollout restart sts %s -n %s\n\n", stsDeployWorkerName(setup, crName), ns);
    }
    return;
  }
  // Reached only when every `helm status` within the whole limit failed.
  throw RunEnd(Sprintf("Timeout while waiting for operator %s to be available\n", crName));
}

namespace {

// The value, or "" when the file has none; a failing yq stays fatal.
std::string ValueOrEmpty(const std::string& file, const std::string& key) {
  // Only errors of the platform's error type mean "no value"; any other exception propagates to
  // the caller.
  try {
    return getValue(file, key);
  } catch (const platform::errors::Error&) {
    return "";
  }
}

// The annotation name is quoted so that its dots and slash stay part of one key instead of
// separating path steps.
const std::string kIngressClassKey = ".spec.ingress.annotations.\"kubernetes.io/ingress.class\"";

// Sets the ingress-class annotation and gives back what the file holds then.
std::string SetIngressClass(const std::string& file, const std::string& value) {
  // The value is read back after writing, so callers copy into the controller settings exactly
  // what the annotation now holds. A failed read here ends the run, unlike ValueOrEmpty.
  updateYamlFile(file, kIngressClassKey, value);
  try {
    return getValue(file, kIngressClassKey);
  } catch (const platform::errors::Error&) {
    throw RunEnd(Sprintf("Cannot access value %s in the file %s", kIngressClassKey, file));
  }
}

}  // namespace

void UpdateCrNameAndIngress(const Answers& answers, const std::string& crFile, bool keepName) {
  const std::string ns = NamespaceOr(answers);
  const std::string& shortName = Answer(answers, "ShortServerName");
  // For example, ShortServerName "rel" and namespace "qa" give "rel-qa". That yields the CR name
  // "ozm-rel-qa", or "ozm-ocp-rel-qa" on OpenShift, and classes such as "nginx-ozm-rel-qa".
  const std::string unique = shortName + "-" + ns;

  if (!keepName) {
    const std::string& crName = Answer(answers, "CrName");
    // A CrName answer that is not empty is reused unchanged; only an empty one leads to a
    // generated name.
    if (!crName.empty()) {
      updateYamlFile(crFile, ".metadata.name", crName);
      bl::util::Info("Using same custom resource name %s\n", HighlightColor(crName));
    } else {
      updateYamlFile(crFile, ".metadata.name", std::string("ozm-") + (IsOpenshift(answers) ? "ocp-" : "") + unique);
      std::string name;
      try {
        // The name is read back so that the message shows what the file holds.
        name = getValue(crFile, ".metadata.name");
      } catch (const platform::errors::Error&) {
        throw RunEnd(Sprintf("Cannot get custom resource name from the CR file %s\n", crFile));
      }
      bl::util::Info("Using custom resource name %s\n", HighlightColor(name));
    }
  }

  // Both install flags are read before any change. Only the exact text "true" counts; a missing
  // key gives "" and so false.
  const bool nginx = ValueOrEmpty(crFile, ".spec.nginx-ingress-controller.install") == "true";
  const bool haproxy = ValueOrEmpty(crFile, ".spec.haproxy-ingress.install") == "true";
  if (haproxy) {
    const std::string value = SetIngressClass(crFile, "haproxy-ozm-" + unique);
    updateYamlFile(crFile, ".spec.haproxy-ingress.controller.ingressClass", value);
  }
  // When both controllers are installed, nginx is handled second, so the shared annotation ends
  // with the nginx class.
  if (nginx) {
    const std::string ingressClass = "nginx-ozm-" + unique;
    const std::string value = SetIngressClass(crFile, ingressClass);
    updateYamlFile(crFile, ".spec.nginx-ingress-controller.extraArgs.ingress-class", value);
    // The class resource name uses the built class directly, while the extra argument above uses
    // the value read back from the file.
    updateYamlFile(crFile, ".spec.nginx-ingress-controller.ingressClassResource.name", ingressClass);
    updateYamlFile(crFile, ".spec.nginx-ingress-controller.ingressClassResource.controllerClass",
                   "k8s.io/ingress-nginx-ozm-" + unique);
  }
}

}  // namespace op
