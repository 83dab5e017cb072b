#pragma once
// Running an outside program for its result: the one way kubectl, helm, yq,
// keytool and docker are run. Each run echoes its command line first (secret
// arguments as "*****"; the environment, which may carry secrets, is never
// shown), and a failure carries the command line with what the program said.
#include <string>

#include "platform/errors/errors.h"
#include "platform/proc/command.h"

namespace platform::proc {

// The failure of an outside program, with the output it wrote before it.
class CommandError : public errors::Error {
 public:
  CommandError(std::string message, std::string output);
  const std::string& Output() const { return output_; }

 private:
  std::string output_;
};

// Receives the line each run echoes before the program starts
// ("\nExecuting command: <command line>\n"). The console points it at its verbose
// output; null: no echo.
using EchoFn = void (*)(const std::string& line);
extern EchoFn Echo;

// Echoes the command line as each run does: for a program started in the background.
void EchoCommand(const Command& cmd);

// Runs the command with standard output and standard error captured together, in
// the order written, and gives that output. Throws CommandError
// ("error while executing: command: <command line>\n<output>"; for output larger
// than MaxOutputBytes, "read output of <program>: larger than <cap> bytes" in
// place of the output).
std::string Execute(const Command& cmd);

// Runs the command on the streams it names (unset ones are not connected). Throws
// CommandError ("error while executing: command: <command line>\n<run error>").
void ExecuteOnStreams(const Command& cmd);

// Runs the command as Execute does and hands the outcome back unwrapped, the
// run's own error ("exit status 1") included.
RunResult ExecuteResult(const Command& cmd);

}  // namespace platform::proc
