#pragma once
// The cluster side of the blueprint expression functions k8sResources,
// k8sResource, k8sResourceYaml, k8sConfig and os: the expression layer counts and
// converts the arguments, these answer. Names are checked before kubectl runs.
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace bl::k8s {

// Refuses a non-empty namespace or name that is no valid Kubernetes name and a
// type starting with "-". Throws NameError.
void CheckFunctionArgs(const std::string& ns, const std::string& type, const std::string& name);

// k8sResources: the names of the type (of the one name when it is not empty),
// sorted; with a filter, those containing it and holding no "/". Throws.
std::vector<std::string> ListResourceNames(const std::string& ns, const std::string& type, const std::string& name,
                                           const std::optional<std::string>& filter);
// k8sResource: the first sorted name containing the filter and holding no "/", or "". Throws.
std::string FindResourceName(const std::string& ns, const std::string& type, const std::string& name,
                             const std::string& filter);
// The YAML of one resource through "kubectl get ... -o yaml", captured; the
// spinner is not started. Throws platform::errors::Error
// ("error occurred while fetching resource %s/%s from namespace %s: <output>").
std::string FetchResourceYaml(const std::string& ns, const std::string& type, const std::string& name);

// k8sConfig: a boolean (IsAvailable, IsConfigAvailable, IsUserTokenAvailable) or a
// text of the kubeconfig; `context` empty means the current one. Throws.
std::variant<bool, std::string> K8sConfigAttribute(const std::string& attr, const std::string& context);

// os: the property of one of the five names, written exactly so. Throws.
std::string OsProperty(const std::string& name);

}  // namespace bl::k8s
