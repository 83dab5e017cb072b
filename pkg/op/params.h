#pragma once
// The installer's shared vocabulary: the parameters every installer step gets,
// the process-wide skip-prompts switch, the two lookup tables, the shared
// progress spinner and the stateful-set names.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "blueprint-library/pkg/osHelper/os_helper.h"
#include "blueprint-library/pkg/util/status.h"
#include "platform/errors/errors.h"
#include "platform/gofmt/gofmt.h"
#include "platform/term/spinner.h"

namespace op {

using bl::util::RunEnd;

// The parameters of one installer run, filled from the kube command's flags.
struct OpParams {
  std::string LocalPath;
  bool QuickSetup = false;
  std::string BlueprintTemplate;
  std::string AnswerFile;
  bool SkipContextCheck = false;
  bool CfgOverridden = false;
  bool KeepFiles = false;
  bool DryRun = false;
  bool DeleteSts = false;
  bool CleanForce = false;
  int64_t CleanGracePeriod = 0;  // negative: not given
  uint64_t WaitForReady = 0;     // minutes; 0: no readiness wait
  uint64_t WaitForOperator = 0;  // minutes; 0: no operator wait
  uint64_t WaitForReadyCheck = 0;
  uint64_t WaitForOperatorCheck = 0;
  int32_t LogSinceTime = 0;
  bool IncludeSecrets = false;
  bool SkipCollectingResources = false;
  bool SkipPrompts = false;
  bool ShowHelmStatus = false;
  bool CleanBefore = false;
  std::string SeedVersion;
  std::string ProcessType;  // "install", "upgrade", "clean" or "check"
  std::string ReferenceFiles;
  std::string GenerationDateTime;
  bool ZipFiles = false;

  bool Install() const { return ProcessType == "install"; }
  bool Upgrade() const { return ProcessType == "upgrade"; }
  bool Clean() const { return ProcessType == "clean"; }
  bool Check() const { return ProcessType == "check"; }
  uint64_t WaitForOperatorOrWaitForReady() const { return WaitForOperator != 0 ? WaitForOperator : WaitForReady; }
};

// "%v" and "%+v" print the record field by field: "{LocalPath: QuickSetup:false ...}".
platform::gofmt::Arg GoValue(const OpParams& params);

// On once the workflow or kube apply has been told to skip prompts: every
// installer question then answers yes without asking. Read at each question.
extern bool SkipPromptsMode;

// kube apply's server-type value, trimmed and lower-cased, to the server type.
extern const std::map<std::string, std::string, std::less<>> serverTypeByFlag;
// Lower-case resource kind to the condition kubectl's wait is given after an apply;
// a kind without an entry is not waited for.
extern const std::map<std::string, std::string, std::less<>> waitConditionsByKind;

// The server type of kube apply's value (" Release-Runner " gives
// "ozm-release-runner"), or "" for a value that names none.
std::string ServerTypeByFlag(std::string_view flag);

// The one spinner of every installer step ("|", "/", "-", "\" every 100 ms),
// shared so that the Kubernetes resources of a step can hold it too.
const std::shared_ptr<platform::term::Spinner>& installerSpinner();

// Gives the installer spinner the prefix of every spinner: the values formatted,
// followed by "... " and cut to the console width.
template <class... A>
void SetSpinnerPrefix(std::string_view format, const A&... args) {
  installerSpinner()->SetPrefix(bl::osHelper::Sprintf(format, args...));
}

// The product's stateful sets, from K8sSetup and the CR name: OpenShift set-ups
// (K8sSetup beginning with "Openshift") carry "-ocp" after the product's name.
std::string stsReleaseServerName(const std::string& k8sSetup, const std::string& crName);
std::string stsDeployCcName(const std::string& k8sSetup, const std::string& crName);
std::string stsDeployMasterName(const std::string& k8sSetup, const std::string& crName);
std::string stsDeployWorkerName(const std::string& k8sSetup, const std::string& crName);

}  // namespace op
