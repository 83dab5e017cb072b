// The undo journal, undone directly as the ending-signal handler undoes it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/fs/fs.h"
#include "tests/kit/run.h"

namespace platform::fs {
namespace {

namespace stdfs = std::filesystem;
using namespace std::string_literals;

// Inode and mode together show whether a file was restored in place with its old mode.
struct Stat {
  ino_t inode = 0;
  mode_t mode = 0;
};
Stat StatOf(const stdfs::path& p) {
  struct stat st {};
  EXPECT_EQ(0, ::stat(p.c_str(), &st)) << p;
  return {st.st_ino, static_cast<mode_t>(st.st_mode & 07777)};
}

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// next line.
void Put(const stdfs::path& p, const std::string& text) { std::ofstream(p, std::ios::trunc) << text; }

// Works in a private folder; the journal is empty before and after.
class UndoTest : public testing::Test {
 protected:
  // Entries noted with absolute false are resolved from the working folder, so each test runs from
  // its own.
  void SetUp() override {
    ClearUndoJournal();
    previous_ = stdfs::current_path();
    stdfs::current_path(work_.path());
  }
  void TearDown() override {
    ClearUndoJournal();
    stdfs::current_path(previous_);
  }
  testkit::TempDir work_;
  stdfs::path previous_;
};

TEST_F(UndoTest, PutsOriginalsBackAndRemovesWhatWasMade) {
  testkit::TempDir other;
  Put(other / "f.txt", "theirs");

  stdfs::create_directory("keep");
  Put("keep/old.txt", "user bytes");
  ::chmod("keep/old.txt", 0640);
  const Stat before = StatOf("keep/old.txt");
  TempFolder copies("undo-test-");
  // Noting the folder takes it off the list of temporaries; it is removed once every copy is back.
  NoteCopiesFolder(copies.path());
  const std::string copy = copies.path() + "/0";
  // Noted before the copy is made and completed after it, with the mode to restore.
  const UndoStep saving = NoteSavedCopy(false, {"keep", "old.txt"}, copy);
  stdfs::copy_file("keep/old.txt", copy);
  SavedCopyComplete(saving, 0640);
  Put("keep/old.txt", "run");
  ::chmod("keep/old.txt", 0600);

  NoteCreatedFolder(false, {"new"});
  stdfs::create_directory("new");
  // Noted in creation order; the undo runs in reverse: the file, then "deep", then "new".
  NoteCreatedFolder(false, {"new", "deep"});
  stdfs::create_directory("new/deep");
  NoteCreatedFile(false, {"new", "deep", "f.txt"});
  Put("new/deep/f.txt", "run");
  // Not made after all: left alone.
  CancelUndoStep(NoteCreatedFile(false, {"keep", "user.txt"}));
  Put("keep/user.txt", "user");
  // Swapped for a link after the run wrote into it.
  NoteCreatedFolder(false, {"swap"});
  stdfs::create_directory("swap");
  NoteCreatedFile(false, {"swap", "f.txt"});
  Put("swap/f.txt", "run");
  stdfs::remove_all("swap");
  // The undo walks without following links, so "theirs" in the other folder stays.
  stdfs::create_directory_symlink(other.path(), "swap");

  UndoNotedChanges();
  EXPECT_EQ("user bytes", testkit::ReadFile("keep/old.txt"));
  const Stat after = StatOf("keep/old.txt");
  // Same inode: the bytes went back into the file itself.
  EXPECT_EQ(before.inode, after.inode);
  EXPECT_EQ(0640u, after.mode);
  EXPECT_EQ("user", testkit::ReadFile("keep/user.txt"));
  EXPECT_FALSE(stdfs::exists("new"));
  EXPECT_TRUE(stdfs::is_symlink("swap"));
  EXPECT_EQ("theirs", testkit::ReadFile(other / "f.txt"));
  EXPECT_FALSE(stdfs::exists(copies.path())) << "the copies go once they are back";

  // Each change is undone once; a cleared journal undoes nothing.
  Put("keep/old.txt", "later");
  // Each entry is marked done as it is undone, so a second undo changes nothing.
  UndoNotedChanges();
  EXPECT_EQ("later", testkit::ReadFile("keep/old.txt"));
  ClearUndoJournal();
  NoteCreatedFile(false, {"kept.txt"});
  Put("kept.txt", "done");
  ClearUndoJournal();
  UndoNotedChanges();
  EXPECT_EQ("done", testkit::ReadFile("kept.txt"));
}

// A copy never completed is only removed; the original is not touched.
TEST_F(UndoTest, AHalfMadeCopyIsRemovedAndTheFileLeftAsItIs) {
  Put("old.txt", "user");
  TempFolder copies("undo-test-");
  NoteCopiesFolder(copies.path());
  NoteSavedCopy(false, {"old.txt"}, copies.path() + "/0");
  Put(copies.path() + "/0", "us");
  UndoNotedChanges();
  EXPECT_EQ("user", testkit::ReadFile("old.txt"));
  EXPECT_FALSE(stdfs::exists(copies.path()));
}

TEST_F(UndoTest, OnlyPlainNamesAreNoted) {
  for (const std::vector<std::string>& elements : std::vector<std::vector<std::string>>{
           {}, {""}, {"."}, {".."}, {"a", ".."}, {"a/b"}, {"a\0b"s}, {"..\0x"s, "f"}}) {
    SCOPED_TRACE(testing::PrintToString(elements));
    EXPECT_THROW(NoteCreatedFile(false, elements), std::invalid_argument);
    EXPECT_THROW(NoteCreatedFolder(true, elements), std::invalid_argument);
  }
  EXPECT_THROW(NoteSavedCopy(false, {"f"}, "copy\0x"s), std::invalid_argument);
}

}  // namespace
}  // namespace platform::fs
