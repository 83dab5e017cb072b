// The list of the run's temporary paths and the signal handlers that remove them.
//
// The handlers may interrupt any code on any thread, so they touch only what is
// safe there: each slot is an atomic pointer to a path copied when it was listed,
// which the handler takes for itself with one exchange and never frees. The list
// itself is changed under a lock that only ordinary code takes.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/fs/fs.h"

namespace platform::fs {

namespace {

// More than a run ever holds at once; a path beyond them is still removed by its
// owner, only not by a signal.
constexpr std::size_t kSlots = 256;
std::atomic<char*> gSlots[kSlots];
std::mutex gListLock;

// SIGPIPE among them: a reader of our output that went away (`| head`) ends the
// run as it would any command-line tool, only after the clean-up.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
// The process that installed the handlers: a child between its fork and its exec
// runs them too, and must leave its parent's files alone.
volatile pid_t gOwner = 0;

// A folder deeper than this is left in part; each level costs a buffer on the
// stack of whichever thread the signal interrupted.
constexpr int kMaxDepth = 32;

// Removes the entry `name` of the folder `parent` with everything below it,
// without taking memory from the heap: unlink, and for a folder its entries first.
void RemoveAt(int parent, const char* name, int depth) noexcept {
  if (::unlinkat(parent, name, 0) == 0 || errno != EISDIR) return;
  if (depth < kMaxDepth) {
    const int dir = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir >= 0) {
      alignas(dirent64) char buf[1024];
      for (;;) {
        const ssize_t n = ::getdents64(dir, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
          const auto* entry = reinterpret_cast<const dirent64*>(buf + at);
          at += entry->d_reclen;
          const char* entryName = entry->d_name;
          if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0) continue;
          RemoveAt(dir, entryName, depth + 1);
        }
      }
      ::close(dir);
    }
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

extern "C" void OnEndingSignal(int sig) {
  const int savedErrno = errno;
  // Only a lost reader of the console ends the run; any other write whose reader
  // went away fails with EPIPE, an ordinary error for its writer.
  if (sig == SIGPIPE && !BrokenPipeFromConsole()) {
    errno = savedErrno;
    return;
  }
  if (::getpid() == gOwner) {
    // First, so that no outside program writes after the clean-up.
    EndListedChildren();
    // The user's files next: a saved original must be back before its copy goes.
    UndoNotedChanges();
    for (auto& slot : gSlots) {
      if (char* path = slot.exchange(nullptr)) RemoveAt(AT_FDCWD, path, 0);
    }
  }
  // The signal is blocked while this runs: raised again, it ends the process with
  // the default action as soon as the handler returns.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
  errno = savedErrno;
}

}  // namespace

void ListTemporary(const std::string& path) noexcept {
  if (path.empty()) return;
  std::lock_guard<std::mutex> lock(gListLock);
  for (auto& slot : gSlots) {
    if (slot.load() != nullptr) continue;
    char* copy = ::strdup(path.c_str());
    if (copy != nullptr) slot.store(copy);
    return;
  }
}

void KeepTemporary(const std::string& path) noexcept {
  if (path.empty()) return;
  std::lock_guard<std::mutex> lock(gListLock);
  for (auto& slot : gSlots) {
    const char* listed = slot.load();
    if (listed == nullptr || path != listed) continue;
    // A handler that took it first owns it now.
    if (char* mine = slot.exchange(nullptr)) std::free(mine);
    return;
  }
}

void RemoveTemporary(const std::string& path) noexcept {
  if (path.empty()) return;
  std::error_code ignored;
  // remove_all takes links themselves, never what they point to.
  std::filesystem::remove_all(path, ignored);
  KeepTemporary(path);
}

void RemoveTemporariesOnSignals() {
  gOwner = ::getpid();
  for (int sig : kEndingSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    // A signal the user chose to ignore (nohup) stays ignored.
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = OnEndingSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : kEndingSignals) sigaddset(&sa.sa_mask, s);
    ::sigaction(sig, &sa, nullptr);
  }
}

}  // namespace platform::fs
