/*
 * Tests the environment wrappers, the HomeDir fallback chain and its cache, CurrentUser and Getwd
 * against the real process environment. EnvGuard records each variable's state, set or unset,
 * before a test first changes it. At the end of its scope it restores all of them and clears the
 * cached home folder, so one test's variables and cache do not leak into the next.
 */
#include "platform/proc/env.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/fs/fs.h"

namespace platform::proc {
namespace {

// Sets variables for one test and puts the old values back afterwards.
class EnvGuard {
 public:
  // Only the first Set of a name saves its value, so repeated Sets still restore the state from
  // before the guard. A nullopt value unsets the variable.
  void Set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) saved_[name] = LookupEnv(name);
    if (value) {
      Setenv(name, *value);
    } else {
      Unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        Setenv(name, *value);
      } else {
        Unsetenv(name);
      }
    }
    // The cache is cleared after restoring; otherwise a HomeDir answer built from the test's
    // variables would outlive them.
    ForgetHomeDir();
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Environment, SetLookupUnset) {
  EnvGuard g;
  g.Set("QZ_PROC_TEST", std::nullopt);
  EXPECT_FALSE(LookupEnv("QZ_PROC_TEST").has_value());
  EXPECT_EQ("", Getenv("QZ_PROC_TEST"));
  // Set but empty counts as present for LookupEnv, unlike unset, while Getenv gives an empty
  // string for both.
  Setenv("QZ_PROC_TEST", "");
  ASSERT_TRUE(LookupEnv("QZ_PROC_TEST").has_value());
  EXPECT_EQ("", *LookupEnv("QZ_PROC_TEST"));
  // A value holding = is stored whole, and Environ lists it as QZ_PROC_TEST=a=b.
  Setenv("QZ_PROC_TEST", "a=b");
  EXPECT_EQ("a=b", Getenv("QZ_PROC_TEST"));
  bool listed = false;
  for (const auto& e : Environ()) listed = listed || e == "QZ_PROC_TEST=a=b";
  EXPECT_TRUE(listed);
  Unsetenv("QZ_PROC_TEST");
  EXPECT_FALSE(LookupEnv("QZ_PROC_TEST").has_value());
}

TEST(HomeDir, FollowsTheChain) {
  struct Case {
    std::optional<std::string> home, userprofile, drive, path;
    std::string want;  // empty: the error
  };
  // The fields are HOME, USERPROFILE, HOMEDRIVE and HOMEPATH. nullopt unsets a variable and an
  // empty string counts as unset, so the second case skips HOME and gives /u.
  const std::vector<Case> cases = {
      {"/h", "/u", "C:", "\\p", "/h"},
      {"", "/u", "C:", "\\p", "/u"},
      {std::nullopt, "/u", std::nullopt, std::nullopt, "/u"},
      {std::nullopt, std::nullopt, "C:", "\\Users\\q", "C:\\Users\\q"},
      {"", "", "C:", "", ""},
      {std::nullopt, std::nullopt, std::nullopt, "\\p", ""},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EnvGuard g;
    // The cache is cleared before each case so that every case does a fresh lookup.
    ForgetHomeDir();
    g.Set("HOME", c.home);
    g.Set("USERPROFILE", c.userprofile);
    g.Set("HOMEDRIVE", c.drive);
    g.Set("HOMEPATH", c.path);
    if (c.want.empty()) {
      try {
        HomeDir();
        ADD_FAILURE() << "no error";
      } catch (const errors::Error& e) {
        EXPECT_STREQ("HOMEDRIVE, HOMEPATH, or USERPROFILE are blank", e.what());
      }
    } else {
      EXPECT_EQ(c.want, HomeDir());
    }
  }
}

TEST(HomeDir, KeepsTheFirstAnswer) {
  EnvGuard g;
  ForgetHomeDir();
  g.Set("HOME", "/first");
  EXPECT_EQ("/first", HomeDir());
  g.Set("HOME", "/second");
  // The changed HOME is not seen until the cache is dropped.
  EXPECT_EQ("/first", HomeDir());
  ForgetHomeDir();
  EXPECT_EQ("/second", HomeDir());
}

TEST(HomeDir, AFailureIsNotKept) {
  EnvGuard g;
  ForgetHomeDir();
  g.Set("HOME", std::nullopt);
  g.Set("USERPROFILE", std::nullopt);
  g.Set("HOMEDRIVE", std::nullopt);
  g.Set("HOMEPATH", std::nullopt);
  // After a failure nothing is cached, so setting HOME takes effect without calling ForgetHomeDir.
  EXPECT_THROW(HomeDir(), errors::Error);
  g.Set("HOME", "/later");
  EXPECT_EQ("/later", HomeDir());
}

TEST(CurrentUser, NameFromPasswordDatabaseHomeFromTheChain) {
  EnvGuard g;
  ForgetHomeDir();
  g.Set("HOME", "/somewhere/else");
  const User u = CurrentUser();
  // The name comes from the password database, while the home folder comes from HOME and not from
  // the database entry.
  EXPECT_EQ(std::string(getpwuid(getuid())->pw_name), u.username);
  EXPECT_EQ("/somewhere/else", u.homeDir);
}

}  // namespace
}  // namespace platform::proc

namespace platform::proc {
namespace {

TEST(Getwd, PrefersTheShellsNameForTheSameFolder) {
  EnvGuard g;
  const std::string real = Getwd();
  // A PWD that names no existing folder is ignored.
  g.Set("PWD", "/nonexistent-qz");
  EXPECT_EQ(real, Getwd());
  // / exists but is a different folder unless the test runs from the root, so the inode check must
  // reject it.
  g.Set("PWD", "/");
  if (real != "/") {
    EXPECT_NE("/", Getwd());
  }
  // A second name for the same folder (a link) is taken from PWD.
  platform::fs::TempFolder folder("qz-getwd-");
  const std::string link = folder.path() + "/link";
  // The link names the working folder by another path but resolves to the same device and inode,
  // so Getwd returns PWD as given.
  ASSERT_EQ(0, symlink(real.c_str(), link.c_str()));
  g.Set("PWD", link);
  EXPECT_EQ(link, Getwd());
}

}  // namespace
}  // namespace platform::proc
