#pragma once
// Kubernetes resources reached through kubectl: listing, filtering, deleting,
// waiting and saving, each behind the resource's progress spinner.
//
// A Resource is a plain value: every operation works on its own copy, so argument
// lists built into Args never change the caller's resource, while all copies
// share the one spinner. Every operation that starts the spinner stops it again
// on every way out.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "blueprint-library/pkg/util/status.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/proc/command.h"
#include "platform/term/spinner.h"

namespace bl::k8s {

// A failure an operation hands back to its caller.
class Error : public platform::errors::Error {
 public:
  using platform::errors::Error::Error;
  static Error FetchType(const std::string& type, const std::string& output);
  static Error Timeout(const std::string& target, const std::string& condition);
  static Error CreateResourceFile(const std::string& target, const std::string& file, const std::string& why);
  static Error FetchResource(const std::string& target, const std::string& why);
  static Error CreateFile(const std::string& file, const std::string& why);
  static Error FetchOutput(const std::string& argList, const std::string& why);
};

// The ends of a run a deletion cannot go on from.
namespace fatal {
util::RunEnd DeleteTarget(const std::string& target, const std::string& why);
util::RunEnd DeleteListed(const std::string& type, const std::string& name, const std::string& why);
util::RunEnd CannotDelete(const std::string& why);
util::RunEnd CannotCleanFinalizers(const std::string& why);
}  // namespace fatal

// The outcome of Kubectl::Run: the text and whether the run succeeded.
struct RunOutput {
  std::string text;
  bool ok = false;
};

// A kubectl command line and where its output goes: every kubectl run of the
// cluster layer and the installer is built here and run through platform::proc.
struct Kubectl {
  std::string Maincmd = "kubectl";   // found through PATH
  std::vector<std::string> Args;     // without the program
  int StdOut = -1;                   // an open descriptor receiving standard output, or -1
  std::set<std::size_t> SecretArgs;  // indices of Args echoed as "*****"

  Kubectl() = default;
  explicit Kubectl(std::vector<std::string> args) : Args(std::move(args)) {}

  // The program looked up on PATH with the arguments and the output descriptor.
  platform::proc::Command Command() const;

  // With StdOut: standard error discarded, standard input empty; gives "" and true,
  // or the error's text ("error while executing: command: ...") and false.
  // Without: standard output and error captured together; gives the output and
  // whether the program started and ended with status 0 ("" when it could not start).
  RunOutput Run() const;
};

// A command in a namespace, passed to namespaced calls as "-n" and the namespace.
struct Kube : Kubectl {
  std::string Namespace;
};

// Asked before each deletion with the type and the name; throws to stop the run.
using ConfirmFn = std::function<bool(const std::string& type, const std::string& name)>;

struct Resource : Kube {
  std::string Type;  // as written on a kubectl command line ("pod", "sts", "config", ...)
  std::string Name;  // empty: all resources of the type
  std::shared_ptr<platform::term::Spinner> spin;

  // "Type/Name", or Type alone for all of the type.
  std::string Target() const;
  std::string ResourceName() const { return Name; }

  // The names of the resources, parsed from kubectl's custom-columns output. Throws Error.
  std::vector<std::string> GetResourcesWithCustomAttrs(const std::vector<std::string>& extra = {}) const;
  // Sorted by name; a missing resource gives an empty list. Throws Error.
  std::vector<std::string> GetResources() const;
  // Whether GetResources gives a name; a listing error gives false.
  bool ExistResource() const;

  // The first listed name that matches, or "". Throws Error.
  std::string GetFilteredResource(const std::vector<std::string>& patterns, bool contains) const;
  // Every listed name that matches, in listing order. Throws Error.
  std::vector<std::string> GetFilteredResources(const std::vector<std::string>& patterns, bool contains) const;

  // Deletes the named resource, or each listed one that matches, after asking.
  // Ends the run when a deletion cannot go on.
  void DeleteFilteredResources(const std::vector<std::string>& patterns, bool contains, bool force, bool wait,
                               int gracePeriod, const ConfirmFn& confirm, const std::string& backupPath) const;
  void DeleteResource(const std::string& pattern, bool force, bool wait, int gracePeriod, const ConfirmFn& confirm,
                      const std::string& backupPath) const;
  void DeleteResourceStartsWith(const std::string& prefix, bool force, bool wait, int gracePeriod,
                                const ConfirmFn& confirm, const std::string& backupPath) const;
  // Empties the finalizers of the named resource, or of each listed one holding
  // the pattern. Ends the run when the listing fails.
  void RemoveFinalizers(const std::string& pattern) const;

  // Runs "kubectl wait" until the condition holds or the limit has passed. Throws Error.
  void WaitForResource(unsigned minutes, const std::string& condition) const;
  // The same with a free --for expression ("jsonpath=.status.phase=Bound").
  void WaitForResourceComplex(unsigned minutes, const std::string& expression) const;

  // Save the resource's YAML, description or logs into the file (folders made,
  // the file replaced; 0600 for secrets). Throw Error.
  void saveYamlFile(const std::string& name, const std::string& file) const;
  void SaveYamlFile(const std::string& file) const { saveYamlFile(Name, file); }
  void saveDescribeFile(const std::string& name, const std::string& file) const;
  void SaveDescribeFile(const std::string& file) const { saveDescribeFile(Name, file); }
  // Negative minutes ask for 60.
  void saveLogFile(const std::string& name, const std::string& file, int32_t minutes) const;
  void SaveLogFile(const std::string& file, int32_t minutes) const { saveLogFile(Name, file, minutes); }
  // Stores the output of Maincmd with the arguments and the more arguments. Throws Error.
  void SaveCommandYamlFile(const std::string& file, const std::vector<std::string>& args,
                           const std::vector<std::string>& more = {}) const;
  void SaveKubeConfigYamlFile(const std::string& file, const std::vector<std::string>& more = {}) const;
  void SaveKubeVersionYamlFile(const std::string& file, const std::vector<std::string>& more = {}) const;

  // "<type>_<name>_<time stamp><suffix>", or "<type>_<time stamp><suffix>" without a name.
  std::string filename(const std::string& name, const std::string& suffix) const;
  std::string Filename(const std::string& suffix) const { return filename(Name, suffix); }

  // The kubectl command lines a user can run by hand.
  std::string DescribeCommand() const;
  std::string LogsCommand() const;

 private:
  void wait(unsigned minutes, const std::string& condition, const std::string& forArg) const;
  void saveResource(const std::string& prefixFormat, std::vector<std::string> args, const std::string& file) const;
  void processDelete(const std::string& name) const;
  void processFinalizersRemove(const std::string& name) const;
};

// A resource of the namespace and type, named when `name` is not empty, run by
// kubectl, with a new stopped spinner.
Resource CreateResource(const std::string& ns, const std::string& type, const std::string& name);

// Whether the name passes the patterns: each must be contained in it (contains) or
// begin it; a name holding "/" fails every pattern; no patterns match every name.
bool MatchesPatterns(const std::string& name, const std::vector<std::string>& patterns, bool contains);

// Opens the file for writing, emptied, creating missing folders (0777) and the
// file (0666, or 0600 when `secret`). Throws platform::fs::Error.
platform::fs::Fd makeFile(const std::string& path, bool secret = false);

}  // namespace bl::k8s
