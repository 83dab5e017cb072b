#pragma once
// What the runners of this layer share about a child program: the vectors it is
// started with and how it ended, in Go's words.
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

// Sets the exit code and the error text from a waitpid status: "exit status 2",
// "signal: terminated"; a clean exit leaves the error as it was.
void SetEndStatus(int status, int& exitCode, std::string& error);

}  // namespace platform::proc::detail
