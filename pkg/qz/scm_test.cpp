#include "pkg/qz/scm.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "blueprint-library/pkg/util/status.h"
#include "tests/kit/fatal.h"
#include "tests/kit/testrepo.h"
#include <git2.h>

namespace qz {
namespace {

class VerboseOn {
 public:
  VerboseOn() { bl::util::VerboseMode = true; }
  ~VerboseOn() { bl::util::VerboseMode = false; }
};

std::string Head(const gittest::Sandbox& box, const std::string& rel) {
  std::string id = box.Git(rel, {"rev-parse", "HEAD"});
  return id.substr(0, id.size() - 1);
}

TEST(SCMInfo, FactsOfAFileTwoFoldersDeep) {
  gittest::Sandbox box;
  box.InitWithCommit("repo");
  box.Git("repo", {"remote", "add", "origin", "https://user:s3cret@git.example.com/team/repo.git"});
  std::string file = box.Write("repo/apps/web/deploy.yaml", "x").string();
  box.Git("repo", {"add", "."});
  box.Git("repo", {"commit", "-q", "-m", "second\n\nwith body\n"});

  SCMInfo info = getSCMInfo(file, true, false);
  EXPECT_EQ("apps/web/deploy.yaml", info.filename);
  EXPECT_EQ("git", info.scmType);
  EXPECT_EQ("https://git.example.com/team/repo.git", info.remote);
  EXPECT_EQ(Head(box, "repo"), info.commit);
  EXPECT_EQ("Ada Lovelace <ada@example.com>", info.author);
  ASSERT_TRUE(info.date.has_value());
  EXPECT_EQ(gittest::kDateUnix, info.date->unixSeconds);
  EXPECT_EQ(60, info.date->offsetMinutes);
  EXPECT_EQ("second\n\nwith body\n", info.message);
  EXPECT_EQ((box / "repo").string(), info.localPath);
  EXPECT_FALSE(info.empty());
}

TEST(SCMInfo, VerboseLines) {
  gittest::Sandbox box;
  box.InitWithCommit("repo");
  std::string repo = (box / "repo").string();
  std::string file = repo + "/sub/f.yaml";  // need not exist
  VerboseOn verbose;
  testing::internal::CaptureStdout();
  getSCMInfo(file, true, false);
  EXPECT_EQ("getting scm info for " + file + " \n" + "Trying to find SCM repo in folder: " + repo + "/sub \n" +
                "Trying to find SCM repo in folder: " + repo + " \n" +
                "Checking if repository is dirty (this might take a while on large repositories)...\n"
                "Repository clean\n"
                "Detected SCM Info: git - dirty false -  - sub/f.yaml - " +
                Head(box, "repo") +
                " - Ada Lovelace <ada@example.com> - 2024-01-02 03:04:05 +0100 +0100 - first line\n\nbody text\n \n",
            testing::internal::GetCapturedStdout());
}

TEST(SCMInfo, ProceedWhenDirtySkipsTheCheck) {
  gittest::Sandbox box;
  box.InitWithCommit("repo");
  std::string file = box.Write("repo/untracked.yaml", "x").string();
  VerboseOn verbose;
  testing::internal::CaptureStdout();
  SCMInfo info = getSCMInfo(file, true, true);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("untracked.yaml", info.filename);
  EXPECT_EQ(std::string::npos, out.find("Checking if repository is dirty"));
  EXPECT_NE(std::string::npos, out.find("Detected SCM Info: git - dirty false - "));
}

TEST(SCMInfo, Remotes) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> config;
    std::string remote;
  };
  const Case cases[] = {
      {"none", {}, ""},
      {"other remote only", {{"remote.upstream.url", "https://example.com/u.git"}}, ""},
      {"origin without url", {{"remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"}}, ""},
      {"first of two",
       {{"remote.origin.url", "https://example.com/first.git"}, {"remote.origin.url", "https://example.com/2.git"}},
       "https://example.com/first.git"},
      {"scp-like user removed", {{"remote.origin.url", "git@example.com:team/r.git"}}, "example.com:team/r.git"},
      {"ssh user removed",
       {{"remote.origin.url", "ssh://git@example.com:2222/team/r.git"}},
       "ssh://example.com:2222/team/r.git"},
  };
  for (const auto& c : cases) {
    gittest::Sandbox box;
    box.InitWithCommit("r");
    for (const auto& kv : c.config) box.Git("r", {"config", "--add", kv[0], kv[1]});
    EXPECT_EQ(c.remote, getSCMInfo((box / "r/f.yaml").string(), true, false).remote) << c.name;
  }
}

TEST(SCMInfo, DetachedHead) {
  gittest::Sandbox box;
  box.InitWithCommit("r");
  std::string first = Head(box, "r");
  box.Write("r/b.txt", "b");
  box.Git("r", {"add", "b.txt"});
  box.Git("r", {"commit", "-q", "-m", "second"});
  box.Git("r", {"checkout", "-q", "--detach", "HEAD~1"});
  EXPECT_EQ(first, getSCMInfo((box / "r/f.yaml").string(), true, false).commit);
}

TEST(SCMInfo, NearestRepositoryWins) {
  gittest::Sandbox box;
  box.InitWithCommit("outer");
  box.InitWithCommit("outer/inner", "inner\n");
  SCMInfo info = getSCMInfo((box / "outer/inner/x/f.yaml").string(), true, false);
  EXPECT_EQ((box / "outer/inner").string(), info.localPath);
  EXPECT_EQ("x/f.yaml", info.filename);
  EXPECT_EQ("inner\n", info.message);
}

TEST(SCMInfo, ForeignOwnedRepositoryIsPassedBy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a repository to another user";
  gittest::Sandbox box;
  box.InitWithCommit("outer");
  box.InitWithCommit("outer/inner", "inner\n");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(box / "outer/inner")) {
    ASSERT_EQ(0, ::lchown(entry.path().c_str(), 65534, 65534));
  }
  ASSERT_EQ(0, ::lchown((box / "outer/inner").c_str(), 65534, 65534));
  SCMInfo info = getSCMInfo((box / "outer/inner/f.yaml").string(), true, true);
  EXPECT_EQ((box / "outer").string(), info.localPath);
  EXPECT_EQ("inner/f.yaml", info.filename);
}

TEST(SCMInfo, IncludeOffOpensNothing) {
  // A fresh process, so that no earlier test has started the git library.
  std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  gittest::Sandbox box;
  box.InitWithCommit("r");
  std::string file = (box / "r/f.yaml").string();
  EXPECT_EXIT(
      {
        testing::internal::CaptureStdout();
        bl::util::VerboseMode = true;
        SCMInfo info = getSCMInfo(file, false, false);
        bool quiet = testing::internal::GetCapturedStdout().empty();
        // The first start of the library answers 1.
        int status = info.empty() && quiet && git_libgit2_init() == 1 ? 7 : 8;
        // The child made a sandbox of its own on its way here; _Exit skips its removal.
        std::filesystem::remove_all(box.path());
        std::_Exit(status);
      },
      testing::ExitedWithCode(7), "");
  EXPECT_EXIT(
      {
        getSCMInfo(file, true, false);
        int status = git_libgit2_init() == 2 ? 7 : 8;
        std::filesystem::remove_all(box.path());
        std::_Exit(status);
      },
      testing::ExitedWithCode(7), "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(SCMInfoFatal, OutsideAnyRepository) {
  gittest::Sandbox box;
  std::string file = box.Write("plain/dir/f.yaml", "x").string();
  EXPECT_EQ("Error while opening SCM for directory " + file + ": cannot determine SCM for: " + file + ".\n",
            testkit::FatalThrown([&] { getSCMInfo(file, true, false); }));
}

TEST(SCMInfoFatal, Dirty) {
  for (const char* change : {"untracked.txt", "a.txt"}) {
    gittest::Sandbox box;
    box.InitWithCommit("r");
    box.Write(std::string("r/") + change, "changed");
    EXPECT_EQ(
        "Repository dirty and SCM info is required. Please commit all untracked and modified files before applying "
        "or use the --proceed-when-dirty flag to skip dirty checking. Aborting. \n",
        testkit::FatalThrown([&] { getSCMInfo((box / "r/f.yaml").string(), true, false); }))
        << change;
  }
}

TEST(SCMInfoFatal, NoCommits) {
  gittest::Sandbox box;
  std::filesystem::create_directories(box / "r");
  box.Git("r", {"init", "-q", "-b", "main"});
  EXPECT_EQ("Error while getting commit info: reference 'refs/heads/main' not found\n",
            testkit::FatalThrown([&] { getSCMInfo((box / "r/f.yaml").string(), true, true); }));
}

TEST(SCMText, WithoutUserInfo) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://u:t@h.example/r.git", "https://h.example/r.git"},
      {"https://token@h.example/r.git", "https://h.example/r.git"},
      {"http://u:p@h.example:8080/a/b", "http://h.example:8080/a/b"},
      {"https://h.example/r.git", "https://h.example/r.git"},
      {"git@h.example:team/r.git", "h.example:team/r.git"},
      {"deploy-tok@h.example:o/r.git", "h.example:o/r.git"},
      {"tok:pw@h.example:o/r.git", "h.example:o/r.git"},
      {"user:pw@h.example/o/r.git", "h.example/o/r.git"},
      {"//u:t@h.example/r.git", "//h.example/r.git"},
      {"https://h.example/@team/r.git", "https://h.example/@team/r.git"},
      // Remotes that do not parse lose their user information by text.
      {"https://u:t%zz@h.example/r.git", "https://h.example/r.git"},
      {"https://u:tok en@h.example/r.git", "https://h.example/r.git"},
      {"/srv/git/r.git", "/srv/git/r.git"},
      {"file:///srv/git/r.git", "file:///srv/git/r.git"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(want, WithoutUserInfo(in)) << in;
}

TEST(SCMText, ZonedTime) {
  const struct {
    ZonedTime t;
    std::string text, rfc;
  } cases[] = {
      {{1704161045, 60}, "2024-01-02 03:04:05 +0100 +0100", "2024-01-02T03:04:05+01:00"},
      {{1704161045, -90}, "2024-01-02 00:34:05 -0130 -0130", "2024-01-02T00:34:05-01:30"},
      {{1704161045, 0}, "2024-01-02 02:04:05 +0000 +0000", "2024-01-02T02:04:05Z"},
      {{-1, 0}, "1969-12-31 23:59:59 +0000 +0000", "1969-12-31T23:59:59Z"},
      {{1709164800, 330}, "2024-02-29 05:30:00 +0530 +0530", "2024-02-29T05:30:00+05:30"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, c.t.String());
    EXPECT_EQ(c.rfc, c.t.RFC3339());
  }
}

TEST(SCMText, RelativeToRepository) {
  EXPECT_EQ("a/b.yaml", RelativeToRepository("/r/a/b.yaml", "/r"));
  EXPECT_EQ("a/b.yaml", RelativeToRepository("/r/a/b.yaml", "/r/"));
  EXPECT_EQ("/rx/b.yaml", RelativeToRepository("/rx/b.yaml", "/r"));
  EXPECT_EQ("/other/b.yaml", RelativeToRepository("/other/b.yaml", "/r"));
}

}  // namespace
}  // namespace qz
