// op_driver: runs one installer foundation operation per call, so that tests can
// see what the command layer would print and how it would end (fatal paths
// included).
//
//   op_driver [--verbose] [--skip-prompts] [--answer y|n] OP [ARGS...]
//
// OP and its ARGS (answers are KEY=VALUE words):
//   tools-before SKIP                 checkPrerequisitesToolsBeforeBlueprints (SKIP 0 or 1)
//   tools-infra KEY=VALUE...          checkPrerequisitesToolsAfterInfraBlueprints
//   tools-op PROCESS KEY=VALUE...     checkPrerequisitesToolsAfterOpBlueprints
//   confirm-delete TYPE NAME          prints "true" or "false"
//   paths TYPE NS STAMP               the run folder, template folder and values file
//   cr-path TYPE NS STAMP SUFFIX      the CR file
//   relative PATH                     the path for display
//   create-cr TYPE NS STAMP CONTENT / rename-cr TYPE NS STAMP SUFFIX
//   copy-cr TYPE NS STAMP FROM TO / delete-file PATH SKIP
//   answers REFERENCE                 the answers file and its three parts, one per line
//   update FILE KEY VALUE [secret] / get FILE KEY
//   docs FILE                         each document followed by a "%%%" line
//   kind FILE                         the kind and the name of the file's one document
//   values-operator KEEP KEY=VALUE... / values-helm KEEP KEY=VALUE...
//                                     the running values as YAML (KEEP 0 or 1)
//   operator-version KEY=VALUE...     the running operator's version
//   helm-status CRD CR MINUTES SHOW KEY=VALUE...   helmInstallStatus (SHOW 0 or 1)
//   name-cr FILE KEEP KEY=VALUE...    updateCrNameAndIngress (KEEP 0 or 1)
//   upgrade KEY=VALUE...              DoUpgrade
//   delete-helm NS DRYRUN KEY=VALUE...   deletePreviousHelmInstall (DRYRUN 0 or 1)
//   merge RUNNING KEY=VALUE...        merges the run folder's "_replaced" CR into its
//                                     "_default" CR with the answers' rule set
//   wait-all CR MINUTES ZIP KEY=VALUE... the readiness waits of the CR (ZIP 0 or 1)
//   check SKIP READY ZIP KEY=VALUE... DoCheck (SKIP, ZIP 0 or 1; READY minutes), then
//                                     the answers keys CrdName, CrName, UpgradeType
//   clean FLAGS GRACE KEY=VALUE...    DoClean; FLAGS holds p (preserve claims),
//                                     r (CRD reused), f (force), d (dry run) or "-"
//   clean-runner DRY KEY=VALUE...     DoCleanRemoteRunner (DRY 0 or 1)
//   install DRY KEY=VALUE...          DoInstall (DRY 0 or 1)
//   kube-apply FOLDER NS TYPE RELEASE CREATENS DRY MINUTES SKIP
//                                     DoKubeApplyFromFiles (CREATENS, DRY, SKIP 0 or 1)
//   apply-file NS FILE BACKUP FLAGS MINUTES   applyYamlFile; FLAGS holds d (dry run),
//                                     u (upgrade) or "-"; prints "kind name" per document
//   walk-yamls FOLDER                 walkFolderForYamls, one path per line
//   apply-step FLAGS MINUTES KEY=VALUE...   applyStep; FLAGS holds d (dry run),
//                                     c (clean before), u (upgrade), s (delete stateful
//                                     sets) or "-"; prints "crd=<name> cr=<name>"
//   delete-sts FLAGS KEY=VALUE...     deleteStatefulSetsAfterCrApply (FLAGS as apply-step)
//   resolve                           applyFilesAndSave over ./ormivo
//   wait-after CRD CR OPERATOR READY DRY KEY=VALUE...
//                                     checkDoWait (OPERATOR, READY minutes; DRY 0 or 1)
//   runner-cluster KEY=VALUE...       DoInstallRemoteRunnerAfterReleaseViaCluster
//   runner-local DRY KEY=VALUE...     DoInstallRemoteRunnerAfterReleaseViaLocal (DRY 0
//                                     or 1) with an empty blueprint context
//   clean-step DRY KEY=VALUE...       the cleanStep function value (DRY 0 or 1)
//   runner REPO PROCESS FLAGS KEY=VALUE...   DoInstallRemoteRunner (PROCESS install) or
//                                     DoUpgradeRemoteRunner (upgrade) with the local
//                                     blueprint folder REPO as the active repository
//                                     ("-": none); FLAGS holds d (dry run), c (clean
//                                     before) or "-"; then RemoteRunnerReleaseUrl
//   runner-helm PROCESS FLAGS CHART VALUES NS RELEASE CREATENS
//                                     applyRunnerHelmByProcessType (FLAGS as for runner)
//   pat CLUSTER KEY=VALUE...          setupReleasePat (CLUSTER 0 or 1); then
//                                     RemoteRunnerReleaseUrl, whether a token came and
//                                     how many child processes still run
// --quick-sleeps makes every sleep last a twentieth of its time.
// --virtual-clock makes every sleep advance a virtual clock at once.
// --answer makes every yes/no question answer so instead of asking the console.
// A returned error prints "error: <text>" on standard error and exits 2; a fatal
// one ends as the command layer ends it.
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "blueprint-library/pkg/blueprint/blueprint_context.h"
#include "blueprint-library/pkg/blueprint/repository/local/local_repo.h"
#include "blueprint-library/pkg/osHelper/os_helper.h"
#include "blueprint-library/pkg/util/status.h"
#include "pkg/op/answers.h"
#include "pkg/op/apply.h"
#include "pkg/op/check.h"
#include "pkg/op/clean.h"
#include "pkg/op/hooks.h"
#include "pkg/op/install.h"
#include "pkg/op/kube_apply.h"
#include "pkg/op/params.h"
#include "pkg/op/preserve.h"
#include "pkg/op/resolve.h"
#include "pkg/op/run_folder.h"
#include "pkg/op/runner.h"
#include "pkg/op/runner_after_release.h"
#include "pkg/op/status.h"
#include "pkg/op/token.h"
#include "pkg/op/tools.h"
#include "pkg/op/upgrade.h"
#include "pkg/op/wait.h"
#include "pkg/op/workflow.h"
#include "pkg/op/yaml_file.h"
#include "platform/fs/fs.h"
#include "platform/prompt/prompt.h"

namespace {

int Usage() {
  std::cerr << "usage: op_driver [--verbose] [--skip-prompts] [--answer y|n] OP [ARGS...]\n";
  return 64;
}

op::Answers ReadAnswers(const std::vector<std::string>& words) {
  op::Answers answers;
  for (const auto& w : words) {
    const auto eq = w.find('=');
    answers[w.substr(0, eq)] = eq == std::string::npos ? "" : w.substr(eq + 1);
  }
  return answers;
}

// Processes whose parent is this one, ended ones not yet reaped included.
int ChildProcesses() {
  int count = 0;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return -1;
  while (const dirent* e = ::readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (rest >> state >> ppid && ppid == ::getpid()) ++count;
  }
  ::closedir(proc);
  return count;
}

op::OpParams RunnerParams(const std::string& process, const std::string& flags) {
  op::OpParams params;
  params.ProcessType = process;
  params.DryRun = flags.find('d') != std::string::npos;
  params.CleanBefore = flags.find('c') != std::string::npos;
  return params;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::size_t i = 0;
  for (; i < args.size() && args[i].starts_with("--"); ++i) {
    if (args[i] == "--verbose") {
      bl::util::VerboseMode = true;
    } else if (args[i] == "--virtual-clock") {
      static std::chrono::steady_clock::time_point now{};
      bl::osHelper::SteadyNow = [] { return now; };
      bl::osHelper::SleepFor = [](std::chrono::nanoseconds d) { now += d; };
    } else if (args[i] == "--quick-sleeps") {
      bl::osHelper::SleepFor = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d / 20); };
    } else if (args[i] == "--skip-prompts") {
      op::SkipPromptsMode = true;
    } else if (args[i] == "--answer" && i + 1 < args.size()) {
      const bool yes = args[++i] == "y";
      platform::prompt::AskConfirm = [yes](const platform::prompt::Confirm& q,
                                           const std::vector<platform::prompt::AskOpt>&) {
        std::cout << "[asked] " << q.Message << "\n";
        return yes;
      };
    } else {
      return Usage();
    }
  }
  if (i >= args.size()) return Usage();
  const std::string opName = args[i];
  const std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());
  auto arg = [&](std::size_t n) { return n < rest.size() ? rest[n] : std::string(); };
  auto tail = [&](std::size_t from) {
    return from < rest.size() ? std::vector<std::string>(rest.begin() + static_cast<long>(from), rest.end())
                              : std::vector<std::string>();
  };
  auto applyParams = [&](const std::string& flags) {
    op::OpParams params;
    params.DryRun = flags.find('d') != std::string::npos;
    params.CleanBefore = flags.find('c') != std::string::npos;
    params.DeleteSts = flags.find('s') != std::string::npos;
    params.ProcessType = flags.find('u') != std::string::npos ? "upgrade" : "install";
    return params;
  };
  try {
    if (opName == "apply-file") {
      auto params = applyParams(arg(3));
      params.WaitForOperator = std::stoull(arg(4));
      for (const auto& kn : op::applyYamlFile(arg(0), arg(1), arg(2), params))
        std::cout << kn.Kind << " " << kn.Name << "\n";
    } else if (opName == "walk-yamls") {
      for (const auto& path : op::walkFolderForYamls(arg(0))) std::cout << path << "\n";
    } else if (opName == "apply-step") {
      auto params = applyParams(arg(0));
      params.WaitForOperator = std::stoull(arg(1));
      const auto [crd, cr] = op::applyStep(ReadAnswers(tail(2)), params);
      std::cout << "crd=" << crd << " cr=" << cr << "\n";
    } else if (opName == "delete-sts") {
      op::deleteStatefulSetsAfterCrApply(ReadAnswers(tail(1)), applyParams(arg(0)));
    } else if (opName == "resolve") {
      op::applyFilesAndSave();
    } else if (opName == "tools-before") {
      op::checkPrerequisitesToolsBeforeBlueprints(arg(0) == "1");
    } else if (opName == "tools-infra") {
      op::checkPrerequisitesToolsAfterInfraBlueprints(ReadAnswers(rest));
    } else if (opName == "tools-op") {
      op::OpParams params;
      params.ProcessType = arg(0);
      op::checkPrerequisitesToolsAfterOpBlueprints(params, ReadAnswers(tail(1)));
    } else if (opName == "confirm-delete") {
      std::cout << (op::confirmDelete(arg(0), arg(1)) ? "true" : "false") << "\n";
    } else if (opName == "paths") {
      std::cout << op::getKubernetesPath(arg(0), arg(1), arg(2)) << "\n"
                << op::getTemplateDirPath(arg(0), arg(1), arg(2)) << "\n"
                << op::getValuesFilePath(arg(0), arg(1), arg(2)) << "\n";
    } else if (opName == "cr-path") {
      std::cout << op::getCrFilePath(arg(0), arg(1), arg(2), arg(3)) << "\n";
    } else if (opName == "relative") {
      std::cout << op::getRelativePath(arg(0)) << "\n";
    } else if (opName == "create-cr") {
      op::CreateCRFile(arg(0), arg(1), arg(2), arg(3));
    } else if (opName == "rename-cr") {
      op::RenameCRFileTo(arg(0), arg(1), arg(2), arg(3));
    } else if (opName == "copy-cr") {
      op::CopyCRFileTo(arg(0), arg(1), arg(2), arg(3), arg(4));
    } else if (opName == "delete-file") {
      op::DeleteFile(arg(0), arg(1) == "1");
    } else if (opName == "answers") {
      const auto found = op::getAnswersFile(arg(0));
      std::cout << "\n"
                << found.path << "\n"
                << found.serverType << "\n"
                << found.process << "\n"
                << found.timeStamp << "\n";
    } else if (opName == "update") {
      op::updateYamlFile(arg(0), arg(1), arg(2), arg(3) == "secret");
    } else if (opName == "get") {
      std::cout << "[" << op::getValue(arg(0), arg(1)) << "]\n";
    } else if (opName == "docs") {
      for (const auto& doc : op::readYamlDocumentsAsStrings(arg(0))) std::cout << doc << "%%%\n";
    } else if (opName == "kind") {
      const auto [kind, name] = op::findResourceNameByKinds(platform::fs::ReadFile(arg(0)));
      std::cout << kind << " " << name << "\n";
    } else if (opName == "values-operator") {
      std::cout << op::GetValuesForOperator(ReadAnswers(tail(1)), arg(0) == "1");
    } else if (opName == "values-helm") {
      std::cout << op::GetValuesForHelm(ReadAnswers(tail(1)), arg(0) == "1");
    } else if (opName == "operator-version") {
      std::cout << op::getCurrentOperatorVersion(ReadAnswers(rest)).String() << "\n";
    } else if (opName == "helm-status") {
      op::helmInstallStatus(ReadAnswers(tail(4)), arg(0), arg(1), std::stoull(arg(2)), arg(3) == "1");
    } else if (opName == "name-cr") {
      op::updateCrNameAndIngress(ReadAnswers(tail(2)), arg(0), arg(1) == "1");
    } else if (opName == "upgrade") {
      auto answers = ReadAnswers(rest);
      op::DoUpgrade(answers, {}, {});
    } else if (opName == "delete-helm") {
      op::OpParams params;
      params.DryRun = arg(1) == "1";
      op::deletePreviousHelmInstall(ReadAnswers(tail(2)), arg(0), params);
    } else if (opName == "merge") {
      const auto answers = ReadAnswers(tail(1));
      const auto& type = op::Answer(answers, "ServerType");
      const auto& ns = op::Answer(answers, "Namespace");
      const auto& stamp = op::Answer(answers, "GenerationDateTime");
      op::mergeYamlStructures(type, ns, stamp,
                              op::readPreservedRules(answers, type == "ozm-deploy" ? "Deploy" : "Release"),
                              platform::semver::Parse(arg(0)), op::getCrFilePath(type, ns, stamp, "_replaced"),
                              op::getCrFilePath(type, ns, stamp, "_default"));
    } else if (opName == "wait-all") {
      auto answers = ReadAnswers(tail(3));
      op::OpParams params;
      params.WaitForReady = std::stoull(arg(1));
      params.ZipFiles = arg(2) == "1";
      op::waitAll(op::Setup(false, answers, params), arg(0));
    } else if (opName == "check") {
      auto answers = ReadAnswers(tail(3));
      op::OpParams params;
      params.SkipCollectingResources = arg(0) == "1";
      params.WaitForReady = std::stoull(arg(1));
      params.ZipFiles = arg(2) == "1";
      op::DoCheck(answers, params);
      for (const char* key : {"CrdName", "CrName", "UpgradeType"})
        std::cout << key << "=" << op::Answer(answers, key) << "\n";
    } else if (opName == "clean") {
      const std::string flags = arg(0);
      op::OpParams params;
      params.CleanForce = flags.find('f') != std::string::npos;
      params.DryRun = flags.find('d') != std::string::npos;
      params.CleanGracePeriod = std::stoll(arg(1));
      op::DoClean(ReadAnswers(tail(2)), flags.find('p') != std::string::npos, flags.find('r') != std::string::npos,
                  params);
    } else if (opName == "clean-runner") {
      op::OpParams params;
      params.DryRun = arg(0) == "1";
      op::DoCleanRemoteRunner(ReadAnswers(tail(1)), params);
    } else if (opName == "install") {
      op::OpParams params;
      params.DryRun = arg(0) == "1";
      op::DoInstall(ReadAnswers(tail(1)), params);
    } else if (opName == "kube-apply") {
      op::DoKubeApplyFromFiles(arg(0), arg(1), arg(2), arg(3), arg(4) == "1", arg(5) == "1", std::stoull(arg(6)),
                               arg(7) == "1");
    } else if (opName == "wait-after") {
      op::OpParams params;
      params.WaitForOperator = std::stoull(arg(2));
      params.WaitForReady = std::stoull(arg(3));
      params.DryRun = arg(4) == "1";
      op::checkDoWait(ReadAnswers(tail(5)), arg(0), arg(1), params);
    } else if (opName == "runner-cluster") {
      op::DoInstallRemoteRunnerAfterReleaseViaCluster(ReadAnswers(rest), {});
    } else if (opName == "runner-local") {
      op::OpParams params;
      params.DryRun = arg(0) == "1";
      auto answers = ReadAnswers(tail(1));
      bl::blueprint::BlueprintContext context;
      bl::blueprint::GeneratedBlueprint generated(bl::blueprint::OutputFolderName);
      op::DoInstallRemoteRunnerAfterReleaseViaLocal(context, answers, generated, "0.0.0", {}, params);
    } else if (opName == "clean-step") {
      op::OpParams params;
      params.DryRun = arg(0) == "1";
      op::cleanStep(ReadAnswers(tail(1)), params);
    } else if (opName == "runner") {
      bl::blueprint::BlueprintContext context;
      if (arg(0) != "-") {
        context.ActiveRepo = bl::repository::NewLocalBlueprintRepository({{"name", "local"}, {"path", arg(0)}});
      }
      auto answers = ReadAnswers(tail(3));
      const auto params = RunnerParams(arg(1), arg(2));
      if (params.Upgrade()) {
        op::DoUpgradeRemoteRunner(context, answers, params);
      } else {
        op::DoInstallRemoteRunner(context, answers, params);
      }
      std::cout << "RemoteRunnerReleaseUrl=" << op::Answer(answers, "RemoteRunnerReleaseUrl") << "\n";
    } else if (opName == "runner-helm") {
      op::applyRunnerHelmByProcessType(arg(2), arg(3), arg(4), arg(5), arg(6) == "1", RunnerParams(arg(0), arg(1)));
    } else if (opName == "pat") {
      auto answers = ReadAnswers(tail(1));
      op::setupReleasePat(answers, arg(0) == "1");
      std::cout << "RemoteRunnerReleaseUrl=" << op::Answer(answers, "RemoteRunnerReleaseUrl") << "\n"
                << "token " << (op::Answer(answers, "RemoteRunnerToken").empty() ? "missing" : "set") << "\n"
                << "children " << ChildProcesses() << "\n";
    } else {
      return Usage();
    }
  } catch (const bl::util::RunEnd& e) {
    bl::util::EndRun(e);
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "error: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
