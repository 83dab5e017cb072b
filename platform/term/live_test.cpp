/*
 * Drives LiveRegion against a pipe or a pseudo-terminal and compares the exact bytes written,
 * including the cursor-up and line-clear pair emitted for each row drawn before.
 */
#include "platform/term/live.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace platform::term {
namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(0, pipe(fds)); }
  ~Pipe() {
    close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
  // Reads what has arrived, waiting up to the limit for the first byte.
  std::string read(int waitMs) {
    std::string out;
    pollfd p{fds[0], POLLIN, 0};
    // Only the first poll waits; later ones use 0, so read returns once the data stops arriving.
    while (poll(&p, 1, out.empty() ? waitMs : 0) > 0) {
      char buf[4096];
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
};

TEST(LiveRegion, LaterTextReplacesTheLinesDrawnBefore) {
  Pipe p;
  LiveRegion region(p.fds[1]);
  region.Start();
  region.Write("summary\n  one\n");
  EXPECT_EQ("summary\n  one\n", p.read(2000));
  region.Write("summary\n  two\n  three\n");
  // The first text took two rows, so two erase pairs come first.
  EXPECT_EQ("\x1b[1A\x1b[2K\x1b[1A\x1b[2Ksummary\n  two\n  three\n", p.read(2000));
  region.Stop();
  EXPECT_EQ("", p.read(0));
}

TEST(LiveRegion, StopDrawsWhatIsPending) {
  Pipe p;
  {
    // With a one-hour interval the thread never draws by itself, so only Stop and the destructor
    // do.
    LiveRegion region(p.fds[1], std::chrono::hours(1));
    region.Start();
    region.Write("a\n");
    region.Write("b\n");
    region.Stop();
    EXPECT_EQ("a\nb\n", p.read(0));
    region.Write("c\n");
  }  // the destructor draws it too
  // "c" replaces the two rows that "a" and "b" took.
  EXPECT_EQ("\x1b[1A\x1b[2K\x1b[1A\x1b[2Kc\n", p.read(0));
}

TEST(LiveRegion, CountsWrappedRowsOnATerminal) {
  int master = -1, slave = -1;
  struct winsize ws {};
  ws.ws_col = 10;
  ws.ws_row = 24;
  ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, &ws));
  // Raw mode keeps the terminal from translating newlines, so the master end receives the bytes as
  // written.
  struct termios raw {};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  Pipe p;
  close(p.fds[0]);
  // The master end takes the pipe's read end, so read drains the terminal and the destructor
  // closes it.
  p.fds[0] = master;
  {
    LiveRegion region(slave, std::chrono::hours(1));
    region.Write("123456789012345\n\x1b[1;32mab\x1b[0m\n");
    region.Stop();
    region.Write("x\n");
  }
  // On 10 columns the 15-character line takes two rows and the coloured "ab" one, so "x" erases
  // three.
  EXPECT_EQ(std::string("123456789012345\n\x1b[1;32mab\x1b[0m\n") + "\x1b[1A\x1b[2K\x1b[1A\x1b[2K\x1b[1A\x1b[2Kx\n",
            p.read(1000));
  close(slave);
}

}  // namespace
}  // namespace platform::term
