/*
 * Puts the echo in front of every run and turns failures into CommandError. Execute wraps
 * ExecuteResult, which echoes and then captures the combined output; ExecuteOnStreams echoes and
 * then runs on the command's own streams.
 */
#include "platform/proc/runner.h"

#include <utility>

namespace platform::proc {

// Null until the console sets it, so runs before then echo nothing.
constinit EchoFn Echo = nullptr;

namespace {

std::string Failure(const Command& cmd, const std::string& detail) {
  return "error while executing: command: " + cmd.String() + "\n" + detail;
}

}  // namespace

CommandError::CommandError(std::string message, std::string output)
    : errors::Error(std::move(message)), output_(std::move(output)) {}

void EchoCommand(const Command& cmd) {
  if (Echo != nullptr) Echo("\nExecuting command: " + cmd.String() + "\n");
}

std::string Execute(const Command& cmd) {
  RunResult r = ExecuteResult(cmd);
  if (!r.ok()) {
    // Of output too large to keep, the cap is all there is to say.
    std::string said = r.outputTooLarge ? std::move(r.error) : std::move(r.output);
    std::string message = Failure(cmd, said);
    throw CommandError(std::move(message), std::move(said));
  }
  return std::move(r.output);
}

void ExecuteOnStreams(const Command& cmd) {
  EchoCommand(cmd);
  const RunResult r = Run(cmd);
  // The output went to the streams, so the message carries the run error and the exception no
  // output.
  if (!r.ok()) throw CommandError(Failure(cmd, r.error), "");
}

RunResult ExecuteResult(const Command& cmd) {
  EchoCommand(cmd);
  return CombinedOutput(cmd);
}

}  // namespace platform::proc
