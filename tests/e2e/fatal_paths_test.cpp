// The runs that the library ends with its own text: documents and imports that
// cannot be read, the configuration, value files (the plain log line), source-control
// facts, zip repositories and hosted repositories. Each prints exactly that text,
// ends with status 1, and sends nothing to the servers after it.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fakes/fake_server.h"
#include "tests/fakes/zip_builder.h"
#include "tests/kit/sandbox.h"
#include "tests/kit/testrepo.h"

namespace {

namespace fs = std::filesystem;
using testkit::FakeServer;
using testkit::FatalText;
using testkit::Reply;

// The text after LogFatal's "YYYY/MM/DD HH:MM:SS " prefix, or "" when the prefix is
// missing (the digits are not compared: no test asserts a time).
std::string AfterLogPrefix(const std::string& line) {
  // Each d in shape stands for one digit and every other character must match exactly, so a line
  // shorter than these 20 characters, or with a letter where a digit belongs, gives "".
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < shape.size()) return "";
  for (size_t i = 0; i < shape.size(); ++i) {
    // The cast to unsigned char keeps isdigit defined for bytes above 127.
    bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return "";
  }
  return line.substr(shape.size());
}

class FatalPaths : public ::testing::Test {
 protected:
  // Every test starts with a valid configuration that points at the fake server; a test that needs
  // another one calls WriteConfig again, which overwrites the same file.
  void SetUp() override { WriteConfig("  username: admin\n"); }
  // deployUser is the username line, placed between url and password; more is appended after the
  // qz-deploy section, for example a blueprint section.
  void WriteConfig(const std::string& deployUser, const std::string& more = "") {
    box.write("cfg/config.yaml", "qz-deploy:\n  url: " + fake.url("/") + "\n" + deployUser +
                                     "  password: pemko\n  authmethod: basic\n" + more);
  }
  testkit::RunResult Qz(std::vector<std::string> args) {
    // Every run reads this file instead of any configuration in the sandbox home.
    args.insert(args.begin(), {"--config", (box.root / "cfg/config.yaml").string()});
    auto r = box.qz(args);
    // After each run, failed ones included, the sandbox's temporary folder must be empty.
    EXPECT_TRUE(fs::is_empty(box.tmp)) << "a temporary file stayed behind";
    return r;
  }
  std::string Cwd(const std::string& rel) const { return (box.cwd / rel).string(); }

  testkit::Sandbox box;
  // Records each request it receives as a line such as "GET /repo/bp.zip"; tests use it to show
  // what, if anything, was sent.
  FakeServer fake;
};

TEST_F(FatalPaths, DocumentsAndImports) {
  struct Case {
    std::string text, message;
  };
  const std::vector<Case> cases = {
      {"kind: A\nmetadata:\n  imports: x.yaml\n",
       "The 'imports' field in metadata has wrong format. Must be a list of strings.\n"},
      {"kind: A\nmetadata:\n  imports: [\" \"]\n", "The 'imports' field contains empty elements.\n"},
      {"kind: A\nmetadata:\n  imports: [/etc/x.yaml]\n", "absolute path is not allowed in imports: /etc/x.yaml\n"},
      {"kind: Import\napiVersion: v1\n", "unknown apiVersion for Import spec kind: v1\n"},
      {"kind: A\nmetadata:\n  imports: [missing.yaml]\n", "Error while opening QZ YAML file " + Cwd("missing.yaml") +
                                                              ":\nopen " + Cwd("missing.yaml") +
                                                              ": no such file or directory\n"},
      {"apiVersion: qz-deploy/v1\nkind: A\n---\nkind: B\nextra: 1\n",
       "    Error while processing YAML document at line 4 of QZ YAML file " + Cwd("a.yaml") +
           ":\n    yaml: unmarshal errors:\n  line 5: field extra not found in type qz.unmarshalleddocument\n"},
  };
  // Each row overwrites a.yaml and runs apply in the same fixture.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    box.write("cwd/a.yaml", c.text);
    auto r = Qz({"apply", "-f", "a.yaml"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(FatalText(c.message), r.err);
  }
  // None of the failing runs reached the server.
  EXPECT_TRUE(fake.lines().empty());
}

TEST_F(FatalPaths, Configuration) {
  // An empty username while url is set is refused when the configuration is read, after the
  // progress line for the first file is already on standard output.
  WriteConfig("  username: \"\"\n");
  box.write("cwd/a.yaml", "apiVersion: qz-deploy/v1\nkind: A\n");
  auto r = Qz({"preview", "-f", "a.yaml"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("[1/1] Previewing a.yaml\n", r.out);
  EXPECT_EQ(FatalText("Error while reading configuration: configuration property qz-deploy.username is required if "
                      "qz-deploy.url is set\n"),
            r.err);
  EXPECT_TRUE(fake.lines().empty());
}

TEST_F(FatalPaths, ValueFileEndsWithTheLogLine) {
  box.write("cwd/a.yaml", "apiVersion: qz-deploy/v1\nkind: A\n");
  // A value file in the working folder defines a in terms of itself, so the run stops on the cycle
  // a -> a.
  box.write("cwd/loop.qzvals", "a=x${a}\n");
  auto r = Qz({"apply", "-f", "a.yaml"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("[1/1] Applying a.yaml\n", r.out);
  // This message goes through the logger, so its time stamp is stripped before comparing; an empty
  // result means the prefix was absent.
  EXPECT_EQ("circular reference in the value of \"a\": a -> a\n", AfterLogPrefix(r.err)) << r.err;
  EXPECT_TRUE(fake.lines().empty());
}

TEST_F(FatalPaths, SourceControlFacts) {
  gittest::Sandbox repos;
  // dirty gets one commit and then an untracked a.yaml; empty is a fresh repository on main with
  // no commit at all.
  repos.InitWithCommit("dirty");
  repos.Write("dirty/a.yaml", "apiVersion: qz-deploy/v1\nkind: A\n");
  std::filesystem::create_directories(repos / "empty");
  repos.Git("empty", {"init", "-q", "-b", "main"});
  repos.Write("empty/a.yaml", "apiVersion: qz-deploy/v1\nkind: A\n");
  box.write("cwd/a.yaml", "apiVersion: qz-deploy/v1\nkind: A\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // First row: the working folder is in no repository, so no source control is found for a.yaml.
  // Second: the untracked file makes the repository dirty. Third: with -p the empty repository's
  // run gets past that check and fails on the missing main reference.
  const std::vector<Case> cases = {
      {{"-s", "-f", "a.yaml"},
       "Error while opening SCM for directory " + Cwd("a.yaml") + ": cannot determine SCM for: " + Cwd("a.yaml") +
           ".\n"},
      {{"-s", "-f", (repos / "dirty/a.yaml").string()},
       "Repository dirty and SCM info is required. Please commit all untracked and modified files before applying or "
       "use the --proceed-when-dirty flag to skip dirty checking. Aborting. \n"},
      {{"-s", "-p", "-f", (repos / "empty/a.yaml").string()},
       "Error while getting commit info: reference 'refs/heads/main' not found\n"},
  };
  for (const Case& c : cases) {
    // Traces the row by the file it applies.
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = {"apply"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Qz(args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(FatalText(c.message), r.err);
  }
  EXPECT_TRUE(fake.lines().empty());
}

TEST_F(FatalPaths, ZipRepositoryTargetThatIsALink) {
  fake.on("GET", "/repo/bp.zip", Reply{200, testkit::ZipBytes({{"bp/blueprint.yaml", "one"}}), {}});
  box.write("cwd/outside.zip", "original");
  fs::create_directories(box.cwd / "ziprepo");
  // The download target inside ziprepo is a symbolic link to a file outside it.
  fs::create_symlink(box.cwd / "outside.zip", box.cwd / "ziprepo/bp.zip");
  WriteConfig("  username: admin\n",
              "blueprint:\n  current-repository: zr\n  repositories:\n  - {name: zr, type: zip, path: '" +
                  fake.url("/repo/bp.zip") + "'}\n");
  auto r = Qz({"plugin", "deploy", "list"});
  EXPECT_EQ(1, r.status);
  // Writing the download through the link is refused, so nothing lands where the link leads.
  EXPECT_EQ(FatalText("Cannot create kube blueprints zip file [ziprepo/bp.zip] on filesystem: open ziprepo/bp.zip: "
                      "too many levels of symbolic links\n"),
            r.err);
  // The linked-to file keeps its original text.
  EXPECT_EQ("original", testkit::ReadFile(box.cwd / "outside.zip"));
  // Exactly one request, the download, reached the server before the failure.
  EXPECT_EQ(std::vector<std::string>{"GET /repo/bp.zip"}, fake.lines());
}

TEST_F(FatalPaths, HostedRepositoryWithAnUnreadableAddressEndsWithTheLogLine) {
  WriteConfig("  username: admin\n",
              "blueprint:\n  current-repository: bb\n  repositories:\n  - {name: bb, type: bitbucket, repo-name: r, "
              "owner: o}\n");
  // An address that cannot be parsed for the hosted repository's API makes the blueprint command
  // stop with a log line.
  box.env("BITBUCKET_API_BASE_URL", "::not a url");
  auto r = Qz({"blueprint", "-b", "x"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("invalid bitbucket url\n", AfterLogPrefix(r.err)) << r.err;
}

}  // namespace
