/*
 * Checks that the external programs the installer drives can be run, and holds the run on a
 * missing one until the user installs it. Each check runs the tool with a harmless argument and
 * turns a thrown failure into false. Kubectl also confirms the current context and reaches the
 * cluster, and Yq reads the version the tool reports. UntilPresent repeats a check, calling
 * toolMissingInfo between tries; toolMissingInfo waits for enter, or throws RunEnd when standard
 * input ends. The three checkPrerequisites functions use the answers and parameters to pick which
 * tools each stage of the workflow needs.
 */
#include "pkg/op/tools.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>

#include "blueprint-library/pkg/cloud/k8s/k8s_resource.h"
#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "pkg/op/confirm.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/proc/env.h"
#include "platform/proc/runner.h"
#include "platform/regex/regex.h"
#include "platform/text/ascii.h"

namespace op {

using bl::util::HighlightColor;
using platform::gofmt::Sprintf;

namespace {

// Only shown to the user; Yq's own test compares major and minor against 4 and 18 directly.
constexpr const char* kMinimumYq = "4.18.1";

// Any value but the exact text "true" keeps the checks on, so "TRUE" or "1" skip nothing; Kubectl
// never consults this.
bool SkipToolCheck() { return platform::proc::Getenv("QZ_SKIP_TOOL_CHECK") == "true"; }

// Returns the command's output; a failing command surfaces as an exception, which each caller here
// catches.
std::string Run(const std::string& program, std::vector<std::string> args) {
  return platform::proc::Execute(platform::proc::Command::New(program, std::move(args)));
}

// Same as Run, but the command comes from the k8s library's Kubectl builder instead of a bare
// program name.
std::string RunKubectl(std::vector<std::string> args) {
  return platform::proc::Execute(bl::k8s::Kubectl(std::move(args)).Command());
}

// Whether the program runs; the failure is shown in verbose mode only.
bool Runs(const std::string& program, std::vector<std::string> args, const char* shown) {
  // The skip comes before any process starts, so under QZ_SKIP_TOOL_CHECK a missing program is
  // never noticed.
  if (SkipToolCheck()) return true;
  try {
    // The output is discarded; only whether the run threw matters.
    Run(program, std::move(args));
    return true;
  } catch (const std::exception& e) {
    bl::util::Verbose("Error during execution of the '%s' command: %s\n", shown, e.what());
    return false;
  }
}

std::string Trim(std::string_view s) { return std::string(platform::text::TrimSpaceASCII(s)); }

// A whole number of decimal digits as a signed 64-bit integer reads it.
bool Atoi(const std::string& digits, int64_t& out, std::string& error) {
  // Reset first, so a rejected number leaves 0 and not a partial value; callers pass only
  // regex-matched digit runs.
  out = 0;
  for (char c : digits) {
    const int d = c - '0';
    // Adds digit d only if out*10+d stays within INT64_MAX: for out 922337203685477580 and d 8,
    // (9223372036854775807-8)/10 is 922337203685477579, so it is rejected, while d 7 still fits.
    if (out > (INT64_MAX - d) / 10) {
      error = Sprintf("%q is too large a number", digits);
      return false;
    }
    out = out * 10 + d;
  }
  return true;
}

// No retry limit: the loop ends only when the check passes or toolMissingInfo throws on closed
// input; a RunEnd thrown by the check itself, as Kubectl does, passes straight out.
void UntilPresent(const std::function<bool()>& check, const std::string& name) {
  while (!check()) toolMissingInfo(name);
}

}  // namespace

void toolMissingInfo(const std::string& name) {
  bl::util::Info("Please install latest version of %s to continue!\n", HighlightColor(name));
  bl::util::Info("After installing %s press enter key to continue...", HighlightColor(name));
  // One byte at a time, so that nothing after the line end is taken from later questions.
  for (;;) {
    // Both start at zero, so a read that throws is treated the same as end of input.
    char c = 0;
    std::size_t n = 0;
    try {
      n = platform::fs::ReadSome(STDIN_FILENO, &c, 1, "standard input");
    } catch (const platform::fs::Error&) {
      // A standard input that cannot be read is as good as closed.
    }
    if (n == 0) {
      bl::util::Info("\n");
      throw RunEnd(Sprintf("%s is required: install it and run the command again (standard input is closed)\n", name));
    }
    // Any other byte, '\r' included, is dropped and reading goes on until the newline.
    if (c == '\n') return;
  }
}

// Three stages in order: the client, then the context confirmation, then the server. Only the
// first answers false, which makes UntilPresent ask for an install; every later failure throws
// RunEnd and ends the run without prompting again.
bool Kubectl(bool skipContextCheck) {
  try {
    RunKubectl({"version", "--client"});
  } catch (const std::exception& e) {
    bl::util::Verbose("Error during execution of the 'kubectl version' command: %s\n", e.what());
    return false;
  }
  if (!skipContextCheck) {
    std::string context;
    try {
      // The output is trimmed before the question, so surrounding whitespace such as the final
      // newline does not reach the confirmation text.
      context = RunKubectl({"config", "current-context"});
    } catch (const std::exception& e) {
      throw RunEnd(
          Sprintf("Cannot get current context for kubectl command. Please check if you are using correct kubectl "
                  "configuration. Kubectl error details: %s\n",
                  e.what()));
    }
    bl::util::Verbose("Checking the kubectl context\n");
    bool confirmed = false;
    try {
      confirmed = askForCorrectKubectlContext(Trim(context));
    } catch (const std::exception& e) {
      throw RunEnd(Sprintf("Error during question for the current context confirmation : %s\n", e.what()));
    }
    if (!confirmed) throw RunEnd("Stopping process because there is no current context confirmation\n");
  }
  try {
    // Plain "version" contacts the server as well as the client, so this fails when the cluster
    // cannot be reached.
    RunKubectl({"version"});
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Error trying to check kubectl server connection: %s\n", e.what()));
  }
  return true;
}

bool Oc() { return Runs("oc", {"version"}, "oc version"); }
bool Helm() { return Runs("helm", {"version"}, "helm version"); }
bool Keytool() { return Runs("keytool", {"-h"}, "keytool -h"); }

bool Yq() {
  if (SkipToolCheck()) return true;
  std::string output;
  try {
    output = Run("yq", {"--version"});
  } catch (const std::exception& e) {
    bl::util::Verbose("Error during execution of the 'yq --version' command: %s\n", e.what());
    return false;
  }
  static const auto pattern = platform::regex::Regexp::Compile(R"((?m)(\d+)\.(\d+)\.(\d+))");
  const auto match = pattern.FindStringSubmatch(output);
  if (match.empty()) {
    bl::util::Info("Current yq version installed is %s. Install version above %s\n", "", kMinimumYq);
    return false;
  }
  // Only major and minor are converted; the third group, match[3], is never read.
  int64_t major = 0, minor = 0;
  std::string error;
  if (!Atoi(match[1], major, error) || !Atoi(match[2], minor, error)) {
    bl::util::Error("Error Occurred while parsing the yq version.\n Error output : %s!!\n", error);
    return false;
  }
  // For example 3.40 and 4.17 fail, while 4.18 and 5.0 pass.
  if (major > 4 || (major == 4 && minor >= 18)) return true;
  bl::util::Info("Current yq version installed %s. Install version above %s\n", match[0], kMinimumYq);
  return false;
}

void checkPrerequisitesToolsBeforeBlueprints(bool skipContextCheck) {
  // kubectl is the only tool needed before any blueprint runs.
  UntilPresent([&] { return Kubectl(skipContextCheck); }, "kubectl");
}

void checkPrerequisitesToolsAfterInfraBlueprints(const Answers& answers) {
  if (IsOpenshift(answers)) UntilPresent(Oc, "oc");
  const std::string& serverType = Answer(answers, "ServerType");
  // Helm for a helmToOperator upgrade or for the release runner server type.
  if (Answer(answers, "UpgradeType") == "helmToOperator" || serverType == "ozm-release-runner")
    UntilPresent(Helm, "Helm");
  // contains() guards against an absent ServerType: its empty answer differs from the runner type
  // and would otherwise demand yq.
  if (answers.contains("ServerType") && serverType != "ozm-release-runner") UntilPresent(Yq, "yq");
}

void checkPrerequisitesToolsAfterOpBlueprints(const OpParams& params, const Answers& answers) {
  // keytool only for installing a non-runner server whose repository keystore is to be generated.
  if (answers.contains("ServerType") && Answer(answers, "ServerType") != "ozm-release-runner" &&
      Answer(answers, "RepositoryKeystoreSource") == "generate" && params.ProcessType == "install")
    UntilPresent(Keytool, "keytool");
  // A runner installed alongside the server also needs Helm.
  if (IsTrue(answers, "RemoteRunnerInstall")) UntilPresent(Helm, "Helm");
}

}  // namespace op
