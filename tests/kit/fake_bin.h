#pragma once
// The fake-program kit: a folder of stand-ins for the outside programs qz runs
// (kubectl, helm, yq, docker, keytool, oc, stty), all one test tool, qz_fakecmd,
// which plays the program named by the base name of its argv[0].
//
// Every call appends one JSON line to <dir>/log.jsonl (one write, under flock):
//   seq        1, 2, ... in the order the calls chose their rules
//   pid        the fake's process id
//   prog       the program played ("kubectl")
//   argv       the arguments after the program
//   cwd        the working folder
//   env        the whole environment, as an object
//   stdin_tty  whether standard input was a terminal
//   stdin      the bytes read from standard input (only when the rule says read_stdin)
//   rule       the index of the rule that answered, or null
// and then answers from the first matching rule of <dir>/rules.json, a list of:
//   {"prog": "kubectl",                     program played; absent: any
//    "args": ["get", "pod", "*", "**"],     absent: any arguments; items are exact
//                                           texts, "*" (any one), "**" (the rest,
//                                           also none) or {"re": "..."} (a whole
//                                           match, ECMAScript syntax)
//    "times": 2,                            retired after that many answers
//    "sleep_ms": 0,                         waits first
//    "wait_for": "/path",                   then waits until that path exists
//    "write_after": {"arg": "-o", "data": "..."},   writes the bytes to the path
//                                           given after that argument
//    "read_stdin": false,                   reads standard input to its end
//    "kill_parent": false,                  kills the caller (SIGKILL), as if
//                                           the run were killed at that point
//    "relay": {"arg_re": "^(\\d+):80$", "to": "127.0.0.1:PORT"},
//                                           listens on 127.0.0.1 at the port of the
//                                           first group of the first matching
//                                           argument, forwards connections to `to`
//                                           and ends when its parent is gone
//                                           (stdout is written once it listens)
//    "stdout": "...", "stderr": "...", "exit": 1}
// An unmatched call exits 0 silently and logs rule null. "Fail twice, then
// succeed" is two rules: one with "times": 2 and "exit": 1, then the success.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/kit/run.h"

namespace testkit {

// The path of the built qz_fakecmd.
std::filesystem::path FakeCmdProgram();

// One logged call.
struct FakeCall {
  long seq = 0;
  pid_t pid = 0;
  std::string prog;
  std::vector<std::string> argv;
  std::string cwd;
  std::map<std::string, std::string> env;
  bool stdinTty = false;
  std::optional<std::string> stdin;
  std::optional<int> rule;  // none: no rule matched

  // The arguments joined by single blanks: "get pod -n ns -o yaml".
  std::string line() const;
};

class FakeBin {
 public:
  // The programs every fake folder holds.
  static const std::vector<std::string>& DefaultPrograms();

  // A fresh private folder holding the links and, beside them, the rules and log.
  FakeBin();
  FakeBin(const FakeBin&) = delete;
  FakeBin& operator=(const FakeBin&) = delete;

  // QZ_FAKE_DIR: where rules.json and log.jsonl live.
  const std::filesystem::path& dir() const { return dir_.path(); }
  // The folder to put on PATH, holding only the links.
  std::filesystem::path bin() const { return dir_.path() / "bin"; }
  // Adds one more program name to the folder.
  void link(const std::string& prog);

  // Replaces the rules (a JSON list, as described above) and forgets how often
  // the old ones answered.
  void rules(std::string_view json);
  // The logged calls in order; with a program, only its calls.
  std::vector<FakeCall> calls(std::string_view prog = {}) const;
  // The argument lines of the program's calls.
  std::vector<std::string> lines(std::string_view prog) const;
  // Calls that no rule answered.
  std::vector<FakeCall> unmatched() const;

  // The variables a child needs to reach the fakes: PATH (this folder alone),
  // QZ_FAKE_DIR and TZ=UTC. KUBECONFIG must be removed beside them.
  std::map<std::string, std::string> environment() const;

 private:
  TempDir dir_;
};

// Points the current process at the fakes (for unit tests that run outside
// programs in-process) and puts the old environment back on destruction.
class FakeEnv {
 public:
  explicit FakeEnv(const FakeBin& bin);
  ~FakeEnv();
  FakeEnv(const FakeEnv&) = delete;
  FakeEnv& operator=(const FakeEnv&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A JSON string literal of the text, for building rules.
std::string JsonText(std::string_view text);

}  // namespace testkit
