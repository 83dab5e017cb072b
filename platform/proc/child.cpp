#include "platform/proc/child.h"

#include <sys/wait.h>

extern char** environ;

namespace platform::proc::detail {

namespace {

std::string SignalName(int sig) {
  static const char* const kNames[] = {nullptr,
                                       "hangup",
                                       "interrupt",
                                       "quit",
                                       "illegal instruction",
                                       "trace/breakpoint trap",
                                       "aborted",
                                       "bus error",
                                       "floating point exception",
                                       "killed",
                                       "user defined signal 1",
                                       "segmentation fault",
                                       "user defined signal 2",
                                       "broken pipe",
                                       "alarm clock",
                                       "terminated",
                                       "stack fault",
                                       "child exited",
                                       "continued",
                                       "stopped (signal)",
                                       "stopped",
                                       "stopped (tty input)",
                                       "stopped (tty output)",
                                       "urgent I/O condition",
                                       "CPU time limit exceeded",
                                       "file size limit exceeded",
                                       "virtual timer expired",
                                       "profiling timer expired",
                                       "window changed",
                                       "I/O possible",
                                       "power failure",
                                       "bad system call"};
  if (sig > 0 && sig < static_cast<int>(sizeof kNames / sizeof kNames[0])) return kNames[sig];
  return "signal " + std::to_string(sig);
}

}  // namespace

ExecVectors::ExecVectors(const std::string& argv0, const std::vector<std::string>& args,
                         const std::optional<std::vector<std::string>>& env)
    : envp_(environ) {
  argStore_.reserve(args.size() + 1);
  argStore_.push_back(argv0);
  argStore_.insert(argStore_.end(), args.begin(), args.end());
  for (auto& a : argStore_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  if (env) {
    envStore_ = *env;
    for (auto& e : envStore_) env_.push_back(e.data());
    env_.push_back(nullptr);
    envp_ = env_.data();
  }
}

void SetEndStatus(int status, int& exitCode, std::string& error) {
  if (WIFEXITED(status)) {
    exitCode = WEXITSTATUS(status);
    if (exitCode != 0) error = "exit status " + std::to_string(exitCode);
  } else if (WIFSIGNALED(status)) {
    error = "signal: " + SignalName(WTERMSIG(status));
    if (WCOREDUMP(status)) error += " (core dumped)";
  }
}

}  // namespace platform::proc::detail
