#pragma once
// The user's kubeconfig (read only): the selected context with its cluster and
// user, and the "config" module that blueprint function references ask.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "blueprint-library/pkg/models/models.h"

namespace bl::k8s {

struct K8sClusterItem {
  std::string Server;
  std::string CertificateAuthorityData;  // base64
  bool InsecureSkipTLSVerify = false;
};
struct K8sCluster {
  std::string Name;
  K8sClusterItem Cluster;
};
struct K8sContextItem {
  std::string Cluster;
  std::string Namespace;
  std::string User;
};
struct K8sContext {
  std::string Name;
  K8sContextItem Context;
};
struct K8sUserItem {
  std::string ClientCertificateData;  // base64
  std::string ClientKeyData;          // base64
  std::string ClientCertificate;      // a file path
  std::string ClientKey;              // a file path
  std::string Token;
};
struct K8sUser {
  std::string Name;
  K8sUserItem User;
};
struct K8sConfig {
  std::string APIVersion;
  std::vector<K8sCluster> Clusters;
  std::vector<K8sContext> Contexts;
  std::string CurrentContext;
  std::vector<K8sUser> Users;
};

// The selected context with its cluster and user; empty when no kubeconfig is usable.
class K8SFnResult : public models::FnResult {
 public:
  K8sClusterItem Cluster;
  K8sContextItem Context;
  K8sUserItem User;

  // The module must be exactly "config"; "IsAvailable" gives whether the cluster
  // has a server, any other attribute GetConfigField(attr, true). The index is not
  // used: always one text. Throws platform::errors::Error.
  std::vector<std::string> GetResult(const std::string& module, const std::string& attr, int64_t index) override;
  // The flattened field that the attribute names, ignoring case and "_", decoded
  // by its kind; "" when none does. A field that cannot be read or decoded gives
  // its raw value (and a verbose line).
  std::string GetConfigField(const std::string& attr, bool fallBack) const;
};

// The eleven fields of a result by their flattened names ("Cluster_Server", ...),
// booleans as "true" or "false".
std::map<std::string, std::string> FlattenFields(const K8SFnResult& result);

// KUBECONFIG taken whole when set and not empty, else <home>/.kube/config, else "".
std::string GetKubeConfigFilePath();
bool IsKubeConfigFilePresent();
// Throws the read error unchanged.
std::string GetKubeConfigFile();
// The first YAML document, keys the record lacks ignored. Throws the decode error.
K8sConfig ParseKubeConfig(const std::string& bytes);
// Selects the context (the current one when the name is empty). Throws.
K8SFnResult GetContext(const std::string& contextName, const K8sConfig& config);
// Reads, parses and selects. Throws.
K8SFnResult GetK8SConfigFromSystem(const std::string& contextName);
// The function domain "k8s": the module "config" (any case) answers from the
// kubeconfig, or from an empty result when it is not usable. Throws for another module.
std::unique_ptr<models::FnResult> CallK8SFuncByName(const std::string& module, const std::vector<std::string>& args);

}  // namespace bl::k8s
