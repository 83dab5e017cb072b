/*
 * Tests writeDefaultConfigFile with HOME pointing at a fresh temp folder. The cached home folder
 * is forgotten first, so the new HOME is used.
 */
#include "cmd/qz/cmd/default_config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/proc/env.h"
#include "tests/kit/run.h"

namespace cmd {
namespace {

namespace fs = std::filesystem;

// The stat call succeeds on the plain file, so no folder is made, and the write fails with "not a
// directory". The file keeps its content, and the home folder still holds one entry, so nothing
// else is left behind.
TEST(WriteDefaultConfigFile, FolderThatIsAPlainFileIsLeftAndTheWriteFails) {
  testkit::TempDir home;
  home.Write(".nuvemtra", "plain");
  ::setenv("HOME", home.path().c_str(), 1);
  platform::proc::ForgetHomeDir();
  try {
    writeDefaultConfigFile();
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ("open " + (home.path() / ".nuvemtra/config.yaml").string() + ": not a directory", e.what());
  }
  EXPECT_EQ("plain", testkit::ReadFile(home.path() / ".nuvemtra"));
  EXPECT_EQ(1, std::distance(fs::directory_iterator(home.path()), fs::directory_iterator()));
}

// A folder that already exists is not recreated, so its 0755 stays. The file itself is still
// written with 0600.
TEST(WriteDefaultConfigFile, ExistingFolderKeepsItsMode) {
  testkit::TempDir home;
  fs::create_directory(home.path() / ".nuvemtra");
  fs::permissions(home.path() / ".nuvemtra", fs::perms(0755));
  ::setenv("HOME", home.path().c_str(), 1);
  platform::proc::ForgetHomeDir();
  writeDefaultConfigFile();
  EXPECT_EQ(fs::perms(0755), fs::status(home.path() / ".nuvemtra").permissions());
  EXPECT_EQ(fs::perms(0600), fs::status(home.path() / ".nuvemtra/config.yaml").permissions());
}

}  // namespace
}  // namespace cmd
