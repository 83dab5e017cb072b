/*
 * Reads the user's kubeconfig and answers the "config" module's attribute lookups from one
 * selected context. The path comes from KUBECONFIG or the home directory. The file is parsed
 * through the yaml::Record specialisations below, and GetContext copies the chosen context, its
 * cluster and its user into a K8SFnResult. Lookups flatten that result into name/value pairs and
 * match the attribute ignoring case and "_". Each field is then decoded by its kind: as text,
 * base64, a file path or a shortened cluster name. CallK8SFuncByName runs read, parse and select
 * in that order, and turns any failure into an empty result.
 */
#include "blueprint-library/pkg/cloud/k8s/k8s_connector.h"

#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/proc/env.h"
#include "platform/text/ascii.h"
#include "yaml/resolve.h"
#include "yaml/yaml.h"

// Each Record ties struct members to the kubeconfig's hyphenated keys; a key not listed here, such
// as "kind", is skipped when decoding.
template <>
struct yaml::Record<bl::k8s::K8sClusterItem> {
  static constexpr std::string_view name = "k8s.K8sClusterItem";
  static constexpr auto fields =
      std::make_tuple(YAML_FIELD(bl::k8s::K8sClusterItem, Server, "server"),
                      YAML_FIELD(bl::k8s::K8sClusterItem, CertificateAuthorityData, "certificate-authority-data"),
                      YAML_FIELD(bl::k8s::K8sClusterItem, InsecureSkipTLSVerify, "insecure-skip-tls-verify"));
};
template <>
struct yaml::Record<bl::k8s::K8sCluster> {
  static constexpr std::string_view name = "k8s.K8sCluster";
  static constexpr auto fields = std::make_tuple(YAML_FIELD(bl::k8s::K8sCluster, Name, "name"),
                                                 YAML_FIELD(bl::k8s::K8sCluster, Cluster, "cluster"));
};
template <>
struct yaml::Record<bl::k8s::K8sContextItem> {
  static constexpr std::string_view name = "k8s.K8sContextItem";
  static constexpr auto fields = std::make_tuple(YAML_FIELD(bl::k8s::K8sContextItem, Cluster, "cluster"),
                                                 YAML_FIELD(bl::k8s::K8sContextItem, Namespace, "namespace"),
                                                 YAML_FIELD(bl::k8s::K8sContextItem, User, "user"));
};
template <>
struct yaml::Record<bl::k8s::K8sContext> {
  static constexpr std::string_view name = "k8s.K8sContext";
  static constexpr auto fields = std::make_tuple(YAML_FIELD(bl::k8s::K8sContext, Name, "name"),
                                                 YAML_FIELD(bl::k8s::K8sContext, Context, "context"));
};
template <>
struct yaml::Record<bl::k8s::K8sUserItem> {
  static constexpr std::string_view name = "k8s.K8sUserItem";
  static constexpr auto fields = std::make_tuple(
      YAML_FIELD(bl::k8s::K8sUserItem, ClientCertificateData, "client-certificate-data"),
      YAML_FIELD(bl::k8s::K8sUserItem, ClientKeyData, "client-key-data"),
      YAML_FIELD(bl::k8s::K8sUserItem, ClientCertificate, "client-certificate"),
      YAML_FIELD(bl::k8s::K8sUserItem, ClientKey, "client-key"), YAML_FIELD(bl::k8s::K8sUserItem, Token, "token"));
};
template <>
struct yaml::Record<bl::k8s::K8sUser> {
  static constexpr std::string_view name = "k8s.K8sUser";
  static constexpr auto fields =
      std::make_tuple(YAML_FIELD(bl::k8s::K8sUser, Name, "name"), YAML_FIELD(bl::k8s::K8sUser, User, "user"));
};
template <>
struct yaml::Record<bl::k8s::K8sConfig> {
  static constexpr std::string_view name = "k8s.K8sConfig";
  // Users may be absent from the file without error; only Contexts and Clusters are required, by
  // GetK8SConfigFromSystem.
  static constexpr auto fields = std::make_tuple(YAML_FIELD(bl::k8s::K8sConfig, APIVersion, "apiVersion"),
                                                 YAML_FIELD(bl::k8s::K8sConfig, Clusters, "clusters"),
                                                 YAML_FIELD(bl::k8s::K8sConfig, Contexts, "contexts"),
                                                 YAML_FIELD(bl::k8s::K8sConfig, CurrentContext, "current-context"),
                                                 YAML_FIELD(bl::k8s::K8sConfig, Users, "users"));
};

namespace bl::k8s {

using platform::gofmt::Sprintf;

namespace {

std::string Lower(std::string_view s) { return platform::text::ToLowerASCII(s); }

// Without "_" and in lower case: the form in which attributes name fields.
std::string Normalised(const std::string& s) {
  std::string out;
  // Example: "_CLUSTER__SERVER_" becomes "clusterserver", the same form as "Cluster_Server", so
  // both name that field.
  for (char c : s) {
    if (c != '_') out += c;
  }
  return Lower(out);
}

// Also true for "" because find_first_not_of then returns npos; "  " counts as blank too.
bool IsBlank(const std::string& s) { return s.find_first_not_of(" \t\n\r\v\f") == std::string::npos; }

// How a flattened field is decoded.
enum class Kind { None, Bool, Encoded, Path, SpecialString };

// Fields absent from this table, such as Cluster_Server, Context_Namespace, Context_User and
// User_Token, are None and come back undecoded.
Kind KindOf(const std::string& flattened) {
  static const std::map<std::string, Kind> kinds = {
      {"Cluster_InsecureSkipTLSVerify", Kind::Bool}, {"Cluster_CertificateAuthorityData", Kind::Encoded},
      {"User_ClientCertificateData", Kind::Encoded}, {"User_ClientKeyData", Kind::Encoded},
      {"User_ClientCertificate", Kind::Path},        {"User_ClientKey", Kind::Path},
      {"Context_Cluster", Kind::SpecialString},
  };
  auto it = kinds.find(flattened);
  return it == kinds.end() ? Kind::None : it->second;
}

// The attribute that stands in for a blank field.
std::string TwinOf(const std::string& flattened) {
  if (flattened == "User_ClientKey") return "User_ClientKeyData";
  if (flattened == "User_ClientCertificate") return "User_ClientCertificateData";
  if (flattened == "User_ClientKeyData") return "User_ClientKey";
  if (flattened == "User_ClientCertificateData") return "User_ClientCertificate";
  return "";
}

// The first byte that keeps the text from being padded standard base64, as the
// decoder's error names it.
std::size_t IllegalBase64Offset(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\r' || c == '\n') continue;
    const bool alphabet =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    if (!alphabet) return i;
  }
  return s.empty() ? 0 : s.size() - 1;
}

}  // namespace

// Keys are "<struct>_<member>". No two of the eleven keys normalise to the same text, so an
// attribute matches at most one.
std::map<std::string, std::string> FlattenFields(const K8SFnResult& r) {
  return {
      {"Cluster_Server", r.Cluster.Server},
      {"Cluster_CertificateAuthorityData", r.Cluster.CertificateAuthorityData},
      {"Cluster_InsecureSkipTLSVerify", r.Cluster.InsecureSkipTLSVerify ? "true" : "false"},
      {"Context_Cluster", r.Context.Cluster},
      {"Context_Namespace", r.Context.Namespace},
      {"Context_User", r.Context.User},
      {"User_ClientCertificateData", r.User.ClientCertificateData},
      {"User_ClientKeyData", r.User.ClientKeyData},
      {"User_ClientCertificate", r.User.ClientCertificate},
      {"User_ClientKey", r.User.ClientKey},
      {"User_Token", r.User.Token},
  };
}

std::string K8SFnResult::GetConfigField(const std::string& attr, bool fallBack) const {
  const std::string wanted = Normalised(attr);
  std::string name, value;
  bool found = false;
  // There is no break, so a later match would overwrite an earlier one. The comparison is
  // whole-string, so a partial name such as "Namespace" finds nothing.
  for (const auto& [field, v] : FlattenFields(*this)) {
    if (Normalised(field) == wanted) {
      name = field;
      value = v;
      found = true;
    }
  }
  // This also covers "IsAvailable", which is only a field in GetResult.
  if (!found) return "";
  switch (KindOf(name)) {
    case Kind::Bool:
    case Kind::None: return value;
    case Kind::Path:
      // The twin is looked up with fallBack false, so falling back goes one step and cannot bounce
      // between the pair. A blank key path thus yields the decoded key data.
      if (IsBlank(value) && fallBack) return GetConfigField(TwinOf(name), false);
      try {
        // A path that can be read gives the file's contents whole.
        return platform::fs::ReadFile(value);
      } catch (const std::exception& e) {
        util::Verbose("[k8s] Error while reading k8s client cert is: %v\n", e.what());
        // An unreadable file gives the path text itself, after a verbose line.
        return value;
      }
    case Kind::Encoded: {
      if (IsBlank(value) && fallBack) {
        const std::string twin = TwinOf(name);
        // A blank certificate-authority field has no twin, so it gives "" rather than a decode
        // attempt.
        return twin.empty() ? "" : GetConfigField(twin, false);
      }
      std::string decoded;
      if (!yaml::decodeBase64(value, decoded)) {
        util::Verbose("[k8s] Error while decoding value for [%s] is: %v\n", name,
                      Sprintf("illegal base64 data at input byte %d", IllegalBase64Offset(value)));
        // Undecodable text is returned raw, so the caller cannot tell it from a decoded value.
        return value;
      }
      return decoded;
    }
    case Kind::SpecialString: {
      // A cluster named by an AWS resource name ("arn:aws:eks:...:cluster/short")
      // is given by its short name; without a "/" there is none, and the value stays.
      if (value.find("arn:aws") == std::string::npos) return value;
      const auto first = value.find('/');
      if (first == std::string::npos) return value;
      const auto second = value.find('/', first + 1);
      return value.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    }
  }
  return value;
}

std::vector<std::string> K8SFnResult::GetResult(const std::string& module, const std::string& attr, int64_t) {
  // The module is case-exact here, unlike CallK8SFuncByName, which lowers it first.
  if (module != "config") throw platform::errors::Error(Sprintf("%s is not a valid Kubernetes module", module));
  if (attr.empty()) throw platform::errors::Error("required attribute is not set");
  // Checked case-exactly before the normalised lookup, so "isAvailable" falls through to
  // GetConfigField and gives "". Availability rests on Server alone.
  if (attr == "IsAvailable") return {Cluster.Server.empty() ? "false" : "true"};
  return {GetConfigField(attr, true)};
}

std::string GetKubeConfigFilePath() {
  // Taken whole: a list of several paths is not split.
  if (std::string env = platform::proc::Getenv("KUBECONFIG"); !env.empty()) return env;
  try {
    // When HomeDir throws, the path is "", and IsKubeConfigFilePresent reports false without
    // touching the file system.
    return platform::proc::HomeDir() + "/.kube/config";
  } catch (const std::exception&) {
    return "";
  }
}

bool IsKubeConfigFilePresent() {
  const std::string path = GetKubeConfigFilePath();
  return !path.empty() && util::PathExists(path, false);
}

std::string GetKubeConfigFile() { return platform::fs::ReadFile(GetKubeConfigFilePath()); }

K8sConfig ParseKubeConfig(const std::string& bytes) {
  K8sConfig config;
  yaml::Unmarshal(bytes, config);
  return config;
}

K8SFnResult GetContext(const std::string& contextName, const K8sConfig& config) {
  // Both sides are lowered, so "dev", "DEV" and a current-context of "Dev" all select the same
  // entries.
  const std::string wanted = Lower(contextName.empty() ? config.CurrentContext : contextName);
  K8SFnResult result;
  for (const auto& c : config.Contexts) {
    // No break: the last context whose lowered name matches wins.
    if (Lower(c.Name) == wanted) result.Context = c.Context;
  }
  // A context with all three fields empty is treated the same as a missing one.
  if (result.Context.Cluster.empty() && result.Context.Namespace.empty() && result.Context.User.empty()) {
    throw platform::errors::Error("Specified context was not found in the Kubernetes config file");
  }
  for (const auto& c : config.Clusters) {
    // Cluster names match exactly; the last matching entry wins.
    if (c.Name == result.Context.Cluster) result.Cluster = c.Cluster;
  }
  // A cluster with no server, no CA data and no skip flag counts as not found, even if its name
  // matched.
  if (result.Cluster.Server.empty() && result.Cluster.CertificateAuthorityData.empty() &&
      !result.Cluster.InsecureSkipTLSVerify) {
    throw platform::errors::Error("No cluster found for specified context in the Kubernetes config file");
  }
  for (const auto& u : config.Users) {
    // A user name that matches nothing leaves User empty, without error.
    if (u.Name == result.Context.User) result.User = u.User;
  }
  return result;
}

K8SFnResult GetK8SConfigFromSystem(const std::string& contextName) {
  // Read and parse errors propagate unchanged to the caller.
  const K8sConfig config = ParseKubeConfig(GetKubeConfigFile());
  if (config.Contexts.empty() || config.Clusters.empty()) {
    throw platform::errors::Error("Kubernetes configuration file does not have any context/cluster defined");
  }
  return GetContext(contextName, config);
}

std::unique_ptr<models::FnResult> CallK8SFuncByName(const std::string& module, const std::vector<std::string>& args) {
  // Any letter case is accepted here; the returned result's GetResult still wants exactly
  // "config".
  if (Lower(module) != "config") throw platform::errors::Error(Sprintf("%s is not a valid Kubernetes module", module));
  // Only the first argument is used, as the context name; an empty list selects current-context.
  const std::string contextName = args.empty() ? "" : args[0];
  try {
    return std::make_unique<K8SFnResult>(GetK8SConfigFromSystem(contextName));
  } catch (const std::exception& e) {
    // A blueprint without a usable kubeconfig still runs: "IsAvailable" reads false.
    util::Verbose("[k8s] Error while processing function [%s] is: %v\n", module, e.what());
    // The default result has an empty Server, so "IsAvailable" reads "false" and text fields read
    // "".
    return std::make_unique<K8SFnResult>();
  }
}

}  // namespace bl::k8s
