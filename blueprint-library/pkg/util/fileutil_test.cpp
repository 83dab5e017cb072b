/*
 * Tests WriteFileAtomically in a fresh temporary folder: the permissions of new and existing
 * files, writing through a symbolic link, and error texts. Each test counts folder entries to show
 * that no temporary file remains.
 */
#include "blueprint-library/pkg/util/fileutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/kit/run.h"

namespace bl::util {
namespace {

namespace fs = std::filesystem;

// Permission bits only, masked the same way the writer masks them.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(0, ::stat(p.c_str(), &st));
  return st.st_mode & 07777;
}

std::size_t EntriesIn(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(WriteFileAtomically, NewFileGetsModeExistingKeepsItsOwn) {
  testkit::TempDir dir;
  auto file = dir / "config.yaml";
  WriteFileAtomically(file, "a: 1\n", 0600);
  EXPECT_EQ("a: 1\n", testkit::ReadFile(file));
  EXPECT_EQ(0600u, ModeOf(file));

  // The existing file's 0640 wins over the 0600 asked for new files.
  fs::permissions(file, fs::perms(0640));
  WriteFileAtomically(file, "b: 2\n", 0600);
  EXPECT_EQ("b: 2\n", testkit::ReadFile(file));
  EXPECT_EQ(0640u, ModeOf(file));
  EXPECT_EQ(1u, EntriesIn(dir.path())) << "no temporary file is left behind";
}

TEST(WriteFileAtomically, LinkStaysAndItsTargetIsReplaced) {
  testkit::TempDir dir;
  auto real = dir.Write("real/config.yaml", "old");
  fs::permissions(real, fs::perms(0604));
  fs::create_directory(dir / "home");
  // A relative link, so the writer must resolve it against the link's own folder.
  fs::create_symlink("../real/config.yaml", dir / "home/config.yaml");
  WriteFileAtomically(dir / "home/config.yaml", "new", 0600);
  EXPECT_TRUE(fs::is_symlink(dir / "home/config.yaml"));
  EXPECT_EQ("new", testkit::ReadFile(real));
  // The link target keeps its own 0604.
  EXPECT_EQ(0604u, ModeOf(real));
  EXPECT_EQ(1u, EntriesIn(dir / "home"));
  EXPECT_EQ(1u, EntriesIn(dir / "real"));
}

TEST(WriteFileAtomically, FailuresNameTheTarget) {
  testkit::TempDir dir;
  dir.Write("plain", "x");
  fs::create_directory(dir / "folder");
  struct Case {
    fs::path path;
    std::string reason;
  } cases[] = {
      {dir / "missing/config.yaml", "no such file or directory"},
      {dir / "plain/config.yaml", "not a directory"},
      {dir / "folder", "is a directory"},
  };
  // The missing folder and the plain file fail at mkstemp, the folder at the stat check; all three
  // report the path that was passed in.
  for (const auto& c : cases) {
    try {
      WriteFileAtomically(c.path, "x", 0600);
      ADD_FAILURE() << c.path;
    } catch (const std::exception& e) {
      EXPECT_EQ("open " + c.path.string() + ": " + c.reason, e.what());
    }
  }
  // Only "plain" and "folder" remain, and the folder stays empty, so failed calls leave nothing
  // behind.
  EXPECT_EQ(2u, EntriesIn(dir.path()));
  EXPECT_EQ(0u, EntriesIn(dir / "folder"));
}

}  // namespace
}  // namespace bl::util
