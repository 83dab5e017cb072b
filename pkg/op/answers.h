#pragma once
// The answers of an installation: the text map through which the installation
// blueprints, the answers file and the installer talk to each other.
#include <map>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace op {

using Answers = std::map<std::string, std::string, std::less<>>;

// The namespace used for run-folder paths when the answers lack the key.
inline constexpr std::string_view kDefaultNamespace = "ormivo";

// The value of the key; "" when it is missing.
const std::string& Answer(const Answers& answers, std::string_view key);
// Whether the key holds exactly "true" ("True", "yes" and "1" count as false).
bool IsTrue(const Answers& answers, std::string_view key);
// The Namespace answer, or "ormivo" when the key is missing.
std::string NamespaceOr(const Answers& answers);
// Whether the cluster is an OpenShift one: K8sSetup begins with "Openshift"
// (letter case counts).
bool IsOpenshift(const Answers& answers);

// A value of the answers that must not reach kubectl or helm.
class AnswerError : public platform::errors::Error {
 public:
  using platform::errors::Error::Error;
};

// Checks the answers whose values become kubectl and helm arguments: Namespace,
// CrName, CrdName, ReleaseName and RemoteRunnerReleaseName, when present and not
// empty, must be valid Kubernetes names; ShortServerName may hold only lower-case
// letters, digits and "-", not first. Throws AnswerError
// ("invalid value %q of the answer %s: <why>").
void CheckAnswerNames(const Answers& answers);

}  // namespace op
