/*
 * Checks Repository against real repositories that the git command line builds in a temporary
 * sandbox, comparing what the library reports with what the command line says. The cases cover the
 * head commit's facts, a detached HEAD, a repository with no commits, opening only the exact
 * folder, clean and dirty trees, and several remote URLs. Every case builds its own sandbox, so no
 * repository state is shared between cases.
 */
#include "platform/git/git.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "tests/kit/testrepo.h"

namespace platform::git {
namespace {

TEST(GitRepository, HeadCommitFacts) {
  gittest::Sandbox box;
  // The author date carries a -01:30 offset, so the test can check that the offset is kept as
  // minutes east of UTC while time stays in UTC seconds.
  box.InitWithCommit("r", "first line\n\nbody text\n", "2024-01-02T03:04:05-01:30");
  std::string id = box.Git("r", {"rev-parse", "HEAD"});
  Commit c = Repository::Open((box / "r").string()).Head();
  // rev-parse output ends with a line end, so one is appended to the id before comparing.
  EXPECT_EQ(id, c.id + "\n");
  EXPECT_EQ(gittest::kAuthorName, c.author.name);
  EXPECT_EQ(gittest::kAuthorEmail, c.author.email);
  EXPECT_EQ(1704170045, c.author.time);
  // -01:30 is 90 minutes west, recorded as -90.
  EXPECT_EQ(-90, c.author.offsetMinutes);
  EXPECT_EQ("first line\n\nbody text\n", c.message);
}

TEST(GitRepository, DetachedHead) {
  gittest::Sandbox box;
  box.InitWithCommit("r");
  std::string first = box.Git("r", {"rev-parse", "HEAD"});
  box.Write("r/b.txt", "b\n");
  box.Git("r", {"add", "b.txt"});
  box.Git("r", {"commit", "-q", "-m", "second"});
  // Detaching at HEAD~1 makes HEAD hold the first commit's id directly, with no branch in between.
  box.Git("r", {"checkout", "-q", "--detach", "HEAD~1"});
  EXPECT_EQ(first, Repository::Open((box / "r").string()).Head().id + "\n");
}

TEST(GitRepository, NoCommits) {
  gittest::Sandbox box;
  std::filesystem::create_directories(box / "r");
  // A fresh init leaves HEAD naming a branch that does not exist yet, so Head must throw and carry
  // the library's own text.
  box.Git("r", {"init", "-q", "-b", "main"});
  try {
    Repository::Open((box / "r").string()).Head();
    // Reached only if Head returned normally.
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ("reference 'refs/heads/main' not found", e.what());
  }
}

TEST(GitRepository, OpensOnlyTheExactFolder) {
  gittest::Sandbox box;
  box.InitWithCommit("r");
  box.Write("r/sub/f.yaml", "x");
  // A subfolder of the repository, the sandbox folder that merely contains it, and a missing path
  // all fail, because Open does not search.
  EXPECT_THROW(Repository::Open((box / "r/sub").string()), Error);
  EXPECT_THROW(Repository::Open(box.path().string()), Error);
  EXPECT_THROW(Repository::Open((box / "missing").string()), Error);
  EXPECT_NO_THROW(Repository::Open((box / "r").string()));
}

// One row of the table: label, change applied to a freshly committed repository, and the expected
// IsClean answer.
struct CleanCase {
  const char* name;
  std::function<void(const gittest::Sandbox&)> change;
  bool clean;
};

TEST(GitRepository, CleanOrDirty) {
  const CleanCase cases[] = {
      {"untouched", [](auto&) {}, true},
      {"untracked file", [](auto& b) { b.Write("r/new.txt", "n"); }, false},
      {"untracked file in a new folder", [](auto& b) { b.Write("r/d/e/new.txt", "n"); }, false},
      {"ignored file",
       [](auto& b) {
         // The ignore rules are committed first, so .gitignore itself is not untracked. A matching
         // file and a file in an ignored folder then leave the tree clean.
         b.Write("r/.gitignore", "*.log\nbuild/\n");
         b.Git("r", {"add", ".gitignore"});
         b.Git("r", {"commit", "-q", "-m", "ignore"});
         b.Write("r/x.log", "l");
         b.Write("r/build/out.o", "o");
       },
       true},
      {"empty folder", [](auto& b) { std::filesystem::create_directories(b / "r/empty"); }, true},
      {"modified", [](auto& b) { b.Write("r/a.txt", "changed\n"); }, false},
      {"deleted", [](auto& b) { std::filesystem::remove(b / "r/a.txt"); }, false},
      {"staged",
       [](auto& b) {
         b.Write("r/s.txt", "s");
         b.Git("r", {"add", "s.txt"});
       },
       false},
      {"staged then reverted in the tree",
       [](auto& b) {
         // Writing the committed text back makes the tree match HEAD while the index still
         // differs, which must count as dirty.
         b.Write("r/a.txt", "staged\n");
         b.Git("r", {"add", "a.txt"});
         b.Write("r/a.txt", "a\n");
       },
       false},
  };
  for (const auto& c : cases) {
    gittest::Sandbox box;
    box.InitWithCommit("r");
    c.change(box);
    // The index's write time is taken before and after to prove IsClean writes nothing into the
    // repository.
    auto index = box / "r/.git/index";
    auto before = std::filesystem::last_write_time(index);
    EXPECT_EQ(c.clean, Repository::Open((box / "r").string()).IsClean()) << c.name;
    EXPECT_EQ(before, std::filesystem::last_write_time(index)) << c.name << ": index written";
  }
}

TEST(GitRepository, FirstOfSeveralOriginUrls) {
  gittest::Sandbox box;
  box.InitWithCommit("r");
  auto repo = Repository::Open((box / "r").string());
  // With no remote configured, the multi-value lookup yields nothing and the prefix scan finds no
  // key.
  EXPECT_EQ(std::nullopt, repo.FirstConfigValue("remote.origin.url"));
  EXPECT_FALSE(repo.HasConfigKeyWithPrefix("remote.origin."));

  // Two --add calls make remote.origin.url multi-valued; the upstream key is a second remote
  // beside it.
  box.Git("r", {"config", "--add", "remote.origin.url", "https://example.com/first.git"});
  box.Git("r", {"config", "--add", "remote.origin.url", "https://example.com/second.git"});
  box.Git("r", {"config", "--add", "remote.upstream.url", "https://example.com/up.git"});
  // A new handle is opened after the command-line edits before the lookups are repeated.
  auto reopened = Repository::Open((box / "r").string());
  // Of two values in file order, the first one is returned.
  EXPECT_EQ("https://example.com/first.git", reopened.FirstConfigValue("remote.origin.url"));
  EXPECT_TRUE(reopened.HasConfigKeyWithPrefix("remote.origin."));
}

}  // namespace
}  // namespace platform::git
