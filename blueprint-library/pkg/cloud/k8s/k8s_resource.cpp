/*
 * Runs kubectl for a Resource that names a namespace, a type and optionally one name. It lists and
 * filters names, deletes with confirmation and optional YAML backups, clears finalizers, waits for
 * conditions, and saves yaml, describe, logs or command output to files. Each const operation
 * copies the Resource into a local r and sets Args there before Run, so the caller's object is not
 * changed, while every copy shares one spinner pointer. Failures throw Error, fatal builds the
 * RunEnd thrown to end a run, and per-item delete or patch failures are only printed.
 */
#include "blueprint-library/pkg/cloud/k8s/k8s_resource.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "blueprint-library/pkg/osHelper/os_helper.h"
#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "platform/gofmt/gofmt.h"
#include "platform/proc/command.h"
#include "platform/proc/runner.h"
#include "platform/text/ascii.h"

namespace bl::k8s {

using platform::gofmt::Sprintf;
using util::HighlightColor;

// Failure of a type listing; output is the text from kubectl or from the runner.
Error Error::FetchType(const std::string& type, const std::string& output) {
  return Error(Sprintf("error occurred while fetching resource of type %s: %s", type, output));
}
Error Error::Timeout(const std::string& target, const std::string& condition) {
  return Error(Sprintf("timeout while waiting for %s to be %s", target, condition));
}
Error Error::CreateResourceFile(const std::string& target, const std::string& file, const std::string& why) {
  return Error(Sprintf("error occurred while creating resource %s file %s: %s", target, file, why));
}
Error Error::FetchResource(const std::string& target, const std::string& why) {
  return Error(Sprintf("error occurred while fetching resource %s: %s", target, why));
}
Error Error::CreateFile(const std::string& file, const std::string& why) {
  return Error(Sprintf("error occurred while creating file %s: %s", file, why));
}
Error Error::FetchOutput(const std::string& argList, const std::string& why) {
  return Error(Sprintf("error occurred while fetching output for %s: %s", argList, why));
}

// DeleteTarget, DeleteListed and CannotCleanFinalizers end their messages with a line feed;
// CannotDelete does not.
util::RunEnd fatal::DeleteTarget(const std::string& target, const std::string& why) {
  return util::RunEnd(Sprintf("Error while deleting %s: %s\n", target, why));
}
util::RunEnd fatal::DeleteListed(const std::string& type, const std::string& name, const std::string& why) {
  return util::RunEnd(Sprintf("Error while deleting %s/%s: %s\n", type, name, why));
}
util::RunEnd fatal::CannotDelete(const std::string& why) {
  return util::RunEnd(Sprintf("Cannot delete resources: %s", why));
}
util::RunEnd fatal::CannotCleanFinalizers(const std::string& why) {
  return util::RunEnd(Sprintf("Cannot clean finalizers: %s\n", why));
}

namespace {

// The merge patch that empties a resource's finalizers.
constexpr const char* kNoFinalizers = R"({"metadata":{"finalizers":[]}})";

using platform::text::TrimSpaceASCII;

// Only '\n' is removed, so verbose output stays on one line while carriage returns remain.
std::string WithoutLineFeeds(std::string s) {
  std::erase(s, '\n');
  return s;
}

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// A list as Go prints a []string: "[a b c]".
std::string ListText(const std::vector<std::string>& items) {
  // An empty list gives "[]"; three items a, b, c give "[a b c]".
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += items[i];
  }
  return out + "]";
}

// Stops the shared spinner when the operation returns, whichever way.
class SpinGuard {
 public:
  // A null spinner is accepted, and the destructor then does nothing.
  explicit SpinGuard(const std::shared_ptr<platform::term::Spinner>& spin) : spin_(spin) {}
  ~SpinGuard() {
    if (spin_) spin_->Stop();
  }
  // Copying is deleted and no move constructor is declared, so StartSpin's result works only
  // through guaranteed copy elision. Keep returning and initialising it from a prvalue.
  SpinGuard(const SpinGuard&) = delete;
  SpinGuard& operator=(const SpinGuard&) = delete;

 private:
  std::shared_ptr<platform::term::Spinner> spin_;
};

// Stops the spinner ahead of the guard at points that print or ask; the guard still calls Stop at
// scope end.
void StopSpin(const Resource& r) {
  if (r.spin) r.spin->Stop();
}

// Sets the prefix and starts the spinner; the guard returned stops it.
[[nodiscard]] SpinGuard StartSpin(const Resource& r, std::string prefix) {
  if (r.spin) {
    r.spin->SetPrefix(std::move(prefix));
    r.spin->Start();
  }
  return SpinGuard(r.spin);
}

}  // namespace

// Carries the descriptor in StdOut into the command; a negative value leaves the output to be
// captured.
platform::proc::Command Kubectl::Command() const {
  auto cmd = platform::proc::Command::New(Maincmd, Args);
  cmd.secretArgs = SecretArgs;
  cmd.stdoutFd = StdOut;
  return cmd;
}

RunOutput Kubectl::Run() const {
  const auto cmd = Command();
  // With a descriptor, output goes straight to the file and success returns empty text. A failure
  // returns the runner's whole error message, which is why a failed backup reads "error while
  // executing: command: ...".
  if (StdOut >= 0) {
    try {
      platform::proc::ExecuteOnStreams(cmd);
      return {"", true};
    } catch (const platform::proc::CommandError& e) {
      return {e.what(), false};
    }
  }
  // Without a descriptor the output is captured. A failure keeps only the command output, so
  // callers can search it for "(NotFound)".
  try {
    return {platform::proc::Execute(cmd), true};
  } catch (const platform::proc::CommandError& e) {
    return {e.Output(), false};
  }
}

Resource CreateResource(const std::string& ns, const std::string& type, const std::string& name) {
  Resource r;
  r.Namespace = ns;
  r.Type = type;
  r.Name = name;
  // Every new Resource gets its own spinner with four frames at 100 ms, shared afterwards by its
  // copies.
  r.spin = std::make_shared<platform::term::Spinner>(std::vector<std::string>{"|", "/", "-", "\\"},
                                                     std::chrono::milliseconds(100));
  return r;
}

// pod and web give pod/web; without a name the result is just pod.
std::string Resource::Target() const { return Name.empty() ? Type : Type + "/" + Name; }

std::vector<std::string> Resource::GetResourcesWithCustomAttrs(const std::vector<std::string>& extra) const {
  // The copy lets Args be set inside a const method.
  Resource r = *this;
  auto guard = StartSpin(r, osHelper::Sprintf("Fetching %s from %s namespace", Type, Namespace));
  r.Args = {"get", Type};
  if (!Name.empty()) r.Args.push_back(Name);
  // For type pvc in namespace ns with no name, this gives get pvc -n ns -o
  // custom-columns=:metadata.name, followed by extra.
  r.Args.insert(r.Args.end(), {"-n", Namespace, "-o", "custom-columns=:metadata.name"});
  r.Args.insert(r.Args.end(), extra.begin(), extra.end());
  const RunOutput out = r.Run();
  if (!out.ok) throw Error::FetchType(Type, out.text);
  util::Verbose("Resources of type %s fetched successfully\n", Type);
  util::Verbose("GetResources output: %s\n", out.text);

  // "\nqz-a\nqz-b\nzz\n" becomes " qz-a qz-b zz ", is trimmed to "qz-a qz-b zz" and is split into
  // three names. Empty output gives an empty list.
  std::string joined = out.text;
  for (char& c : joined) {
    if (c == '\n') c = ' ';
  }
  // all views into joined, which must outlive the loop below.
  const std::string_view all = TrimSpaceASCII(joined);
  std::vector<std::string> names;
  // Split at every single blank and keep each part unchanged ("a\r" keeps its CR)
  // when it is more than white space.
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = all.find(' ', start);
    const std::string_view part =
        all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!TrimSpaceASCII(part).empty()) names.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return names;
}

std::vector<std::string> Resource::GetResources() const {
  // Names come back sorted. --ignore-not-found turns an absent named resource into an empty
  // listing instead of a failure.
  return GetResourcesWithCustomAttrs({"--sort-by=metadata.name", "--ignore-not-found=true"});
}

bool Resource::ExistResource() const {
  // Any failure, including a failed listing, counts as absent and is only logged.
  try {
    return !GetResources().empty();
  } catch (const std::exception& e) {
    util::Verbose("Cannot check existence of resource %s", e.what());
    return false;
  }
}

bool MatchesPatterns(const std::string& name, const std::vector<std::string>& patterns, bool contains) {
  // With no patterns every name is accepted, even one holding '/'.
  if (patterns.empty()) return true;
  // Otherwise a name holding '/' never matches, and every pattern must match. With qz and cc by
  // substring, qz-data-cc matches and qz-logs does not. An empty pattern matches every name in
  // both modes.
  if (Contains(name, "/")) return false;
  for (const auto& p : patterns) {
    if (contains ? !Contains(name, p) : !name.starts_with(p)) return false;
  }
  return true;
}

std::string Resource::GetFilteredResource(const std::vector<std::string>& patterns, bool contains) const {
  // Returns the first match in the sorted listing, or "" when none matches.
  for (const auto& name : GetResources()) {
    if (MatchesPatterns(name, patterns, contains)) {
      util::Verbose("GetFilteredResource returning %s\n", name);
      return name;
    }
  }
  return "";
}

std::vector<std::string> Resource::GetFilteredResources(const std::vector<std::string>& patterns, bool contains) const {
  std::vector<std::string> found;
  std::string joined;
  for (const auto& name : GetResources()) {
    if (!MatchesPatterns(name, patterns, contains)) continue;
    if (!found.empty()) joined += ',';
    joined += name;
    found.push_back(name);
  }
  // The comma-joined text exists only for this verbose line.
  util::Verbose("GetFilteredResources returning %s\n", joined);
  return found;
}

// Runs the Args already set on this copy, then stops the spinner before printing.
void Resource::processDelete(const std::string& name) const {
  const RunOutput out = Run();
  StopSpin(*this);
  // A NotFound reply counts as deleted and is reported with "(already deleted)". Other failures
  // are printed, not thrown, so a listed loop goes on with the next name.
  if (out.ok || Contains(out.text, "(NotFound)")) {
    util::Info(out.ok ? "Deleted %s/%s from namespace %s\n" : "Deleted %s/%s from namespace %s (already deleted)\n",
               HighlightColor(Type), HighlightColor(name), HighlightColor(Namespace));
    util::Verbose("%s\n", WithoutLineFeeds(out.text));
    return;
  }
  // Target() of the listed copy has no name, so the message names only the type.
  util::Error("Error while deleting %s: %s\n", Target(), out.text);
}

void Resource::DeleteFilteredResources(const std::vector<std::string>& patterns, bool contains, bool force, bool wait,
                                       int gracePeriod, const ConfirmFn& confirm, const std::string& backupPath) const {
  Resource r = *this;
  // With a name set, the patterns are not used.
  if (!Name.empty()) {
    r.Args = {"delete", Type, Name, "-n", Namespace, wait ? "--wait=true" : "--wait=false"};
    // force takes precedence. Otherwise a grace period of 1 or more adds --grace-period, and 0 or
    // a negative value adds nothing: wait false and grace 1 give --wait=false --grace-period=1.
    if (force) {
      r.Args.push_back("--force");
    } else if (gracePeriod >= 1) {
      r.Args.push_back("--grace-period=" + std::to_string(gracePeriod));
    }
    StopSpin(r);
    // The question comes before the spinner starts and before any backup. An exception from
    // confirm ends the run through fatal::DeleteTarget.
    bool yes = false;
    try {
      yes = confirm(Type, Name);
    } catch (const std::exception& e) {
      StopSpin(r);
      throw fatal::DeleteTarget(Target(), e.what());
    }
    if (!yes) {
      StopSpin(r);
      util::Info("Skipping delete of the resource %s\n", HighlightColor(Target()));
      return;
    }
    auto guard = StartSpin(r, osHelper::Sprintf("Deleting %s/%s from namespace %s", Type, Name, Namespace));
    // The backup goes to backupPath exactly and is written before the delete. If it fails, the run
    // ends and nothing is deleted.
    if (!backupPath.empty()) {
      try {
        r.saveYamlFile(Name, backupPath);
      } catch (const std::exception& e) {
        throw fatal::DeleteTarget(Target(), e.what());
      }
    }
    r.processDelete(Name);
    return;
  }

  std::vector<std::string> names;
  try {
    // A failed listing ends the run with CannotDelete before any question is asked.
    names = GetResources();
  } catch (const std::exception& e) {
    throw fatal::CannotDelete(e.what());
  }
  // Stops the spinner when the loop ends or throws.
  SpinGuard guard(r.spin);
  for (const auto& name : names) {
    StopSpin(r);
    // A listed name never becomes an option of the delete command.
    if (!MatchesPatterns(name, patterns, contains) || name.starts_with("-")) continue;
    // Only names that pass the patterns and do not start with '-' are asked about. An exception
    // ends the run naming type/name.
    bool yes = false;
    try {
      yes = confirm(Type, name);
    } catch (const std::exception& e) {
      StopSpin(r);
      throw fatal::DeleteListed(Type, name, e.what());
    }
    if (!yes) {
      StopSpin(r);
      util::Info("Skipping delete of the resource %s/%s\n", HighlightColor(Type), HighlightColor(name));
      continue;
    }
    // The spinner runs from here through the backup and the delete of this name, and processDelete
    // stops it.
    r.spin->SetPrefix(osHelper::Sprintf("Deleting %s/%s from namespace %s", Type, name, Namespace));
    r.spin->Start();
    // For listed names, backupPath only switches the backup on; the file is named
    // type_name_<date-time>.yaml in the working directory.
    if (!backupPath.empty()) {
      try {
        r.saveYamlFile(name, filename(name, ".yaml"));
      } catch (const std::exception& e) {
        throw fatal::DeleteListed(Type, name, e.what());
      }
    }
    // Listed deletes carry no wait, force or grace-period flags.
    r.Args = {"delete", Type, name, "-n", Namespace};
    r.processDelete(name);
  }
}

// Substring matching with the single pattern; an empty pattern selects every listed name without
// '/'.
void Resource::DeleteResource(const std::string& pattern, bool force, bool wait, int gracePeriod,
                              const ConfirmFn& confirm, const std::string& backupPath) const {
  DeleteFilteredResources({pattern}, true, force, wait, gracePeriod, confirm, backupPath);
}

// Prefix matching: web matches web-a but not my-web.
void Resource::DeleteResourceStartsWith(const std::string& prefix, bool force, bool wait, int gracePeriod,
                                        const ConfirmFn& confirm, const std::string& backupPath) const {
  DeleteFilteredResources({prefix}, false, force, wait, gracePeriod, confirm, backupPath);
}

void Resource::processFinalizersRemove(const std::string& name) const {
  const RunOutput out = Run();
  // Success or NotFound is logged only in verbose mode.
  if (out.ok || Contains(out.text, "(NotFound)")) {
    util::Verbose("%s\n", WithoutLineFeeds(out.text));
    return;
  }
  // Other failures are printed, not thrown, so the loop continues. The message names type/name and
  // starts with a line feed.
  StopSpin(*this);
  util::Error("\nError while deleting %s/%s: %s\n", Type, name, out.text);
}

void Resource::RemoveFinalizers(const std::string& pattern) const {
  Resource r = *this;
  // With a name set, pattern is ignored and that resource is patched directly.
  if (!Name.empty()) {
    r.Args = {"patch", Type, Name, "-n", Namespace, "-p", kNoFinalizers, "--type=merge"};
    auto guard = StartSpin(r, osHelper::Sprintf("Deleting finalizers %s/%s", Type, Name));
    r.processFinalizersRemove(Name);
    return;
  }
  std::vector<std::string> names;
  try {
    names = GetResources();
  } catch (const std::exception& e) {
    throw fatal::CannotCleanFinalizers(e.what());
  }
  SpinGuard guard(r.spin);
  for (const auto& name : names) {
    // The single pattern matches by substring, so an empty pattern selects every listed name
    // without '/'. Names starting with '-' are skipped as well.
    if (!MatchesPatterns(name, {pattern}, true) || name.starts_with("-")) continue;
    r.Args = {"patch", Type, name, "-n", Namespace, "-p", kNoFinalizers, "--type=merge"};
    r.spin->SetPrefix(osHelper::Sprintf("Deleting finalizers %s/%s", Type, name));
    r.spin->Start();
    r.processFinalizersRemove(name);
  }
}

// Retries kubectl wait with a per-attempt timeout equal to the whole limit, pausing one second
// after each failure. It stops at the first success, or throws Error::Timeout once the limit has
// passed.
void Resource::wait(unsigned minutes, const std::string& condition, const std::string& forArg) const {
  const std::string target = Target();
  util::Verbose("Waiting for %s to be %s in the namespace %s for %d minutes\n", target, condition, Namespace, minutes);
  auto guard = StartSpin(*this, osHelper::Sprintf("Waiting for %s to be %s", target, condition));
  const auto start = osHelper::SteadyNow();
  const auto limit = std::chrono::minutes(minutes);
  // The limit is tested before each attempt only, and each attempt may itself take
  // the whole limit, so a wait can last almost twice as long.
  while (osHelper::SteadyNow() - start <= limit) {
    // The timeout is computed in 64 bits so that a large minutes value does not wrap; 5 minutes
    // gives --timeout=300s.
    const Kubectl cmd({"wait", "--for", forArg, target, "--timeout=" + std::to_string(uint64_t{minutes} * 60) + "s",
                       "-n", Namespace});
    // Success is read from the result's ok(). A failure is logged with its error and output before
    // the pause and the next attempt.
    const auto res = platform::proc::ExecuteResult(cmd.Command());
    if (res.ok()) {
      StopSpin(*this);
      util::Info("%s reached condition %s in %v\n", target, condition, osHelper::SteadyNow() - start);
      return;
    }
    util::Verbose("Failed waiting for %s to be %s: %s \n%s\n", target, condition, res.error, res.output);
    osHelper::SleepFor(std::chrono::seconds(1));
  }
  // Reached only when the limit has passed without a success.
  throw Error::Timeout(target, condition);
}

void Resource::WaitForResource(unsigned minutes, const std::string& condition) const {
  // Builds --for condition=<condition>, while messages show the bare condition.
  wait(minutes, condition, "condition=" + condition);
}

void Resource::WaitForResourceComplex(unsigned minutes, const std::string& expression) const {
  // The expression goes to --for unchanged and is also shown in messages.
  wait(minutes, expression, expression);
}

platform::fs::Fd makeFile(const std::string& path, bool secret) {
  // A bare file name has no parent, so no directory is made.
  const std::string dir = std::filesystem::path(path).parent_path().string();
  if (!dir.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
      std::filesystem::create_directories(dir, ec);  // 0777 less the creation mask
      if (ec) throw platform::fs::Error::Path("mkdir", dir, ec.value());
    }
  }
  // O_TRUNC overwrites an earlier file, and open's mode applies only when the file is created.
  platform::fs::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, secret ? 0600 : 0666));
  if (!fd) throw platform::fs::Error::Path("open", path, errno);
  // A secret's file that existed before keeps no wider mode.
  if (secret) ::fchmod(fd.get(), 0600);
  return fd;
}

void Resource::saveResource(const std::string& prefixFormat, std::vector<std::string> args,
                            const std::string& file) const {
  // The descriptor lives until this function returns, which covers the whole Run that streams into
  // it.
  Resource r = *this;
  auto guard = StartSpin(r, osHelper::Sprintf(prefixFormat, Target()));
  r.Args = std::move(args);
  platform::fs::Fd fd;
  try {
    // Only the exact type "secret" gets a 0600 file.
    fd = makeFile(file, Type == "secret");
  } catch (const std::exception& e) {
    throw Error::CreateResourceFile(Target(), file, e.what());
  }
  r.StdOut = fd.get();
  const RunOutput out = r.Run();
  // On failure, the file made above stays behind, possibly empty or partial.
  if (!out.ok) throw Error::FetchResource(Target(), out.text);
}

void Resource::saveYamlFile(const std::string& name, const std::string& file) const {
  std::vector<std::string> args = {"get", Type};
  // An empty name saves every resource of the type.
  if (!name.empty()) args.push_back(name);
  args.insert(args.end(), {"-n", Namespace, "-o", "yaml"});
  saveResource("Saving YAML file for %s", std::move(args), file);
}

void Resource::saveDescribeFile(const std::string& name, const std::string& file) const {
  std::vector<std::string> args = {"describe", Type};
  if (!name.empty()) args.push_back(name);
  args.insert(args.end(), {"-n", Namespace});
  saveResource("Saving describe file for %s", std::move(args), file);
}

void Resource::saveLogFile(const std::string& name, const std::string& file, int32_t minutes) const {
  // A negative value becomes 60 minutes; 0 is kept and gives --since=0m.
  if (minutes < 0) minutes = 60;
  saveResource("Saving logs file for %s",
               {"logs", name.empty() ? Type : Type + "/" + name, "-n", Namespace, "--all-containers=true",
                "--since=" + std::to_string(minutes) + "m"},
               file);
}

void Resource::SaveCommandYamlFile(const std::string& file, const std::vector<std::string>& args,
                                   const std::vector<std::string>& more) const {
  // Args becomes args followed by more, while the spinner and error texts show only args as a
  // bracketed list, such as [version].
  Resource r = *this;
  auto guard = StartSpin(r, osHelper::Sprintf("Saving YAML file for command %s", ListText(args)));
  r.Args = args;
  r.Args.insert(r.Args.end(), more.begin(), more.end());
  platform::fs::Fd fd;
  try {
    fd = makeFile(file);
  } catch (const std::exception& e) {
    throw Error::CreateFile(file, e.what());
  }
  r.StdOut = fd.get();
  const RunOutput out = r.Run();
  if (!out.ok) throw Error::FetchOutput(ListText(args), out.text);
}

void Resource::SaveKubeConfigYamlFile(const std::string& file, const std::vector<std::string>& more) const {
  // Type is put first, as the kubectl subcommand.
  SaveCommandYamlFile(file, {Type, "view", "--minify"}, more);
}

void Resource::SaveKubeVersionYamlFile(const std::string& file, const std::vector<std::string>& more) const {
  SaveCommandYamlFile(file, {"version"}, more);
}

std::string Resource::filename(const std::string& name, const std::string& suffix) const {
  // Type pvc and name qz-data-cc give pvc_qz-data-cc_<date-time>.yaml; without a name, the name
  // part and its underscore are left out.
  if (name.empty()) return Sprintf("%s_%s%s", Type, osHelper::GetDateTime(), suffix);
  return Sprintf("%s_%s_%s%s", Type, name, osHelper::GetDateTime(), suffix);
}

// Text for the user to run; nothing is executed here.
std::string Resource::DescribeCommand() const { return Sprintf("kubectl describe %s -n %s", Target(), Namespace); }

std::string Resource::LogsCommand() const {
  return Sprintf("kubectl logs %s -n %s -f --all-containers=true", Target(), Namespace);
}

}  // namespace bl::k8s
