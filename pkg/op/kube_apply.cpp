/*
 * Carries out kube apply. DoKubeApplyFromFiles checks the server type, the --files folder and both
 * names. It then sends the folder either down the helm path (applyRunnerHelmFromReferenceDir, for
 * the release runner) or down the kubectl path (applyKubeYamlFromReferenceDir, for the deploy and
 * release servers). The kubectl path applies every YAML file under template and then the server's
 * CR file. The helm path picks the values file and the single chart, then installs or upgrades
 * depending on whether the release already exists. The process-wide SkipPromptsMode is set along
 * the way because later confirmations read it.
 */
#include "pkg/op/kube_apply.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "blueprint-library/pkg/cloud/k8s/k8s_names.h"
#include "blueprint-library/pkg/util/status.h"
#include "pkg/op/apply.h"
#include "pkg/op/archive.h"
#include "pkg/op/clean.h"
#include "pkg/op/params.h"
#include "pkg/op/runner.h"
#include "pkg/op/tools.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/url/url.h"

namespace op {

using platform::gofmt::Sprintf;

namespace {

// Used whenever --release-name is empty.
constexpr const char* kDefaultRunnerRelease = "release-runner";

// Paths are joined the way the platform joins them: on POSIX "/" and cleaned.
std::string JoinPath(const std::string& folder, const std::string& name) { return platform::url::Join({folder, name}); }

// Any stat failure, whether the path is missing or unreadable, counts as not a folder.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A library error becomes the run's end with its text on a line of its own.
template <typename F>
auto OrFatal(F&& step) {
  return bl::util::WithContext<platform::errors::Error>(std::forward<F>(step),
                                                        [](const std::string& why) { return RunEnd(why + "\n"); });
}

// Values of -n and --release-name become kubectl and helm arguments: they must
// be names, never options.
void CheckFlagName(const char* flag, const std::string& value) {
  // The flag is given without dashes, so a bad -n reads "invalid --namespace: " followed by the
  // name check's own text.
  try {
    bl::k8s::CheckName(value);
  } catch (const bl::k8s::NameError& e) {
    throw RunEnd(Sprintf("invalid --%s: %s\n", flag, e.what()));
  }
}

// The names in the folder that end in ".tgz", in byte order; an unreadable
// folder has none.
std::vector<std::string> ChartArchives(const std::string& folder) {
  std::vector<std::string> names;
  try {
    // A folder that cannot be listed gives no archives, so resolveRunnerChartLocation falls
    // through to its Chart.yaml search.
    names = platform::fs::SortedNames(folder);
  } catch (const platform::fs::Error&) {
    return {};
  }
  // The suffix test is case-sensitive, so "chart.TGZ" is not kept.
  std::erase_if(names, [](const std::string& name) { return !name.ends_with(".tgz"); });
  return names;
}

}  // namespace

std::string getServerTypeFromString(const std::string& text) {
  // An empty result is how ServerTypeByFlag reports a value outside its table.
  const std::string type = ServerTypeByFlag(text);
  if (type.empty())
    throw platform::errors::Error(
        Sprintf("invalid --server-type %q, accepted values: release, deploy, release-runner", text));
  return type;
}

void DoKubeApplyFromFiles(const std::string& folder, const std::string& ns, const std::string& serverTypeText,
                          const std::string& releaseName, bool createNamespace, bool dryRun, uint64_t waitForOperator,
                          bool skipPrompts) {
  // The server type is checked first, so a wrong --server-type is reported even when the folder is
  // wrong too.
  const std::string serverType = OrFatal([&] { return getServerTypeFromString(serverTypeText); });
  // Set before the kubectl check, whose context question it answers, so that an
  // unattended run asks nothing.
  if (skipPrompts) SkipPromptsMode = true;

  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    // errno is read at once, before any other call can overwrite it, and is turned into the path
    // error's text.
    const int err = errno;
    throw RunEnd(
        Sprintf("Cannot access --files path %s: %s\n", folder, platform::fs::Error::Path("stat", folder, err).what()));
  }
  if (!S_ISDIR(st.st_mode)) throw RunEnd(Sprintf("The --files path must be a directory: %s\n", folder));

  // Example: an empty --release-name gives release-runner, which is then checked as a Kubernetes
  // name just like the namespace.
  const std::string release = releaseName.empty() ? kDefaultRunnerRelease : releaseName;
  CheckFlagName("namespace", ns);
  CheckFlagName("release-name", release);

  // Only the release runner goes through helm. The loop calls toolMissingInfo until Helm()
  // succeeds, and createNamespace is used only on this path.
  if (serverType == "ozm-release-runner") {
    while (!Helm()) toolMissingInfo("helm");
    applyRunnerHelmFromReferenceDir(folder, ns, release, createNamespace, dryRun);
    return;
  }
  while (!Kubectl(false)) toolMissingInfo("kubectl");
  // Reached for ozm-deploy and ozm-release, after the loop above has repeated toolMissingInfo
  // until Kubectl reports the tool.
  applyKubeYamlFromReferenceDir(folder, ns, serverType, dryRun, waitForOperator, skipPrompts);
}

void applyKubeYamlFromReferenceDir(const std::string& folder, const std::string& ns, const std::string& serverType,
                                   bool dryRun, uint64_t waitForOperator, bool skipPrompts) {
  // The global is assigned outright, so a false value also clears a true that DoKubeApplyFromFiles
  // set earlier.
  SkipPromptsMode = skipPrompts;
  // No process type: an existing resource is replaced only once confirmed.
  OpParams params;
  params.DryRun = dryRun;
  // 0 selects the default of two minutes: 0 gives 2, while 5 stays 5.
  params.WaitForOperator = waitForOperator == 0 ? 2 : waitForOperator;

  const std::string templateDir = JoinPath(folder, "template");
  // The templates must sit in <folder>/template; without that folder the run ends before kubectl
  // is called.
  if (!IsFolder(templateDir)) throw RunEnd(Sprintf("Expected template directory at %s\n", templateDir));
  std::vector<std::string> files;
  try {
    files = walkFolderForYamls(templateDir);
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Error while getting files from %s: %s\n", templateDir, e.what()));
  }
  // A template folder holding no YAML ends the run instead of applying nothing.
  if (files.empty()) throw RunEnd(Sprintf("No yaml files found under %s\n", templateDir));

  bl::util::Info("%s", bl::util::GreenColor("Applying resources to the cluster!\n"));
  // Files are applied in the order walkFolderForYamls returns them, each with the same namespace
  // and parameters.
  for (const auto& file : files) applyYamlFile(ns, file, "", params);

  // The CR is applied after every template. For the release runner type the path is empty, and a
  // CR file that does not exist is skipped without a message.
  const std::string cr = getCrFilePathForKubeApply(folder, serverType);
  struct stat st {};
  if (!cr.empty() && ::stat(cr.c_str(), &st) == 0) applyYamlFile(ns, cr, "", params);
}

std::string getCrFilePathForKubeApply(const std::string& folder, const std::string& serverType) {
  // Example: folder f with ozm-deploy gives f/ozm-deploy_cr.yaml, while ozm-release-runner gives
  // "".
  if (serverType != "ozm-deploy" && serverType != "ozm-release") return "";
  return JoinPath(folder, serverType + "_cr.yaml");
}

void applyRunnerHelmFromReferenceDir(const std::string& folder, const std::string& ns, const std::string& releaseName,
                                     bool createNamespace, bool dryRun) {
  // The values file is resolved before the chart, so a folder missing both reports the values
  // file.
  const std::string values = OrFatal([&] { return resolveRunnerValuesFile(folder); });
  const std::string chart = OrFatal([&] { return resolveRunnerChartLocation(folder); });
  OpParams params;
  params.DryRun = dryRun;
  // An existing release of that name in the namespace makes this an upgrade; otherwise it is an
  // install.
  params.ProcessType = isHelmReleaseExists(ns, releaseName) ? "upgrade" : "install";
  applyRunnerHelmByProcessType(chart, values, ns, releaseName, createNamespace, params);
}

std::string resolveRunnerValuesFile(const std::string& folder) {
  const std::string values = JoinPath(folder, "values-cli.yaml");
  struct stat st {};
  // A folder that happens to be named values-cli.yaml does not count.
  if (::stat(values.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return values;
  throw platform::errors::Error(Sprintf("no values-cli.yaml found in %s", folder));
}

std::string resolveRunnerChartLocation(const std::string& folder) {
  std::vector<std::string> archives = ChartArchives(folder);
  for (auto& name : archives) name = JoinPath(folder, name);
  // Example: a lone chart-1.0.tgz gives <folder>/chart-1.0.tgz. Having a.tgz and b.tgz gives an
  // error listing <folder>/a.tgz, <folder>/b.tgz. No archive at all falls through to the
  // Chart.yaml search.
  if (archives.size() == 1) return archives.front();
  if (archives.size() > 1) {
    std::string joined;
    for (const auto& path : archives) joined += (joined.empty() ? "" : ", ") + path;
    throw platform::errors::Error(Sprintf("multiple helm chart archives found in %s: %s", folder, joined));
  }
  try {
    return searchForDirWithFile(folder, "Chart.yaml");
  } catch (const std::exception&) {
    throw platform::errors::Error(
        Sprintf("no helm chart found in %s (expected a *.tgz archive or a directory containing Chart.yaml)", folder));
  }
}

}  // namespace op
