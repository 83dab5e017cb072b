/*
 * Applies run-folder YAML to the cluster and drives the apply step of install and upgrade.
 * ApplyStep checks the answer names, may drop the CRD file, may clean first, patches claims on
 * upgrade, applies each template file and then the CR file through applyYamlFile, deletes stateful
 * sets, and finally looks up the CR's definition. applyYamlFile handles one document at a time: it
 * checks the kind and name, decides whether to replace and whether to back up, writes the document
 * to a private temporary file, runs a server-side kubectl apply and waits when the kind has a
 * condition. Every failure that ends the run becomes a RunEnd carrying its message. All documents
 * share one spinner, started and stopped for each of them.
 */
#include "pkg/op/apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <functional>

#include "blueprint-library/pkg/cloud/k8s/k8s_names.h"
#include "blueprint-library/pkg/cloud/k8s/k8s_resource.h"
#include "blueprint-library/pkg/osHelper/os_helper.h"
#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "pkg/op/clean.h"
#include "pkg/op/hooks.h"
#include "pkg/op/run_folder.h"
#include "pkg/op/settings.h"
#include "pkg/op/temp.h"
#include "pkg/op/upgrade.h"
#include "pkg/op/yaml_file.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/proc/command.h"
#include "platform/proc/env.h"
#include "platform/proc/runner.h"
#include "platform/url/url.h"

namespace op {

using bl::util::GreenColor;
using bl::util::HighlightColor;
using platform::gofmt::Sprintf;

namespace {

// Stops the shared spinner on every way out of a document, thrown failures included.
struct SpinnerStop {
  ~SpinnerStop() { installerSpinner()->Stop(); }
};

// A document's manifest may hold secrets: its temporary file goes as soon as the
// document is done, also when a failure ends the run.
struct RemoveFile {
  std::string path;
  ~RemoveFile() { platform::fs::RemoveTemporary(path); }
};

// Writes the document into a private "resource-*.yaml" file of the temporary
// folder and gives its absolute path; `guard` removes it again.
std::string WriteDocumentFile(const std::string& document, RemoveFile& guard) {
  try {
    // The guard takes the path before anything is written, so a failed write still removes the
    // file.
    guard.path = PrivateTempFile("", "resource-*.yaml");
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Error while creating temporary file: %s\n", e.what()));
  }
  try {
    // O_NOFOLLOW refuses a link placed at the path, and O_TRUNC empties the file that
    // PrivateTempFile made.
    platform::fs::Fd fd(::open(guard.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) throw platform::fs::Error::Path("open", guard.path, errno);
    platform::fs::WriteAll(fd.get(), document, guard.path);
    // release() hands the descriptor over so the Fd does not close it a second time, and the close
    // result is checked because a write error can first show up there.
    if (::close(fd.release()) != 0) throw platform::fs::Error::Path("close", guard.path, errno);
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Error while writing to temporary file: %s\n", e.what()));
  }
  // A relative temporary path is made absolute against the working folder; for example
  // "tmp/resource-1.yaml" in "/work" gives "/work/tmp/resource-1.yaml".
  if (guard.path.starts_with('/')) return guard.path;
  try {
    return platform::url::Clean(platform::proc::Getwd() + "/" + guard.path);
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Error while getting absolute path of temporary file: %s\n", e.what()));
  }
}

// Decision: a kind or name read from a manifest goes on kubectl's command line
// (existence test, backup, wait), so it must not read as an option there.
void CheckDocumentNames(const std::string& file, const std::string& kind, const std::string& name) {
  try {
    bl::k8s::CheckNotOption(kind);
    bl::k8s::CheckNotOption(name);
  } catch (const bl::k8s::NameError& e) {
    throw RunEnd(Sprintf("Error while getting kind and name from file %s: %s\n", file, e.what()));
  }
}

// An empty namespace leaves kubectl on the context's own one.
void CheckNamespace(const std::string& ns) {
  if (ns.empty()) return;
  try {
    bl::k8s::CheckName(ns);
  } catch (const bl::k8s::NameError& e) {
    throw RunEnd(std::string(e.what()) + "\n");
  }
}

void CheckNames(const Answers& answers) {
  try {
    CheckAnswerNames(answers);
  } catch (const AnswerError& e) {
    throw RunEnd(std::string(e.what()) + "\n");
  }
}

// Whether the user lets an existing resource be replaced; any failure to ask ends the run.
bool MayReplace(const std::string& file, const std::string& kind, const std::string& name,
                const std::string& displayPath) {
  try {
    return confirmReplace(kind, name, displayPath);
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Error while applying file %s: %s\n", file, e.what()));
  }
}

void WaitForKind(const bl::k8s::Resource& resource, const std::string& kind, const std::string& ns,
                 const OpParams& params) {
  const std::string display = resource.Target();
  bl::util::Verbose("Checking type %s: %s\n", kind, display);
  // A kind with no entry in waitConditionsByKind is only logged and never waited for.
  const auto condition = waitConditionsByKind.find(kind);
  if (condition == waitConditionsByKind.end()) return;
  bl::util::Info("Waiting type %s: %s for %s\n", kind, display, condition->second);
  try {
    // A failed wait first prints the describe and logs commands for the resource, then ends the
    // run.
    resource.WaitForResource(static_cast<unsigned>(params.WaitForOperator), condition->second);
  } catch (const bl::k8s::Error& e) {
    bl::util::Error(
        "Failed with waiting for the resource %s in the namespace %s with error: %s\n For more details check:\n - "
        "Check the describe events with the describe command: %s\n - Check the logs for the more details with "
        "commands: %s\n",
        display, ns, e.what(), resource.DescribeCommand(), resource.LogsCommand());
    throw RunEnd(Sprintf("Stopping because error during wait for the resource %s\n", display));
  }
}

}  // namespace

std::vector<ResourceKindName> applyYamlFile(const std::string& ns, const std::string& file,
                                            const std::string& backupBase, const OpParams& params) {
  // The namespace is checked before the file is read, so a bad namespace fails even for a file
  // that has no documents.
  CheckNamespace(ns);
  std::vector<std::string> documents;
  try {
    documents = readYamlDocumentsAsStrings(file);
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Error while getting yaml from file %s: %s\n", file, e.what()));
  }
  const std::string displayPath = getRelativePath(file);
  std::vector<ResourceKindName> applied;
  // The index n is also the backup suffix, so the third document of the file is saved as
  // "<base>.2".
  for (std::size_t n = 0; n < documents.size(); ++n) {
    const std::string& document = documents[n];
    std::pair<std::string, std::string> kindName;
    try {
      kindName = findResourceNameByKinds(document);
    } catch (const std::exception& e) {
      throw RunEnd(Sprintf("Error while getting kind and name from file %s: %s\n", file, e.what()));
    }
    const auto& [kind, name] = kindName;
    // The document is recorded before the replace question, so skipped documents and dry-run
    // documents still appear in the result.
    applied.push_back({kind, name});
    CheckDocumentNames(file, kind, name);
    const auto resource = bl::k8s::CreateResource(ns, kind, name);
    const std::string display = resource.Target();

    bool proceed = !params.DryRun;
    // Because of the short circuit, a dry run never asks the cluster whether the resource exists.
    if (!params.DryRun && resource.ExistResource()) {
      // An upgrade replaces existing resources without asking.
      if (params.Upgrade()) {
        bl::util::Verbose("Auto-replacing existing resource %s during upgrade\n", display);
      } else if (!MayReplace(file, kind, name, displayPath)) {
        proceed = false;
      }
      // A backup is made only when an existing resource is really going to be replaced and a base
      // was given; a failed save is ignored.
      if (proceed && !backupBase.empty()) {
        try {
          resource.SaveYamlFile(Sprintf("%s.%d", backupBase, n));
        } catch (const std::exception&) {
          // The backup only helps a user undo by hand; applying goes on without it.
        }
      }
    }

    const auto& spinner = installerSpinner();
    SetSpinnerPrefix("Applying the resource %s", display);
    // The spinner starts even for a skipped document and is stopped at once; SpinnerStop also
    // stops it when a later step throws.
    spinner->Start();
    SpinnerStop stop;
    if (!proceed) {
      spinner->Stop();
      bl::util::Info("Skipping apply the file %s\n", file);
      continue;
    }
    // The guard lives until the end of the iteration, so the temporary file is removed only after
    // the apply and the wait.
    RemoveFile documentFile;
    const std::string path = WriteDocumentFile(document, documentFile);
    try {
      // The "--server-side --force-conflicts" flags make kubectl's server-side apply take over
      // fields that other managers own, instead of failing on them.
      platform::proc::Execute(
          bl::k8s::Kubectl({"apply", "--server-side", "--force-conflicts", "-f", path, "-n", ns}).Command());
    } catch (const std::exception& e) {
      spinner->Stop();
      throw RunEnd(Sprintf("Error while applying file %s: %s\n", file, e.what()));
    }
    spinner->Stop();
    bl::util::Info("Applied resource %s from the file %s\n", HighlightColor(display), displayPath);
    // The wait runs after the spinner is stopped and after the success message is printed.
    WaitForKind(resource, kind, ns, params);
  }
  return applied;
}

std::vector<std::string> walkFolderForYamls(const std::string& folder) {
  std::vector<std::string> found;
  // The suffix test is on the whole path text, so no dot is required before "yml" or "yaml".
  WalkTree(folder, [&](const std::string& path) {
    if (path.ends_with("yml") || path.ends_with("yaml")) found.push_back(path);
  });
  return found;
}

void patchPvcResources(const Answers& answers) {
  // A helmToOperator upgrade keeps the helm release name; every other case uses the CR name.
  const std::string& release =
      Answer(answers, "UpgradeType") == "helmToOperator" ? Answer(answers, "ReleaseName") : Answer(answers, "CrName");
  const std::string ns = NamespaceOr(answers);
  bl::util::Info("Patch PVCs\n");
  // Without a release name the pattern "-<namespace>" would match the claims of
  // every release in the namespace and hand them to a release without a name.
  if (release.empty()) return;
  std::vector<std::string> names;
  try {
    names = bl::k8s::CreateResource(ns, "pvc", "")
                .GetResourcesWithCustomAttrs({"--sort-by=metadata.name", "--ignore-not-found=true"});
  } catch (const std::exception& e) {
    // A failure to list the claims ends the run.
    throw RunEnd(Sprintf("Cannot delete resources: %s", e.what()));
  }
  // For release "ozm" in namespace "prod" the pattern is "ozm-prod", so a claim named
  // "data-ozm-prod-0" is patched.
  const std::string pattern = Sprintf("%s-%s", release, ns);
  const std::string patch =
      std::string(R"({"metadata": {"labels": {"app.kubernetes.io/managed-by": "Helm"}, )") +
      Sprintf(R"("annotations": {"meta.helm.sh/release-name": "%s", "meta.helm.sh/release-namespace": "%s"}}})",
              release, ns);
  for (const auto& name : names) {
    // Names that contain '/' are left alone.
    if (name.find(pattern) == std::string::npos || name.find('/') != std::string::npos) continue;
    bl::util::Info("Patching resource pvc/%s with release labels and annotations\n", HighlightColor(name));
    const auto out = bl::k8s::Kubectl({"patch", "pvc", name, "-n", ns, "--type=merge", "--patch", patch}).Run();
    // Output that contains "(NotFound)" is logged verbosely like a success rather than reported as
    // an error.
    if (out.ok || out.text.find("(NotFound)") != std::string::npos) {
      std::string oneLine = out.text;
      // Newlines are removed so kubectl's reply logs on one line.
      std::erase(oneLine, '\n');
      bl::util::Verbose("%s\n", oneLine);
    } else {
      bl::util::Error("\nError while patching %s/%s: %s\n", "pvc", name, out.text);
    }
  }
}

void deleteStatefulSetsAfterCrApply(const Answers& answers, const OpParams& params) {
  // This only runs in a real upgrade, never in a dry run, and only when DeleteSts is set.
  if (!params.Upgrade() || !params.DeleteSts || params.DryRun) return;
  const std::string& crName = Answer(answers, "CrName");
  if (crName.empty()) {
    bl::util::Info("Skipping StatefulSet deletion after CR apply because CR name is not available\n");
    return;
  }
  const std::string& serverType = Answer(answers, "ServerType");
  const std::string& k8sSetup = Answer(answers, "K8sSetup");
  std::vector<std::string> names;
  // ozm-deploy has three stateful sets (cc, master and worker) and ozm-release has one; any other
  // server type is skipped with a message.
  if (serverType == "ozm-deploy") {
    names = {stsDeployCcName(k8sSetup, crName), stsDeployMasterName(k8sSetup, crName),
             stsDeployWorkerName(k8sSetup, crName)};
  } else if (serverType == "ozm-release") {
    names = {stsReleaseServerName(k8sSetup, crName)};
  } else {
    bl::util::Info("Skipping StatefulSet deletion after CR apply: unsupported server type %s\n",
                   HighlightColor(serverType));
    return;
  }
  bl::util::Info("Deleting StatefulSets after CR apply\n");
  const auto sts = bl::k8s::CreateResource(NamespaceOr(answers), "sts", "");
  // One delete call is made per name, each in the answers' namespace or the default one.
  for (const auto& name : names) sts.DeleteFilteredResources({name}, true, false, true, -1, confirmAlways, "");
}

std::pair<std::string, std::string> ApplyStep(const Answers& answers, const OpParams& params) {
  // The names are checked before any of them is used in a path or a kubectl call.
  CheckNames(answers);
  const std::string& serverType = Answer(answers, "ServerType");
  const std::string ns = NamespaceOr(answers);
  const std::string& stamp = Answer(answers, "GenerationDateTime");
  const std::string templateDir = getTemplateDirPath(serverType, ns, stamp);
  const std::string crFile = getCrFilePath(serverType, ns, stamp, "");
  // The backup base is the CR path built with "_<stamp>" as the extra argument, and it is passed
  // only when the CR file is applied.
  const std::string backupBase = getCrFilePath(serverType, ns, stamp, "_" + stamp);

  // Removing the CRD file from the template folder before the walk keeps it from being applied.
  if (IsTrue(answers, "IsCrdReused")) {
    DeleteFile(templateDir + "/custom-resource-definition.yaml", true);
    bl::util::Info("CRD creation will be skipped, expecting to have CRD already on cluster\n");
  }

  // Cleaning needs CleanBefore, no dry run, and the user's confirmation; if the question itself
  // fails, the run ends.
  if (params.CleanBefore && !params.DryRun) {
    const bool preservePvc = IsTrue(answers, "PreservePvc");
    const bool crdReused = IsTrue(answers, "IsCrdReused");
    bool clean = false;
    try {
      clean = confirmCleanBeforeUpgrade();
    } catch (const std::exception& e) {
      throw RunEnd(Sprintf("Error while starting clean process: %s\n", e.what()));
    }
    if (clean) {
      deletePreviousHelmInstall(answers, ns, params);
      DoClean(answers, preservePvc, crdReused, params);
      // The remote runner is cleaned only when RemoteRunnerClean is exactly "true".
      if (IsTrue(answers, "RemoteRunnerClean")) DoCleanRemoteRunner(answers, params);
    } else {
      bl::util::Info("%s", GreenColor("Skipped cleaning of the resources!\n"));
    }
  }

  // The claims are patched before anything is applied.
  if (params.Upgrade() && !params.DryRun) patchPvcResources(answers);

  bl::util::Info("%s", GreenColor("Applying resources to the cluster!\n"));
  // For OpenshiftCertified with EnableSCC exactly "false" and no cluster-install remote runner,
  // the template folder is skipped and only the CR file is applied.
  const bool crOnly = Answer(answers, "K8sSetup") == "OpenshiftCertified" && Answer(answers, "EnableSCC") == "false" &&
                      Answer(answers, "RemoteRunnerInstallType") != "cluster-install";
  if (!crOnly) {
    std::vector<std::string> files;
    try {
      files = walkFolderForYamls(templateDir);
    } catch (const std::exception& e) {
      throw RunEnd(Sprintf("Error while getting files from %s: %s\n", templateDir, e.what()));
    }
    for (const auto& file : files) applyYamlFile(ns, file, "", params);
  }
  // The CR file goes last, and its kinds and names drive the CRD search below.
  const auto kinds = applyYamlFile(ns, crFile, backupBase, params);
  deleteStatefulSetsAfterCrApply(answers, params);

  // The first listing that succeeds decides, even when it finds no CRD.
  const std::vector<std::string> common = {"ormivo", Answer(answers, "ShortServerName"), OperatorDomain()};
  const auto crds = bl::k8s::CreateResource(ns, "crd", "");
  // Each applied kind is tried with the shared patterns; a kubectl error moves on to the next
  // kind, and no kinds at all, or only errors, give two empty strings.
  for (const auto& [kind, name] : kinds) {
    std::vector<std::string> patterns = {kind};
    patterns.insert(patterns.end(), common.begin(), common.end());
    try {
      return {crds.GetFilteredResource(patterns, true), name};
    } catch (const bl::k8s::Error&) {
      continue;
    }
  }
  return {"", ""};
}

// Initialized to ApplyStep, so callers that go through this value run ApplyStep until it is
// reassigned.
std::function<std::pair<std::string, std::string>(const Answers&, const OpParams&)> applyStep = ApplyStep;

}  // namespace op
