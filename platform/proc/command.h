#pragma once
// Outside programs, run from an argument vector without a shell.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::proc {

// Where the program is on PATH, as Go programs find it: a name holding "/" is
// taken as is; a match in a relative PATH entry is refused. Throws
// platform::errors::Error (`exec: "x": executable file not found in $PATH`).
std::string LookPath(const std::string& name);

// A program to run: its path, arguments, working folder, environment and streams.
struct Command {
  std::string name;                             // as the caller gave it; the program's argv[0]
  std::string path;                             // as found on PATH; the name when it was not found
  std::vector<std::string> args;                // the arguments after the program
  std::set<std::size_t> secretArgs;             // indices of `args` printed as "*****"
  std::string dir;                              // working folder; empty: the current one
  std::optional<std::vector<std::string>> env;  // "NAME=value" entries; none: inherited
  int stdinFd = -1;                             // -1: /dev/null
  int stdoutFd = -1;                            // -1: discarded
  int stderrFd = -1;                            // -1: discarded
  std::string lookupError;                      // why the program was not found; it then does not run

  // Looks the name up on PATH at once; a failure is kept and reported by the run.
  static Command New(const std::string& name, std::vector<std::string> args = {});
  Command& Arg(std::string arg);
  Command& SecretArg(std::string arg);
  // Gives this child one more variable (replacing one of the same name) on top of
  // the process environment, which itself stays unchanged.
  Command& SetEnv(const std::string& name, const std::string& value);
  // The path and the arguments joined by blanks, secret arguments as "*****".
  std::string String() const;
};

// The most output of a program that is captured into memory; set with the reply cap.
extern std::uint64_t MaxOutputBytes;

struct RunResult {
  std::string output;  // the captured bytes
  std::string error;   // the failure in Go's words ("exit status 2"); empty on success
  bool started = false;
  int exitCode = -1;  // the status of a program that exited, else -1
  // The output passed MaxOutputBytes: none of it is kept, the program was ended,
  // and `error` says so ("read output of kubectl: larger than 67108864 bytes").
  bool outputTooLarge = false;
  bool ok() const { return error.empty(); }
};

// Runs on the command's own streams. Each run waits for the program's end, and an
// ending signal of this process ends the program first (platform/fs).
RunResult Run(const Command& cmd);
// Captures standard output and standard error through one pipe, in the order
// written, up to MaxOutputBytes; what the program leaves in the pipe after its end
// is read for a short moment only.
RunResult CombinedOutput(const Command& cmd);
// Captures standard output the same way; standard error goes where the command says.
RunResult Output(const Command& cmd);

}  // namespace platform::proc
