/*
 * Drives one run of the command from its parameters to the finished process.
 * InvokeBlueprintAndSeed sets process-wide prompt and quiet flags and picks the blueprint context.
 * It loads answers from a file or a reference run, checks tools, and runs the infrastructure
 * blueprint and then the application blueprint. It then protects the generated answers file and
 * dispatches to a reference apply, check, install, upgrade or clean. Each process checks answer
 * names before any command, does its work through the Do* functions, applies through applyStep and
 * waits through checkDoWait. Steps wrapped in Returned fail as WorkflowError; confirmations, name
 * checks and the answers file fail as RunEnd.
 */
#include "pkg/op/workflow.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "blueprint-library/pkg/blueprint/blueprints.h"
#include "blueprint-library/pkg/cloud/k8s/k8s_resource.h"
#include "blueprint-library/pkg/util/status.h"
#include "pkg/op/check.h"
#include "pkg/op/clean.h"
#include "pkg/op/hooks.h"
#include "pkg/op/install.h"
#include "pkg/op/op_util.h"
#include "pkg/op/resolve.h"
#include "pkg/op/run_folder.h"
#include "pkg/op/runner.h"
#include "pkg/op/runner_after_release.h"
#include "pkg/op/status.h"
#include "pkg/op/tools.h"
#include "pkg/op/upgrade.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/text/ascii.h"

namespace op {

using bl::util::GreenColor;
using bl::util::HighlightColor;
using bl::util::Info;
using bl::util::Verbose;
using platform::gofmt::Sprintf;

namespace {

constexpr const char* kRunnerServerType = "ozm-release-runner";
constexpr const char* kClusterInstall = "cluster-install";
constexpr const char* kLocalInstall = "local-install";

// Runs one step whose failure the workflow hands back to its caller: the failure's
// text, after `prefix`, becomes a WorkflowError.
template <class F>
auto Returned(const std::string& prefix, F&& step) -> decltype(step()) {
  // The step's result passes back unchanged; prefix is captured by reference and is used only
  // while this call runs.
  return bl::util::WithContext(std::forward<F>(step),
                               [&](const std::string& why) { return WorkflowError(prefix + why); });
}

// Copies every answer into the blueprint library's map type.
bl::blueprint::TextMap ToTextMap(const Answers& answers) { return {answers.begin(), answers.end()}; }

// Only the first byte is upper-cased, e.g. "install" gives "Install"; a first letter outside ASCII
// is left as it is.
std::string TitleCase(std::string word) {
  if (!word.empty()) word[0] = platform::text::ToUpperASCII(word.substr(0, 1))[0];
  return word;
}

const char* BoolText(bool value) { return value ? "true" : "false"; }

// Names that become kubectl and helm arguments are checked on the answers a step
// reads, before the step runs any command with them.
void CheckNames(const Answers& answers) {
  try {
    CheckAnswerNames(answers);
  } catch (const AnswerError& e) {
    throw RunEnd(std::string(e.what()) + "\n");
  }
}

// The release runner's answers for a run inside the cluster, taken over from the
// answers map; the password may come from a variable the answers name instead.
Answers RunnerOverrides(const Answers& answersMap) {
  // Empty unless the runner server type and a cluster install are both chosen; then only the
  // install type, the three runner keys and AdminPassword are set.
  Answers overrides;
  if (Answer(answersMap, "RemoteRunnerInstallType") != kClusterInstall ||
      Answer(answersMap, "ServerType") != kRunnerServerType)
    return overrides;
  overrides["RemoteRunnerInstallType"] = kClusterInstall;
  for (const char* key : {"RemoteRunnerUserEmail", "RemoteRunnerUserPassword", "RemoteRunnerTokenExpiration"})
    overrides[key] = Answer(answersMap, key);
  // A named variable takes precedence over the AdminPassword answer; if that variable is unset,
  // the password is empty.
  const std::string& variable = Answer(answersMap, "RemoteRunnerAdminPasswordEnvVar");
  if (!variable.empty()) {
    const char* value = std::getenv(variable.c_str());
    overrides["AdminPassword"] = value != nullptr ? value : "";
  } else {
    overrides["AdminPassword"] = Answer(answersMap, "AdminPassword");
  }
  return overrides;
}

void ApplyFromReference(bl::blueprint::BlueprintContext& context, Answers& answers, const OpParams& params,
                        const AnswersFile& reference, bool runner) {
  const std::string& process = params.ProcessType;
  // Logged before the stamp is overwritten, so this shows the current run's stamp and the message
  // below shows the reference's stamp.
  Verbose("Starting %s processing from reference %s.\n", process, Answer(answers, "GenerationDateTime"));
  answers["ProcessType"] = process;
  answers["GenerationDateTime"] = reference.timeStamp;
  const std::string runFolder =
      getKubernetesPath(Answer(answers, "ServerType"), NamespaceOr(answers), reference.timeStamp);
  // Every later path uses the reference's stamp, so all files come from that earlier run folder.
  MakeRunFolderPrivate(Answer(answers, "ServerType"), NamespaceOr(answers), reference.timeStamp);
  Info("Starting '%s' processing and will use generated files from reference %s %s with files from %s.\n", process,
       process, HighlightColor(reference.timeStamp), HighlightColor(getRelativePath(runFolder)));
  bool yes = false;
  try {
    yes = confirmApplyPreviousRun(reference.timeStamp);
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Error while starting apply process: %s\n", e.what()));
  }
  // Declining ends the process without an error and without any wait.
  if (!yes) {
    Info("%s", GreenColor(Sprintf("Skipped %s of the resources!\n", process)));
    return;
  }
  // Names are checked only after confirmation, so a refusal never fails on them.
  CheckNames(answers);
  if (runner) {
    applyRunnerFromReference(context, answers, params);
    return;
  }
  const auto [crdName, crName] = applyStep(answers, params);
  Info("%s", GreenColor(Sprintf("%s finished successfully!\n", TitleCase(process))));
  checkDoWait(answers, crdName, crName, params);
}

// A runner server gets only the runner install. Otherwise the server comes first, a
// cluster-install runner is set up before apply and a local-install runner after it; any other
// install type gets no runner.
void Install(bl::blueprint::BlueprintContext& context, Answers& answers, bl::blueprint::GeneratedBlueprint& generated,
             const std::string& cliVersion, const bl::blueprint::PreparedData& infraData, const OpParams& params,
             bool runner) {
  Info("Starting install processing.\n");
  CheckNames(answers);
  if (runner) {
    DoInstallRemoteRunner(context, answers, params);
    return;
  }
  DoInstall(answers, params);
  const bool withRunner = IsTrue(answers, "RemoteRunnerInstall");
  if (withRunner && Answer(answers, "RemoteRunnerInstallType") == kClusterInstall)
    DoInstallRemoteRunnerAfterReleaseViaCluster(answers, params);
  Info("Generated files successfully for %s installation.\n", Answer(answers, "K8sSetup"));
  const auto [crdName, crName] = applyStep(answers, params);
  if (withRunner && Answer(answers, "RemoteRunnerInstallType") == kLocalInstall)
    DoInstallRemoteRunnerAfterReleaseViaLocal(context, answers, generated, cliVersion, infraData, params);
  Info("%s", GreenColor("Install finished successfully!\n"));
  checkDoWait(answers, crdName, crName, params);
}

void Upgrade(bl::blueprint::BlueprintContext& context, Answers& answers, const Answers& infraAnswers,
             const OpParams& params, bool runner) {
  Info("Starting upgrade processing\n");
  CheckNames(answers);
  if (runner) {
    DoUpgradeRemoteRunner(context, answers, params);
    return;
  }
  // infraAnswers go to DoUpgrade only; apply and wait read the answers alone.
  DoUpgrade(answers, infraAnswers, params);
  Info("Generated files successfully for %s upgrade for %s.\n", HighlightColor(Answer(answers, "UpgradeType")),
       HighlightColor(Answer(answers, "K8sSetup")));
  const auto [crdName, crName] = applyStep(answers, params);
  Info("%s", GreenColor("Upgrade finished successfully!\n"));
  checkDoWait(answers, crdName, crName, params);
}

void Clean(const Answers& answers, const OpParams& params, bool runner) {
  Verbose("Starting clean processing.\n");
  CheckNames(answers);
  if (runner) {
    DoCleanRemoteRunner(answers, params);
  } else {
    // For a non-runner server the runner is cleaned first when RemoteRunnerClean is true, then the
    // server itself.
    if (IsTrue(answers, "RemoteRunnerClean")) DoCleanRemoteRunner(answers, params);
    cleanStep(answers, params);
  }
  Info("%s", GreenColor("Clean finished successfully!\n"));
}

void ApplyRunnerFromReference(bl::blueprint::BlueprintContext& context, const Answers& answers,
                              const OpParams& params) {
  const std::string& serverType = Answer(answers, "ServerType");
  const std::string ns = NamespaceOr(answers);
  const std::string& stamp = Answer(answers, "GenerationDateTime");
  const std::string runFolder = getKubernetesPath(serverType, ns, stamp);
  const std::string valuesFile = getValuesFilePath(serverType, ns, stamp);
  // With CleanBefore the runner is removed before its chart is fetched and applied according to
  // the process type.
  if (params.CleanBefore) DoCleanRemoteRunner(answers, params);
  const std::string chart = fetchHelmPackage(context, answers, runFolder);
  applyRunnerHelmByProcessType(chart, valuesFile, ns, Answer(answers, "RemoteRunnerReleaseName"),
                               IsTrue(answers, "CreateNamespace"), params);
}

void CleanStep(const Answers& answers, const OpParams& params) {
  // PreservePvc and IsCrdReused are read from the answers as booleans.
  DoClean(answers, IsTrue(answers, "PreservePvc"), IsTrue(answers, "IsCrdReused"), params);
}

}  // namespace

// A replaceable variable initialised to the function above; ApplyFromReference calls the runner
// path through it.
std::function<void(bl::blueprint::BlueprintContext&, const Answers&, const OpParams&)> applyRunnerFromReference =
    ApplyRunnerFromReference;

// Likewise replaceable; Clean calls the server clean through it.
std::function<void(const Answers&, const OpParams&)> cleanStep = CleanStep;

void checkDoWait(const Answers& answers, const std::string& crdName, const std::string& crName,
                 const OpParams& params) {
  // Dry runs never wait. Any nonzero WaitForReady runs DoWait; a nonzero WaitForOperator shows the
  // helm status only when WaitForReady is zero. With both zero nothing is awaited.
  if (params.DryRun) return;
  if (params.WaitForOperator != 0 && params.WaitForReady == 0) {
    helmInstallStatus(answers, crdName, crName, params.WaitForOperator, params.ShowHelmStatus);
  } else if (params.WaitForReady != 0) {
    // A copy, so DoWait can change the answers without touching the caller's.
    Answers waited = answers;
    DoWait(waited, params);
  }
}

void InvokeBlueprintAndSeed(bl::blueprint::BlueprintContext& context, const std::string& cliVersion,
                            const std::string& cliNightly, const std::string& cliSnapshot,
                            bl::blueprint::GeneratedBlueprint& generated, OpParams params) {
  // These flags are process-wide, and nothing in this function resets them.
  if (params.SkipPrompts) {
    SkipPromptsMode = true;
    bl::blueprint::SkipDeploymentConfirmation = true;
  }

  std::optional<AnswersFile> reference;
  if (!params.ReferenceFiles.empty()) {
    reference = Returned("", [&] { return getAnswersFile(params.ReferenceFiles); });
    // The reference run's answers file is used only when no AnswerFile was given; a reference made
    // by another process type is rejected below.
    if (params.AnswerFile.empty()) {
      params.AnswerFile = reference->path;
      Verbose("Using answers file from the reference run %s\n", reference->path);
    }
    if (reference->process != params.ProcessType)
      throw WorkflowError(Sprintf(
          "the command '%s' cannot reference run from other command '%s'. Use different command to reference files",
          params.ProcessType, reference->process));
  }

  Verbose("[qz kube] Passed parameters: \n%+v\n", params);

  // A guard that lives until this function returns, spanning every step below.
  const PrivateCreation privateRun;

  bl::blueprint::SkipFinalConfirmation = true;
  bl::util::QuietMode = true;

  // A local repository gets a context of its own; the caller's stays as it was.
  std::optional<bl::blueprint::BlueprintContext> localContext;
  // LocalPath takes precedence; with CfgOverridden and no LocalPath, the context's repository
  // stays as configured.
  if (!params.LocalPath.empty()) {
    localContext = Returned("error while creating local blueprint context: ",
                            [&] { return bl::blueprint::ConstructLocalBlueprintContext(params.LocalPath); });
  } else if (!params.CfgOverridden) {
    auto repository = Returned("", [&] { return GetHttpRepoOperator(cliVersion, cliNightly, cliSnapshot); });
    // From here on the caller's context owns the repository through a shared pointer.
    context.ActiveRepo = std::shared_ptr<bl::repository::BlueprintRepository>(std::move(repository));
  }
  bl::blueprint::BlueprintContext& blueprintContext = localContext ? *localContext : context;

  // qz-infra is the default infrastructure blueprint.
  if (params.BlueprintTemplate.empty()) params.BlueprintTemplate = "qz-infra";

  Answers answersMap;
  if (!params.AnswerFile.empty()) {
    const auto fromFile = Returned("", [&] { return bl::blueprint::GetValuesFromAnswersFile(params.AnswerFile); });
    answersMap.insert(fromFile.begin(), fromFile.end());
  }
  answersMap["CleanBefore"] = BoolText(params.CleanBefore);
  answersMap["ProcessType"] = params.ProcessType;

  // QuietMode is off only around the tool checks and the steps whose messages the user should see,
  // and on again before each blueprint runs.
  bl::util::QuietMode = false;
  checkPrerequisitesToolsBeforeBlueprints(params.SkipContextCheck);
  bl::util::QuietMode = true;

  bl::blueprint::BlueprintRunOptions infraOptions;
  infraOptions.BlueprintName = params.BlueprintTemplate;
  infraOptions.UseDefaults = params.QuickSetup;
  infraOptions.AnswersMap = ToTextMap(answersMap);
  const bl::blueprint::PreparedData infraData = Returned("error while creating Infrastructure Blueprint: ", [&] {
    return bl::blueprint::InstantiateBlueprint(blueprintContext, generated, customFunctionsProvider, {},
                                               std::move(infraOptions))
        .Data;
  });

  bl::util::QuietMode = false;
  Answers infraAnswers = processAnswerMapFromPreparedData(infraData);
  const std::string serverType = Answer(infraAnswers, "ServerType");

  // Set again in both maps, so the parameter's value holds whatever the infrastructure blueprint
  // produced.
  answersMap["CleanBefore"] = BoolText(params.CleanBefore);
  infraAnswers["CleanBefore"] = BoolText(params.CleanBefore);

  // Tested on answersMap, not infraAnswers: for a cluster install of the runner the tool checks
  // after the infrastructure blueprint are skipped.
  if (Answer(answersMap, "RemoteRunnerInstallType") != kClusterInstall)
    checkPrerequisitesToolsAfterInfraBlueprints(infraAnswers);

  Verbose("[qz kube] Install workflow started\n");
  bl::util::QuietMode = true;

  const Answers runnerOverrides = RunnerOverrides(answersMap);

  // The result is the answers that every process below reads; infraAnswers stay separate.
  Answers answers = Returned("", [&] {
    return runApplicationBlueprint(params, blueprintContext, generated, cliVersion, infraData, answersMap, infraAnswers,
                                   runnerOverrides);
  });

  bl::util::QuietMode = false;
  Returned("", [] { applyFilesAndSave(); });

  // A run folder is reported and its answers file protected only when the infrastructure answers
  // carry a stamp.
  if (infraAnswers.contains("GenerationDateTime")) {
    const std::string& stamp = Answer(infraAnswers, "GenerationDateTime");
    const std::string runFolder = getKubernetesPath(serverType, NamespaceOr(infraAnswers), stamp);
    MakeRunFolderPrivate(serverType, NamespaceOr(infraAnswers), stamp);
    Info("For current process files will be generated in: %s reference: %s\n",
         HighlightColor(getRelativePath(runFolder)), HighlightColor(stamp));
    AnswersFile generatedAnswers;
    try {
      generatedAnswers = getAnswersFile(stamp);
    } catch (const std::exception& e) {
      throw RunEnd(Sprintf("No generated answers file found: %s\n", e.what()));
    }
    // The answers hold the servers' passwords: readable by the user alone.
    if (::chmod(generatedAnswers.path.c_str(), 0600) != 0) {
      throw RunEnd(
          Sprintf("Cannot protect the answers file %s: %s\n", generatedAnswers.path, platform::fs::ErrnoText(errno)));
    }
    // A run keeps every file it wrote, so nothing is named as removed.
    Info("Generated answers file successfully: %s %s\n", HighlightColor(getRelativePath(generatedAnswers.path)), "");
  }

  // Runs for every process, check and a reference apply included.
  checkPrerequisitesToolsAfterOpBlueprints(params, answers);

  const bool runner = serverType == kRunnerServerType;
  const std::string& process = params.ProcessType;
  // A reference takes precedence over the process name; any process type not listed does nothing.
  if (reference) {
    ApplyFromReference(blueprintContext, answers, params, *reference, runner);
  } else if (process == "check") {
    // check works on the infrastructure answers alone.
    CheckNames(infraAnswers);
    DoCheck(infraAnswers, params);
    Info("%s", GreenColor("Check finished successfully!\n"));
  } else if (process == "install") {
    Install(blueprintContext, answers, generated, cliVersion, infraData, params, runner);
  } else if (process == "upgrade") {
    Upgrade(blueprintContext, answers, infraAnswers, params, runner);
  } else if (process == "clean") {
    Clean(answers, params, runner);
  }
}

}  // namespace op
