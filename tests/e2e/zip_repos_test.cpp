// Local folder and zip repositories in the context that every command builds: the
// archive is fetched and unpacked into the working folder's "ziprepo" on every run,
// whichever command asked for the context.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fakes/fake_server.h"
#include "tests/fakes/zip_builder.h"
#include "tests/kit/sandbox.h"

namespace {

namespace fs = std::filesystem;
using testkit::FakeServer;
using testkit::FatalText;
using testkit::Reply;
using testkit::ZipBytes;
using testkit::ZipEntry;

// Each test gets its own sandbox and fake server. Qz writes a configuration that points qz-release
// at the fake with basic authentication and one blueprint repository named zr, given by `entry` as
// a YAML flow mapping. It then runs the binary, by default with plugin release list.
class ZipRepos : public ::testing::Test {
 protected:
  testkit::RunResult Qz(const std::string& entry, std::vector<std::string> args = {"plugin", "release", "list"}) {
    auto config = box.write("cfg/config.yaml", "qz-release:\n  url: " + fake.url("/") +
                                                   "\n  authmethod: basic\n  username: admin\n  password: pemko\n"
                                                   "blueprint:\n  current-repository: zr\n  repositories:\n  - " +
                                                   entry + "\n");
    // --config goes before the command's own arguments, and -v in `args` follows it.
    args.insert(args.begin(), {"--config", config.string()});
    return box.qz(args);
  }
  // The plugin list answers an empty array, so any run that gets past configuration succeeds, and
  // counting these requests shows whether a run reached the command's own work.
  void SetUp() override { fake.on("GET", "/api/v1/plugin-manager/list", Reply{200, "[]", {}}); }
  // Counts recorded requests whose "METHOD target" line equals `line` exactly, including any
  // query.
  int Count(const std::string& line) const {
    int n = 0;
    for (const auto& l : fake.lines()) n += l == line;
    return n;
  }

  testkit::Sandbox box;
  FakeServer fake;
};

TEST_F(ZipRepos, RemoteArchiveIsDownloadedAndExtractedOnEveryRun) {
  fake.on("GET", "/repo/bp.zip", Reply{200, ZipBytes({{"bp/blueprint.yaml", "one"}}), {}});
  const std::string entry = "{name: zr, type: zip, path: '" + fake.url("/repo/bp.zip") + "'}";
  // The archive is unpacked relative to the sandbox's working folder, and the zip itself is kept
  // there as bp.zip.
  const fs::path zipRepo = box.cwd / "ziprepo";

  auto first = Qz(entry);
  EXPECT_EQ(0, first.status) << first.err;
  EXPECT_EQ("", first.err);
  EXPECT_EQ(testkit::ReadFile(zipRepo / "bp/blueprint.yaml"), "one");
  EXPECT_TRUE(fs::is_regular_file(zipRepo / "bp.zip"));

  // A second run fetches again and writes over the earlier content.
  fake.on("GET", "/repo/bp.zip", Reply{200, ZipBytes({{"bp/blueprint.yaml", "two"}}), {}});
  auto second = Qz(entry);
  EXPECT_EQ(0, second.status) << second.err;
  // The table itself is the plugin tests' concern.
  EXPECT_NE(std::string::npos, first.out.find("List of plugins")) << first.out;
  EXPECT_EQ(first.out, second.out);
  EXPECT_EQ(testkit::ReadFile(zipRepo / "bp/blueprint.yaml"), "two");
  // Two runs made two archive fetches and two listings, so nothing is cached between runs.
  EXPECT_EQ(2, Count("GET /repo/bp.zip"));
  EXPECT_EQ(2, Count("GET /api/v1/plugin-manager/list"));
}

TEST_F(ZipRepos, MissingArchiveEndsEvenAPluginListing) {
  const std::string url = fake.url("/repo/none.zip");
  auto r = Qz("{name: zr, type: zip, path: '" + url + "'}");
  EXPECT_EQ(1, r.status);
  // A 404 for the archive ends the run with a fatal error that names the URL and the status.
  EXPECT_EQ(FatalText("Cannot download kube blueprints zip file [" + url + "]: status response 404 Not Found\n"),
            r.err);
  // No listing request was made, so the download failure ends the run before the command does any
  // work.
  EXPECT_EQ(0, Count("GET /api/v1/plugin-manager/list"));
}

TEST_F(ZipRepos, VerboseListingDescribesAnActiveZipRepositoryAndRunsToTheEnd) {
  fake.on("GET", "/repo/bp.zip", Reply{200, ZipBytes({{"bp/blueprint.yaml", "one"}}), {}});
  // The ignored-dirs value 'a, b' shows up below as [a b], split at the comma with the space
  // dropped.
  const std::string entry = "{name: zr, type: zip, path: '" + fake.url("/repo/bp.zip") + "', ignored-dirs: 'a, b'}";
  auto quiet = Qz(entry);
  auto r = Qz(entry, {"-v", "plugin", "release", "list"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_NE(std::string::npos,
            r.out.find("Active Blueprint Context:\n  Provider: zip\n  Repository name: zr\n Path: " +
                       fake.url("/repo/bp.zip") +
                       "\n Local path: ziprepo\n  Ignored directories: [a b]\n  Ignored files: []\n"))
      << r.out;
  // The verbose output contains the whole quiet output, so -v only adds text.
  EXPECT_NE(std::string::npos, r.out.find(quiet.out)) << "the listing itself as without -v";
  EXPECT_EQ(2, Count("GET /api/v1/plugin-manager/list"));
}

TEST_F(ZipRepos, ConfigurationErrors) {
  // The archive holds a harmless entry followed by one whose path climbs out with "../".
  const fs::path evil = box.write("in/evil.zip", ZipBytes({{"ok/blueprint.yaml", "fine"}, {"../evil.txt", "bad"}}));
  const fs::path plain = box.write("in/plain.txt", "text");
  struct Case {
    std::string entry, error;
  };
  // Each case pairs a repository entry with the error text expected after "Error while reading
  // configuration: ".
  const std::vector<Case> cases = {
      {"{name: zr, type: local}", "'path' config field must be set for Local repository type"},
      {"{name: zr, type: local, path: '" + plain.string() + "'}",
       "got file path [" + plain.string() + "] instead of a local directory path"},
      {"{name: zr, type: zip}", "'path' config field must be set for Zip repository type"},
      {"{name: zr, type: zip, path: '" + evil.string() + "'}",
       "cannot unzip file " + evil.string() + ": evil.txt: illegal file path"},
  };
  for (const auto& c : cases) {
    auto r = Qz(c.entry);
    EXPECT_EQ(1, r.status) << c.entry;
    EXPECT_EQ(FatalText("Error while reading configuration: " + c.error + "\n"), r.err) << c.entry;
  }
  // None of the bad configurations reaches the listing.
  EXPECT_EQ(0, Count("GET /api/v1/plugin-manager/list"));
  // The hostile entry is refused before anything is written for it; the one before it stays.
  EXPECT_EQ(testkit::ReadFile(box.cwd / "ziprepo/ok/blueprint.yaml"), "fine");
  // The escaping file must be absent from the working folder, the sandbox root and the repository
  // folder.
  for (const auto& p : {box.cwd / "evil.txt", box.root / "evil.txt", box.cwd / "ziprepo/evil.txt"}) {
    EXPECT_FALSE(fs::exists(p)) << p;
  }
}

}  // namespace
