/*
 * Checks Spinner against a pipe, where it must stay silent, and against a raw pseudo-terminal.
 * There, frames, prefixes, restarts, repeated Stop calls and the final line erase show in the
 * bytes read from the master end.
 */
#include "platform/term/spinner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace platform::term {
namespace {

// Everything that has arrived at the descriptor, waiting up to the limit for the first byte.
std::string Drain(int fd, int waitMs) {
  std::string out;
  pollfd p{fd, POLLIN, 0};
  // After the first chunk, each poll waits 50 ms, so the drain also collects frames that arrive
  // shortly after it.
  while (poll(&p, 1, out.empty() ? waitMs : 50) > 0) {
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

TEST(Spinner, DrawsNothingAndStartsNoThreadOnAPipe) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  {
    Spinner s({"|", "/"}, std::chrono::milliseconds(1), fds[1]);
    s.SetPrefix("Fetching pods... ");
    s.Start();
    // A pipe is no terminal, so Start leaves the spinner inactive and no byte is written, not even
    // by Stop or the destructor.
    EXPECT_FALSE(s.Active());
    s.Stop();
  }
  close(fds[1]);
  EXPECT_EQ("", Drain(fds[0], 0));
  close(fds[0]);
}

TEST(Spinner, AnimatesThePrefixOnATerminalAndErasesTheLineAtStop) {
  int master = -1, slave = -1;
  ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
  struct termios raw {};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  {
    Spinner s({"|", "/", "-", "\\"}, std::chrono::milliseconds(100), slave);
    s.SetPrefix("Waiting... ");
    s.Start();
    s.Start();  // already running: one animation only
    EXPECT_TRUE(s.Active());
    std::string first = Drain(master, 1000);
    // The first write is the erase sequence, the prefix and the first frame, in one piece.
    EXPECT_EQ(0u, first.rfind("\r\x1b[KWaiting... |", 0)) << first;
    s.Stop();
    EXPECT_FALSE(s.Active());
    s.Stop();  // idempotent
    std::string rest = Drain(master, 200);
    ASSERT_GE(rest.size(), 4u);
    // Whatever frames came before, Stop ends with the four-byte erase sequence.
    EXPECT_EQ("\r\x1b[K", rest.substr(rest.size() - 4));
    s.SetPrefix("Deleting... ");
    s.Start();
    // A restart begins again at the first frame, with the new prefix.
    EXPECT_EQ(0u, Drain(master, 1000).find("\r\x1b[KDeleting... |"));
    s.Stop();
    Drain(master, 200);
    s.SetPrefix(
        "Deleting pod/a\x9b"
        "2J\xe2\x80\xae... ");
    s.Start();
    // The raw control bytes of the prefix arrive escaped as visible text, as Printable renders
    // them.
    EXPECT_EQ(0u, Drain(master, 1000).find("\r\x1b[KDeleting pod/a\\x9b2J\\u202e... |"));
  }  // the destructor stops it
  std::string last = Drain(master, 200);
  ASSERT_GE(last.size(), 4u);
  // The destructor stops the running spinner and erases the line as Stop does.
  EXPECT_EQ("\r\x1b[K", last.substr(last.size() - 4));
  close(slave);
  close(master);
}

}  // namespace
}  // namespace platform::term
