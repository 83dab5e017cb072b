#include "platform/prompt/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>

#include "platform/fs/fs.h"
#include "platform/prompt/prompt.h"
#include "platform/term/term.h"

namespace platform::prompt {

namespace {

// What the signal handlers may touch: plain data, written before they are installed.
struct termios gSaved {};
volatile sig_atomic_t gSavedValid = 0;
volatile sig_atomic_t gCooked = 0;  // an outside program owns the terminal
volatile sig_atomic_t gDeferredSignal = 0;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction gOld[sizeof kSignals / sizeof kSignals[0]];
bool gInstalled[sizeof kSignals / sizeof kSignals[0]] = {};

// Keys read but not yet used, and the decoder's unfinished sequence, outlive one
// question so that answers typed ahead are kept.
std::deque<Key> gPending;
KeyDecoder gDecoder;

void RemoveHandlers();

extern "C" void OnSignal(int sig) {
  if (gCooked) {
    // The editor answers the keyboard's interrupt itself; an ending waits for it.
    if (sig == SIGTERM || sig == SIGHUP) gDeferredSignal = sig;
    return;
  }
  if (gSavedValid) ::tcsetattr(STDIN_FILENO, TCSANOW, &gSaved);
  // The handlers found before take the signal from here (the run's temporary
  // files are removed by them), then its default course.
  RemoveHandlers();
  ::raise(sig);
}

void InstallHandlers() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    gInstalled[i] = false;
    if (::sigaction(kSignals[i], nullptr, &gOld[i]) != 0) continue;
    // A signal the user chose to ignore (nohup) stays ignored.
    if (gOld[i].sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals) sigaddset(&sa.sa_mask, s);
    if (::sigaction(kSignals[i], &sa, nullptr) == 0) gInstalled[i] = true;
  }
}

void RemoveHandlers() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    if (gInstalled[i]) ::sigaction(kSignals[i], &gOld[i], nullptr);
}

// A change of the window's size wakes the reader through a pipe: the signal may be
// delivered to any thread, and a flag alone would wait for the next key.
int gResizePipe[2] = {-1, -1};
struct sigaction gOldResize {};
bool gResizeInstalled = false;

extern "C" void OnResize(int sig) {
  const int saved = errno;
  const char byte = 0;
  const ssize_t n = ::write(gResizePipe[1], &byte, 1);  // a full pipe already says it
  (void)n;
  if (gOldResize.sa_handler != SIG_DFL && gOldResize.sa_handler != SIG_IGN && !(gOldResize.sa_flags & SA_SIGINFO))
    gOldResize.sa_handler(sig);
  errno = saved;
}

void DrainResizes() {
  char buf[64];
  while (gResizePipe[0] >= 0 && ::read(gResizePipe[0], buf, sizeof buf) > 0) {}
}

void InstallResizeHandler() {
  if (gResizePipe[0] < 0) {
    int fds[2];
    if (::pipe(fds) != 0) return;  // no redraw on resize, the question still works
    for (int fd : fds) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    gResizePipe[0] = fds[0];
    gResizePipe[1] = fds[1];
  }
  DrainResizes();
  if (::sigaction(SIGWINCH, nullptr, &gOldResize) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnResize;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  gResizeInstalled = ::sigaction(SIGWINCH, &sa, nullptr) == 0;
}

void RemoveResizeHandler() {
  if (gResizeInstalled) ::sigaction(SIGWINCH, &gOldResize, nullptr);
  gResizeInstalled = false;
}

CannotAskError Failure(const std::string& question, const std::string& why) {
  return CannotAskError("cannot ask \"" + question + "\": " + why);
}

}  // namespace

void RequireTerminal(const std::string& question) {
  if (!platform::term::IsTerminal(STDIN_FILENO)) throw Failure(question, "standard input is not a terminal");
}

Terminal::Terminal(std::string question) : question_(std::move(question)) {
  RequireTerminal(question_);
  if (::tcgetattr(STDIN_FILENO, &saved_) != 0)
    throw Failure(question_, "read terminal settings: " + platform::fs::ErrnoText(errno));
  gSaved = saved_;
  gSavedValid = 1;
  InstallHandlers();
  InstallResizeHandler();
  try {
    EnterRaw();
  } catch (...) {
    Restore();
    throw;
  }
  // Text printed before the question shows above it.
  std::fflush(stdout);
}

Terminal::~Terminal() {
  Restore();
  if (gDeferredSignal) {
    int sig = gDeferredSignal;
    gDeferredSignal = 0;
    ::raise(sig);
  }
}

void Terminal::EnterRaw() {
  struct termios raw = saved_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0)
    throw Failure(question_, "set terminal settings: " + platform::fs::ErrnoText(errno));
}

void Terminal::Restore() noexcept {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  RemoveResizeHandler();
  RemoveHandlers();
  gSavedValid = 0;
}

Key Terminal::ReadKey() {
  while (gPending.empty()) {
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {gResizePipe[0], POLLIN, 0}};
    const nfds_t count = gResizeInstalled ? 2 : 1;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      throw Failure(question_, "read standard input: " + platform::fs::ErrnoText(errno));
    }
    if (count == 2 && (fds[1].revents & POLLIN)) {
      DrainResizes();
      return Key{Key::Resize, 0};
    }
    if (fds[0].revents == 0) continue;
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) {
      for (const Key& key : gDecoder.Feed(std::string_view(buf, static_cast<std::size_t>(n)))) gPending.push_back(key);
    } else if (n == 0 || errno == EIO) {
      throw Failure(question_, "standard input ended");
    } else if (errno != EINTR && errno != EAGAIN) {
      throw Failure(question_, "read standard input: " + platform::fs::ErrnoText(errno));
    }
  }
  Key key = gPending.front();
  gPending.pop_front();
  return key;
}

void Terminal::Write(std::string_view bytes) { platform::fs::TryWriteAll(STDOUT_FILENO, bytes); }

std::size_t Terminal::Width() const {
  struct winsize ws {};
  for (int fd : {STDOUT_FILENO, STDIN_FILENO})
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

std::size_t Terminal::Height() const {
  struct winsize ws {};
  for (int fd : {STDOUT_FILENO, STDIN_FILENO})
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
  return 0;
}

bool Terminal::TakeDeferredSignal() { return gDeferredSignal != 0; }

Terminal::Cooked::Cooked(Terminal& terminal) : terminal_(terminal) {
  gCooked = 1;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &terminal_.saved_);
}

Terminal::Cooked::~Cooked() {
  try {
    terminal_.EnterRaw();
  } catch (...) {
    // Left cooked: the question fails on its next read or ends anyway.
  }
  gCooked = 0;
}

}  // namespace platform::prompt
