#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/cli.h"
#include "tests/fakes/fake_server.h"
#include "tests/fakes/zip_builder.h"
#include "tests/kit/sandbox.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testkit::FakeServer;
using testkit::Reply;
using testkit::ZipEntry;

constexpr const char* kDeployPath = "/plovent/devops-as-code/generate";
constexpr const char* kReleasePath = "/devops-as-code/generate";

// Both servers on one fake, with basic authentication so that every request is the
// call itself.
struct GenerateRun {
  FakeServer fake;
  testkit::Sandbox box;

  explicit GenerateRun(const std::string& deployUrl = "", const std::string& releaseUrl = "") {
    box.write("home/.nuvemtra/config.yaml",
              "qz-deploy:\n  url: " + (deployUrl.empty() ? fake.url("/") : deployUrl) +
                  "\n  authmethod: basic\nqz-release:\n  url: " + (releaseUrl.empty() ? fake.url("/") : releaseUrl) +
                  "\n  authmethod: basic\n",
              0600);
  }
  void Serve(const std::vector<ZipEntry>& entries) {
    Reply reply{200, testkit::ZipBytes(entries), {{"Content-Type", "application/zip"}}};
    fake.on("GET", kDeployPath, reply);
    fake.on("GET", kReleasePath, reply);
  }
  testkit::RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), "generate");
    auto r = box.qz(args);
    EXPECT_TRUE(fs::is_empty(box.tmp)) << "a temporary file stayed behind";
    return r;
  }
  // The generate requests the server saw.
  std::vector<std::string> Generates() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      if (r.target.find("/generate") != std::string::npos) out.push_back(r.method + " " + r.target);
    }
    return out;
  }
};

std::string Err(const std::string& text) {
  return testkit::FatalText("Error while generating document: " + text + "\n");
}

TEST(Generate, AloneShowsHelpAndWritesNothing) {
  testkit::Sandbox box;
  auto r = box.qz({"generate"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(Golden("../generate/generate_help.txt", r.out), r.out);
  EXPECT_FALSE(fs::exists(box.home / ".nuvemtra"));
  for (std::string sub : {"qz-deploy", "qz-release"}) {
    auto h = box.qz({"generate", sub, "--help"});
    EXPECT_EQ(0, h.status);
    EXPECT_EQ(Golden("../generate/" + sub + "_help.txt", h.out), h.out);
  }
  EXPECT_FALSE(fs::exists(box.home / ".nuvemtra"));
}

TEST(Generate, RequestOfEveryFlag) {
  const std::string deployTail = "&globalPermissions=%s&users=%s&roles=%s&secrets=%s&defaults=%s";
  struct Case {
    std::vector<std::string> args;
    std::string line;    // standard output
    std::string target;  // the recorded request
  };
  const Case cases[] = {
      {{"qz-deploy", "-f", "out.yaml", "-p", "Applications", "-u"},
       "Generating definitions for path Applications from Ormivo Deploy to out.yaml\n",
       "GET /plovent/devops-as-code/generate?path=Applications&globalPermissions=false&users=true&roles=false"
       "&secrets=false&defaults=false"},
      {{"qz-deploy", "-f", "out.yaml", "-p", "Applications/My App", "-g", "-r", "-s", "-d", "-o"},
       "Generating definitions for path Applications/My App from Ormivo Deploy to out.yaml\n",
       "GET /plovent/devops-as-code/generate?path=Applications%2FMy+App&globalPermissions=true&users=false"
       "&roles=true&secrets=true&defaults=true"},
      {{"qz-deploy", "--file=out.yaml", "--path="},
       "Generating definitions from Ormivo Deploy to out.yaml\n",
       "GET /plovent/devops-as-code/generate?path=&globalPermissions=false&users=false&roles=false&secrets=false"
       "&defaults=false"},
      {{"qz-release", "-f", "out.yaml", "-d"},
       "Generating definitions from Ormivo Release to out.yaml\n",
       "GET /devops-as-code/generate?path=&permissions=false&users=false&roles=false&environments=false"
       "&applications=false&secrets=false&defaults=false&ciName=&templates=false&workflows=false"
       "&deliveryPatterns=false&dashboards=true&configurations=false&settings=false&riskProfiles=false"
       "&variables=false&notifications=false&calendar=false&triggers=false&folderVersioning=false"},
      {{"qz-release", "-f", "out.yaml", "--defaults", "-p", "Folder A/b~c", "-n", "R&D 1=2", "-s"},
       "Generating definitions for path Folder A/b~c from Ormivo Release to out.yaml\n",
       "GET /devops-as-code/generate?path=Folder+A%2Fb~c&permissions=false&users=false&roles=false"
       "&environments=false&applications=false&secrets=true&defaults=true&ciName=R%26D+1%3D2&templates=false"
       "&workflows=false&deliveryPatterns=false&dashboards=false&configurations=false&settings=false"
       "&riskProfiles=false&variables=false&notifications=false&calendar=false&triggers=false"
       "&folderVersioning=false"},
      {{"qz-release", "-f", "out.yaml", "-u", "-r", "-e", "-a", "-t", "-w", "-y", "-c", "--settings", "-m", "-k", "-b",
        "--notifications", "--calendar", "--triggers", "--folderVersioning"},
       "Generating definitions from Ormivo Release to out.yaml\n",
       "GET /devops-as-code/generate?path=&permissions=true&users=true&roles=true&environments=true"
       "&applications=true&secrets=false&defaults=false&ciName=&templates=true&workflows=true"
       "&deliveryPatterns=true&dashboards=false&configurations=true&settings=true&riskProfiles=true"
       "&variables=true&notifications=true&calendar=true&triggers=true&folderVersioning=true"},
  };
  for (const auto& c : cases) {
    GenerateRun g;
    g.Serve({{"index.yaml", "generated"}});
    auto r = g.Run(c.args);
    std::string name = c.args[0] + " " + c.args.back();
    EXPECT_EQ(0, r.status) << name << r.err;
    EXPECT_EQ(c.line, r.out) << name;
    EXPECT_EQ("", r.err) << name;
    EXPECT_EQ(std::vector<std::string>{c.target}, g.Generates()) << name;
    EXPECT_EQ("generated", testkit::ReadFile(g.box.cwd / "out.yaml")) << name;
    EXPECT_FALSE(fs::exists(g.box.cwd / "index.yaml")) << name;
  }
}

TEST(Generate, InputErrorsStopBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  const Case cases[] = {
      {{"qz-release", "-f", "out.yaml", "-p", "", "-n", ""},
       "",
       testkit::FatalText("Path parameter cannot be empty\n")},
      {{"qz-release", "-f", "out.yaml", "-n", ""}, "", testkit::FatalText("Name parameter cannot be empty\n")},
      {{"qz-release", "-f", "out.yaml", "-s", "-o", "--defaults"},
       "Generating definitions from Ormivo Release to out.yaml\n",
       Err("not possible to generate a definition without a proper input. For more information please read help "
           "section")},
  };
  for (const auto& c : cases) {
    GenerateRun g;
    g.Serve({{"index.yaml", "generated"}});
    auto r = g.Run(c.args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
    EXPECT_TRUE(g.Generates().empty());
    EXPECT_FALSE(fs::exists(g.box.cwd / "out.yaml"));
  }

  // The refusal comes after the verbose configuration print.
  GenerateRun g;
  auto r = g.Run({"-v", "qz-release", "-f", "out.yaml", "-p", ""});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.out.find("Ormivo Release:\n  URL: " + g.fake.url("/") + "\n")) << r.out;
  EXPECT_EQ(testkit::FatalText("Path parameter cannot be empty\n"), r.err);

  auto missing = g.Run({"qz-deploy", "-p", "x"});
  EXPECT_EQ(1, missing.status);
  EXPECT_EQ(0u, missing.err.rfind("Error: required flag(s) \"file\" not set\n", 0)) << missing.err;
  EXPECT_TRUE(g.Generates().empty());
}

TEST(Generate, VerboseConfigurationHidesTheUrlPassword) {
  FakeServer other;
  std::string url = "http://u:secret@127.0.0.1:" + std::to_string(other.port()) + "/";
  GenerateRun g(url, url);
  g.Serve({{"index.yaml", "i"}});
  auto r = g.Run({"-v", "qz-release", "-f", "out.yaml", "-n", "x"});
  EXPECT_NE(std::string::npos, r.out.find("  URL: http://u:xxxxx@127.0.0.1:")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("secret")) << r.out;
}

TEST(Generate, UnsetServer) {
  GenerateRun deployUnset("\"\"");
  auto r = deployUnset.Run({"qz-deploy", "-f", "out.yaml"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(Err("Ormivo Deploy server URL is not configured"), r.err);

  GenerateRun releaseUnset("", "\"\"");
  r = releaseUnset.Run({"qz-release", "-f", "out.yaml", "-u"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(Err("Ormivo Release server URL is not configured"), r.err);
  EXPECT_TRUE(releaseUnset.Generates().empty());
}

TEST(Generate, ExistingFilesAndOverride) {
  const std::vector<ZipEntry> zip = {
      {"index.yaml", "new"}, {"files/", "", ZipEntry::Kind::Folder}, {"files/a.txt", "new-a"}};
  {
    GenerateRun g;
    g.Serve(zip);
    g.box.write("cwd/out.yaml", "old");
    auto r = g.Run({"qz-deploy", "-f", "out.yaml"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(Err("file `out.yaml` already exists. Use -o flag to overwrite it."), r.err);
    EXPECT_TRUE(g.fake.requests().empty());
    EXPECT_EQ("old", testkit::ReadFile(g.box.cwd / "out.yaml"));
  }
  {
    // An existing folder stops the call although only files would go into it.
    GenerateRun g;
    g.Serve({{"index.yaml", "new"}, {"files/a.txt", "new-a"}});
    fs::create_directories(g.box.cwd / "files");
    auto r = g.Run({"qz-release", "-f", "out.yaml", "-u"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(Err("file `" + (g.box.cwd / "files").string() + "` already exists. Use -o flag to overwrite it."), r.err);
    EXPECT_EQ(1u, g.Generates().size());
    EXPECT_FALSE(fs::exists(g.box.cwd / "out.yaml"));
    EXPECT_FALSE(fs::exists(g.box.cwd / "index.yaml"));
    EXPECT_TRUE(fs::is_empty(g.box.cwd / "files"));
  }
  {
    GenerateRun g;
    g.Serve(zip);
    g.box.write("cwd/out.yaml", "old");
    g.box.write("cwd/files/a.txt", "old-a");
    g.box.write("cwd/files/b.txt", "untouched");
    auto r = g.Run({"-v", "qz-deploy", "-f", "out.yaml", "-o"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos,
              r.out.find("Generating definitions from Ormivo Deploy to out.yaml\nExtracting: index.yaml\n"
                         "Extracting: files/\nExtracting: files/a.txt\n"))
        << r.out;
    EXPECT_EQ("new", testkit::ReadFile(g.box.cwd / "out.yaml"));
    EXPECT_EQ("new-a", testkit::ReadFile(g.box.cwd / "files/a.txt"));
    EXPECT_EQ("untouched", testkit::ReadFile(g.box.cwd / "files/b.txt"));
    EXPECT_FALSE(fs::exists(g.box.cwd / "index.yaml"));
  }
}

TEST(Generate, MissingIndexAndTargetNamedIndex) {
  {
    GenerateRun g;
    g.Serve({{"a.txt", "a"}});
    auto r = g.Run({"qz-deploy", "-f", "sub/out.yaml"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(Err("open " + (g.box.cwd / "sub/index.yaml").string() + ": no such file or directory"), r.err);
    EXPECT_EQ("a", testkit::ReadFile(g.box.cwd / "sub/a.txt"));
    EXPECT_EQ("", testkit::ReadFile(g.box.cwd / "sub/out.yaml"));
  }
  for (bool override : {false, true}) {
    GenerateRun g;
    g.Serve({{"index.yaml", "kept"}, {"other.yaml", "o"}});
    std::vector<std::string> args = {"qz-deploy", "-f", "index.yaml"};
    if (override) args.push_back("-o");
    auto r = g.Run(args);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("kept", testkit::ReadFile(g.box.cwd / "index.yaml"));
    EXPECT_EQ("o", testkit::ReadFile(g.box.cwd / "other.yaml"));
  }
}

// An index.yaml that the user keeps in the target folder is never read as the
// server's nor removed: an archive without one fails as any archive without one.
TEST(Generate, UsersIndexIsKept) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<ZipEntry> zip;
    bool fails;                 // with the missing index's open error
    std::string target, index;  // their contents afterwards; index is gone after a success
  };
  const std::vector<Case> cases = {
      {"no index", {"-f", "out.yaml"}, {{"a.txt", "a"}}, true, "", "mine"},
      {"no index, override", {"-f", "out.yaml", "-o"}, {{"a.txt", "a"}}, true, "", "mine"},
      {"no index, target named index", {"-f", "index.yaml", "-o"}, {{"a.txt", "a"}}, true, "mine", "mine"},
      {"index, override", {"-f", "out.yaml", "-o"}, {{"index.yaml", "new"}, {"a.txt", "a"}}, false, "new", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GenerateRun g;
    g.Serve(c.zip);
    g.box.write("cwd/index.yaml", "mine");
    std::vector<std::string> args = {"qz-deploy"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = g.Run(args);
    if (c.fails) {
      EXPECT_EQ(1, r.status);
      EXPECT_EQ(Err("open " + (g.box.cwd / "index.yaml").string() + ": no such file or directory"), r.err);
      EXPECT_EQ(c.index, testkit::ReadFile(g.box.cwd / "index.yaml"));
    } else {
      EXPECT_EQ(0, r.status) << r.err;
      EXPECT_FALSE(fs::exists(g.box.cwd / "index.yaml"));
    }
    EXPECT_EQ(c.target, testkit::ReadFile(g.box.cwd / c.args[1]));
    EXPECT_EQ("a", testkit::ReadFile(g.box.cwd / "a.txt"));
  }
}

bool IsLink(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }

TEST(Generate, HostileArchivesWriteNothingOutside) {
  // Entries that lead out of the folder end the run before anything is written for them.
  for (std::string bad : {"../x.txt", "sub/../../x.txt", "ABS"}) {
    GenerateRun g;
    fs::path outside = g.box.root / "outside";
    fs::create_directories(outside);
    if (bad == "ABS") bad = (outside / "x.txt").string();
    g.Serve({{"first.txt", "1"}, {bad, "evil"}, {"index.yaml", "i"}});
    auto r = g.Run({"qz-deploy", "-f", "out.yaml", "-o"});
    EXPECT_EQ(1, r.status) << bad;
    EXPECT_EQ(Err(bad + ": illegal file path"), r.err) << bad;
    EXPECT_TRUE(fs::is_empty(outside)) << bad;
    EXPECT_FALSE(fs::exists(g.box.root / "x.txt")) << bad;
    EXPECT_FALSE(fs::exists(g.box.cwd / "out.yaml")) << bad;
  }
  {
    // A link entry becomes no link.
    GenerateRun g;
    fs::path outside = g.box.root / "outside";
    fs::create_directories(outside);
    g.Serve({{"ln", outside.string(), ZipEntry::Kind::Link}, {"index.yaml", "i"}});
    auto r = g.Run({"qz-deploy", "-f", "out.yaml"});
    EXPECT_FALSE(IsLink(g.box.cwd / "ln"));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ("i", testkit::ReadFile(g.box.cwd / "out.yaml")) << r.err;
  }
  {
    // Links already in the folder, the target among them, are never followed.
    GenerateRun g;
    fs::path outside = g.box.root / "outside";
    g.box.write("outside/victim", "orig");
    fs::create_directory_symlink(outside, g.box.cwd / "dir");
    fs::create_symlink(outside / "victim", g.box.cwd / "file.txt");
    fs::create_symlink(outside / "victim", g.box.cwd / "out.yaml");
    fs::create_symlink(outside / "victim", g.box.cwd / "index.yaml");
    fs::create_symlink(outside / "nowhere", g.box.cwd / "dangling.yaml");
    struct Case {
      std::vector<ZipEntry> zip;
      std::vector<std::string> args;
    };
    const Case cases[] = {
        {{{"dir/x.txt", "evil"}}, {"qz-deploy", "-f", "new.yaml", "-o"}},
        {{{"file.txt", "evil"}}, {"qz-deploy", "-f", "new.yaml", "-o"}},
        {{{"index.yaml", "evil"}}, {"qz-deploy", "-f", "out.yaml", "-o"}},
        {{{"other.yaml", "x"}}, {"qz-deploy", "-f", "new.yaml", "-o"}},
        {{{"index.yaml", "evil"}}, {"qz-deploy", "-f", "out.yaml"}},
        {{{"index.yaml", "evil"}}, {"qz-deploy", "-f", "dangling.yaml"}},
    };
    for (const auto& c : cases) {
      g.Serve(c.zip);
      auto r = g.Run(c.args);
      EXPECT_EQ(1, r.status) << c.zip[0].name << " " << c.args[2];
      EXPECT_EQ("orig", testkit::ReadFile(outside / "victim")) << c.zip[0].name;
      EXPECT_EQ(std::vector<fs::path>{outside / "victim"},
                std::vector<fs::path>(fs::directory_iterator(outside), fs::directory_iterator()))
          << c.zip[0].name;
      for (auto link : {"dir", "file.txt", "out.yaml", "index.yaml", "dangling.yaml"}) {
        EXPECT_TRUE(IsLink(g.box.cwd / link)) << link;
      }
    }
  }
}

TEST(Generate, ExtractedModesAreMasked) {
  GenerateRun g;
  g.Serve({{"index.yaml", "i"}, {"run.sh", "x", ZipEntry::Kind::File, 06777}});
  auto r = g.Run({"qz-deploy", "-f", "out.yaml"});
  ASSERT_EQ(0, r.status) << r.err;
  struct stat st {};
  ASSERT_EQ(0, lstat((g.box.cwd / "run.sh").c_str(), &st));
  EXPECT_EQ(0u, st.st_mode & 07000);
}

}  // namespace
}  // namespace e2e
