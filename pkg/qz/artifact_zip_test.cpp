/*
 * Tests ArtifactZip with TMPDIR pointed at a private folder, so that any temporary file made or
 * left behind can be seen. A project folder holds a file and a nested folder for Add to pick up.
 * The tests check entry names, the layout, content and permissions of the finished archive,
 * removal of an unfinished one, and paths that are refused.
 */
#include "pkg/qz/artifact_zip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/archive/archive.h"
#include "tests/kit/run.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

// TMPDIR pointed at a private folder for one test, so that leftovers show.
class ArtifactZipTest : public ::testing::Test {
 protected:
  // The earlier TMPDIR is saved so that TearDown can restore it, and tmp_ must exist before any
  // temporary file is created in it.
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    fs::create_directory(tmp_);
    setenv("TMPDIR", tmp_.c_str(), 1);
    project_.Write("lib/app.war", "WAR");
    project_.Write("conf/a.txt", "a");
    project_.Write("conf/sub/b.txt", "bee");
  }
  void TearDown() override {
    if (saved_)
      setenv("TMPDIR", saved_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  bool TmpEmpty() const { return fs::is_empty(tmp_); }

  testkit::TempDir project_;
  testkit::TempDir scratch_;
  // The initializer reads scratch_, which works only because scratch_ is declared above and
  // therefore built first.
  fs::path tmp_ = scratch_.path() / "tmp";
  std::optional<std::string> saved_;
};

TEST_F(ArtifactZipTest, FilesAndFoldersGetNumberedEntriesAndTheIndexComesLast) {
  std::string path;
  {
    ArtifactZip zip(project_.path().string());
    EXPECT_FALSE(zip.Started());
    EXPECT_EQ("1/app.war", zip.Add("lib/app.war"));
    EXPECT_EQ("2/conf", zip.Add("conf"));
    EXPECT_EQ("1/app.war", zip.Add("lib/app.war")) << "a path added before keeps its entry";
    EXPECT_TRUE(zip.Started());
    // Finish is called inside the block, so the destructor runs afterwards and the test can
    // confirm that a finished file survives it.
    path = zip.Finish("kind: X\n");
  }
  ASSERT_TRUE(fs::exists(path)) << "a finished ZIP stays";
  EXPECT_EQ(tmp_.string(), fs::path(path).parent_path().string());
  struct stat st {};
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  // The archive's mode is 0600, so only its owner can read or write it.
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // The walk lists each numbered folder before its entry, and "index.yaml" comes last because
  // Finish adds it.
  EXPECT_EQ((std::vector<std::string>{"1", "1/app.war", "2", "2/conf", "index.yaml"}),
            platform::archive::WalkPaths(path));
  const fs::path out = scratch_.path() / "out";
  fs::create_directory(out);
  platform::archive::Extract(path, out);
  EXPECT_EQ("WAR", testkit::ReadFile(out / "1/app.war"));
  EXPECT_EQ("kind: X\n", testkit::ReadFile(out / "index.yaml"));
  // A folder travels as a ZIP of its tree.
  EXPECT_EQ((std::vector<std::string>{"a.txt", "sub", "sub/b.txt"}), platform::archive::WalkPaths(out / "2/conf"));
  // The finished file is removed by hand, since the object no longer removes it once Finish has
  // run.
  fs::remove(path);
}

TEST_F(ArtifactZipTest, NothingAddedMeansNoFileAndAnUnfinishedZipIsRemoved) {
  { ArtifactZip unused(project_.path().string()); }
  // An object to which nothing was added leaves no file behind.
  EXPECT_TRUE(TmpEmpty());
  {
    ArtifactZip zip(project_.path().string());
    zip.Add("lib/app.war");
    EXPECT_FALSE(TmpEmpty());
  }
  EXPECT_TRUE(TmpEmpty());
}

TEST_F(ArtifactZipTest, PathsThatAreNeitherFilesNorFolders) {
  // The named pipe exists but is neither a regular file nor a folder.
  ASSERT_EQ(0, ::mkfifo((project_.path() / "pipe").c_str(), 0600));
  ArtifactZip zip(project_.path().string());
  struct Case {
    std::string path, error;
  } cases[] = {
      {"missing.war", "stat " + (project_.path() / "missing.war").string() + ": no such file or directory"},
      {"pipe", "open " + (project_.path() / "pipe").string() + ": not a regular file (a named pipe)"},
  };
  for (const auto& c : cases) {
    try {
      zip.Add(c.path);
      ADD_FAILURE() << c.path << " was added";
    } catch (const std::exception& e) {
      EXPECT_EQ(c.error, e.what());
    }
  }
  // After two refused paths the first accepted one still gets number 1.
  EXPECT_EQ("1/app.war", zip.Add("lib/app.war")) << "a refused path takes no number";
}

}  // namespace
}  // namespace qz
