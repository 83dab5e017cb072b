/*
 * Tests the path, command-running and URL helpers against real temporary folders, a real shell and
 * a local HTTP server. Two scope guards, VerboseOn and EnvVar, change process-wide state (the
 * verbose switch and environment variables) and put the earlier value back when the scope ends, so
 * one case cannot leak into the next. Verbose messages are checked by capturing stdout around a
 * call. Failure cases expect both a thrown error type and an exact message text.
 */
#include "blueprint-library/pkg/util/util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "blueprint-library/pkg/util/status.h"
#include "platform/errors/errors.h"
#include "platform/proc/env.h"
#include "platform/proc/runner.h"
#include "tests/kit/run.h"

namespace bl::util {
namespace {

namespace fs = std::filesystem;
namespace proc = platform::proc;

// Turns VerboseMode on for its own lifetime. The destructor puts the earlier value back, so the
// setting is restored on every exit from the scope.
class VerboseOn {
 public:
  VerboseOn() : old_(VerboseMode) { VerboseMode = true; }
  ~VerboseOn() { VerboseMode = old_; }

 private:
  // The VerboseMode value from before construction.
  bool old_;
};

// Sets a variable to a value, or removes it for std::nullopt, for the guard's lifetime. On
// destruction it restores the earlier state, and removes the variable again if it was absent
// before.
class EnvVar {
 public:
  // old_ is read through name_, which is already filled because name_ is declared before old_. The
  // parameter name has been moved from by then.
  EnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)), old_(proc::LookupEnv(name_)) {
    Put(value);
  }
  ~EnvVar() { Put(old_); }

 private:
  // An empty optional means unset rather than set to an empty string, so a variable that was
  // absent at the start is absent again afterwards.
  void Put(const std::optional<std::string>& v) {
    if (v) {
      proc::Setenv(name_, *v);
    } else {
      proc::Unsetenv(name_);
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

// Each entry checks three queries. PathExists(p, false) accepts any kind of entry, PathExists(p,
// true) accepts folders only, and FileExists accepts files only. The answers follow links:
// link-to-folder counts as a folder, and a link whose target is missing counts as absent. A path
// below a plain file ("file/below") is reported as absent, not raised as an error.
TEST(PathExists, FilesFoldersAndLinks) {
  testkit::TempDir tmp;
  tmp.Write("file", "x");
  fs::create_directory(tmp / "folder");
  fs::create_symlink(tmp / "folder", tmp / "link-to-folder");
  fs::create_symlink(tmp / "file", tmp / "link-to-file");
  // The target "absent" is never created, so this link dangles.
  fs::create_symlink(tmp / "absent", tmp / "dangling");
  struct Case {
    std::string name;
    bool exists, folder, file;
  };
  const std::vector<Case> cases = {
      {"file", true, false, true},         {"folder", true, true, false},     {"link-to-folder", true, true, false},
      {"link-to-file", true, false, true}, {"dangling", false, false, false}, {"absent", false, false, false},
      {"file/below", false, false, false},
  };
  for (const auto& c : cases) {
    const std::string p = (tmp / c.name).string();
    EXPECT_EQ(c.exists, PathExists(p, false)) << c.name;
    EXPECT_EQ(c.folder, PathExists(p, true)) << c.name;
    EXPECT_EQ(c.file, FileExists(p)) << c.name;
  }
}

// Only a leading "~" alone or "~/" is expanded. The result is cleaned: "~/a/../b//c/" becomes
// "/home/ana/b/c", and "~/" gives the home folder with no trailing slash. Other users' tildes, a
// backslash, a tilde in the middle, an absolute path and an empty string come back unchanged and
// print nothing.
TEST(ExpandHomeDirIfNeeded, OnlyTildeAndTildeSlash) {
  const proc::User user{"ana", "/home/ana"};
  struct Case {
    std::string in, want, verbose;
  };
  const std::vector<Case> cases = {
      {"~", "/home/ana", "[path] path is user home directory [~]\n"},
      {"~/", "/home/ana", "[path] path is user home directory [~]\n"},
      {"~/x", "/home/ana/x", "[path] expanding local relative path [~/x] for user [ana]\n"},
      {"~/a/../b//c/", "/home/ana/b/c", "[path] expanding local relative path [~/a/../b//c/] for user [ana]\n"},
      {"~ana/x", "~ana/x", ""},
      {"~\\x", "~\\x", ""},
      {"a/~/b", "a/~/b", ""},
      {"", "", ""},
      {"/abs/~", "/abs/~", ""},
  };
  for (const auto& c : cases) {
    {
      VerboseOn v;
      testing::internal::CaptureStdout();
      EXPECT_EQ(c.want, ExpandHomeDirIfNeeded(c.in, user)) << c.in;
      EXPECT_EQ(c.verbose, testing::internal::GetCapturedStdout()) << c.in;
    }
    // Second run: the earlier verbose setting is back, and the test expects the same call to print
    // nothing.
    testing::internal::CaptureStdout();
    ExpandHomeDirIfNeeded(c.in, user);
    EXPECT_EQ("", testing::internal::GetCapturedStdout()) << c.in;
  }
}

// ForgetHomeDir drops the cached home folder so the next lookup reads the environment again. It is
// called before each lookup and once at the end so no cached value carries over to other tests. A
// trailing slash in HOME produces no double slash in the result.
TEST(DefaultConfigfilePath, UnderTheHomeFolder) {
  proc::ForgetHomeDir();
  {
    EnvVar home("HOME", "/home/ana/");
    EXPECT_EQ("/home/ana/.nuvemtra/config.yaml", DefaultConfigfilePath());
  }
  proc::ForgetHomeDir();
  // With HOME and all three fallback variables removed, the lookup must raise an error with
  // exactly this text. The guards restore the variables in reverse order when the test ends.
  EnvVar home("HOME", std::nullopt);
  EnvVar profile("USERPROFILE", std::nullopt);
  EnvVar drive("HOMEDRIVE", std::nullopt);
  EnvVar path("HOMEPATH", std::nullopt);
  try {
    DefaultConfigfilePath();
    ADD_FAILURE() << "no error";
  } catch (const platform::errors::Error& e) {
    EXPECT_STREQ("HOMEDRIVE, HOMEPATH, or USERPROFILE are blank", e.what());
  }
  proc::ForgetHomeDir();
}

// The extension is matched exactly and with case: ".qzvals" alone and "e.x.qzvals" match, while
// "c.QZVALS", "d.qzvals.bak" and "f.qzvalsx" do not. Real folders are skipped, but a link to a
// folder is kept. The order is bytewise, so ".qzvals" < "B.qzvals" < "a.qzvals".
TEST(FindByExtInDirSorted, FilesWithExactlyThatExtension) {
  testkit::TempDir tmp;
  for (const char* name : {"b.qzvals", "a.qzvals", "B.qzvals", "c.QZVALS", ".qzvals", "d.qzvals.bak", "e.x.qzvals",
                           "noext", "f.qzvalsx"}) {
    tmp.Write(name, "k=v\n");
  }
  fs::create_directory(tmp / "folder.qzvals");
  fs::create_directory(tmp / "elsewhere");
  // A link is listed as what it is, not as its target.
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "link.qzvals");
  const std::string dir = tmp.path().string();
  const std::vector<std::string> want = {dir + "/.qzvals",  dir + "/B.qzvals",   dir + "/a.qzvals",
                                         dir + "/b.qzvals", dir + "/e.x.qzvals", dir + "/link.qzvals"};
  EXPECT_EQ(want, FindByExtInDirSorted(dir, ".qzvals"));
  // A trailing slash on the folder yields the same paths, with no doubled slash.
  EXPECT_EQ(want, FindByExtInDirSorted(dir + "/", ".qzvals"));
  // An empty extension selects only files that have no extension at all.
  EXPECT_EQ(std::vector<std::string>{dir + "/noext"}, FindByExtInDirSorted(dir, ""));
  // A readable folder with no match gives an empty list, not an error.
  EXPECT_TRUE(FindByExtInDirSorted((tmp / "elsewhere").string(), ".qzvals").empty());
}

// A missing folder raises NotExist with an "open" message. A plain file raises a general Error
// that is not NotExist, with a "readdirent" message.
TEST(FindByExtInDirSorted, FolderThatCannotBeListed) {
  testkit::TempDir tmp;
  const std::string missing = (tmp / "missing").string();
  try {
    FindByExtInDirSorted(missing, ".qzvals");
    ADD_FAILURE() << "no error";
  } catch (const platform::errors::NotExist& e) {
    EXPECT_EQ("open " + missing + ": no such file or directory", e.what());
  }
  const std::string file = tmp.Write("file", "x").string();
  try {
    FindByExtInDirSorted(file, ".qzvals");
    ADD_FAILURE() << "no error";
  } catch (const platform::errors::Error& e) {
    EXPECT_FALSE(platform::errors::Is<platform::errors::NotExist>(e));
    EXPECT_EQ("readdirent " + file + ": not a directory", std::string(e.what()));
  }
}

// Only paths that start with "/" are refused, including "//x". Parent references, an empty path
// and a drive-letter form pass. The message names the section given as the second argument and
// ends with a newline.
TEST(ValidateFilePath, RefusesAbsolutePaths) {
  struct Case {
    std::string path, error;
  };
  const std::vector<Case> cases = {
      {"a/b.yaml", ""},
      {"../b.yaml", ""},
      {"", ""},
      {"C:\\x", ""},
      {"/etc/passwd", "absolute path is not allowed in imports: /etc/passwd\n"},
      {"//x", "absolute path is not allowed in imports: //x\n"},
  };
  for (const auto& c : cases) {
    // Stays empty when nothing is thrown, which is what the accepted cases expect.
    std::string got;
    try {
      ValidateFilePath(c.path, "imports");
    } catch (const platform::errors::Error& e) {
      got = e.what();
    }
    EXPECT_EQ(c.error, got) << c.path;
  }
}

// Returns the cleaned folder part. A file alone or an empty path gives ".", "/c.yaml" gives "/", a
// trailing slash makes the whole path the folder ("a//b/" gives "a/b"), and relative input stays
// relative ("../x" gives "..").
TEST(AbsoluteFileDir, FolderPartCleaned) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"a/b/c.yaml", "a/b"}, {"c.yaml", "."},     {"", "."},        {"/c.yaml", "/"},
      {"a//b/", "a/b"},      {"/a/../b/c", "/b"}, {"./a/./b", "a"}, {"../x", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, AbsoluteFileDir(c.in)) << c.in;
}

// The working folder is moved into the canonical temp path, and PWD is set to the same folder, so
// either source of the working folder yields the expected strings. An empty entry becomes the
// working folder itself, "../up" resolves against its parent, and absolute entries are only
// cleaned.
TEST(ToAbsolutePaths, AgainstTheWorkingFolder) {
  testkit::TempDir tmp;
  const fs::path old = fs::current_path();
  const std::string cwd = fs::canonical(tmp.path()).string();
  fs::current_path(cwd);
  EnvVar pwd("PWD", cwd);
  const std::vector<std::string> got = ToAbsolutePaths({"a.yaml", "./b/../c/", "/x/./y//z", "", "../up"});
  // The old working folder is restored before the TempDir destructor removes this one, so later
  // tests do not run inside a deleted folder.
  fs::current_path(old);
  const std::vector<std::string> want = {cwd + "/a.yaml", cwd + "/c", "/x/y/z", cwd,
                                         fs::path(cwd).parent_path().string() + "/up"};
  EXPECT_EQ(want, got);
}

// Execute returns stdout and stderr combined. On a non-zero exit, the CommandError text holds the
// printed command followed by that output, and Output() gives the output alone. With verbose on,
// the command line is printed once before it runs.
TEST(ProcessCmdResult, CombinedOutputAndTheErrorText) {
  const auto cmd = proc::Command::New("sh", {"-c", "echo a; echo b >&2; exit 2"});
  // The printed form is the resolved program path and the arguments joined by single spaces, with
  // no quoting.
  const std::string printed = proc::LookPath("sh") + " -c echo a; echo b >&2; exit 2";
  VerboseOn v;
  testing::internal::CaptureStdout();
  try {
    proc::Execute(cmd);
    ADD_FAILURE() << "no error";
  } catch (const proc::CommandError& e) {
    EXPECT_EQ("error while executing: command: " + printed + "\na\nb\n", std::string(e.what()));
    EXPECT_EQ("a\nb\n", e.Output());
  }
  EXPECT_EQ("\nExecuting command: " + printed + "\n", testing::internal::GetCapturedStdout());
  // The same description runs again.
  EXPECT_THROW(proc::Execute(cmd), proc::CommandError);
}

// Both streams appear in the returned string, and nothing is printed while verbose is off.
TEST(ProcessCmdResult, Success) {
  testing::internal::CaptureStdout();
  EXPECT_EQ("out\nerr\n", proc::Execute(proc::Command::New("sh", {"-c", "echo out; echo err >&2"})));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

// A program that cannot be found is printed under its bare name, and no output lines follow.
TEST(ProcessCmdResult, MissingProgram) {
  try {
    proc::Execute(proc::Command::New("absent-qz-tool", {"x"}));
    ADD_FAILURE() << "no error";
  } catch (const proc::CommandError& e) {
    EXPECT_EQ("error while executing: command: absent-qz-tool x\n", std::string(e.what()));
  }
}

// The trailing "sh" becomes $0 of the sh -c script, so the secret is the first positional
// argument. It is shown as "*****" in both the verbose line and the error text.
TEST(ProcessCmdResult, SecretArgumentsAreMasked) {
  auto cmd = proc::Command::New("sh", {"-c", "exit 1", "sh"});
  cmd.SecretArg("hunter2");
  VerboseOn v;
  testing::internal::CaptureStdout();
  std::string err;
  try {
    proc::Execute(cmd);
  } catch (const proc::CommandError& e) {
    err = e.what();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string printed = proc::LookPath("sh") + " -c exit 1 sh *****";
  EXPECT_EQ("\nExecuting command: " + printed + "\n", out);
  EXPECT_EQ("error while executing: command: " + printed + "\n", err);
}

// ExecuteOnStreams discards any stream left unconnected. A failure reports "exit status N" instead
// of the output. A program that cannot be found adds an exec line naming $PATH.
TEST(ProcessCmdResultWithoutOutput, StreamsAndErrors) {
  testkit::TempDir tmp;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Unconnected streams go nowhere.
  proc::ExecuteOnStreams(proc::Command::New("sh", {"-c", "echo lost; echo lost >&2"}));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_EQ("", testing::internal::GetCapturedStderr());

  auto failing = proc::Command::New("sh", {"-c", "echo partial; exit 3"});
  const auto outPath = tmp / "out.txt";
  // The child's stdout goes to this file (created 0600 and truncated). The test closes the
  // descriptor itself before reading the file back.
  failing.stdoutFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(failing.stdoutFd, 0);
  try {
    proc::ExecuteOnStreams(failing);
    ADD_FAILURE() << "no error";
  } catch (const proc::CommandError& e) {
    EXPECT_EQ("error while executing: command: " + failing.String() + "\nexit status 3", std::string(e.what()));
  }
  ::close(failing.stdoutFd);
  EXPECT_EQ("partial\n", testkit::ReadFile(outPath));

  try {
    proc::ExecuteOnStreams(proc::Command::New("absent-qz-tool"));
    ADD_FAILURE() << "no error";
  } catch (const proc::CommandError& e) {
    EXPECT_EQ(
        "error while executing: command: absent-qz-tool\n"
        R"(exec: "absent-qz-tool": executable file not found in $PATH)",
        std::string(e.what()));
  }
}

// Serves two routes on a free loopback port and waits until the server runs. A 302 that leads to a
// 200 counts as existing, while an unregistered path does not.
TEST(URLExists, TwoSecondProbe) {
  httplib::Server svr;
  svr.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  svr.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok", 302); });
  const int port = svr.bind_to_any_port("127.0.0.1");
  std::thread t([&] { svr.listen_after_bind(); });
  while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_TRUE(URLExists(base + "/ok"));
  EXPECT_TRUE(URLExists(base + "/moved"));
  EXPECT_FALSE(URLExists(base + "/absent"));
  // Stopping first makes listen_after_bind return; without it, join would wait forever.
  svr.stop();
  t.join();
}

}  // namespace
}  // namespace bl::util
