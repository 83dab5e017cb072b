#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/fs/fs.h"
#include "tests/kit/run.h"

extern char** environ;

namespace platform::fs {
namespace {

constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// A folder of the test that is on no list of temporaries: a child removes only
// what it made in it.
class Folder {
 public:
  Folder() {
    std::string pattern = TempDir() + "/qztest.XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs `body` in a child of this process, which takes the signal handlers for
// itself, and gives its wait status.
int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    struct rlimit noCore {};
    ::setrlimit(RLIMIT_CORE, &noCore);
    for (int sig : kEnding) ::signal(sig, SIG_DFL);
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return status;
}

// Standard output becomes a pipe whose reader is gone.
void LoseTheReaderOfStandardOutput() {
  int p[2];
  if (::pipe(p) != 0) ::_exit(90);
  ::close(p[0]);
  ::dup2(p[1], STDOUT_FILENO);
  ::close(p[1]);
}

bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(EndingSignal, EndsTheRunningProgramsThenRemovesTheTemporariesAndEndsByTheSignal) {
  for (int sig : kEnding) {
    SCOPED_TRACE(strsignal(sig));
    Folder tmp;
    ASSERT_FALSE(tmp.path().empty());
    int report[2];
    ASSERT_EQ(0, ::pipe(report));
    const int status = InChild([&] {
      ::close(report[0]);
      RemoveTemporariesOnSignals();
      TempFile file("ending-", tmp.path());
      TempFolder folder("ending-", tmp.path());
      TempFile inside("inner-", folder.path());
      // A program that would write after the clean-up if it were left running; the
      // shell becomes it, so that nothing of it outlives the test holding its output.
      std::string sleeper = "exec sleep " + std::to_string(testkit::kHangLimit.count());
      char sh[] = "/bin/sh", c[] = "-c";
      char* argv[] = {sh, c, sleeper.data(), nullptr};
      pid_t child = -1;
      {
        StartingChild starting;
        if (::posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return 91;
        starting.Started(child);
      }
      if (::write(report[1], &child, sizeof child) != static_cast<ssize_t>(sizeof child)) return 92;
      if (sig == SIGPIPE) {
        LoseTheReaderOfStandardOutput();
        (void)!::write(STDOUT_FILENO, "x", 1);
      } else {
        ::kill(::getpid(), sig);
      }
      return 93;
    });
    ::close(report[1]);
    pid_t child = -1;
    const bool reported = ::read(report[0], &child, sizeof child) == static_cast<ssize_t>(sizeof child);
    ::close(report[0]);
    ASSERT_TRUE(reported);
    const bool gone = Gone(child);
    if (!gone) ::kill(child, SIGKILL);
    EXPECT_TRUE(gone);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(sig, WTERMSIG(status));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  }
}

// A write whose reader is gone fails as an ordinary error, unless it is the
// console's; and a broken-pipe signal ignored from the start stays ignored.
TEST(EndingSignal, OnlyALostConsoleReaderEndsTheRun) {
  for (bool ignoredAtStart : {false, true}) {
    SCOPED_TRACE(ignoredAtStart ? "ignored at start" : "default at start");
    Folder tmp;
    ASSERT_FALSE(tmp.path().empty());
    const int status = InChild([&] {
      if (ignoredAtStart) ::signal(SIGPIPE, SIG_IGN);
      RemoveTemporariesOnSignals();
      TempFile file("kept-", tmp.path());
      int p[2];
      if (::pipe(p) != 0) return 90;
      ::close(p[0]);
      if (::write(p[1], "x", 1) != -1 || errno != EPIPE) return 91;
      if (ignoredAtStart) {
        LoseTheReaderOfStandardOutput();
        if (::write(STDOUT_FILENO, "x", 1) != -1 || errno != EPIPE) return 92;
      }
      return std::filesystem::exists(file.path()) ? 0 : 93;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  }
}

}  // namespace
}  // namespace platform::fs
