/*
 * Support for running a child program: it builds the argv and envp arrays for exec, reads the
 * child's pipe until the child ends plus a short grace, waits for the end without reaping, and
 * turns a wait status into an exit code and error text. AwaitEnd leaves the reaping to its caller,
 * and SetEndStatus reads the status that the reaping yields.
 */
#include "platform/proc/child.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/fs.h"

extern char** environ;

namespace platform::proc::detail {

namespace {

// Numbers past the end of the table, and zero or below, fall back to "signal N".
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

// argStore_ owns copies of argv0 and args, in that order; argv_ points into them and ends with a
// null pointer. Copying is deleted because the pointers would refer to the source object.
ExecVectors::ExecVectors(const std::string& argv0, const std::vector<std::string>& args,
                         const std::optional<std::vector<std::string>>& env)
    : envp_(environ) {
  argStore_.reserve(args.size() + 1);
  argStore_.push_back(argv0);
  argStore_.insert(argStore_.end(), args.begin(), args.end());
  // Pointers are taken only once argStore_ is complete, so no later growth can move the strings
  // under them.
  for (auto& a : argStore_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  // With no env, envp_ stays environ. An env holding an empty vector gives an envp with only the
  // null terminator, so the child starts with an empty environment.
  if (env) {
    envStore_ = *env;
    for (auto& e : envStore_) env_.push_back(e.data());
    env_.push_back(nullptr);
    envp_ = env_.data();
  }
}

namespace {

// How often the child is looked at where the system cannot tell of its end.
constexpr int kTickMs = 50;

// ReadOutput's reading, without the failure's text.
bool ReadWhileRunning(int fd, pid_t pid, std::string& out, std::uint64_t limit) {
  using Clock = std::chrono::steady_clock;
  // Readable once the child has ended; older systems have none, and are asked.
  const fs::Fd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool done = false;
  Clock::time_point deadline;
  char buf[65536];
  for (;;) {
    // With a pidfd, poll blocks until output arrives or the child ends; without one, it wakes
    // every kTickMs to ask.
    int timeout = ended ? -1 : kTickMs;
    if (done) {
      // ceil rounds a partial millisecond up, so the grace is not cut short to 0.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      timeout = static_cast<int>(left);
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {ended.get(), POLLIN, 0}};
    // After the end only the pipe is polled, because the pidfd stays readable and would wake poll
    // at once.
    const int n = ::poll(fds, done || !ended ? 1 : 2, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Any other poll failure stops reading and keeps what was read, still reporting success.
      break;
    }
    if (!done && (ended ? fds[1].revents != 0 : fs::ChildHasEnded(pid))) {
      done = true;
      deadline = Clock::now() + kDrainGrace;
    }
    if (fds[0].revents == 0) continue;
    const ssize_t got = ::read(fd, buf, sizeof buf);
    // A read of 0 bytes means every writer has closed the pipe.
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    // The check comes before appending, so out never holds more than limit bytes. With limit 10
    // and 8 bytes held, a 3-byte read fails, while a 2-byte read would pass.
    if (out.size() + static_cast<std::size_t>(got) > limit) {
      // Swapping with an empty string releases the buffer, not just the length.
      std::string().swap(out);
      fs::EndChild(pid);
      return false;
    }
    out.append(buf, static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace

bool ReadOutput(int fd, pid_t pid, const std::string& program, std::uint64_t limit, std::string& out,
                std::string& error) {
  // error is set only on failure.
  if (ReadWhileRunning(fd, pid, out, limit)) return true;
  error = fs::Error::TooLarge("output of " + program, limit).what();
  return false;
}

void AwaitEnd(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the child waitable for the caller. The loop retries only on EINTR; any other
  // failure falls through.
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
  fs::UnlistChild(pid);
  fs::HoldWhileEnding();
}

// A status that is neither an exit nor a signal, such as a stop, leaves both outputs unchanged.
void SetEndStatus(int status, int& exitCode, std::string& error) {
  if (WIFEXITED(status)) {
    exitCode = WEXITSTATUS(status);
    if (exitCode != 0) error = "exit status " + std::to_string(exitCode);
  } else if (WIFSIGNALED(status)) {
    // Signal 15 maps to "signal: terminated", and a core dump appends " (core dumped)".
    error = "signal: " + SignalName(WTERMSIG(status));
    if (WCOREDUMP(status)) error += " (core dumped)";
  }
}

}  // namespace platform::proc::detail
