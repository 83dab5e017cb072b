/*
 * Runs real programs through Process to check its contract: both streams captured in order with
 * the exit status, a second Wait and a late Terminate, termination while another thread waits,
 * start failures that Wait reports, folder and environment, endWithStarter, and reaping on
 * destruction. The long-running programs use exec so that SIGTERM reaches sleep itself, not a
 * shell in front of it.
 */
#include "platform/proc/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "tests/kit/run.h"

namespace platform::proc {
namespace {

// Process starts programs without a shell, so tests that want redirection or several commands name
// /bin/sh themselves, with the script as one argument.
Command Shell(const std::string& script) { return Command::New("/bin/sh", {"-c", script}); }

TEST(Process, CapturesBothStreamsAndTheEnd) {
  auto p = Process::Start(Shell("echo out; echo err >&2; exit 3"));
  ASSERT_TRUE(p.started());
  EXPECT_GT(p.pid(), 0);
  const RunResult r = p.Wait();
  // One pipe takes both streams, so the text keeps the order in which they were written.
  EXPECT_EQ("out\nerr\n", r.output);
  EXPECT_EQ("exit status 3", r.error);
  EXPECT_EQ(3, r.exitCode);
  // A second wait must not reap a stranger that took the pid meanwhile.
  EXPECT_EQ("wait: the process was waited for already", p.Wait().error);
  // Nor may a late Terminate signal one.
  p.Terminate();
}

TEST(Process, TerminateEndsAProgramThatAnotherThreadWaitsFor) {
  auto p = Process::Start(Shell("echo ready; exec sleep 30"));
  ASSERT_TRUE(p.started());
  RunResult r;
  std::thread waiter([&] { r = p.Wait(); });
  // Terminate may come before or after the waiter has blocked in Wait; either way Wait returns
  // once the signal ends sleep.
  p.Terminate();
  waiter.join();
  EXPECT_TRUE(r.started);
  EXPECT_EQ("signal: terminated", r.error);
}

TEST(Process, AProgramThatCannotStartIsReportedByWait) {
  // A failed start throws nothing: it shows as started() false and a pid of -1.
  const auto missing = Process::Start(Command::New("absent-qz-program"));
  EXPECT_FALSE(missing.started());
  EXPECT_EQ(-1, missing.pid());
  auto p = Process::Start(Command::New("absent-qz-program"));
  const RunResult r = p.Wait();
  EXPECT_FALSE(r.started);
  EXPECT_EQ(R"(exec: "absent-qz-program": executable file not found in $PATH)", r.error);

  // A file the system cannot run: the exec failure comes back from the child.
  testkit::TempDir tmp;
  const auto garbage = tmp.Write("garbage", "\x01\x02 not a program\n");
  // Owner read, write and execute, so exec fails on the file's content and not on its permission.
  std::filesystem::permissions(garbage, std::filesystem::perms::owner_all);
  auto q = Process::Start(Command::New(garbage.string()));
  EXPECT_FALSE(q.started());
  EXPECT_EQ("fork/exec " + garbage.string() + ": exec format error", q.Wait().error);

  Command elsewhere = Shell("pwd");
  elsewhere.dir = "/nonexistent-qz-folder";
  EXPECT_EQ("chdir /nonexistent-qz-folder: no such file or directory", Process::Start(elsewhere).Wait().error);
}

TEST(Process, RunsInTheGivenFolderWithTheGivenEnvironment) {
  Command cmd = Shell("pwd; echo \"$QZ_PROCESS_TEST\"");
  cmd.dir = "/";
  cmd.SetEnv("QZ_PROCESS_TEST", "v");
  EXPECT_EQ("/\nv\n", Process::Start(cmd).Wait().output);
}

TEST(Process, EndsWithTheThreadThatStartedIt) {
  std::optional<Process> p;
  // The starting thread ends at join; with endWithStarter that end sends SIGTERM, which Wait then
  // reports.
  std::thread starter([&] { p.emplace(Process::Start(Shell("exec sleep 30"), true)); });
  starter.join();
  ASSERT_TRUE(p->started());
  EXPECT_EQ("signal: terminated", p->Wait().error);
}

TEST(Process, DroppedUnwaitedIsEndedAndReaped) {
  pid_t pid = -1;
  {
    // Neither Wait nor Terminate is called here; the destructor alone must end the sleep and reap
    // it.
    auto p = Process::Start(Shell("exec sleep 30"));
    pid = p.pid();
  }
  ASSERT_GT(pid, 0);
  // Reaped: the pid names no child of this process any more.
  EXPECT_EQ(-1, ::waitpid(pid, nullptr, WNOHANG));
}

}  // namespace
}  // namespace platform::proc
