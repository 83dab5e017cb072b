/*
 * Continues a release server install with the release runner, in one of two ways. The cluster way
 * copies the run's generated answers file to a -runner.yaml beside it and sets its server type to
 * ozm-release-runner. It then saves a Secret manifest holding that copy, produced by kubectl, into
 * the template folder. The local way waits for the release server's resources, creates the
 * runner's access token, runs the runner's application blueprint on a copy of the answers, and
 * installs the chart through DoInstallRemoteRunner.
 */
#include "pkg/op/runner_after_release.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>

#include "blueprint-library/pkg/cloud/k8s/k8s_resource.h"
#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "pkg/op/blueprints.h"
#include "pkg/op/check.h"
#include "pkg/op/run_folder.h"
#include "pkg/op/runner.h"
#include "pkg/op/token.h"
#include "pkg/op/yaml_file.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/proc/command.h"
#include "platform/proc/runner.h"
#include "platform/text/ascii.h"

namespace op {

using bl::util::GreenColor;
using bl::util::HighlightColor;
using bl::util::Info;
using platform::gofmt::Sprintf;

namespace {

// The step's failures end the run; the spinner must not keep drawing over the
// message.
[[noreturn]] void Stop(const std::string& message) {
  installerSpinner()->Stop();
  throw RunEnd(message);
}

// The runner's answers and the secret made from them hold the release server's
// passwords: only the user may read them, also when an earlier run left the file
// readable by others.
void WritePrivateFile(const std::string& path, std::string_view bytes) {
  // Only an existing regular file found by lstat is chmod-ed, so a link's target is never changed;
  // the atomic write then gives the file mode 0600.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::chmod(path.c_str(), 0600) != 0)
    throw platform::fs::Error::Path("chmod", path, errno);
  platform::fs::WriteFileAtomically(path, bytes, 0600);
}

}  // namespace

void DoInstallRemoteRunnerAfterReleaseViaCluster(const Answers& answers, const OpParams& /*params*/) {
  const std::string ns = NamespaceOr(answers);
  const std::string& stamp = Answer(answers, "GenerationDateTime");
  const std::string secretName = Answer(answers, "RemoteRunnerReleaseName") + "-answers";

  AnswersFile generated;
  try {
    // The time stamp is the reference text that selects the run's answers file. RunEnd passes
    // through unchanged; other failures are worded here.
    generated = getAnswersFile(stamp);
  } catch (const RunEnd&) {
    installerSpinner()->Stop();
    throw;
  } catch (const std::exception& e) {
    Stop(Sprintf("Error while getting answers file %s: %s\n", stamp, e.what()));
  }
  // A path ending in answers.yaml becomes answers-runner.yaml; every ".yaml" in the path is
  // replaced.
  const std::string runnerAnswersFile = platform::text::ReplaceAll(generated.path, ".yaml", "-runner.yaml");
  std::string content;
  try {
    content = platform::fs::ReadFile(generated.path);
  } catch (const std::exception& e) {
    Stop(Sprintf("Error while reading answers file %s: %s\n", generated.path, e.what()));
  }
  try {
    WritePrivateFile(runnerAnswersFile, content);
  } catch (const std::exception& e) {
    Stop(Sprintf("Error while copying answers file to %s: %s\n", runnerAnswersFile, e.what()));
  }

  const std::string templateFolder = getTemplateDirPath(Answer(answers, "ServerType"), ns, stamp);
  struct stat st {};
  // The template folder and its missing parents are created, private, only when stat does not find
  // the folder.
  if (::stat(templateFolder.c_str(), &st) != 0) {
    try {
      MakeRunFolders(templateFolder);
    } catch (const std::exception& e) {
      Stop(Sprintf("Error while creating directory %s: %s\n", templateFolder, e.what()));
    }
  }

  try {
    // The copy, not the generated file, gets the runner's server type.
    updateYamlFile(runnerAnswersFile, ".ServerType", "ozm-release-runner");
  } catch (const RunEnd&) {
    installerSpinner()->Stop();
    throw;
  }

  std::string manifest;
  try {
    // With --dry-run=client, kubectl prints the Secret as YAML without contacting the cluster; the
    // copy's content is stored under the key generated_answers.yaml.
    manifest = platform::proc::Execute(
        bl::k8s::Kubectl({"create", "secret", "generic", secretName, "-n", ns, "--from-file",
                          "generated_answers.yaml=" + runnerAnswersFile, "--dry-run=client", "-o=yaml"})
            .Command());
  } catch (const std::exception& e) {
    Stop(Sprintf("Error while generating secret from file %s: %s\n", runnerAnswersFile, e.what()));
  }
  // Release name rr gives the secret rr-answers, saved as <template folder>/rr-answers.yaml.
  const std::string manifestFile = templateFolder + "/" + secretName + ".yaml";
  try {
    WritePrivateFile(manifestFile, manifest);
  } catch (const std::exception& e) {
    Stop(Sprintf("Error while creating secret from file %s: %s\n", runnerAnswersFile, e.what()));
  }
  installerSpinner()->Stop();
  Info("Generated %s/%s from the file %s\n", HighlightColor("secret"), HighlightColor(secretName), runnerAnswersFile);
}

void DoInstallRemoteRunnerAfterReleaseViaLocal(bl::blueprint::BlueprintContext& context, Answers& answers,
                                               bl::blueprint::GeneratedBlueprint& generated,
                                               const std::string& cliVersion,
                                               const bl::blueprint::PreparedData& infraData, const OpParams& params) {
  // A dry run installs nothing, so the wait, token and runner steps are only announced.
  if (params.DryRun) {
    Info("%s", GreenColor("Skipping Ormivo Release install.\n"));
    Info("%s", GreenColor("Skipping setting up Personal Access Token for the runner user.\n"));
    Info("%s", GreenColor("Skipping setting up and running Ormivo Release Runner.\n"));
    return;
  }
  Info("%s", GreenColor("Ormivo Release install finished successfully! Waiting for the resources to be running.\n"));
  OpParams waitParams = params;
  waitParams.SkipCollectingResources = true;
  // Zero becomes 5, so the check waits for the resources while skipping resource collection.
  if (waitParams.WaitForReady == 0) waitParams.WaitForReady = 5;
  DoCheck(answers, waitParams);

  Info("%s", GreenColor("Setting up Personal Access Token for the runner user\n"));
  setupReleasePat(answers, false);

  Info("%s", GreenColor("Setting up and running Ormivo Release Runner\n"));
  // RemoteRunnerGeneration is set in the answers and also passed as an override to the blueprint
  // run.
  answers["RemoteRunnerGeneration"] = "true";
  // These globals quiet the blueprint run. QuietMode is reset on every exit below;
  // SkipDeploymentConfirmation stays set.
  bl::blueprint::SkipDeploymentConfirmation = true;
  bl::util::QuietMode = true;
  OpParams runnerParams = params;
  runnerParams.SkipPrompts = true;
  // The blueprint run empties the answers map it is given of the keys it shares
  // with the infrastructure answers; the release server's answers are still
  // needed after this step, so the run gets a copy.
  Answers answersMap = answers;
  Answers runnerAnswers;
  try {
    runnerAnswers = runApplicationBlueprint(runnerParams, context, generated, cliVersion, infraData, answersMap,
                                            answers, {{"RemoteRunnerGeneration", "true"}});
  } catch (const RunEnd&) {
    bl::util::QuietMode = false;
    throw;
  } catch (const std::exception& e) {
    bl::util::QuietMode = false;
    throw RunEnd(Sprintf("Failed to install Ormivo Release Runner: %s\n", e.what()));
  }
  bl::util::QuietMode = false;

  // The runner's answers are new: their names reach helm and kubectl too.
  try {
    CheckAnswerNames(runnerAnswers);
  } catch (const AnswerError& e) {
    throw RunEnd(std::string(e.what()) + "\n");
  }
  // Prompts were off only for the blueprint run; the chart install gets the caller's setting back.
  runnerParams.SkipPrompts = params.SkipPrompts;
  DoInstallRemoteRunner(context, runnerAnswers, runnerParams);
  Info("%s", GreenColor("Ormivo Release Runner install finished successfully!\n"));
}

}  // namespace op
