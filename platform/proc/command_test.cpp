/*
 * Tests PATH lookup, the printed form of commands, and how each way of running a program reports
 * outcomes, streams, environment, output limits and background children. Scripts and files live in
 * test-kit temporary folders. PathGuard and OutputCap change PATH and MaxOutputBytes for one scope
 * and restore them in their destructors. Most cases run sh -c scripts. kCaptures repeats the cap
 * and background tests over CombinedOutput, Output and a started Process, so all three capture
 * paths must give the same results.
 */
#include "platform/proc/command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/proc/env.h"
#include "platform/proc/process.h"
#include "tests/kit/run.h"

namespace platform::proc {
namespace {

// Sets PATH for a scope and puts the old value back on destruction. Getenv gives "" for both unset
// and empty, so an unset PATH comes back as an empty one.
class PathGuard {
 public:
  explicit PathGuard(const std::string& value) : old_(Getenv("PATH")) { Setenv("PATH", value); }
  ~PathGuard() { Setenv("PATH", old_); }

 private:
  std::string old_;
};

// Returns the thrown error's message, or an empty string when the lookup succeeded, so
// expectations can compare plain strings.
std::string LookPathError(const std::string& name) {
  try {
    LookPath(name);
  } catch (const errors::Error& e) {
    return e.what();
  }
  return "";
}

TEST(LookPath, FindsAndRefuses) {
  testkit::TempDir tmp;
  const auto tool = tmp.Write("bin/tool", "#!/bin/sh\necho tool\n");
  // owner_all gives the script read, write and execute rights. plain gets no such call.
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  tmp.Write("bin/plain", "not a program\n");
  std::filesystem::create_directories(tmp / "bin/folder");
  const std::string bin = (tmp / "bin").string();

  {
    // The first entry does not exist and the second ends in a slash, so one lookup covers both
    // skipping an entry and joining without a double slash.
    PathGuard p("/nonexistent:" + bin + "/");
    EXPECT_EQ(bin + "/tool", LookPath("tool"));
    EXPECT_EQ(R"(exec: "absent-qz-tool": executable file not found in $PATH)", LookPathError("absent-qz-tool"));
    // A folder found on PATH is skipped like a missing file, so the message is not-found rather
    // than is a directory.
    EXPECT_EQ(R"(exec: "folder": executable file not found in $PATH)", LookPathError("folder"));
    EXPECT_EQ(bin + "/tool", LookPath(bin + "/tool"));
    // A name with a slash is checked directly, so the stat text appears instead of the PATH
    // message.
    EXPECT_EQ(R"(exec: "./absent": stat ./absent: no such file or directory)", LookPathError("./absent"));
    EXPECT_EQ("exec: \"" + bin + "/folder\": is a directory", LookPathError(bin + "/folder"));
  }
  if (geteuid() != 0) {
    // root may run anything, so the refusal shows only for others.
    PathGuard p(bin);
    EXPECT_EQ(R"(exec: "plain": executable file not found in $PATH)", LookPathError("plain"));
  }
  {
    // An entry relative to the working folder (an empty one means ".") is refused.
    const auto cwd = std::filesystem::current_path();
    // The working folder is changed so that the empty entry, read as ".", really finds tool. The
    // folder is restored before the expectation, so a failed check does not leave it changed.
    std::filesystem::current_path(tmp / "bin");
    PathGuard p(":/nonexistent");
    const std::string err = LookPathError("tool");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(R"(exec: "tool": cannot run executable found relative to current directory)", err);
  }
}

TEST(CommandString, PrintedFormMasksSecrets) {
  Command c = Command::New("sh", {"-c", "true"});
  c.SecretArg("hunter2").Arg("after");
  // The expected form is the found path, then -c true, the masked secret and after; the secret
  // sits at index 2, recorded when it was added.
  EXPECT_EQ(LookPath("sh") + " -c true ***** after", c.String());
  Command missing = Command::New("absent-qz-tool", {"x"});
  // A failed lookup keeps the name as the path, so the printed form starts with the bare name.
  EXPECT_EQ("absent-qz-tool x", missing.String());
}

TEST(RunCommand, OutcomesInGoWords) {
  struct Case {
    std::vector<std::string> args;
    std::string output, error;
    int exitCode;
  };
  // Each case runs through CombinedOutput, so in the first script the stderr line b lands between
  // a and c.
  const std::vector<Case> cases = {
      {{"-c", "echo a; echo b >&2; echo c; exit 2"}, "a\nb\nc\n", "exit status 2", 2},
      {{"-c", "printf 'x'"}, "x", "", 0},
      {{"-c", "kill -9 $$"}, "", "signal: killed", -1},
      {{"-c", "kill -15 $$"}, "", "signal: terminated", -1},
      // Standard input is empty unless given, so a reader ends at once.
      {{"-c", "cat; echo done"}, "done\n", "", 0},
  };
  for (const auto& c : cases) {
    // A new Command is built for each case, and the script text in args[1] labels any failure.
    const RunResult r = CombinedOutput(Command::New("sh", c.args));
    EXPECT_TRUE(r.started);
    EXPECT_EQ(c.output, r.output) << c.args[1];
    EXPECT_EQ(c.error, r.error) << c.args[1];
    EXPECT_EQ(c.exitCode, r.exitCode) << c.args[1];
  }
}

TEST(RunCommand, MissingProgramDoesNotStart) {
  const RunResult r = CombinedOutput(Command::New("absent-qz-tool", {"a"}));
  EXPECT_FALSE(r.started);
  EXPECT_EQ(R"(exec: "absent-qz-tool": executable file not found in $PATH)", r.error);
  EXPECT_EQ("", r.output);
}

TEST(RunCommand, ExecFailureIsReported) {
  testkit::TempDir tmp;
  // The file is made executable, but its content cannot be executed, so the spawn itself fails.
  // started stays false and the error carries the system's text.
  const auto bad = tmp.Write("bad",
                             "\x7f"
                             "ELF garbage");
  std::filesystem::permissions(bad, std::filesystem::perms::owner_all);
  const RunResult r = proc::Run(Command::New(bad.string()));
  EXPECT_FALSE(r.started);
  EXPECT_EQ("fork/exec " + bad.string() + ": exec format error", r.error);
}

TEST(RunCommand, OutputKeepsStandardErrorApart) {
  // Output captures only fd 1. No stderr descriptor is given, so err goes to /dev/null and reaches
  // neither output nor error.
  const RunResult r = Output(Command::New("sh", {"-c", "echo out; echo err >&2"}));
  EXPECT_EQ("out\n", r.output);
  EXPECT_TRUE(r.ok());
}

TEST(RunCommand, GivenStreamsWorkingFolderAndEnvironment) {
  testkit::TempDir tmp;
  const auto outPath = tmp / "out.txt";
  const auto inPath = tmp.Write("in.txt", "from input\n");
  // Both descriptors are close-on-exec, yet they still reach the program because the spawn
  // duplicates them onto its streams.
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int in = ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(out, 0);
  ASSERT_GE(in, 0);
  Command c = Command::New("sh", {"-c", "cat; pwd; echo \"$QZ_SECRET\"; echo err >&2"});
  c.dir = tmp.path().string();
  // This replaces the whole environment. PATH is passed on so that the shell can still find cat
  // and pwd.
  c.env = std::vector<std::string>{"QZ_SECRET=s3cret", "PATH=" + Getenv("PATH")};
  c.stdinFd = in;
  c.stdoutFd = out;
  // stdout and stderr share one file, so err is written after the other three lines.
  c.stderrFd = out;
  const RunResult r = proc::Run(c);
  ::close(out);
  ::close(in);
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ("", r.output);
  const std::string real = std::filesystem::canonical(tmp.path()).string();
  // canonical resolves links in the temporary path, since pwd in the child may print the resolved
  // folder.
  EXPECT_EQ("from input\n" + real + "\ns3cret\nerr\n", testkit::ReadFile(outPath));
}

TEST(RunCommand, ExtraVariablesReachOnlyTheChild) {
  Setenv("QZ_KEEP", "kept");
  Setenv("QZ_PASS", "old");
  Command c = Command::New("sh", {"-c", "echo \"$QZ_KEEP $QZ_PASS\""});
  // The copied environment already holds QZ_PASS=old. Two SetEnv calls on that name leave a single
  // entry holding the later value.
  c.SetEnv("QZ_PASS", "s3cret").SetEnv("QZ_PASS", "newer");
  EXPECT_EQ("kept newer\n", CombinedOutput(c).output);
  // The process's own variable keeps its old value.
  EXPECT_EQ("old", Getenv("QZ_PASS"));
  EXPECT_EQ(
      1, std::count_if(c.env->begin(), c.env->end(), [](const std::string& e) { return e.starts_with("QZ_PASS="); }));
  Unsetenv("QZ_KEEP");
  Unsetenv("QZ_PASS");
}

TEST(RunCommand, UnconnectedStreamsAreDiscarded) {
  const RunResult r = proc::Run(Command::New("sh", {"-c", "echo lost; echo lost >&2; exit 3"}));
  EXPECT_EQ("", r.output);
  EXPECT_EQ("exit status 3", r.error);
}

TEST(RunCommand, MissingWorkingFolder) {
  Command c = Command::New("sh", {"-c", "true"});
  c.dir = "/nonexistent-qz-folder";
  EXPECT_EQ("chdir /nonexistent-qz-folder: no such file or directory", proc::Run(c).error);
}

TEST(RunCommand, TheCommandCanRunAgain) {
  const Command c = Command::New("sh", {"-c", "echo again"});
  EXPECT_EQ("again\n", CombinedOutput(c).output);
  EXPECT_EQ("again\n", CombinedOutput(c).output);
}

TEST(RunCommand, LargeOutputDoesNotBlock) {
  // A million bytes is more than a pipe usually buffers, so this only finishes if the output is
  // read while the program still runs.
  const RunResult r = CombinedOutput(Command::New("sh", {"-c", "head -c 1000000 /dev/zero"}));
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(1000000u, r.output.size());
}

// Sets the output cap for the time of a test.
class OutputCap {
 public:
  // Saves the current cap and installs the given one. The destructor restores it even when an
  // expectation fails.
  explicit OutputCap(std::uint64_t bytes) : saved_(MaxOutputBytes) { MaxOutputBytes = bytes; }
  ~OutputCap() { MaxOutputBytes = saved_; }
  OutputCap(const OutputCap&) = delete;
  OutputCap& operator=(const OutputCap&) = delete;

 private:
  std::uint64_t saved_;
};

// Each way of capturing a program's output.
const std::vector<std::pair<std::string, RunResult (*)(const Command&)>> kCaptures = {
    {"combined", [](const Command& c) { return CombinedOutput(c); }},
    {"output", [](const Command& c) { return Output(c); }},
    {"process", [](const Command& c) { return Process::Start(c).Wait(); }},
};

TEST(RunCommand, OutputPastTheCapEndsTheProgramWithAnErrorNamingIt) {
  // With a cap of 1000 bytes, exactly 1000 bytes is kept whole, while 1001 already counts as too
  // large.
  OutputCap cap(1000);
  struct Case {
    std::string script;
    bool tooLarge;
  } cases[] = {
      {"head -c 1000 /dev/zero", false},
      {"head -c 1001 /dev/zero", true},
      {"cat /dev/zero", true},
      // Deaf to the request to end and to the lost reader: it is killed.
      {"trap '' TERM PIPE; while :; do echo more; done", true},
  };
  // Every case is run through each capture mode in kCaptures.
  for (const auto& [how, capture] : kCaptures) {
    for (const auto& c : cases) {
      SCOPED_TRACE(how + ": " + c.script);
      const RunResult r = capture(Command::New("sh", {"-c", c.script}));
      EXPECT_TRUE(r.started);
      EXPECT_EQ(c.tooLarge, r.outputTooLarge);
      if (c.tooLarge) {
        // The error names the program as it was given to New, sh, and the limit in bytes.
        EXPECT_EQ("read output of sh: larger than 1000 bytes", r.error);
        EXPECT_EQ("", r.output);
        // Once the cap has ended the program, its status is not read into the result.
        EXPECT_EQ(-1, r.exitCode);
      } else {
        EXPECT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(1000u, r.output.size());
      }
    }
  }
}

TEST(RunCommand, ABackgroundProgramHoldingThePipeDoesNotHoldTheRun) {
  testkit::TempDir tmp;
  const std::string pidFile = (tmp / "pid").string();
  for (const auto& [how, capture] : kCaptures) {
    SCOPED_TRACE(how);
    // The program ends at once; what it started lives on with its output.
    const Command c = Command::New(
        "sh", {"-c", "sleep " + std::to_string(testkit::kHangLimit.count()) + " & echo $! >" + pidFile + "; echo hi"});
    // The run happens on another thread so that a hang shows up as a timeout instead of blocking
    // the test.
    auto run = std::async(std::launch::async, [&] { return capture(c); });
    // The background sleep lasts kHangLimit.count() seconds and holds the write end it inherited
    // from the shell. The wait allows kHangLimit scaled by the kit's time factor.
    const bool returned = run.wait_for(testkit::kHangLimit * testkit::TimeScale()) == std::future_status::ready;
    ::kill(std::stoi(testkit::ReadFile(pidFile)), SIGKILL);
    ASSERT_TRUE(returned);
    const RunResult r = run.get();
    EXPECT_TRUE(r.ok()) << r.error;
    // Only the script's own line is captured; the sleep writes nothing.
    EXPECT_EQ("hi\n", r.output);
  }
}

}  // namespace
}  // namespace platform::proc
