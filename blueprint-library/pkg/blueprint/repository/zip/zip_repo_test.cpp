#include "blueprint-library/pkg/blueprint/repository/zip/zip_repo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "blueprint-library/pkg/blueprint/blueprint_context.h"
#include "blueprint-library/pkg/util/status.h"
#include "platform/proc/env.h"
#include "tests/fakes/fake_server.h"
#include "tests/fakes/zip_builder.h"
#include "tests/kit/fatal.h"
#include "tests/kit/helpers.h"
#include "tests/kit/run.h"
#include "tests/kit/sandbox.h"

namespace bl::repository {
namespace {

namespace fs = std::filesystem;
using testkit::ErrorOf;
using testkit::FakeServer;
using testkit::Reply;
using testkit::ZipEntry;
using Kind = testkit::ZipEntry::Kind;

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(0, ::lstat(p.c_str(), &st)) << p;
  return st.st_mode & 07777;
}

// Each test runs in a fresh working folder, so "ziprepo" starts out missing.
class ZipRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = fs::current_path();
    fs::current_path(tmp_.path());
    saved_mask_ = ::umask(022);
    // The fake servers run on threads of their own.
    saved_style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    ::umask(saved_mask_);
    GTEST_FLAG_SET(death_test_style, saved_style_);
    ZipLimits = {};
  }
  // Writes an archive into the working folder and gives its name.
  std::string Archive(const std::string& name, const std::vector<ZipEntry>& entries) {
    tmp_.Write(name, testkit::ZipBytes(entries));
    return name;
  }
  std::unique_ptr<ZipBlueprintRepository> FromFile(const std::string& archive) {
    return NewCustomZipBlueprintRepository({{"name", "z"}, {"type", "zip"}, {"path", archive}});
  }

  testkit::OfflineEnv offline_;
  testkit::TempDir tmp_;
  fs::path saved_cwd_;
  mode_t saved_mask_ = 0;
  std::string saved_style_;
};

const std::vector<ZipEntry> kBlueprint = {{"bp/", "", Kind::Folder, 0755},
                                          {"bp/blueprint.yaml", "kind: x", Kind::File, 0644}};

TEST_F(ZipRepo, ExtractsWithMaskedModesAndListsThroughTheDelegate) {
  auto archive = Archive("a.zip", {{"bp/", "", Kind::Folder, 0750},
                                   {"bp/blueprint.yaml", "kind: x", Kind::File, 0640},
                                   {"bp/run.sh", "#!/bin/sh", Kind::File, 06777},
                                   {"deep/x/f", "data", Kind::File, 0400},
                                   {"/abs/blueprint.yml", "y", Kind::File, 0666}});
  auto repo = FromFile(archive);
  EXPECT_EQ(0755u, ModeOf("ziprepo"));
  EXPECT_EQ(0750u, ModeOf("ziprepo/bp"));
  EXPECT_EQ(0640u, ModeOf("ziprepo/bp/blueprint.yaml"));
  EXPECT_EQ(0755u, ModeOf("ziprepo/bp/run.sh")) << "no setuid, setgid or sticky bit, umask applied";
  EXPECT_EQ(0600u, ModeOf("ziprepo/deep/x/f")) << "the owner may always replace it";
  EXPECT_EQ(0755u, ModeOf("ziprepo/deep/x")) << "implied parents can take the file";
  EXPECT_EQ("y", testkit::ReadFile("ziprepo/abs/blueprint.yml")) << "a leading / stays inside";
  EXPECT_FALSE(fs::exists("/abs/blueprint.yml"));

  EXPECT_EQ("zip repository z is not initialized", ErrorOf([&] { repo->ListBlueprintsFromRepo(); }));
  repo->Initialize();
  ASSERT_TRUE(repo->delegateRepository);
  EXPECT_EQ("Delegate - z", repo->delegateRepository->Name);
  auto listing = repo->ListBlueprintsFromRepo();
  EXPECT_EQ(std::vector<std::string>({"abs", "bp"}), listing.Folders);
  EXPECT_EQ("kind: x", repo->GetFileContents("bp/blueprint.yaml"));
  EXPECT_EQ("zip", repo->GetProvider());
  EXPECT_EQ("z", repo->GetName());
}

TEST_F(ZipRepo, IllegalNamesStopTheExtraction) {
  struct Case {
    std::string name;
    std::string target;
  };
  for (const Case& c : std::vector<Case>{{"../evil.txt", "evil.txt"},
                                         {".", "ziprepo"},
                                         {"a/../../x", "x"},
                                         {"../ziprepo2/x", "ziprepo2/x"},
                                         {"bp/../../../up", "../up"}}) {
    auto archive = Archive("bad.zip", {{"first.txt", "1", Kind::File, 0644},
                                       {c.name, "evil", Kind::File, 0644},
                                       {"after.txt", "2", Kind::File, 0644}});
    EXPECT_EQ("cannot unzip file bad.zip: " + c.target + ": illegal file path", ErrorOf([&] { FromFile(archive); }))
        << c.name;
    EXPECT_TRUE(fs::exists("ziprepo/first.txt")) << "entries before the bad one stay";
    EXPECT_FALSE(fs::exists("ziprepo/after.txt"));
    if (c.target != "ziprepo") {
      EXPECT_FALSE(fs::exists(c.target)) << c.name;
    }
    EXPECT_FALSE(fs::exists(tmp_.path().parent_path() / "up"));
    fs::remove_all("ziprepo");
  }
}

TEST_F(ZipRepo, ReadOnlyEntriesNeverBlockTheNextRunAndALinkedFolderIsRefused) {
  auto archive = Archive("ro.zip", {{"bp/", "", Kind::Folder, 0000}, {"bp/ro.txt", "one", Kind::File, 0444}});
  FromFile(archive);
  FromFile(Archive("ro2.zip", {{"bp/", "", Kind::Folder, 0000}, {"bp/ro.txt", "two", Kind::File, 0444}}));
  EXPECT_EQ("two", testkit::ReadFile("ziprepo/bp/ro.txt"));
  EXPECT_EQ(0700u, ModeOf("ziprepo/bp") & 0700);

  fs::remove_all("ziprepo");
  tmp_.Write("elsewhere/.keep", "");
  fs::create_directory_symlink(tmp_.path() / "elsewhere", "ziprepo");
  EXPECT_EQ("cannot make local direactory ziprepo: ziprepo: is a symbolic link, which is never followed",
            ErrorOf([&] { FromFile(archive); }));
  EXPECT_EQ(1, std::distance(fs::directory_iterator(tmp_.path() / "elsewhere"), {}));
}

TEST_F(ZipRepo, LinksAreNeverCreatedNorFollowed) {
  tmp_.Write("outside/keep.txt", "original");
  auto archive = Archive("links.zip", {{"bp/l", "../../outside/keep.txt", Kind::Link, 0777}});
  FromFile(archive);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("ziprepo/bp/l")));
  EXPECT_EQ("../../outside/keep.txt", testkit::ReadFile("ziprepo/bp/l"));

  // Links already in "ziprepo": on the way to an entry, or at the entry itself.
  fs::create_directory_symlink(tmp_.path() / "outside", "ziprepo/dir");
  fs::create_symlink(tmp_.path() / "outside/keep.txt", "ziprepo/file");
  EXPECT_EQ("cannot unzip file d.zip: open ziprepo/dir/keep.txt: too many levels of symbolic links", ErrorOf([&] {
              FromFile(Archive("d.zip", {{"dir/keep.txt", "evil", Kind::File, 0644}}));
            }));
  // A link at the entry itself is replaced, never written through.
  FromFile(Archive("f.zip", {{"file", "evil", Kind::File, 0644}}));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("ziprepo/file")));
  EXPECT_EQ("evil", testkit::ReadFile("ziprepo/file"));
  FromFile(Archive("g.zip", {{"dir/sub/", "", Kind::Folder, 0755}}));
  EXPECT_EQ("original", testkit::ReadFile(tmp_.path() / "outside/keep.txt"));
  EXPECT_EQ(std::vector<fs::path>({tmp_.path() / "outside/keep.txt"}),
            std::vector<fs::path>(fs::directory_iterator(tmp_.path() / "outside"), {}));
}

TEST_F(ZipRepo, CapsOnEntriesAndBytes) {
  ZipLimits.maxEntries = 2;
  EXPECT_EQ(
      "cannot unzip file n.zip: n.zip: more than 2 entries", ErrorOf([&] {
        FromFile(Archive(
            "n.zip", {{"a/1", "", Kind::File, 0644}, {"a/2", "", Kind::File, 0644}, {"a/3", "", Kind::File, 0644}}));
      }));
  ZipLimits = {};
  ZipLimits.maxBytes = 10;
  EXPECT_EQ("cannot unzip file b.zip: b.zip: more than 10 bytes of content", ErrorOf([&] {
              FromFile(Archive("b.zip", {{"a/big", std::string(11, 'x'), Kind::File, 0644}}));
            }));
}

TEST_F(ZipRepo, RepositoriesShareTheFolder) {
  auto one = FromFile(Archive("one.zip", {{"one/blueprint.yaml", "1", Kind::File, 0644}}));
  auto two =
      NewDefaultZipBlueprintRepository({{"name", "two"},
                                        {"path", Archive("two.zip", {{"two/blueprint.yaml", "2", Kind::File, 0644}})},
                                        {"ignored-dirs", "x, y"}},
                                       "1.0.0");
  one->Initialize();
  two->Initialize();
  EXPECT_EQ(std::vector<std::string>({"one", "two"}), one->ListBlueprintsFromRepo().Folders);
  EXPECT_EQ(std::vector<std::string>({"one", "two"}), two->ListBlueprintsFromRepo().Folders);
  EXPECT_EQ(
      "Provider: zip\n  Repository name: two\n Path: two.zip\n Local path: ziprepo\n  Ignored directories: [x y]\n"
      "  Ignored files: []",
      two->GetInfo());
}

TEST_F(ZipRepo, FilePlaceholdersAreProbedByTheDefaultConstructorOnly) {
  Archive("bp-1.1.0.zip", {{"old/blueprint.yaml", "", Kind::File, 0644}});
  Archive("bp-1.2.zip", {{"new/blueprint.yaml", "", Kind::File, 0644}});
  auto repo = NewDefaultZipBlueprintRepository({{"name", "z"}, {"path", "bp-${CLIVersion}.zip"}}, "1.2.1");
  EXPECT_TRUE(fs::exists("ziprepo/new/blueprint.yaml"));
  EXPECT_FALSE(fs::exists("ziprepo/old"));
  EXPECT_EQ("bp-${CLIVersion}.zip", repo->Path);

  EXPECT_EQ("cannot unzip file none-${CLIVersion}.zip: open none-${CLIVersion}.zip: no such file or directory",
            ErrorOf([] {
              NewDefaultZipBlueprintRepository({{"name", "z"}, {"path", "none-${CLIVersion}.zip"}}, "1.2.1");
            }));
  EXPECT_EQ("cannot unzip file bp-${CLIVersion}.zip: open bp-${CLIVersion}.zip: no such file or directory",
            ErrorOf([&] { FromFile("bp-${CLIVersion}.zip"); }));
}

TEST_F(ZipRepo, ConstructionAndInitializeErrors) {
  EXPECT_EQ("'path' config field must be set for Zip repository type", ErrorOf([] {
              NewCustomZipBlueprintRepository({{"name", "z"}, {"path", ""}});
            }));
  EXPECT_EQ("'path' config field must be set for Zip repository type", ErrorOf([] {
              NewDefaultZipBlueprintRepository({{"name", "z"}}, "1.0.0");
            }));
  EXPECT_FALSE(fs::exists("ziprepo"));
  tmp_.Write("not-a-zip.zip", "plain text");
  EXPECT_THAT(ErrorOf([&] { FromFile("not-a-zip.zip"); }), ::testing::StartsWith("cannot unzip file not-a-zip.zip: "));

  auto repo = FromFile(Archive("a.zip", kBlueprint));
  repo->Initialize();
  fs::remove_all("ziprepo");
  EXPECT_EQ("local repository dir [ziprepo] not found: stat ziprepo: no such file or directory",
            ErrorOf([&] { repo->Initialize(); }));
  EXPECT_FALSE(repo->delegateRepository) << "a failed Initialize leaves no delegate";
  EXPECT_EQ("zip repository z is not initialized", ErrorOf([&] { repo->GetFileContents("bp/blueprint.yaml"); }));

  tmp_.Write("ziprepo", "a file in the way");
  EXPECT_EQ("cannot make local direactory ziprepo: mkdir ziprepo: not a directory",
            ErrorOf([&] { FromFile("a.zip"); }));
}

TEST_F(ZipRepo, InfoBeforeInitializeComesFromTheEntry) {
  auto repo = NewDefaultZipBlueprintRepository(
      {{"name", "z"}, {"path", Archive("a.zip", kBlueprint)}, {"ignored-dirs", " x ,y"}, {"ignored-files", "f"}},
      "1.0.0");
  const std::string want =
      "Provider: zip\n  Repository name: z\n Path: a.zip\n Local path: ziprepo\n  Ignored directories: [x y]\n"
      "  Ignored files: [f]";
  EXPECT_EQ(want, repo->GetInfo());
  repo->Initialize();
  EXPECT_EQ(want, repo->GetInfo());
  fs::remove_all("ziprepo");
  EXPECT_ANY_THROW(repo->Initialize());
  EXPECT_EQ(want, repo->GetInfo()) << "after a failed Initialize";
}

TEST_F(ZipRepo, DownloadsUnderTheFinalNameWithDecodedRedirectPaths) {
  FakeServer server;
  const std::string zip = testkit::ZipBytes(kBlueprint);
  server.on("GET", "/v/1.0.0/bp.zip", Reply{302, "", {{"Location", "/new/b%41%20c.zip"}}});
  server.on("GET", "/new/b%41%20c.zip", Reply{200, "", {}});
  server.on("GET", "/new/bA%20c.zip", Reply{200, zip, {}});
  fs::create_directory(tmp_.path() / "spool");
  std::optional<std::string> savedTmp = platform::proc::LookupEnv("TMPDIR");
  platform::proc::Setenv("TMPDIR", (tmp_.path() / "spool").string());
  util::VerboseMode = true;
  testing::internal::CaptureStdout();
  auto repo =
      NewDefaultZipBlueprintRepository({{"name", "z"}, {"path", server.url("/v/${CLIVersion}/bp.zip")}}, "1.0.1");
  std::string out = testing::internal::GetCapturedStdout();
  util::VerboseMode = false;
  if (savedTmp) {
    platform::proc::Setenv("TMPDIR", *savedTmp);
  } else {
    platform::proc::Unsetenv("TMPDIR");
  }
  EXPECT_EQ(std::vector<std::string>({"GET /v/1.0.1/bp.zip", "GET /v/1.0.1/bp.zip", "GET /v/1.0.0/bp.zip",
                                      "GET /new/b%41%20c.zip", "GET /v/1.0.0/bp.zip", "GET /new/bA%20c.zip"}),
            server.lines());
  EXPECT_EQ(zip, testkit::ReadFile("ziprepo/bA c.zip"));
  EXPECT_EQ(0644u, ModeOf("ziprepo/bA c.zip"));
  EXPECT_TRUE(fs::exists("ziprepo/bp/blueprint.yaml"));
  EXPECT_EQ("Downloading kube blueprints zip " + server.url("/v/1.0.0/bp.zip") + " to ziprepo\n" +
                "Downloaded a kube blueprints zip ziprepo/bA c.zip with size " + std::to_string(zip.size()) + "\n" +
                "Unzipping file ziprepo/bA c.zip to the destination ziprepo/\n",
            out);
  EXPECT_TRUE(fs::is_empty(tmp_.path() / "spool")) << "the body's spool file leaves nothing behind";
}

TEST_F(ZipRepo, DownloadFailuresEndTheRun) {
  FakeServer server;
  server.on("GET", "/dir/", Reply{200, "x", {}});
  server.on("GET", "/loop", Reply{302, "", {{"Location", "/loop"}}});
  server.on("GET", "/bp.zip", Reply{200, testkit::ZipBytes(kBlueprint), {}});
  const std::string port = std::to_string(server.port());
  auto custom = [](const std::string& path) {
    return testkit::FatalThrown([&] { NewCustomZipBlueprintRepository({{"name", "z"}, {"path", path}}); });
  };

  EXPECT_EQ("Cannot download kube blueprints zip file [http://u:xxxxx@127.0.0.1:" + port +
                "/missing.zip]: status response 404 Not Found\n",
            custom("http://u:secret@127.0.0.1:" + port + "/missing.zip"));
  EXPECT_EQ("Cannot create kube blueprints zip file [ziprepo] on filesystem: open ziprepo: is a directory\n",
            custom(server.url("/dir/")));
  EXPECT_EQ("Cannot download kube blueprints zip file [" + server.url("/loop") + "]: Get \"" + server.url("/loop") +
                "\": stopped after 10 redirects\n",
            custom(server.url("/loop")));
  tmp_.Write("httpdocs.zip", testkit::ZipBytes(kBlueprint));
  EXPECT_EQ(
      "Cannot download kube blueprints zip file [httpdocs.zip]: Get \"httpdocs.zip\": unsupported protocol scheme "
      "\"\"\n",
      custom("httpdocs.zip"));

  // A link planted at the download target is not written through.
  tmp_.Write("outside.zip", "original");
  fs::create_directory("ziprepo");
  fs::create_symlink(tmp_.path() / "outside.zip", "ziprepo/bp.zip");
  EXPECT_EQ(
      "Cannot create kube blueprints zip file [ziprepo/bp.zip] on filesystem: open ziprepo/bp.zip: too many "
      "levels of symbolic links\n",
      custom(server.url("/bp.zip")));
  EXPECT_EQ("original", testkit::ReadFile("outside.zip"));
}

TEST_F(ZipRepo, CommandLineLocationsBuildOneRepositoryNamedCmdArg) {
  FakeServer server;
  server.on("GET", "/remote.zip",
            Reply{200, testkit::ZipBytes({{"remote/blueprint.yaml", "r", Kind::File, 0644}}), {}});
  tmp_.Write("folder/bp/blueprint.yaml", "f");
  Archive("local.zip", {{"archived/blueprint.yaml", "a", Kind::File, 0644}});
  struct Case {
    std::string location, provider;
    std::vector<std::string> folders;
  };
  for (const Case& c : std::vector<Case>{{"folder", "local", {"bp"}},
                                         {"local.zip", "zip", {"archived"}},
                                         {server.url("/remote.zip"), "zip", {"archived", "remote"}}}) {
    auto ctx = blueprint::ConstructLocalBlueprintContext(c.location);
    ASSERT_EQ(1u, ctx.DefinedRepos.size());
    EXPECT_EQ(ctx.ActiveRepo, ctx.DefinedRepos[0]);
    EXPECT_EQ("cmd-arg", ctx.ActiveRepo->GetName());
    EXPECT_EQ(c.provider, ctx.ActiveRepo->GetProvider()) << c.location;
    std::vector<std::string> listed;
    for (const auto& [path, remote] : ctx.initCurrentRepoClient()) listed.push_back(path);
    EXPECT_EQ(c.folders, listed) << c.location;
  }
  EXPECT_TRUE(fs::exists("ziprepo/remote.zip"));
}

}  // namespace
}  // namespace bl::repository
