/*
 * Prepares and applies the release runner's helm chart. RunnerStep sits behind the install and
 * upgrade entries and works through a fixed order: it checks the namespace and release names,
 * cleans first when asked, and locates the chart through fetchHelmPackage. The chart comes from
 * the blueprint repository, a download, or a local archive or folder copied into the run folder.
 * RunnerStep then makes values-cli.yaml private, fills in the release address and token for a
 * cluster install, and calls helm install or helm upgrade --install. The installer spinner is
 * shared state: it is stopped before any output or failure text, and every failure surfaces as
 * RunEnd.
 */
#include "pkg/op/runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "blueprint-library/pkg/blueprint/blueprint_context.h"
#include "blueprint-library/pkg/osHelper/os_helper.h"
#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "pkg/op/archive.h"
#include "pkg/op/clean.h"
#include "pkg/op/run_folder.h"
#include "pkg/op/token.h"
#include "pkg/op/yaml_file.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/http/client.h"
#include "platform/proc/command.h"
#include "platform/proc/runner.h"
#include "platform/url/url.h"
#include "yaml/yaml.h"

namespace op {

using bl::util::HighlightColor;
using platform::gofmt::Sprintf;

namespace {

// The marker file that searchForDirWithFile looks for, to find the chart folder inside a
// downloaded or copied location.
constexpr const char* kChartFile = "Chart.yaml";

// Stops the spinner when the scope ends, so an exception thrown anywhere in a step still leaves
// the terminal free for the failure text.
struct SpinnerStop {
  ~SpinnerStop() { installerSpinner()->Stop(); }
};

void StartSpinner(const char* prefix) {
  SetSpinnerPrefix(prefix);
  installerSpinner()->Start();
}

// Names that reach helm must be Kubernetes names.
void CheckNames(const std::string& ns, const std::string& release) {
  // A rejected name becomes RunEnd so it ends the run like the other failures, with a trailing
  // newline added to match their form.
  try {
    CheckAnswerNames({{"Namespace", ns}, {"RemoteRunnerReleaseName", release}});
  } catch (const AnswerError& e) {
    throw RunEnd(std::string(e.what()) + "\n");
  }
}

// The run folder joined with a name, in the platform's separators.
std::string InRunFolder(const std::string& runFolder, const std::string& name) { return runFolder + "/" + name; }

// Creates or empties the file (0666 before the process mask), as the chart's
// place in the run folder. Throws platform::fs::Error ("open <path>: ...").
void protectValues(const std::string& valuesFile) {
  // This only tightens the mode of an existing file: chmod fails, for example with ENOENT, when
  // the values file is absent, and that ends the run with RunEnd rather than platform::fs::Error.
  if (::chmod(valuesFile.c_str(), 0600) != 0) {
    throw RunEnd(
        Sprintf("Cannot protect the helm chart values file %s: %s\n", valuesFile, platform::fs::ErrnoText(errno)));
  }
}

// Shared body of the install (install=true) and upgrade entries. Names are checked before the
// clean and before any file is made, the chart is placed before the values are touched, and the
// values are made private before updateReleaseValues may write the token into them.
void RunnerStep(bl::blueprint::BlueprintContext& context, Answers& answers, const OpParams& params, bool install) {
  StartSpinner(install ? "Preparing installation files" : "Preparing files for upgrade");
  // Declared after Start, so the spinner stops on every return or throw below.
  SpinnerStop stop;
  const std::string& ns = Answer(answers, "Namespace");
  const std::string& release = Answer(answers, "RemoteRunnerReleaseName");
  CheckNames(ns, release);
  // Only an install run cleans the earlier runner first; an upgrade keeps it.
  if (install && params.CleanBefore) DoCleanRemoteRunner(answers, params);

  const bool createNamespace = IsTrue(answers, "CreateNamespace");
  // Throws RunEnd for a server type without a run folder layout, before anything is downloaded.
  const std::string runFolder =
      getKubernetesPath(Answer(answers, "ServerType"), ns, Answer(answers, "GenerationDateTime"));
  const std::string chart = fetchHelmPackage(context, answers, runFolder);
  const std::string values = platform::url::Join({runFolder, "values-cli.yaml"});
  // After a release install on this machine the blueprint has already rendered the
  // runner's token into the values: readable by the user alone before helm reads it.
  if (!params.DryRun) protectValues(values);
  // Also called in dry runs, where it only logs and returns.
  updateReleaseValues(answers, values, params.DryRun);
  if (install) {
    runHelmInstall(chart, values, ns, release, createNamespace, params.DryRun);
  } else {
    runHelmUpgrade(chart, values, ns, release, params.DryRun);
  }
}

// Runs helm for the chart; gives its output or throws RunEnd with the failure.
std::string RunHelm(const std::vector<std::string>& args, const char* failure) {
  const auto& spinner = installerSpinner();
  // The spinner is stopped on both outcomes so helm's output or the error prints on a still line;
  // the failure format takes the exception text in its single %s.
  try {
    std::string output = platform::proc::Execute(platform::proc::Command::New("helm", args));
    spinner->Stop();
    return output;
  } catch (const std::exception& e) {
    spinner->Stop();
    throw RunEnd(Sprintf(failure, e.what()));
  }
}

// Stops the spinner to print the chart and values paths relative to the working folder, then
// starts it again so it spins while helm runs, until RunHelm stops it.
void AnnounceChart(const char* first, const std::string& chart, const std::string& values) {
  const auto& spinner = installerSpinner();
  spinner->Stop();
  bl::util::Info(first, HighlightColor(getRelativePath(chart)));
  bl::util::Info("Using helm chart values from: %s\n", HighlightColor(getRelativePath(values)));
  spinner->Start();
}

}  // namespace

// install=true: the clean-first option applies and helm install is used.
void DoInstallRemoteRunner(bl::blueprint::BlueprintContext& context, Answers& answers, const OpParams& params) {
  RunnerStep(context, answers, params, true);
}

// install=false: no clean, and helm upgrade --install is used.
void DoUpgradeRemoteRunner(bl::blueprint::BlueprintContext& context, Answers& answers, const OpParams& params) {
  RunnerStep(context, answers, params, false);
}

void applyRunnerHelmByProcessType(const std::string& chart, const std::string& valuesFile, const std::string& ns,
                                  const std::string& release, bool createNamespace, const OpParams& params) {
  // CleanBefore selects helm install even in an upgrade run. Names are checked in both branches
  // because this entry does not pass through RunnerStep.
  if (params.Install() || params.CleanBefore) {
    CheckNames(ns, release);
    runHelmInstall(chart, valuesFile, ns, release, createNamespace, params.DryRun);
  } else if (params.Upgrade()) {
    CheckNames(ns, release);
    runHelmUpgrade(chart, valuesFile, ns, release, params.DryRun);
  }
}

void updateReleaseValues(Answers& answers, const std::string& valuesFile, bool dryRun) {
  // Other install types leave the values file untouched, dry run or not.
  if (Answer(answers, "RemoteRunnerInstallType") != "cluster-install") return;
  bl::util::Verbose("Replace Release URL and Token\n");
  if (dryRun) {
    // A dry run leaves the release server as it is: no token is created.
    bl::util::Verbose("Dry run: no access token is requested; %s stays as rendered\n", getRelativePath(valuesFile));
    return;
  }
  // The file is about to hold the token: readable by the user alone from now on.
  protectValues(valuesFile);
  {
    // The token step prints the as-code apply's lines: the spinner waits meanwhile.
    const auto& spinner = installerSpinner();
    // The spinner is restarted afterwards only if it was running, so a caller that had stopped it
    // does not see it reappear.
    const bool spinning = spinner->Active();
    spinner->Stop();
    setupReleasePat(answers, true);
    if (spinning) spinner->Start();
  }
  // The address and token are read from the answers after setupReleasePat has run, so these writes
  // must follow it.
  updateYamlFile(valuesFile, ".release.url", Answer(answers, "RemoteRunnerReleaseUrl"));
  updateYamlFile(valuesFile, ".release.registrationToken", Answer(answers, "RemoteRunnerToken"), true);
}

std::string fetchHelmPackage(bl::blueprint::BlueprintContext& context, const Answers& answers,
                             const std::string& runFolder) {
  // Three sources are tried in order: the blueprint repository when the default location is
  // chosen, then an http(s) URL, else a local path.
  if (Answer(answers, "RemoteRunnerUseDefaultLocation") == "true") {
    // Without an active repository there is no versions.yaml to read.
    if (!context.ActiveRepo) throw RunEnd("Cannot read runner helm chart package version: no blueprint repository\n");
    return readHelmPackage(*context.ActiveRepo, runFolder);
  }
  const std::string& location = Answer(answers, "RemoteRunnerHelmChartUrl");
  if (platform::url::IsHttpLocation(location)) {
    const std::string archive = readHttpZipContent(location, runFolder);
    try {
      // The path handed to helm is the one that searchForDirWithFile finds holding Chart.yaml
      // under the downloaded file.
      return searchForDirWithFile(archive, kChartFile);
    } catch (const std::exception& e) {
      throw RunEnd(Sprintf("Cannot use helm chart release-runner: %s\n", e.what()));
    }
  }

  struct stat info {};
  if (::stat(location.c_str(), &info) != 0) {
    // errno is saved before the message is built, since the calls that build it could overwrite
    // it; the location appears only in its RedactText form.
    const int err = errno;
    const std::string why = platform::fs::Error::Path("stat", platform::url::RedactText(location), err).what();
    // A missing path gets its own wording; every other stat failure, such as EACCES, gets the
    // general one.
    if (err == ENOENT) throw RunEnd(Sprintf("Cannot use helm chart release-runner path does not exists: %s\n", why));
    throw RunEnd(Sprintf("Cannot use helm chart release-runner: %s\n", why));
  }
  // helm takes an archive as it is.
  if (!S_ISDIR(info.st_mode)) return location;
  // A chart folder is copied into the run folder under helm-chart, and helm is given the copy.
  const std::string copy = platform::url::Join({runFolder, "helm-chart"});
  try {
    copyDir(location, copy);
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Cannot copy helm chart release-runner: %s\n", e.what()));
  }
  try {
    return searchForDirWithFile(copy, kChartFile);
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Cannot use helm chart release-runner: %s\n", e.what()));
  }
}

std::string readHelmPackage(bl::repository::BlueprintRepository& repository, const std::string& runFolder) {
  std::string versions;
  try {
    versions = repository.GetFileContents("build/charts/versions.yaml");
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Cannot read runner helm chart package version: %s\n", e.what()));
  }
  // Maps entry names to archive file names. A key missing from versions.yaml reads as an empty
  // name, because operator[] inserts one.
  std::map<std::string, std::string> names;
  try {
    yaml::Unmarshal(versions, names);
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Cannot parse runner helm chart package version: %s\n", e.what()));
  }
  const std::string name = names["release-runner-helm-chart"];
  std::string bytes;
  try {
    bytes = repository.GetFileContents("build/charts/" + name);
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Cannot read runner helm chart package [%s]: %s\n", name, e.what()));
  }
  const std::string target = InRunFolder(runFolder, name);
  platform::fs::Fd file;
  try {
    // The repository names the file; it must land inside the run folder.
    const std::string folder = platform::url::Clean(runFolder);
    const std::string cleaned = platform::url::Clean(target);
    // For run folder /w/k and name ../x.tgz, the cleaned target is /w/x.tgz. It neither equals
    // /w/k nor starts with /w/k/, so it is refused. A root folder "/" is compared as is, to avoid
    // a "//" prefix.
    if (cleaned != folder && !cleaned.starts_with(folder == "/" ? folder : folder + "/")) {
      throw platform::errors::Error("the name leads outside the run folder " + runFolder);
    }
    // Per CreateRunFile, the file is created 0600, an existing one is tightened, and a link is
    // refused.
    file = CreateRunFile(target);
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Cannot create runner helm chart package [%s] on filesystem: %s\n", target, e.what()));
  }
  try {
    platform::fs::WriteAll(file.get(), bytes, target);
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Cannot save runner helm chart package [%s] on filesystem: %s\n", target, e.what()));
  }
  bl::util::Verbose("Downloaded the runner helm chart package %s with size %d\n", target, bytes.size());
  return target;
}

std::string readHttpZipContent(const std::string& url, const std::string& runFolder) {
  // Only the redacted form of the URL appears in messages.
  const std::string shown = platform::url::RedactText(url);
  bl::util::Verbose("Downloading Ormivo Release Runner helm chart package %s to %s\n", shown, runFolder);
  const auto downloadFailure = [&](const std::string& why) {
    return RunEnd(Sprintf("Cannot download Ormivo Release Runner helm chart package [%s]: %s\n", shown, why));
  };

  // The name of the file is known only once the last redirect is answered, so the
  // body goes into a private file beside its final place first. A failure to write
  // is kept and reported under that place.
  std::optional<platform::fs::TempFile> partial;
  int writeErr = 0;
  std::uint64_t size = 0;
  // Called once per received piece of the body. The temporary file is created on the first piece.
  // After the first failure, every later piece is dropped, so only the first errno is kept.
  const platform::http::BodySink sink = [&](std::string_view piece) {
    if (writeErr != 0) return;
    if (!partial) {
      try {
        partial.emplace(".download-", runFolder);
      } catch (const platform::fs::Error& e) {
        writeErr = e.Errno();
        return;
      }
    }
    if (const int err = platform::fs::TryWriteAll(partial->fd(), piece); err != 0) {
      writeErr = err;
      return;
    }
    size += piece.size();
  };

  platform::http::Response reply;
  try {
    // Redirects are followed, so reply.url is the final URL, and its path names the saved file.
    const platform::http::Client client({.followRedirects = true, .timeout = {}, .redirectDecodedPath = true});
    reply = client.Do(platform::http::Request::New("GET", url), sink);
  } catch (const std::exception& e) {
    throw downloadFailure(e.what());
  }
  // A non-200 final status fails even when a body arrived; the partial file is then not renamed.
  if (reply.status != 200) throw downloadFailure("status response " + reply.statusText);

  const std::string& path = reply.url.path;
  // A final path /charts/runner-1.2.tgz gives runner-1.2.tgz. For a path without '/', rfind
  // returns npos and npos+1 wraps to 0, so the whole path is used.
  const std::string target = InRunFolder(runFolder, path.substr(path.rfind('/') + 1));
  platform::fs::Fd file;
  try {
    // The target is created before any write error is reported, so it gets the mode and name of a
    // fresh run file.
    file = CreateRunFile(target);
  } catch (const std::exception& e) {
    throw RunEnd(
        Sprintf("Cannot create Ormivo Release Runner helm chart package [%s] on filesystem: %s\n", target, e.what()));
  }
  const auto saveFailure = [&](const std::string& why) {
    return RunEnd(
        Sprintf("Cannot save Ormivo Release Runner helm chart package [%s] on filesystem: %s\n", target, why));
  };
  if (writeErr != 0) throw saveFailure(platform::fs::Error::Path("write", target, writeErr).what());
  // With an empty body no temporary file exists, and the empty target just created is the result.
  if (partial) {
    // The saved file gets the mode a newly created one has.
    struct stat created {};
    // The temporary file takes the target's permission bits and is then renamed over it, replacing
    // the empty file just created. Any failing call is reported with its errno as a write to the
    // target.
    if (::fstat(file.get(), &created) != 0 || ::fchmod(partial->fd(), created.st_mode & 07777) != 0 ||
        ::rename(partial->path().c_str(), target.c_str()) != 0) {
      throw saveFailure(platform::fs::Error::Path("write", target, errno).what());
    }
    partial->Keep();
    partial->Close();
  }
  bl::util::Verbose("Downloaded the Ormivo Release Runner helm chart package %s with size %d\n", target, size);
  return target;
}

void runHelmInstall(const std::string& chart, const std::string& valuesFile, const std::string& ns,
                    const std::string& release, bool createNamespace, bool dryRun) {
  AnnounceChart("Installing helm chart for Ormivo Release Runner from: %s\n", chart, valuesFile);
  // Optional flags come after the fixed ones and the chart comes last. Release r1, namespace ops,
  // createNamespace and dryRun give: helm install r1 --namespace ops --values <values>
  // --create-namespace --dry-run <chart>.
  std::vector<std::string> args = {"install", release, "--namespace", ns, "--values", valuesFile};
  if (createNamespace) args.emplace_back("--create-namespace");
  if (dryRun) args.emplace_back("--dry-run");
  args.push_back(chart);
  const std::string output = RunHelm(args, "Cannot install helm chart release-runner: %s\n");
  // A dry run shows helm's rendered output instead of the success line.
  if (dryRun) {
    bl::util::Info("%s", output);
  } else {
    bl::util::Info("Installed helm chart release-runner to namespace %s\n", HighlightColor(ns));
  }
}

void runHelmUpgrade(const std::string& chart, const std::string& valuesFile, const std::string& ns,
                    const std::string& release, bool dryRun) {
  AnnounceChart("Upgrading helm chart release-runner from: %s\n", chart, valuesFile);
  // upgrade --install also installs the release when it does not exist yet; no --create-namespace
  // is passed here.
  std::vector<std::string> args = {"upgrade", "--install", release, "--namespace", ns, "--values", valuesFile};
  if (dryRun) args.emplace_back("--dry-run");
  args.push_back(chart);
  const std::string output = RunHelm(args, "Cannot upgrade helm chart release-runner: %s\n");
  if (dryRun) {
    bl::util::Info("%s", output);
  } else {
    bl::util::Info("Upgraded helm chart release-runner to namespace %s\n", HighlightColor(ns));
  }
}

}  // namespace op
