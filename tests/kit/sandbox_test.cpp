/*
 * Checks the Sandbox with ordinary system tools as its program: env prints the child's
 * environment, pwd its folder, cat echoes input and sleep meets the time limit. It also checks
 * OfflineEnv's restoring and the exact bytes of FatalText.
 */
#include "tests/kit/sandbox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace testkit {
namespace {

TEST(Sandbox, ChildSeesOnlyTheSandboxEnvironment) {
  // Set in the test process, these must not reach the child, which starts from env_ alone.
  setenv("QZ_DEPLOY_URL", "http://leak.test/", 1);
  setenv("NO_PROXY", "*", 1);
  Sandbox box("/usr/bin/env");
  box.env("EXTRA", "1");
  auto r = box.qz({});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("HOME=" + box.home.string() + "\n"));
  EXPECT_NE(std::string::npos, r.out.find("TMPDIR=" + box.tmp.string() + "\n"));
  EXPECT_NE(std::string::npos, r.out.find("LANG=C.UTF-8\n"));
  EXPECT_NE(std::string::npos, r.out.find("HTTPS_PROXY=http://127.0.0.1:"));
  EXPECT_NE(std::string::npos, r.out.find("EXTRA=1\n"));
  EXPECT_EQ(std::string::npos, r.out.find("QZ_"));
  EXPECT_EQ(std::string::npos, r.out.find("NO_PROXY"));
}

TEST(Sandbox, RunsInItsWorkingFolderAndWritesBelowRoot) {
  Sandbox pwd("/bin/pwd");
  auto r = pwd.qz({});
  EXPECT_EQ(pwd.cwd.string() + "\n", r.out);
  // The path is below root, so "cwd/" puts the file in the working folder; mode 0600 comes back as
  // owner read and write only.
  auto file = pwd.write("cwd/a/b.txt", "x", 0600);
  EXPECT_EQ("x", ReadFile(file));
  EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            std::filesystem::status(file).permissions());
}

TEST(Sandbox, StandardInputAndTimeLimit) {
  Sandbox cat("/bin/cat");
  EXPECT_EQ("typed", cat.qz({}, "typed").out);
  Sandbox sleeper("/bin/sleep");
  auto start = std::chrono::steady_clock::now();
  // The one-second limit (times the scale, at most 100 seconds) kills sleep, so the status is 128
  // plus SIGKILL.
  auto r = sleeper.qz({"3600"}, {}, std::chrono::seconds(1));
  EXPECT_EQ(128 + SIGKILL, r.status);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(600));
}

TEST(Sandbox, OfflineEnvRestoresVariables) {
  setenv("HTTP_PROXY", "http://before:1", 1);
  // https_proxy starts unset, so restoring must remove it again, not leave it set.
  unsetenv("https_proxy");
  {
    OfflineEnv offline;
    EXPECT_NE(std::string("http://before:1"), std::getenv("HTTP_PROXY"));
    EXPECT_NE(nullptr, std::getenv("https_proxy"));
  }
  EXPECT_EQ(std::string("http://before:1"), std::getenv("HTTP_PROXY"));
  EXPECT_EQ(nullptr, std::getenv("https_proxy"));
  EXPECT_EQ("\x1b[1;33m\x1b[1;31mboom\n\x1b[0m\x1b[0m", FatalText("boom\n"));
}

}  // namespace
}  // namespace testkit
