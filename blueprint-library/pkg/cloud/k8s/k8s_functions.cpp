/*
 * Serves the blueprint expression functions that read from the cluster, the kubeconfig and the OS.
 * Each function validates its arguments, then either builds a Resource and runs kubectl or reads
 * the kubeconfig. Failures are turned into platform::errors::Error, or NameError from the name
 * checks. Names read back from kubectl are checked once more before they are returned, because a
 * caller may pass them on as arguments.
 */
#include "blueprint-library/pkg/cloud/k8s/k8s_functions.h"

#include <set>

#include "blueprint-library/pkg/cloud/k8s/k8s_connector.h"
#include "blueprint-library/pkg/cloud/k8s/k8s_names.h"
#include "blueprint-library/pkg/cloud/k8s/k8s_resource.h"
#include "blueprint-library/pkg/osHelper/os_helper.h"
#include "platform/errors/errors.h"
#include "platform/gofmt/gofmt.h"

namespace bl::k8s {

using platform::gofmt::Sprintf;

namespace {

// Names read back from a listing may later reach kubectl as arguments.
const std::vector<std::string>& CheckedNames(const std::vector<std::string>& names) {
  // Throws on the first name starting with '-'; by then the listing has already run.
  for (const auto& n : names) CheckNotOption(n);
  return names;
}

}  // namespace

// An empty namespace or name is allowed and reaches kubectl as an empty argument. The type only
// has to avoid a leading dash, so a mixed-case type such as Pod passes.
void CheckFunctionArgs(const std::string& ns, const std::string& type, const std::string& name) {
  if (!ns.empty()) CheckName(ns);
  CheckNotOption(type);
  if (!name.empty()) CheckName(name);
}

std::vector<std::string> ListResourceNames(const std::string& ns, const std::string& type, const std::string& name,
                                           const std::optional<std::string>& filter) {
  CheckFunctionArgs(ns, type, name);
  const Resource r = CreateResource(ns, type, name);
  // With a filter, names are matched by substring and any holding '/' are dropped, so an empty
  // filter keeps every name without '/'. Without a filter the sorted listing is returned
  // unfiltered.
  return CheckedNames(filter ? r.GetFilteredResources({*filter}, true) : r.GetResources());
}

std::string FindResourceName(const std::string& ns, const std::string& type, const std::string& name,
                             const std::string& filter) {
  CheckFunctionArgs(ns, type, name);
  // The first match in name order, or "" when nothing matches; "" passes CheckNotOption.
  const std::string found = CreateResource(ns, type, name).GetFilteredResource({filter}, true);
  CheckNotOption(found);
  return found;
}

// No StdOut descriptor is set, so Run captures the YAML as text. On failure, out.text holds the
// command output used in the message.
std::string FetchResourceYaml(const std::string& ns, const std::string& type, const std::string& name) {
  Resource r = CreateResource(ns, type, name);
  r.Args = {"get", type, name, "-n", ns, "-o", "yaml"};
  const RunOutput out = r.Run();
  if (!out.ok) {
    throw platform::errors::Error(
        Sprintf("error occurred while fetching resource %s/%s from namespace %s: %s", type, name, ns, out.text));
  }
  return out.text;
}

std::variant<bool, std::string> K8sConfigAttribute(const std::string& attr, const std::string& context) {
  static const std::set<std::string> kAttributes = {"ClusterServer",       "ClusterInsecureSkipTLSVerify",
                                                    "ContextCluster",      "ContextNamespace",
                                                    "ContextUser",         "UserClientCertificateData",
                                                    "UserClientKeyData",   "IsAvailable",
                                                    "IsConfigAvailable",   "UserToken",
                                                    "IsUserTokenAvailable"};
  // The lookup is case exact, so isAvailable is refused.
  if (!kAttributes.count(attr)) {
    throw platform::errors::Error(Sprintf("attribute '%s' is not valid for expression function 'k8sConfig'", attr));
  }
  const bool present = IsKubeConfigFilePresent();
  // IsConfigAvailable answers from file presence alone and never reads the config.
  if (attr == "IsConfigAvailable") return present;
  // Without a kubeconfig, IsAvailable is false and every other attribute, IsUserTokenAvailable
  // included, is an empty string.
  if (!present) {
    if (attr == "IsAvailable") return false;
    return std::string();
  }
  K8SFnResult result;
  try {
    result = GetK8SConfigFromSystem(context);
  } catch (const std::exception& e) {
    const std::string text = e.what();
    // Only IsAvailable turns an unknown context into false. For any other attribute the same
    // failure is wrapped and thrown.
    if (attr == "IsAvailable" &&
        text.find("Specified context was not found in the Kubernetes config file") != std::string::npos) {
      return false;
    }
    throw platform::errors::Error(Sprintf("error when executing expression function 'k8sConfig', %s", text));
  }
  // Available means the resolved cluster has a non-empty server address.
  if (attr == "IsAvailable") return !result.Cluster.Server.empty();
  if (attr == "IsUserTokenAvailable") return !result.User.Token.empty();
  return result.GetConfigField(attr, true);
}

std::string OsProperty(const std::string& name) {
  static const std::set<std::string> kNames = {"_defaultapiserverurl", "_operatingsystem", "_datetime",
                                               "getcertfilelocation", "getkeyfilelocation"};
  // A case-exact check against the five accepted names, made before the property is read.
  if (!kNames.count(name)) {
    throw platform::errors::Error(Sprintf("attribute '%s' is not valid for expression function 'os'", name));
  }
  return osHelper::GetPropertyByName(name);
}

}  // namespace bl::k8s
