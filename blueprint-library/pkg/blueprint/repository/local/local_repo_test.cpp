#include "blueprint-library/pkg/blueprint/repository/local/local_repo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "blueprint-library/pkg/util/status.h"
#include "platform/proc/env.h"
#include "tests/kit/helpers.h"
#include "tests/kit/run.h"

namespace bl::repository {
namespace {

namespace fs = std::filesystem;

using testkit::ErrorOf;

// One line per blueprint: "<path> def=<definition path> files=[...]".
std::vector<std::string> Describe(const BlueprintListing& listing) {
  std::vector<std::string> lines;
  for (const auto& [path, bp] : listing.Blueprints) {
    std::string line = path + " def=" + bp.DefinitionFile.Path + " files=[";
    for (size_t i = 0; i < bp.Files.size(); ++i) line += (i ? " " : "") + bp.Files[i].Path;
    EXPECT_EQ(path, bp.Name);
    EXPECT_EQ(path, bp.Path);
    lines.push_back(line + "]");
  }
  return lines;
}

struct TreeCase {
  std::string name;
  std::vector<std::string> files;  // relative paths below the repository folder
  ConfMap extra;                   // ignore keys
  std::vector<std::string> blueprints;
  std::vector<std::string> folders;
};

TEST(LocalRepo, ListingOfTreeShapes) {
  const std::vector<TreeCase> cases = {
      {"top-level files never count", {"blueprint.yaml", "readme.md"}, {}, {}, {}},
      {"sub-folder walked before the parent's definition",
       {"a/blueprint.yaml", "a/y.txt", "a/b/blueprint.yaml", "a/b/x.txt", "a/b/deep/z.txt"},
       {},
       {"a def=a/blueprint.yaml files=[a/y.txt]", "a/b def=a/b/blueprint.yaml files=[a/b/z.txt a/b/x.txt]"},
       {"a/b", "a"}},
      {"parent met first takes the nested definition",
       {"a/blueprint.yaml", "a/z/blueprint.yml", "a/z/f.txt"},
       {},
       {"a def=a/blueprint.yml files=[a/f.txt]"},
       {"a", "a"}},
      {"a separator must follow the folder",
       {"a/blueprint.yaml", "ab/blueprint.yaml", "ab/x.txt"},
       {},
       {"a def=a/blueprint.yaml files=[]", "ab def=ab/blueprint.yaml files=[ab/x.txt]"},
       {"a", "ab"}},
      {"folder names are matched literally",
       {"x.y/blueprint.yaml", "xzy/Blueprint.YML", "xzy/f", "p(1/blueprint.yaml", "p(1/g"},
       {},
       {"p(1 def=p(1/blueprint.yaml files=[p(1/g]", "x.y def=x.y/blueprint.yaml files=[]",
        "xzy def=xzy/Blueprint.YML files=[xzy/f]"},
       {"p(1", "x.y", "xzy"}},
      {"a stray docs file is dropped",
       {"docs/readme.md", "bp/blueprint.yaml"},
       {},
       {"bp def=bp/blueprint.yaml files=[]"},
       {"bp"}},
      {"ignore lists split and trimmed",
       {"bp/blueprint.yaml", "bp/notes.txt", "bp/keep.txt", "bp/.git/blueprint.yaml", "node_modules/m/blueprint.yaml"},
       {{"ignored-dirs", " .git , node_modules"}, {"ignored-files", "notes.txt ,"}},
       {"bp def=bp/blueprint.yaml files=[bp/keep.txt]"},
       {"bp"}},
      {"ignoring the root's own name empties the listing", {"bp/blueprint.yaml"}, {{"ignored-dirs", "repo"}}, {}, {}},
  };
  for (const auto& c : cases) {
    testkit::TempDir tmp;
    for (const auto& f : c.files) tmp.Write("repo/" + f, "x");
    ConfMap entry = {{"name", "n"}, {"path", (tmp / "repo").string()}};
    entry.insert(c.extra.begin(), c.extra.end());
    auto repo = NewLocalBlueprintRepository(entry);
    auto listing = repo->ListBlueprintsFromRepo();
    EXPECT_EQ(c.blueprints, Describe(listing)) << c.name;
    EXPECT_EQ(c.folders, listing.Folders) << c.name;
  }
}

TEST(LocalRepo, LinksAreFilesAndNeverEntered) {
  testkit::TempDir tmp;
  tmp.Write("repo/bp/blueprint.yaml", "x");
  tmp.Write("outside/other/blueprint.yaml", "x");
  fs::create_directory_symlink(tmp / "outside", tmp / "repo/bp/link");
  fs::create_directory_symlink(tmp / "outside", tmp / "repo/top");
  auto repo = NewLocalBlueprintRepository({{"name", "n"}, {"path", (tmp / "repo").string()}});
  auto listing = repo->ListBlueprintsFromRepo();
  EXPECT_EQ(std::vector<std::string>({"bp def=bp/blueprint.yaml files=[bp/link]"}), Describe(listing));
  EXPECT_EQ(std::vector<std::string>({(tmp / "repo/bp/blueprint.yaml").string(), (tmp / "repo/bp/link").string()}),
            repo->LocalFiles);

  // The repository folder itself may be reached through a link.
  auto viaLink = NewLocalBlueprintRepository({{"name", "n"}, {"path", (tmp / "repo/top").string()}});
  EXPECT_EQ(std::vector<std::string>({"other def=other/blueprint.yaml files=[]"}),
            Describe(viaLink->ListBlueprintsFromRepo()));
}

TEST(LocalRepo, WalkPathsAreCleanedAndListingRepeats) {
  testkit::TempDir tmp;
  tmp.Write("bp/a/blueprint.yaml", "x");
  tmp.Write("bp/a/f", "x");
  auto cwd = fs::current_path();
  fs::current_path(tmp.path());
  auto repo = NewLocalBlueprintRepository({{"name", "n"}, {"path", "./bp"}});
  auto first = repo->ListBlueprintsFromRepo();
  auto second = repo->ListBlueprintsFromRepo();
  fs::current_path(cwd);
  EXPECT_EQ(std::vector<std::string>({"bp/a/blueprint.yaml", "bp/a/f"}), repo->LocalFiles);
  EXPECT_EQ(std::vector<std::string>({"bp/a"}), repo->BlueprintDirs);
  EXPECT_EQ(Describe(first), Describe(second));
  EXPECT_EQ(std::vector<std::string>({"a"}), second.Folders);
}

TEST(LocalRepo, IgnoredEntriesAreNamedInVerboseMode) {
  testkit::TempDir tmp;
  tmp.Write("repo/bp/blueprint.yaml", "x");
  tmp.Write("repo/bp/skip.txt", "x");
  tmp.Write("repo/.git/HEAD", "x");
  auto repo = NewLocalBlueprintRepository(
      {{"name", "n"}, {"path", (tmp / "repo").string()}, {"ignored-dirs", ".git"}, {"ignored-files", "skip.txt"}});
  util::VerboseMode = true;
  testing::internal::CaptureStdout();
  repo->ListBlueprintsFromRepo();
  std::string out = testing::internal::GetCapturedStdout();
  util::VerboseMode = false;
  const std::string root = (tmp / "repo").string();
  EXPECT_EQ("[local] Ignoring local directory [" + root + "/.git] because it's in ignore list\n" +
                "[local] Ignoring local file [" + root + "/bp/skip.txt] because it's in ignore list\n",
            out);
}

TEST(LocalRepo, ConstructionAndInfo) {
  testkit::TempDir tmp;
  tmp.Write("file.txt", "x");
  const std::string missing = (tmp / "none").string();
  EXPECT_EQ("'path' config field must be set for Local repository type", ErrorOf([] {
              NewLocalBlueprintRepository({{"name", "n"}});
            }));
  EXPECT_EQ("'path' config field must be set for Local repository type", ErrorOf([] {
              NewLocalBlueprintRepository({{"name", "n"}, {"path", ""}});
            }));
  EXPECT_EQ("local repository dir [" + missing + "] not found: stat " + missing + ": no such file or directory",
            ErrorOf([&] {
              NewLocalBlueprintRepository({{"name", "n"}, {"path", missing}});
            }));
  const std::string file = (tmp / "file.txt").string();
  EXPECT_EQ("got file path [" + file + "] instead of a local directory path", ErrorOf([&] {
              NewLocalBlueprintRepository({{"name", "n"}, {"path", file}});
            }));
  EXPECT_EQ("cannot read local repository dir [" + file + "/x]: stat " + file + "/x: not a directory", ErrorOf([&] {
              NewLocalBlueprintRepository({{"name", "n"}, {"path", file + "/x"}});
            }));

  auto repo = NewLocalBlueprintRepository({{"name", "n"}, {"path", tmp.path().string()}, {"ignored-dirs", "a, b"}});
  EXPECT_EQ("local", repo->GetProvider());
  EXPECT_EQ("n", repo->GetName());
  EXPECT_EQ("Provider: local\n  Repository name: n\n  Local path: " + tmp.path().string() +
                "\n  Ignored directories: [a b]\n  Ignored files: []",
            repo->GetInfo());
}

TEST(LocalRepo, TildeExpandsFromHome) {
  testkit::TempDir home;
  home.Write("blueprints/bp/blueprint.yaml", "x");
  std::optional<std::string> saved = platform::proc::LookupEnv("HOME");
  platform::proc::Setenv("HOME", home.path().string());
  platform::proc::ForgetHomeDir();
  auto repo = NewLocalBlueprintRepository({{"name", "n"}, {"path", "~/blueprints"}});
  if (saved) platform::proc::Setenv("HOME", *saved);
  platform::proc::ForgetHomeDir();
  EXPECT_EQ((home / "blueprints").string(), repo->Path);
  EXPECT_EQ(std::vector<std::string>({"bp"}), repo->ListBlueprintsFromRepo().Folders);
  EXPECT_EQ("x", repo->GetFileContents("bp/blueprint.yaml"));
}

TEST(LocalRepo, FilesAreReadOnlyInsideTheFolder) {
  testkit::TempDir tmp;
  tmp.Write("repo/bp/c", "inside");
  tmp.Write("secret", "outside");
  const std::string root = (tmp / "repo").string();
  auto repo = NewLocalBlueprintRepository({{"name", "n"}, {"path", root}});
  EXPECT_EQ("inside", repo->GetFileContents("bp/x/../c"));
  EXPECT_EQ("inside", repo->GetFileContents("./bp//c"));
  for (std::string bad : {"../secret", "bp/../../secret", "/etc/passwd", ".."}) {
    EXPECT_EQ("file path [" + bad + "] is outside of the local repository folder [" + root + "]",
              ErrorOf([&] { repo->GetFileContents(bad); }))
        << bad;
  }
  EXPECT_EQ("open " + root + "/bp/none: no such file or directory", ErrorOf([&] { repo->GetFileContents("bp/none"); }));
  EXPECT_EQ("read " + root + "/bp: is a directory", ErrorOf([&] { repo->GetFileContents("bp"); }));
  // Cut at the NUL, "<root>/.." would name the folder above the repository.
  const std::string nul("..\0/secret", 10);
  EXPECT_EQ("open " + root + "/..", ErrorOf([&] { repo->GetFileContents(nul); })) << "the message holds the NUL too";
}

}  // namespace
}  // namespace bl::repository
