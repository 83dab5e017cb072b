#include "platform/proc/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/proc/child.h"

namespace platform::proc {

struct Process::State {
  pid_t pid = -1;
  std::string startError;
  std::string name;  // the program, as the caller named it
  fs::Fd output;     // read end of the pipe holding both streams
  std::mutex mu;
  bool ended = false;  // seen ended by Wait: its pid may belong to another program now
  bool waited = false;
};

Process::Process(std::unique_ptr<State> state) : state_(std::move(state)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;

Process::~Process() {
  if (!state_ || state_->pid < 0 || state_->waited) return;
  // Nobody will read what it writes, nor reap it: end it rather than leave it.
  state_->output.reset();
  Terminate();
  detail::AwaitEnd(state_->pid);
  int status = 0;
  while (::waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {}
}

bool Process::started() const { return state_ && state_->pid >= 0; }

pid_t Process::pid() const { return state_ ? state_->pid : -1; }

Process Process::Start(const Command& cmd, bool endWithStarter) {
  auto st = std::make_unique<State>();
  if (!cmd.lookupError.empty()) {
    st->startError = cmd.lookupError;
    return Process(std::move(st));
  }
  if (!cmd.dir.empty()) {
    struct stat info {};
    if (::stat(cmd.dir.c_str(), &info) != 0) {
      st->startError = "chdir " + cmd.dir + ": " + fs::ErrnoText(errno);
      return Process(std::move(st));
    }
  }

  // Both pipes are close-on-exec, so that programs started meanwhile by other
  // threads hold none of their ends; the child's copies become its streams.
  int out[2], report[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    st->startError = "pipe: " + fs::ErrnoText(errno);
    return Process(std::move(st));
  }
  fs::Fd outRead(out[0]), outWrite(out[1]);
  if (::pipe2(report, O_CLOEXEC) != 0) {
    st->startError = "pipe: " + fs::ErrnoText(errno);
    return Process(std::move(st));
  }
  fs::Fd reportRead(report[0]), reportWrite(report[1]);

  // Everything the child needs is made before the fork: after it, only calls
  // that are safe in a copy of a threaded process may run there.
  detail::ExecVectors vectors(cmd.name.empty() ? cmd.path : cmd.name, cmd.args, cmd.env);
  const char* path = cmd.path.c_str();
  const char* dir = cmd.dir.empty() ? nullptr : cmd.dir.c_str();
  const pid_t starter = ::getpid();

  // No handler of this process may run in the child before the exec: the start
  // holds every signal back until the pid is listed.
  std::optional<fs::StartingChild> starting(std::in_place);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (endWithStarter) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != starter) ::_exit(127);
    }
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(out[1], 2) < 0 ||
        (dir != nullptr && ::chdir(dir) != 0)) {
      const int err = errno;
      (void)!::write(report[1], &err, sizeof err);
      ::_exit(127);
    }
    // The child starts with the default broken-pipe action and no blocked
    // signals, whatever this process chose for itself.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path, vectors.argv(), vectors.envp());
    const int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  const int forkErr = errno;
  starting->Started(pid);
  starting.reset();
  outWrite.reset();
  reportWrite.reset();
  if (pid < 0) {
    st->startError = "fork/exec " + cmd.path + ": " + fs::ErrnoText(forkErr);
    return Process(std::move(st));
  }
  int childErr = 0;
  ssize_t n;
  while ((n = ::read(reportRead.get(), &childErr, sizeof childErr)) < 0 && errno == EINTR) {}
  if (n == static_cast<ssize_t>(sizeof childErr)) {
    detail::AwaitEnd(pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    st->startError = "fork/exec " + cmd.path + ": " + fs::ErrnoText(childErr);
    return Process(std::move(st));
  }
  st->pid = pid;
  st->name = cmd.name.empty() ? cmd.path : cmd.name;
  st->output = std::move(outRead);
  return Process(std::move(st));
}

RunResult Process::Wait() {
  RunResult res;
  if (!state_ || state_->pid < 0) {
    res.error = state_ ? state_->startError : "wait: no process";
    return res;
  }
  if (state_->waited) {
    res.started = true;
    res.error = "wait: the process was waited for already";
    return res;
  }
  res.started = true;
  if (state_->output) {
    res.outputTooLarge =
        !detail::ReadOutput(state_->output.get(), state_->pid, state_->name, MaxOutputBytes, res.output, res.error);
    state_->output.reset();
  }
  // Seen ended but not yet reaped, the pid cannot go to another program, so a
  // Terminate racing with this wait never signals a stranger.
  detail::AwaitEnd(state_->pid);
  int status = 0;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->ended = true;
    while (::waitpid(state_->pid, &status, 0) < 0) {
      if (errno != EINTR) {
        if (!res.outputTooLarge) res.error = "wait: " + fs::ErrnoText(errno);
        state_->waited = true;
        return res;
      }
    }
    state_->waited = true;
  }
  if (!res.outputTooLarge) detail::SetEndStatus(status, res.exitCode, res.error);
  return res;
}

void Process::Terminate() {
  if (!state_ || state_->pid < 0) return;
  std::lock_guard<std::mutex> lock(state_->mu);
  if (!state_->ended) ::kill(state_->pid, SIGTERM);
}

}  // namespace platform::proc
