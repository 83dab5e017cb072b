/*
 * Waits for the resources of an installed CR to become ready and stops the run at the first one
 * that does not. waitFor builds a resource handle and turns a library wait error into text. The
 * waitFor* functions fix the kind and condition. The wait* functions report success, or on failure
 * log hints, save "failed_" resources and end through stop. waitPodsAndPvcs expands a stateful set
 * into numbered claims and pods, using the CR file's install flag and replica count. waitAll walks
 * the components in a fixed order, so each component is awaited only after every earlier one
 * became ready.
 */
#include "pkg/op/wait.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "blueprint-library/pkg/util/status.h"
#include "pkg/op/run_folder.h"
#include "pkg/op/yaml_file.h"

namespace op {

using bl::util::HighlightColor;

namespace {

// Returns the handle on both paths so callers can print its describe and logs commands; only
// bl::k8s::Error is caught, and complex selects the wait used for a jsonpath condition.
std::pair<bl::k8s::Resource, std::string> waitFor(const CheckContext& ctx, const std::string& kind,
                                                  const std::string& name, unsigned minutes,
                                                  const std::string& condition, bool complex) {
  auto resource = bl::k8s::CreateResource(ctx.Namespace, kind, name);
  try {
    if (complex) {
      resource.WaitForResourceComplex(minutes, condition);
    } else {
      resource.WaitForResource(minutes, condition);
    }
  } catch (const bl::k8s::Error& e) {
    return {resource, e.what()};
  }
  return {resource, ""};
}

// Each wait gets the full WaitForReady minutes, so waitAll as a whole can take many times that.
unsigned minutesOf(const CheckContext& ctx) { return static_cast<unsigned>(ctx.params.WaitForReady); }

// Events and the ZIP are produced before throwing, so the diagnostics exist even though the run
// ends.
[[noreturn]] void stop(const CheckContext& ctx, const std::string& line) {
  events(ctx, "failed_");
  DoZip(ctx);
  throw RunEnd(line);
}

// The value at the key, or nothing when yq cannot give it.
bool readValue(const std::string& crFile, const std::string& key, std::string& value, std::string& error) {
  // Catches every std::exception, so to callers a missing key and a failing read look alike.
  try {
    value = getValue(crFile, key);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

// For keys the wait cannot go on without; the error names both the key and the file.
std::string mustRead(const std::string& crFile, const std::string& key) {
  std::string value, error;
  if (!readValue(crFile, key, value, error))
    throw RunEnd(platform::gofmt::Sprintf("Cannot read %s from the CR file %s: %s\n", key, crFile, error));
  return value;
}

// Parsed as single precision and truncated, so "2.9" gives two.
long replicasOf(const std::string& crFile, const std::string& key, const std::string& text) {
  // Rejects empty text, trailing characters (end must reach the last byte) and leading whitespace,
  // which strtof would skip: "3" gives 3, while "3x" and " 3" are not numbers.
  const char* begin = text.c_str();
  char* end = nullptr;
  // Cleared so that ERANGE below can only come from this strtof call.
  errno = 0;
  const float value = std::strtof(begin, &end);
  std::string error;
  if (text.empty() || end != begin + text.size() || std::isspace(static_cast<unsigned char>(text[0]))) {
    error = platform::gofmt::Sprintf("%q is not a number", text);
  } else if (errno == ERANGE || !std::isfinite(value) || value >= 0x1p63f || value < -0x1p63f) {
    // A count without a place in a long (2^63 and beyond) is as far out of range as an infinite one.
    error = platform::gofmt::Sprintf("%q is out of range", text);
  }
  if (!error.empty())
    throw RunEnd(platform::gofmt::Sprintf("Cannot read %s from the CR file %s: %s\n", key, crFile, error));
  // Single precision rounds large counts, e.g. "16777217" reads as 16777216; a negative count
  // gives no loop iterations in waitPodsAndPvcs.
  return static_cast<long>(std::trunc(value));
}

// Unlike mustRead, an unreadable key counts as off; only the exact text "true" switches it on.
bool switchedOn(const std::string& crFile, const std::string& key) {
  std::string value, error;
  return readValue(crFile, key, value, error) && value == "true";
}

}  // namespace

std::pair<bl::k8s::Resource, std::string> waitForDeployment(const CheckContext& ctx, const std::string& name,
                                                            unsigned minutes) {
  // Available is the deployment condition awaited.
  return waitFor(ctx, "deployment", name, minutes, "Available", false);
}

std::pair<bl::k8s::Resource, std::string> waitForPod(const CheckContext& ctx, const std::string& name,
                                                     unsigned minutes) {
  return waitFor(ctx, "pod", name, minutes, "Ready", false);
}

std::pair<bl::k8s::Resource, std::string> waitForPvc(const CheckContext& ctx, const std::string& name,
                                                     unsigned minutes) {
  // A claim is awaited on its Bound phase through a jsonpath condition rather than a named
  // condition.
  return waitFor(ctx, "pvc", name, minutes, "jsonpath=.status.phase=Bound", true);
}

void waitDeployment(const CheckContext& ctx, const std::string& name) {
  const auto [resource, error] = waitForDeployment(ctx, name, minutesOf(ctx));
  if (error.empty()) {
    bl::util::Info("Deployment %s is available in the namespace %s\n", HighlightColor(resource.Target()),
                   HighlightColor(resource.Namespace));
    return;
  }
  bl::util::Error(
      "Failed with waiting for the deployment %s in the namespace %s with error: %s\n For more details check:\n"
      " - Check the deployment describe events with the describe command: %s\n"
      " - Check the deployment logs for the more details with commands: %s\n",
      name, ctx.Namespace, error, resource.DescribeCommand(), resource.LogsCommand());
  // "failed_" diagnostics are saved for the deployment first, then for its pods.
  genericResourceWithPrefix(ctx, "deployment", {name}, "failed_");
  try {
    // Pods are found by filtering on the deployment's name; if listing fails the error is logged
    // and the stop still follows.
    const auto pods = bl::k8s::CreateResource(ctx.Namespace, "pod", "").GetFilteredResources({name}, true);
    for (const auto& pod : pods)
      bl::util::Error(" - Check the operator pod events with the describe command: %s\n",
                      bl::k8s::CreateResource(ctx.Namespace, "pod", pod).DescribeCommand());
    genericResourceWithPrefix(ctx, "pod", pods, "failed_");
  } catch (const bl::k8s::Error& e) {
    bl::util::Error("Cannot get pods: %s\n", e.what());
  }
  stop(ctx, platform::gofmt::Sprintf("Stopping because error during wait for the deployment %s\n", name));
}

void waitPod(const CheckContext& ctx, const std::string& name) {
  const auto [resource, error] = waitForPod(ctx, name, minutesOf(ctx));
  if (error.empty()) {
    bl::util::Info("Pod %s is available in the namespace %s\n", HighlightColor(resource.Target()),
                   HighlightColor(resource.Namespace));
    return;
  }
  bl::util::Error(
      "Failed with waiting for the pod %s in the namespace %s with error: %s\n For more details check:\n"
      " - Check the pod describe events with the describe command: %s\n"
      " - Check the pod logs for the more details with commands: %s\n"
      " - Check if cluster nodes can provide the pod requests for memory and CPU\n",
      name, ctx.Namespace, error, resource.DescribeCommand(), resource.LogsCommand());
  genericResourceWithPrefix(ctx, "pod", {name}, "failed_");
  stop(ctx, platform::gofmt::Sprintf("Stopping because error during wait for the pod %s\n", name));
}

void waitPvc(const CheckContext& ctx, const std::string& name) {
  const auto [resource, error] = waitForPvc(ctx, name, minutesOf(ctx));
  if (error.empty()) {
    bl::util::Info("PVC %s is bound in the namespace %s\n", HighlightColor(resource.Target()),
                   HighlightColor(resource.Namespace));
    return;
  }
  bl::util::Error(
      "Failed with waiting for the persitent volume claim %s in the namespace %s with error: %s\n"
      " For more details check:\n"
      " - Check the PVC describe events with the describe command: %s\n"
      " - Check the PVC StorageClass if it is compatible with the defined persitence access mode\n"
      " - Check the cluster resources for the StorageClass can provide the defined storage size\n",
      name, ctx.Namespace, error, resource.DescribeCommand());
  genericResourceWithPrefix(ctx, "pvc", {name}, "failed_");
  stop(ctx, platform::gofmt::Sprintf("Stopping because error during wait for the persitent volume claim %s\n", name));
}

void waitPodsAndPvcs(const CheckContext& ctx, const std::string& crFile, const std::string& installKey,
                     const std::string& replicaKey, const std::string& stsName, const std::string& claimBase) {
  // An empty installKey means the component is always present; otherwise only the exact text
  // "false" skips it, and an unreadable key ends the run.
  if (!installKey.empty() && mustRead(crFile, installKey) == "false") return;
  long replicas = 1;
  // Without a replica key one replica is assumed. Names get a dash and the index: 2 replicas of
  // "cr-rabbitmq" give pods "cr-rabbitmq-0" and "cr-rabbitmq-1".
  if (!replicaKey.empty()) replicas = replicasOf(crFile, replicaKey, mustRead(crFile, replicaKey));
  for (long i = 0; i < replicas; ++i) {
    // At each index the claim comes before its pod; an empty claimBase waits for pods only.
    if (!claimBase.empty()) waitPvc(ctx, platform::gofmt::Sprintf("%s-%d", claimBase, i));
    waitPod(ctx, platform::gofmt::Sprintf("%s-%d", stsName, i));
  }
}

void waitAll(const CheckContext& ctx, const std::string& crName) {
  bl::util::Info("%s", bl::util::GreenColor("Waiting for resources to be ready\n"));
  // Every server type but the deploy server's keeps its CR under the release server's name.
  const std::string crFile = getCrFilePath(ctx.ServerType == "ozm-deploy" ? "ozm-deploy" : "ozm-release", ctx.Namespace,
                                           ctx.GenerationDateTime, "");
  // OpenshiftCertified setups name the operator's manager deployment without the "-operator" part.
  const std::string manager =
      ctx.K8sSetup == "OpenshiftCertified" ? "-controller-manager" : "-operator-controller-manager";
  // operator
  waitDeployment(ctx, ctx.ShortServerName + manager);
  // ingress
  if (switchedOn(crFile, ".spec.haproxy-ingress.install")) waitDeployment(ctx, crName + "-haproxy-ingress");
  if (switchedOn(crFile, ".spec.nginx-ingress-controller.install")) {
    waitDeployment(ctx, crName + "-nginx-ingress-controller");
    waitDeployment(ctx, crName + "-nginx-ingress-controller-default-backend");
  }
  const bool deploy = ctx.ServerType == "ozm-deploy";
  // rabbitmq
  if (deploy) {
    // The message broker is awaited for the deploy server only; the database below, which has no
    // replica key, is always one pod and claim with index 0.
    const std::string sts = platform::gofmt::Sprintf("%s-rabbitmq", crName);
    waitPodsAndPvcs(ctx, crFile, ".spec.rabbitmq.install", ".spec.rabbitmq.replicaCount", sts,
                    platform::gofmt::Sprintf("data-%s-rabbitmq", crName));
  }
  // postgresql
  waitPodsAndPvcs(ctx, crFile, ".spec.postgresql.install", "", platform::gofmt::Sprintf("%s-postgresql", crName),
                  platform::gofmt::Sprintf("data-%s-postgresql", crName));
  // Central configuration has no claims; master and worker each wait for "data-dir-" claims named
  // after their own stateful set.
  if (deploy) {
    // qzd
    waitPodsAndPvcs(ctx, crFile, "", ".spec.centralConfiguration.replicaCount", stsDeployCcName(ctx.K8sSetup, crName),
                    "");
    const std::string master = stsDeployMasterName(ctx.K8sSetup, crName);
    waitPodsAndPvcs(ctx, crFile, "", ".spec.master.replicaCount", master, "data-dir-" + master);
    const std::string worker = stsDeployWorkerName(ctx.K8sSetup, crName);
    waitPodsAndPvcs(ctx, crFile, "", ".spec.worker.replicaCount", worker, "data-dir-" + worker);
  } else {
    // qzr
    const std::string sts = stsReleaseServerName(ctx.K8sSetup, crName);
    // The release server's claim has the stateful set's name with no index, and is awaited before
    // the numbered pods.
    waitPvc(ctx, sts);
    waitPodsAndPvcs(ctx, crFile, "", ".spec.replicaCount", sts, "");
  }
}

}  // namespace op
