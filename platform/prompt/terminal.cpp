#include "platform/prompt/terminal.h"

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

extern "C" void OnSignal(int sig) {
  if (gCooked) {
    // The editor answers the keyboard's interrupt itself; an ending waits for it.
    if (sig == SIGTERM || sig == SIGHUP) gDeferredSignal = sig;
    return;
  }
  if (gSavedValid) ::tcsetattr(STDIN_FILENO, TCSANOW, &gSaved);
  ::signal(sig, SIG_DFL);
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

PromptError Failure(const std::string& question, const std::string& why) {
  return PromptError("cannot ask \"" + question + "\": " + why);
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
  RemoveHandlers();
  gSavedValid = 0;
}

Key Terminal::ReadKey() {
  while (gPending.empty()) {
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) {
      for (const Key& key : gDecoder.Feed(std::string_view(buf, static_cast<std::size_t>(n)))) gPending.push_back(key);
    } else if (n == 0 || errno == EIO) {
      throw Failure(question_, "standard input ended");
    } else if (errno != EINTR) {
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
