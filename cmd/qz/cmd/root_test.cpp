/*
 * Tests the credentials split against a table of cases, the license list's output and its fatal
 * end on blank data, and initConfig's retry loop with a default-file writer that fails twice
 * before writing.
 */
#include "cmd/qz/cmd/root.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/config/config.h"
#include "platform/errors/errors.h"
#include "platform/proc/env.h"
#include "tests/kit/run.h"

namespace cmd {
namespace {

TEST(Credentials, SplitIntoUserAndPassword) {
  // A nullopt variable is unset before the call, and "<unset>" in a wanted value means the
  // variable must be absent afterwards.
  struct Case {
    std::optional<std::string> credentials, user, password;
    std::string wantUser, wantPassword;
    bool fails;
  } cases[] = {
      {"u:p", std::nullopt, std::nullopt, "u", "p", false},
      {"u:p", "kept", std::nullopt, "kept", "p", false},
      {"u:p", "", "", "", "", false},  // an existing empty variable stays
      {":", std::nullopt, std::nullopt, "", "", false},
      {std::nullopt, std::nullopt, std::nullopt, "<unset>", "<unset>", false},
      {"a:b:c", std::nullopt, std::nullopt, "<unset>", "<unset>", true},
      {"abc", std::nullopt, std::nullopt, "<unset>", "<unset>", true},
      {"", std::nullopt, std::nullopt, "<unset>", "<unset>", true},
  };
  auto set = [](const char* name, const std::optional<std::string>& v) {
    if (v)
      platform::proc::Setenv(name, *v);
    else
      platform::proc::Unsetenv(name);
  };
  // Every case sets or clears all three variables first, so no earlier case leaks into the next.
  for (const auto& c : cases) {
    set("QZ_DEPLOY_CREDENTIALS", c.credentials);
    set("QZ_DEPLOY_USERNAME", c.user);
    set("QZ_DEPLOY_PASSWORD", c.password);
    if (c.fails) {
      try {
        processServerCredentials("DEPLOY");
        // Reached only when no exception came; the message names the input.
        ADD_FAILURE() << *c.credentials;
      } catch (const platform::errors::Error& e) {
        EXPECT_STREQ(e.what(),
                     "environment variable QZ_DEPLOY_CREDENTIALS has an invalid format. It must container a username "
                     "and a password separated by a colon");
      }
    } else {
      processServerCredentials("DEPLOY");
    }
    EXPECT_EQ(platform::proc::LookupEnv("QZ_DEPLOY_USERNAME").value_or("<unset>"), c.wantUser);
    EXPECT_EQ(platform::proc::LookupEnv("QZ_DEPLOY_PASSWORD").value_or("<unset>"), c.wantPassword);
  }
  for (const char* v : {"QZ_DEPLOY_CREDENTIALS", "QZ_DEPLOY_USERNAME", "QZ_DEPLOY_PASSWORD"})
    platform::proc::Unsetenv(v);
}

TEST(License, BlankListIsFatal) {
  std::ostringstream out;
  printLicenseList(out, "https://a/\nhttps://b/\n");
  // The last 24 characters are a blank line followed by the two URL lines of 11 characters each.
  EXPECT_EQ(out.str().substr(out.str().size() - 24), "\n\nhttps://a/\nhttps://b/\n");
  EXPECT_EXIT(printLicenseList(out, " \n\t\n"), ::testing::ExitedWithCode(1), "No license data found");
}

TEST(InitConfig, AttemptLoopStartsAgainUntilTheFileExists) {
  testkit::TempDir home;
  // HOME points at an empty temp folder, QZ_CONFIG is cleared and the cached home folder is
  // forgotten, so the default path falls inside the temp folder and starts out missing.
  platform::proc::Setenv("HOME", home.path().string());
  platform::proc::Unsetenv("QZ_CONFIG");
  platform::proc::ForgetHomeDir();
  int calls = 0;
  writeDefaultConfigurationFile = [&] {
    if (++calls < 3) throw platform::errors::Error("disk full");
    home.Write(".nuvemtra/config.yaml", "qz-deploy:\n  url: http://written/\n");
  };
  testing::internal::CaptureStdout();
  initConfig();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Could not write default configuration: disk full/nCould not write default configuration: disk full/n");
  // Two failed writes and one good one: three rounds miss the file, and the fourth reads it.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(platform::config::Global().ConfigFileUsed(), (home / ".nuvemtra/config.yaml").string());
  EXPECT_EQ(platform::config::Global().GetString("qz-deploy.url"), "http://written/");
}

}  // namespace
}  // namespace cmd
