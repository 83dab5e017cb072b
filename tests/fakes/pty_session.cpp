/*
 * Runs a program on a pseudo-terminal so a test can type into it, wait for text, resize it, signal
 * it and reap it. The constructor forks the child with forkpty and keeps the master end. All
 * reading goes through pump, which appends to raw_ and sets eof_ once the other side is gone.
 * expect, drain, screen and wait all pull output through pump, so raw_ only grows and the
 * positions kept in it stay valid: mark_ in the stripped text, and the offsets in resizes_. wait
 * saves the status once the child is reaped, and after that kill and the destructor leave the pid
 * alone.
 */
#include "tests/fakes/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/fs/fs.h"

namespace testkit {

// Walks the bytes once. CR is dropped. A CSI (ESC [) is skipped through its final byte in
// 0x40..0x7e. An OSC (ESC ]) is skipped through BEL, or through ESC plus one more byte. Any other
// ESC drops itself and the byte after it. A sequence cut off at the end is dropped up to the end,
// and so is a lone trailing ESC. Example: "a\x1b[1;32mb\r\n" gives "ab\n".
std::string StripAnsi(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') continue;
    if (c != '\x1b') {
      out += c;
      continue;
    }
    if (i + 1 >= text.size()) break;
    char kind = text[++i];
    if (kind == '[') {
      while (i + 1 < text.size() && !(text[i + 1] >= 0x40 && text[i + 1] <= 0x7e)) ++i;
      ++i;  // the final byte
    } else if (kind == ']') {
      while (i + 1 < text.size() && text[i + 1] != '\x07' && text[i + 1] != '\x1b') ++i;
      ++i;
      if (i < text.size() && text[i] == '\x1b') ++i;  // ST is ESC backslash
    }
  }
  return out;
}

// Everything the child needs is built before the fork, because the child may only make
// async-signal-safe calls. argv[0] is the program path itself, and execve does not search PATH.
// envp holds only options.env.
PtySession::PtySession(const PtyOptions& options) : rows_(options.rows), cols_(options.cols) {
  std::vector<std::string> argvStore{options.program.string()};
  argvStore.insert(argvStore.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envStore;
  for (const auto& [name, value] : options.env) envStore.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  struct winsize ws {};
  ws.ws_row = options.rows;
  ws.ws_col = options.cols;
  // forkpty makes the slave end the child's stdin, stdout, stderr and controlling terminal, sizes
  // it from ws, and stores the master fd in master_.
  pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ < 0) throw std::runtime_error("forkpty: " + platform::fs::ErrnoText(errno));
  // The child's exit codes follow shell convention: 126 when the folder cannot be entered, 127
  // when execve fails.
  if (pid_ == 0) {
    // Only async-signal-safe calls from here on.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    // The default broken-pipe action, as a shell starts a program, whatever the
    // test chose for itself.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
}

// Kills and reaps a child that wait never reaped, so no zombie is left behind.
PtySession::~PtySession() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  if (master_ >= 0) ::close(master_);
}

// write may take only part of the bytes, so this loops until all are sent. EINTR retries; any
// other error throws.
void PtySession::send(std::string_view keys) {
  while (!keys.empty()) {
    ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("write to the terminal: " + platform::fs::ErrnoText(errno));
    }
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Returns true when it read bytes, timed out with nothing, or was interrupted, so callers keep
// waiting. Returns false after end of output or after a poll error other than EINTR. A read of 0
// or an error such as EIO sets eof_, and every later call then returns false at once.
bool PtySession::pump(std::chrono::milliseconds timeout) {
  if (eof_) return false;
  struct pollfd p {
    master_, POLLIN, 0
  };
  int rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (rc < 0) return errno == EINTR;
  if (rc == 0) return true;
  char buf[4096];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n > 0) {
    raw_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && errno == EINTR) return true;
  // EIO: every copy of the terminal's other side is closed.
  eof_ = true;
  return false;
}

std::string PtySession::text() const { return StripAnsi(raw_); }

// Each round strips all of raw_ again and searches from mark_, so text consumed by earlier expects
// cannot match twice. Example: text "$ ls\nok", mark_ 0, wanted "ok" is found at 5; consumed_
// becomes "$ ls\nok" and mark_ becomes 7.
bool PtySession::expect(std::string_view wanted, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::string all = text();
    auto at = all.find(wanted, mark_);
    if (at != std::string::npos) {
      consumed_ = all.substr(mark_, at + wanted.size() - mark_);
      mark_ = at + wanted.size();
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Each pump waits only for the time left, so the call ends near the deadline; end of output
    // ends it early with false.
    if (left.count() <= 0) return false;
    if (!pump(left)) return false;
  }
}

// The zero-wait poll makes the loop stop as soon as nothing is readable; pump alone returns true
// on an empty timeout and the loop would never end.
void PtySession::drain() {
  for (;;) {
    struct pollfd p {
      master_, POLLIN, 0
    };
    if (eof_ || ::poll(&p, 1, 0) <= 0 || !pump(std::chrono::milliseconds(0))) return;
  }
}

// Draining first makes the recorded offset split raw_ into output read before the size changed and
// output read after. screen depends on these offsets rising in order.
void PtySession::resize(unsigned short rows, unsigned short cols) {
  drain();
  struct winsize ws {};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::ioctl(master_, TIOCSWINSZ, &ws) != 0)
    throw std::runtime_error("resize the terminal: " + platform::fs::ErrnoText(errno));
  resizes_.push_back(Resize{raw_.size(), rows, cols});
}

// Replays from the initial size on every call. Example: with one resize to 30x100 at offset 500,
// bytes 0..499 are drawn at the starting size, the screen is reflowed to 30 rows by 100 columns,
// and the rest is drawn after.
Screen PtySession::screen() {
  drain();
  Screen screen(rows_, cols_);
  std::size_t at = 0;
  for (const Resize& r : resizes_) {
    screen.Write(std::string_view(raw_).substr(at, r.at - at));
    screen.Resize(r.rows, r.cols);
    at = r.at;
  }
  screen.Write(std::string_view(raw_).substr(at));
  return screen;
}

// After reaping, the pid may belong to another process, so no signal is sent then.
void PtySession::kill(int sig) {
  if (!reaped_) ::kill(pid_, sig);
}

// Polls for the exit with WNOHANG between reads. A signal death gives 128 plus the signal, e.g.
// 137 for SIGKILL. Once reaped, later calls skip the loop and return the saved status.
int PtySession::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reaped_) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    // Reading keeps the program from blocking on a full terminal; after the end
    // of output, poll for the exit in short steps.
    if (!pump(std::min(left, std::chrono::milliseconds(20))))
      ::poll(nullptr, 0, static_cast<int>(std::min<long>(left.count(), 5)));
  }
  // Whatever the program wrote last.
  while (pump(std::chrono::milliseconds(0)) && !eof_) {
    // Reads leftover output only while more is readable right now, ending at end of output or at
    // the first empty poll.
    struct pollfd p {
      master_, POLLIN, 0
    };
    if (::poll(&p, 1, 0) <= 0) break;
  }
  return status_;
}

// Queried through the master fd; throws on failure.
struct termios PtySession::attributes() const {
  struct termios t {};
  if (::tcgetattr(master_, &t) != 0) throw std::runtime_error("tcgetattr: " + platform::fs::ErrnoText(errno));
  return t;
}

// Each name listed is a flag cleared in c_lflag. Example: a program that turned off ICANON and
// ECHO but kept ISIG gives "ICANON ECHO".
std::string PtySession::lineModeOff() const {
  const struct termios t = attributes();
  std::string off;
  for (const auto& [flag, name] : {std::pair{ICANON, "ICANON"}, {ECHO, "ECHO"}, {ISIG, "ISIG"}}) {
    if (t.c_lflag & flag) continue;
    if (!off.empty()) off += ' ';
    off += name;
  }
  return off;
}

// TERM is set after env is copied, so it replaces any TERM the caller passed.
std::unique_ptr<PtySession> StartOnXterm(const std::filesystem::path& program, std::vector<std::string> args,
                                         std::map<std::string, std::string> env, const std::filesystem::path& cwd) {
  PtyOptions options;
  options.program = program;
  options.args = std::move(args);
  options.env = std::move(env);
  options.env["TERM"] = "xterm";
  options.cwd = cwd;
  return std::make_unique<PtySession>(options);
}

}  // namespace testkit
