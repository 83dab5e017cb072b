// Output files of a run: what a path may name, what an existing target may be, and
// what the undo may touch.
#include "blueprint-library/pkg/blueprint/blueprint_generated.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "blueprint-library/pkg/util/status.h"
#include "tests/kit/helpers.h"
#include "tests/kit/run.h"

namespace bl::blueprint {
namespace {

namespace fs = std::filesystem;
using testkit::ErrorOf;
using namespace std::string_literals;

// Every entry below the folder (folders with a trailing "/"), sorted.
std::vector<std::string> Tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    out.push_back(e.is_directory() && !e.is_symlink() ? rel + "/" : rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Runs two folders deep in a private folder, so that whatever would climb out
// stays where the test can see it.
class OutputTest : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::create_directories(work_);
    fs::current_path(work_);
    util::QuietMode = true;
  }
  void TearDown() override {
    fs::current_path(previous_);
    util::QuietMode = false;
  }

  testkit::TempDir root_;
  const fs::path work_ = root_.path() / "a/b";
  fs::path previous_;
};

TEST_F(OutputTest, PathsThatCouldLeaveTheWorkingFolderAreRefusedBeforeAnythingIsMade) {
  for (const std::string& path : {
           "..\0x/..\0y/outside/p.txt"s,  // the system would read ".." twice
           "sub/..\0/p.txt"s,             // NUL in a folder name
           "sub/p.txt\0/../../../x"s,     // NUL in the file name
           "p.txt\0"s,                    //
           "sub/../../outside/p.txt"s,    // ".." in the middle
           "sub/.."s,                     // ".." as the file name
           "../p.txt"s,
       }) {
    SCOPED_TRACE(testing::PrintToString(path));
    GeneratedBlueprint generated(OutputFolderName);
    EXPECT_EQ(OutsideWorkingFolder::File(path, path).what(), ErrorOf([&] { writeDataToFile(generated, path, "x"); }));
    EXPECT_EQ(std::vector<std::string>{}, generated.CreatedPaths);
    generated.Cleanup({});
    EXPECT_EQ((std::vector<std::string>{"a/", "a/b/"}), Tree(root_.path()));
  }

  // The whole path is shown, however it is read.
  EXPECT_EQ(std::string("file [..\\u0000x/p] would be written outside the working folder: ..\\u0000x/p"),
            OutsideWorkingFolder::File("..\0x/p"s, "..\0x/p"s).what());

  // "." names are only left out.
  GeneratedBlueprint generated(OutputFolderName);
  writeDataToFile(generated, "./sub/./p.txt", "x");
  EXPECT_EQ("x", testkit::ReadFile(work_ / "sub/p.txt"));
  generated.Cleanup({});
  EXPECT_EQ((std::vector<std::string>{"a/", "a/b/"}), Tree(root_.path()));
}

TEST_F(OutputTest, TargetsThatAreNoRegularFileAreRefusedAndLeftInPlace) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"first.txt", [](const fs::path& p) { ASSERT_EQ(0, ::mkfifo(p.c_str(), 0644)); },
       "open first.txt: not a regular file (a named pipe)"},
      {"folder.txt", [](const fs::path& p) { fs::create_directory(p); }, "open folder.txt: is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(work_ / c.name);
    // The reading end stays open, so that anything written would wait here.
    const int reader = fs::is_directory(work_ / c.name) ? -1 : ::open(c.name.c_str(), O_RDONLY | O_NONBLOCK);
    GeneratedBlueprint generated(OutputFolderName);
    writeDataToFile(generated, "before.txt", "made");
    EXPECT_EQ(c.err, ErrorOf([&] { writeDataToFile(generated, c.name, "text"); }));
    EXPECT_EQ(std::vector<std::string>{"before.txt"}, generated.CreatedPaths);
    if (reader >= 0) {
      char byte = 0;
      EXPECT_GE(0, ::read(reader, &byte, 1)) << "nothing reached the pipe";
      ::close(reader);
    }
    generated.Cleanup({});
    EXPECT_FALSE(fs::exists(work_ / "before.txt"));
    EXPECT_TRUE(fs::exists(fs::symlink_status(work_ / c.name)));
    fs::remove(work_ / c.name);
  }
}

TEST_F(OutputTest, CleanupNeverFollowsAFolderSwappedForALink) {
  struct Case {
    std::string folder;
    bool existed;  // the file was the user's before the run
  };
  for (const auto& c : std::vector<Case>{{"made", false}, {"mine", true}, {"made/deeper", false}}) {
    SCOPED_TRACE(c.folder);
    testkit::TempDir other;
    other.Write("f.txt", "theirs");
    ::chmod((other / "f.txt").c_str(), 0640);
    if (c.existed) {
      fs::create_directories(work_ / c.folder);
      std::ofstream(work_ / c.folder / "f.txt") << "user";
    }
    GeneratedBlueprint generated(OutputFolderName);
    writeDataToFile(generated, c.folder + "/f.txt", "run");
    const fs::path swapped = work_ / c.folder;
    fs::remove_all(swapped);
    fs::create_symlink(other.path(), swapped);

    const std::string err = ErrorOf([&] { generated.Cleanup({}); });
    if (c.existed) {
      // The user's original could not go back: its only copy is kept, and named.
      const std::string lead = "the original of " + c.folder + "/f.txt is kept in ";
      ASSERT_EQ(0u, err.find(lead)) << err;
      const fs::path copy = err.substr(lead.size());
      EXPECT_EQ("user", testkit::ReadFile(copy));
      fs::remove_all(copy.parent_path());
    } else {
      EXPECT_EQ("<no error>", err);
    }
    EXPECT_EQ("theirs", testkit::ReadFile(other / "f.txt"));
    EXPECT_EQ(fs::perms(0640), fs::status(other / "f.txt").permissions() & fs::perms::mask);
    EXPECT_EQ(std::vector<std::string>{"f.txt"}, Tree(other.path()));
    EXPECT_TRUE(fs::is_symlink(swapped));
    for (const auto& e : fs::directory_iterator(work_)) fs::remove_all(e.path());
  }
}

}  // namespace
}  // namespace bl::blueprint
