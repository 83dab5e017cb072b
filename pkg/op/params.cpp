/*
 * Defines the installer's shared state and lookups. These are the printable form of OpParams, the
 * skip-prompts switch, the server-type and wait-condition tables, the single lazily built spinner,
 * and the stateful-set name builders. The stateful-set names differ only in a role suffix and an
 * OpenShift marker.
 */
#include "pkg/op/params.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "platform/text/ascii.h"
#include "platform/url/url.h"

namespace op {

using platform::gofmt::Arg;

// Fields are listed in declaration order with their Go type names. A field added to OpParams has
// to be added here as well, or it will not show in %v output.
Arg GoValue(const OpParams& p) {
  std::vector<std::pair<std::string, Arg>> f;
  // The repository may be a URL with credentials: the record is printed.
  f.emplace_back("LocalPath", Arg::String(platform::url::RedactText(p.LocalPath)));
  f.emplace_back("QuickSetup", Arg::Bool(p.QuickSetup));
  f.emplace_back("BlueprintTemplate", Arg::String(p.BlueprintTemplate));
  f.emplace_back("AnswerFile", Arg::String(p.AnswerFile));
  f.emplace_back("SkipContextCheck", Arg::Bool(p.SkipContextCheck));
  f.emplace_back("CfgOverridden", Arg::Bool(p.CfgOverridden));
  f.emplace_back("KeepFiles", Arg::Bool(p.KeepFiles));
  f.emplace_back("DryRun", Arg::Bool(p.DryRun));
  f.emplace_back("DeleteSts", Arg::Bool(p.DeleteSts));
  f.emplace_back("CleanForce", Arg::Bool(p.CleanForce));
  // The type names follow the field widths: the int64 prints as int, the int32 as int32, and the
  // uint64 waits as uint.
  f.emplace_back("CleanGracePeriod", Arg::Int(p.CleanGracePeriod, "int"));
  f.emplace_back("WaitForReady", Arg::Uint(p.WaitForReady, "uint"));
  f.emplace_back("WaitForOperator", Arg::Uint(p.WaitForOperator, "uint"));
  f.emplace_back("WaitForReadyCheck", Arg::Uint(p.WaitForReadyCheck, "uint"));
  f.emplace_back("WaitForOperatorCheck", Arg::Uint(p.WaitForOperatorCheck, "uint"));
  f.emplace_back("LogSinceTime", Arg::Int(p.LogSinceTime, "int32"));
  f.emplace_back("IncludeSecrets", Arg::Bool(p.IncludeSecrets));
  f.emplace_back("SkipCollectingResources", Arg::Bool(p.SkipCollectingResources));
  f.emplace_back("SkipPrompts", Arg::Bool(p.SkipPrompts));
  f.emplace_back("ShowHelmStatus", Arg::Bool(p.ShowHelmStatus));
  f.emplace_back("CleanBefore", Arg::Bool(p.CleanBefore));
  f.emplace_back("SeedVersion", Arg::String(p.SeedVersion));
  f.emplace_back("ProcessType", Arg::String(p.ProcessType));
  f.emplace_back("ReferenceFiles", Arg::String(p.ReferenceFiles));
  f.emplace_back("GenerationDateTime", Arg::String(p.GenerationDateTime));
  f.emplace_back("ZipFiles", Arg::Bool(p.ZipFiles));
  return Arg::Struct(std::move(f), "op.OpParams");
}

// Stays off until a run asks to skip prompts.
bool SkipPromptsMode = false;

// The keys are lower case because ServerTypeByFlag lower-cases its input before the lookup.
const std::map<std::string, std::string, std::less<>> serverTypeByFlag = {
    {"release", "ozm-release"},
    {"deploy", "ozm-deploy"},
    {"release-runner", "ozm-release-runner"},
};

const std::map<std::string, std::string, std::less<>> waitConditionsByKind = {
    {"deployment", "Available"},
    {"statefulset", "Ready"},
    {"pod", "Ready"},
    {"job", "Complete"},
    {"cluster", "Ready=True"},
    {"rabbitmqcluster", "AllReplicasReady=True"},
    {"ormivorelease", "Deployed=True"},
    {"ormivodeploy", "Deployed=True"},
};

// Trims the six ASCII white-space characters from both ends and lower-cases ASCII letters.
// Example: "\tDeploy\n" becomes "deploy" and gives ozm-deploy, while "runner" is no key and gives
// "".
std::string ServerTypeByFlag(std::string_view flag) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!flag.empty() && blank(flag.front())) flag.remove_prefix(1);
  while (!flag.empty() && blank(flag.back())) flag.remove_suffix(1);
  const std::string key = platform::text::ToLowerASCII(flag);
  const auto it = serverTypeByFlag.find(key);
  return it == serverTypeByFlag.end() ? std::string() : it->second;
}

const std::shared_ptr<platform::term::Spinner>& installerSpinner() {
  // Built on the first call as a function-local static, which C++ initialises only once even with
  // concurrent callers. Every later call returns the same pointer.
  static const auto spinner = std::make_shared<platform::term::Spinner>(std::vector<std::string>{"|", "/", "-", "\\"},
                                                                        std::chrono::milliseconds(100));
  return spinner;
}

namespace {

// A case-sensitive prefix test: "OpenshiftCertified" gets "-ocp", while "openshift" and "" get
// nothing.
std::string Ocp(const std::string& k8sSetup) { return k8sSetup.starts_with("Openshift") ? "-ocp" : ""; }

}  // namespace

std::string stsReleaseServerName(const std::string& k8sSetup, const std::string& crName) {
  return crName + "-ormivo-release" + Ocp(k8sSetup);
}
// Example: crName x on an OpenShift set-up gives x, then the deploy part, "-ocp" and finally
// "-cc-server". The master and worker names differ only in that last suffix.
std::string stsDeployCcName(const std::string& k8sSetup, const std::string& crName) {
  return crName + "-ormivo-deploy" + Ocp(k8sSetup) + "-cc-server";
}
std::string stsDeployMasterName(const std::string& k8sSetup, const std::string& crName) {
  return crName + "-ormivo-deploy" + Ocp(k8sSetup) + "-master";
}
std::string stsDeployWorkerName(const std::string& k8sSetup, const std::string& crName) {
  return crName + "-ormivo-deploy" + Ocp(k8sSetup) + "-worker";
}

}  // namespace op
