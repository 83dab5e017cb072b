#pragma once
// What the runners of this layer share about a child program: the vectors it is
// started with, how its output is read, how it ended, in Go's words.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::proc::detail {

// The argument and environment vectors of an exec, valid while the object lives.
// Without an environment of its own the child inherits this process's.
class ExecVectors {
 public:
  ExecVectors(const std::string& argv0, const std::vector<std::string>& args,
              const std::optional<std::vector<std::string>>& env);
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;

  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_; }

 private:
  std::vector<std::string> argStore_, envStore_;
  std::vector<char*> argv_, env_;
  char** envp_;
};

// How long what a program left in its pipe is still read after it has ended.
inline constexpr std::chrono::milliseconds kDrainGrace{250};

// Reads the output of the running child `pid` from `fd`, the read end of its pipe,
// into `out`. The child's end decides, not the pipe's: once the child has ended,
// what is left is read for kDrainGrace at most, so that a program it left in the
// background holding the pipe does not hold the caller too. Past `limit` bytes the
// reading stops, the output read is dropped, the child is ended (not reaped),
// `error` says so ("read output of <program>: larger than <limit> bytes") and the
// result is false.
bool ReadOutput(int fd, pid_t pid, const std::string& program, std::uint64_t limit, std::string& out,
                std::string& error);

// Waits until the child has ended, without reaping it, and takes it off the list
// of running programs; the caller reaps it next. Holds when an ending signal is
// being handled, which may be why it ended.
void AwaitEnd(pid_t pid);

// Sets the exit code and the error text from a waitpid status: "exit status 2",
// "signal: terminated"; a clean exit leaves the error as it was.
void SetEndStatus(int status, int& exitCode, std::string& error);

}  // namespace platform::proc::detail
