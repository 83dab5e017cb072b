// The list of the outside programs running now, which an ending signal ends
// before the run's temporary files go: a program still writing (a keystore, a
// manifest) after the clean-up would leave its file behind.
//
// Like the list of temporaries, the list is read by signal handlers: its slots are
// atomic pids, and the handler only signals, polls and sleeps.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/fs/fs.h"

namespace platform::fs {

namespace {

// More than a run ever has at once; a program beyond them still runs, only a
// signal does not end it.
constexpr std::size_t kSlots = 64;
// A slot kept for a program whose start has begun but whose pid is not known yet.
constexpr pid_t kStarting = -1;
std::atomic<pid_t> gSlots[kSlots];
std::atomic<bool> gEnding{false};

// How long a program has to end after SIGTERM before it is killed, and how long
// a killed one is then waited for.
constexpr long kTermGraceMs = 3000;
constexpr long kKillGraceMs = 1000;
// How long a signal waits for a start under way on another thread to give its pid.
constexpr long kStartGraceMs = 1000;
constexpr long kTickMs = 10;

long NowMs() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void Nap() noexcept {
  timespec ts{0, kTickMs * 1000000};
  ::nanosleep(&ts, nullptr);
}

// Waits until every program of `pids` has ended or `ms` have passed; true when all ended.
bool AwaitEnd(const pid_t* pids, std::size_t count, long ms) noexcept {
  const long deadline = NowMs() + ms;
  for (;;) {
    bool all = true;
    for (std::size_t i = 0; i < count && all; ++i) all = pids[i] <= 0 || ChildHasEnded(pids[i]);
    if (all) return true;
    if (NowMs() >= deadline) return false;
    Nap();
  }
}

// Asks the programs to end, kills those that do not in time, and waits for them,
// each wait bounded. They are not reaped: their owners do that.
void EndAll(const pid_t* pids, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i)
    if (pids[i] > 0) ::kill(pids[i], SIGTERM);
  if (AwaitEnd(pids, count, kTermGraceMs)) return;
  for (std::size_t i = 0; i < count; ++i)
    if (pids[i] > 0 && !ChildHasEnded(pids[i])) ::kill(pids[i], SIGKILL);
  AwaitEnd(pids, count, kKillGraceMs);
}

// Whether the descriptor is a pipe or socket whose other end is gone.
bool Broken(int fd) noexcept {
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace

StartingChild::StartingChild() noexcept {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &saved_);
  for (std::size_t i = 0; i < kSlots; ++i) {
    pid_t free = 0;
    if (gSlots[i].compare_exchange_strong(free, kStarting)) {
      slot_ = static_cast<int>(i);
      break;
    }
  }
}

StartingChild::~StartingChild() {
  if (slot_ >= 0) {
    pid_t starting = kStarting;
    gSlots[slot_].compare_exchange_strong(starting, 0);
  }
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void StartingChild::Started(pid_t pid) noexcept {
  if (slot_ < 0 || pid <= 0) return;
  gSlots[slot_].store(pid);
  slot_ = -1;
}

void UnlistChild(pid_t pid) noexcept {
  if (pid <= 0) return;
  for (auto& slot : gSlots) {
    pid_t listed = pid;
    if (slot.compare_exchange_strong(listed, 0)) return;
  }
}

void EndChild(pid_t pid) noexcept {
  if (pid > 0) EndAll(&pid, 1);
}

bool ChildHasEnded(pid_t pid) noexcept {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
  return info.si_pid == pid;
}

void HoldWhileEnding() noexcept {
  if (!gEnding.load()) return;
  for (;;) ::pause();
}

bool BrokenPipeFromConsole() noexcept { return Broken(STDOUT_FILENO) || Broken(STDERR_FILENO); }

void EndListedChildren() noexcept {
  // Set before the slots are read: an owner that has not seen it yet has taken
  // its program off the list before it reaps it, so no pid read here can belong
  // to a stranger.
  gEnding.store(true);
  pid_t pids[kSlots];
  const long deadline = NowMs() + kStartGraceMs;
  for (std::size_t i = 0; i < kSlots; ++i) {
    pid_t pid = gSlots[i].load();
    // A start under way on another thread, which holds the signals back meanwhile.
    while (pid == kStarting && NowMs() < deadline) {
      Nap();
      pid = gSlots[i].load();
    }
    pids[i] = pid;
  }
  EndAll(pids, kSlots);
  // Reaped here, as their owners are held from now on.
  for (pid_t pid : pids) {
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, WNOHANG);
  }
}

}  // namespace platform::fs
