// The built qz against servers that misbehave on purpose: redirects that lead
// credentials away, replies without end, transfers that stall, texts that carry
// terminal escapes and ids that try to climb out of their path. Children that
// could grow without bound run with their memory and file size capped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fakes/fake_server.h"
#include "tests/fakes/zip_builder.h"
#include "tests/kit/sandbox.h"

namespace {

using testkit::FakeServer;
using testkit::Reply;

constexpr unsigned long long kMiB = 1ULL << 20;
constexpr const char* kDeployPreview = "/plovent/devops-as-code/preview";
constexpr const char* kPluginList = "/plovent/plugin-manager/list";
constexpr const char* kDeployApply = "/plovent/devops-as-code/apply";
// A window title, a screen clear and a colour: nothing of it may reach a terminal.
const std::string kEscapes = "\x1b]0;owned\x07\x1b[2J\x1b[31mred\xc2\x9b";
const std::string kEscapesShown = "\\u001b]0;owned\\u0007\\u001b[2J\\u001b[31mred\\u009b";

class HostileServer : public ::testing::Test {
 protected:
  void SetUp() override {
    box.write("home/.nuvemtra/config.yaml",
              "qz-deploy:\n  url: " + fake.url("/") + "\n  username: admin\n  password: pemko\n  authmethod: " +
                  method + "\nqz-release:\n  url: " + fake.url("/") + "\n  authmethod: basic\n",
              0600);
    box.write("cwd/app.yaml", "apiVersion: qz-deploy/v1\nkind: Applications\nspec:\n- name: A\n");
    fake.on("POST", "/login", Reply{200, "", {{"Set-Cookie", "SESSION_QZD=d1"}, {"Set-Cookie", "XSRF-TOKEN=x1"}}});
    fake.on("GET", "/logout", Reply{200, "", {}});
  }
  // No output may hold the password, the session or its Base64 forms.
  static void ExpectNoSecrets(const testkit::RunResult& r) {
    for (const char* secret : {"pemko", "cGVta28", "YWRtaW46cGVta28"}) {
      EXPECT_EQ(std::string::npos, r.out.find(secret)) << secret;
      EXPECT_EQ(std::string::npos, r.err.find(secret)) << secret;
    }
  }

  std::string method = "http";
  testkit::Sandbox box;
  FakeServer fake;
};

TEST_F(HostileServer, CredentialsNeverFollowARedirectToAnotherPort) {
  fake.on("GET", kPluginList, Reply{302, "", {{"Location", fake.secondUrl(kPluginList)}}});
  // The same rules answer on the second port, so it would redirect again: a loop
  // that the redirect limit ends.
  auto r = box.qz({"plugin", "deploy", "list"});
  EXPECT_EQ(1, r.status);
  ExpectNoSecrets(r);
  int onSecondPort = 0;
  for (const auto& req : fake.requests()) {
    if (req.target != kPluginList) continue;
    if (req.has("Cookie")) {
      EXPECT_EQ("SESSION_QZD=d1; XSRF-TOKEN=x1", req.header("Cookie"));
      continue;
    }
    ++onSecondPort;
    for (const char* h : {"Authorization", "Cookie", "X-Xsrf-Token"}) EXPECT_FALSE(req.has(h)) << h;
  }
  EXPECT_GE(onSecondPort, 1);
}

TEST_F(HostileServer, LocationsThatDoNotParseAreShownWithoutTheirPassword) {
  fake.on("GET", kPluginList, Reply{302, "", {{"Location", "http://u:s3cret@127.0.0.1:port/list"}}});
  auto r = box.qz({"plugin", "deploy", "list"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(std::string::npos, r.err.find("s3cret")) << r.err;
  EXPECT_NE(std::string::npos,
            r.err.find("failed to parse Location header \"http://u:xxxxx@127.0.0.1:port/list\": parse "
                       "\"http://u:xxxxx@127.0.0.1:port/list\": invalid port \":port\" after host"))
      << r.err;
}

TEST_F(HostileServer, EndlessRepliesEndAtTheCap) {
  fake.on("POST", kDeployPreview, Reply::Endless());
  fake.on("GET", kPluginList, Reply::Endless());
  box.memoryLimit = 768 * kMiB;
  for (auto args :
       {std::vector<std::string>{"preview", "-f", "app.yaml"}, std::vector<std::string>{"plugin", "deploy", "list"}}) {
    SCOPED_TRACE(args[0]);
    auto r = box.qz(args);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("reply body larger than 67108864 bytes")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(fake.url("/"))) << r.err;
  }
  // The cap is a setting.
  box.env("QZ_HTTP_MAX_REPLY_SIZE", "1000");
  fake.on("GET", kPluginList, Reply{200, "[" + std::string(2000, ' ') + "]", {}});
  auto r = box.qz({"plugin", "deploy", "list"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("reply body larger than 1000 bytes")) << r.err;
}

TEST_F(HostileServer, EndlessDownloadsEndAtTheCapAndLeaveNoFile) {
  fake.on("GET", "/plovent/devops-as-code/generate", Reply::Endless());
  box.env("QZ_HTTP_MAX_DOWNLOAD_SIZE", std::to_string(8 * kMiB));
  box.fileSizeLimit = 64 * kMiB;
  auto r = box.qz({"generate", "qz-deploy", "-f", "out.yaml"});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("reply body larger than 8388608 bytes")) << r.err;
  EXPECT_TRUE(std::filesystem::is_empty(box.tmp)) << "the partial download stayed behind";
  EXPECT_FALSE(std::filesystem::exists(box.cwd / "out.yaml"));
}

TEST_F(HostileServer, StalledTransfersEndAfterTheIdleLimit) {
  box.env("QZ_HTTP_IDLE_TIMEOUT", "1");
  struct Case {
    const char* name;
    Reply reply;
  } cases[] = {
      {"before the head", Reply{200, "", {}, Reply::Flow::StallBeforeHead}},
      {"in the middle of the body", Reply{200, "{\"task\":", {}, Reply::Flow::StallAfterBody}},
      {"a byte a second", Reply{200, "{\"task\":{\"description\":\"", {}, Reply::Flow::Trickle}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.on("POST", kDeployPreview, c.reply);
    auto r = box.qz({"preview", "-f", "app.yaml"});
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("transfer stalled: next to nothing received for 1s")) << r.err;
  }
}

TEST_F(HostileServer, TransferSettingsMustBeWholeNumbers) {
  box.env("QZ_HTTP_IDLE_TIMEOUT", "ten");
  auto r = box.qz({"preview", "-f", "app.yaml"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos,
            r.err.find("Invalid value \"ten\" for qz-http.idle-timeout: a whole number above zero is required\n"))
      << r.err;
}

void ExpectNoEscapes(const testkit::RunResult& r) {
  // qz's own colours stay; the server's sequences may not pass.
  for (const std::string& stream : {r.out, r.err}) {
    for (const char* sequence : {"\x1b]", "\x1b[2J", "\x1b[31m", "\x07", "\xc2\x9b"}) {
      EXPECT_EQ(std::string::npos, stream.find(sequence)) << stream;
    }
  }
}

TEST_F(HostileServer, ServerTextsReachTheTerminalWithoutTheirEscapes) {
  // The generic as-code error.
  fake.on(
      "POST", kDeployApply,
      Reply{500,
            R"({"errors":{"generic":")" + std::string("\\u001b]0;owned\\u0007") + R"(\u001b[2J\u001b[31mred\u009b"}})",
            {}});
  auto r = box.qz({"apply", "-f", "app.yaml"});
  EXPECT_EQ(1, r.status);
  ExpectNoEscapes(r);
  EXPECT_NE(std::string::npos, r.err.find("Unexpected response: " + kEscapesShown)) << r.err;

  // Task texts of a followed deploy task.
  fake.on("POST", kDeployApply,
          Reply{200,
                R"({"changes":{"task":{"id":"T\u001b[2J","description":"D\u001b[31m","started":true},)"
                R"("ids":[{"kind":"K\u001b]0;x\u0007","created":["c\u001b[1m"]}]}})",
                {}});
  fake.on("GET", "/plovent/tasks/v2/T%1B%5B2J", Reply{200, R"({"state":"FAILED"})", {}});
  r = box.qz({"apply", "-f", "app.yaml"});
  EXPECT_EQ(1, r.status);
  ExpectNoEscapes(r);
  EXPECT_NE(std::string::npos, r.err.find("the task T\\u001b[2J automatically")) << r.err;

  // The word of a refused login.
  fake.on("POST", "/login", Reply{303, "", {{"Location", "/login?error=" + kEscapes}}});
  r = box.qz({"plugin", "deploy", "list"});
  EXPECT_EQ(1, r.status);
  ExpectNoEscapes(r);
  EXPECT_NE(std::string::npos, r.err.find(kEscapesShown + "\n")) << r.err;

  // Entry names of a generated configuration.
  fake.on("POST", "/login", Reply{200, "", {{"Set-Cookie", "SESSION_QZD=d1"}}});
  fake.on("GET", "/plovent/devops-as-code/generate",
          Reply{200, testkit::ZipBytes({{"index.yaml", "x"}, {"a" + kEscapes + ".yaml", "y"}}), {}});
  r = box.qz({"generate", "qz-deploy", "-v", "-f", "out.yaml"});
  EXPECT_EQ(0, r.status) << r.err;
  ExpectNoEscapes(r);
  EXPECT_NE(std::string::npos, r.out.find("Extracting: a" + kEscapesShown + ".yaml\n")) << r.out;
}

TEST_F(HostileServer, TaskIdsStayInTheirPathSegment) {
  // A deploy task id is one path segment, escaped as such.
  fake.on("POST", kDeployApply,
          Reply{200, R"({"changes":{"task":{"id":"../../admin?x=1#f","description":"D","started":true}}})", {}});
  fake.on("GET", "/plovent/tasks/v2/..%2F..%2Fadmin%3Fx=1%23f", Reply{200, R"({"state":"COMPLETED"})", {}});
  auto r = box.qz({"apply", "-f", "app.yaml"});
  EXPECT_EQ(0, r.status) << r.err;
  auto lines = fake.lines();
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "GET /plovent/tasks/v2/..%2F..%2Fadmin%3Fx=1%23f"))
      << ::testing::PrintToString(lines);

  // A release id keeps its folders, but none may climb or carry a query.
  box.write("cwd/r.yaml", "apiVersion: qz-release/v1\nkind: Templates\nspec:\n- name: R\n");
  fake.on("POST", "/devops-as-code/apply",
          Reply{200, R"({"changes":{"task":{"id":"Applications/F 1?/R1","description":"R","started":true}}})", {}});
  fake.on("GET", "/api/v1/releases/Applications/F%201%3F/R1", Reply{200, R"({"status":"COMPLETED"})", {}});
  r = box.qz({"apply", "-f", "r.yaml"});
  EXPECT_EQ(0, r.status) << r.err;
  fake.on("POST", "/devops-as-code/apply",
          Reply{200, R"({"changes":{"task":{"id":"Applications/../../admin","description":"R","started":true}}})", {}});
  r = box.qz({"apply", "-f", "r.yaml"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("invalid task id \"Applications/../../admin\"")) << r.err;
  for (const auto& line : fake.lines()) {
    if (line.find("releases/") != std::string::npos) {
      EXPECT_EQ(std::string::npos, line.find("admin")) << line;
    }
  }
}

}  // namespace

namespace {

// Files named by a document, the command line or the project folder must be
// regular files: a named pipe or a device would block or never end.
TEST(HostileFiles, OnlyRegularFilesAreRead) {
  struct Case {
    std::string name, document, extra, want;
    std::vector<std::string> args;
  } cases[] = {
      {"!source of a named pipe",
       "  text: !source pipe\n",
       "",
       "open $CWD/pipe: not a regular file (a named pipe)",
       {}},
      {"!file of a device", "  data: !file zero\n", "", "open $CWD/zero: not a regular file (a character device)", {}},
      {"--config of a named pipe",
       "",
       "",
       "Cannot read config file pipe: open pipe: not a regular file (a named pipe)",
       {"--config", "pipe"}},
      {"--config of a device",
       "",
       "",
       "open /dev/zero: not a regular file (a character device)",
       {"--config", "/dev/zero"}},
      {"a values file that is a named pipe",
       "",
       "x.qzvals",
       "\"$CWD/x.qzvals\": not a regular file (a named pipe)",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer fake;
    fake.on("POST", "/plovent/devops-as-code/preview", Reply{200, "{}", {}});
    testkit::Sandbox box;
    box.write("home/.nuvemtra/config.yaml", "qz-deploy:\n  url: " + fake.url("/") + "\n  authmethod: basic\n", 0600);
    box.write("cwd/app.yaml", "apiVersion: qz-deploy/v1\nkind: Applications\nspec:\n- name: A\n" + c.document);
    ASSERT_EQ(0, ::mkfifo((box.cwd / (c.extra.empty() ? "pipe" : c.extra)).c_str(), 0600));
    std::filesystem::create_symlink("/dev/zero", box.cwd / "zero");
    box.memoryLimit = 768 * kMiB;
    box.fileSizeLimit = 64 * kMiB;
    std::vector<std::string> args = c.args;
    for (const char* a : {"preview", "-f", "app.yaml"}) args.push_back(a);
    auto r = box.qz(args);
    EXPECT_EQ(1, r.status) << r.err;
    std::string want = c.want;
    if (auto at = want.find("$CWD"); at != std::string::npos) want.replace(at, 4, box.cwd.string());
    EXPECT_NE(std::string::npos, r.err.find(want)) << r.err;
  }
}

// Answers files, blueprint files, imports and packages are read the same way: a
// named pipe or a device ends the run at once instead of blocking or filling memory.
TEST(HostileFiles, NamedFilesEndAtOnce) {
  const std::string repo = (std::filesystem::path(QZ_SOURCE_DIR) / "tests/fixtures/blueprints").string();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {"a blueprint answers file that is a named pipe",
       {"blueprint", "-l", repo, "-b", "full", "-a", "pipe", "-s"},
       "pipe: not a regular file (a named pipe)"},
      {"a blueprint answers file that is a device",
       {"blueprint", "-l", repo, "-b", "full", "-a", "/dev/zero", "-s"},
       "open /dev/zero: not a regular file (a character device)"},
      {"a blueprint.yaml that is a named pipe",
       {"blueprint", "-l", "local", "-b", "piped", "-a", "answers.yaml", "-s"},
       "not a regular file (a named pipe)"},
      {"apply -f of a named pipe", {"apply", "-f", "pipe"}, "pipe: not a regular file (a named pipe)"},
      {"an import of a named pipe", {"apply", "-f", "imports.yaml"}, "not a regular file (a named pipe)"},
      {"an image package that is a named pipe",
       {"kube", "images", "unpack", "-u", "pipe"},
       "pipe: not a regular file (a named pipe)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::Sandbox box;
    box.write("home/.nuvemtra/config.yaml", "qz-deploy:\n  url: http://127.0.0.1:1/\n  authmethod: basic\n", 0600);
    box.write("cwd/answers.yaml", "x: y\n");
    box.write("cwd/imports.yaml", "kind: A\nmetadata:\n  imports: [pipe]\n");
    std::filesystem::create_directories(box.cwd / "local/piped");
    ASSERT_EQ(0, ::mkfifo((box.cwd / "local/piped/blueprint.yaml").c_str(), 0600));
    ASSERT_EQ(0, ::mkfifo((box.cwd / "pipe").c_str(), 0600));
    box.memoryLimit = 768 * kMiB;
    auto r = box.qz(c.args);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.want)) << r.err;
  }
}

}  // namespace

namespace {

// Credentials in places that do not parse as URLs never reach the output or a server.
TEST(SecretsInBrokenUrls, NeverShownNorSent) {
  FakeServer fake;
  fake.on("POST", "/plovent/devops-as-code/apply", Reply{200, "{}", {}});
  auto noSecret = [](const testkit::RunResult& r) {
    for (const char* secret : {"s3cret", "TOKEN123", "czNjcmV0"}) {
      EXPECT_EQ(std::string::npos, r.out.find(secret)) << r.out;
      EXPECT_EQ(std::string::npos, r.err.find(secret)) << r.err;
    }
  };
  {
    SCOPED_TRACE("a git remote with a bad escape or a blank, or a short one with a password");
    const std::pair<const char*, const char*> remotes[] = {
        {"https://u:s3cret%zz@git.example.com/r.git", "https://git.example.com/r.git"},
        {"https://u:s3cret x@git.example.com/r.git", "https://git.example.com/r.git"},
        {"tok:s3cret@git.example.com:o/r.git", "git.example.com:o/r.git"},
    };
    for (const auto& [remote, sent] : remotes) {
      testkit::Sandbox box;
      box.write("home/.nuvemtra/config.yaml", "qz-deploy:\n  url: " + fake.url("/") + "\n  authmethod: basic\n", 0600);
      box.write("cwd/repo/app.yaml", "apiVersion: qz-deploy/v1\nkind: X\n");
      for (std::vector<std::string> args :
           {std::vector<std::string>{"init", "-q"},
            {"remote", "add", "origin", remote},
            {"add", "app.yaml"},
            {"-c", "user.name=Ann", "-c", "user.email=a@example.com", "commit", "-q", "-m", "m"}}) {
        args.insert(args.begin(), {"git", "-C", (box.cwd / "repo").string()});
        testkit::RunOptions o;
        o.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", box.home.string()}};
        ASSERT_EQ(0, testkit::Run(args, o).status);
      }
      auto r = box.qz({"apply", "-v", "-s", "-f", "repo/app.yaml"});
      EXPECT_EQ(0, r.status) << r.err;
      noSecret(r);
      auto reqs = fake.requests();
      ASSERT_FALSE(reqs.empty());
      EXPECT_EQ(sent, reqs.back().header("X-Nuvemtra-Scm-Remote")) << remote;
      EXPECT_NE(std::string::npos, r.out.find(" - " + std::string(sent) + " - ")) << r.out;
    }
  }
  {
    SCOPED_TRACE("a server URL with a bad escape");
    testkit::Sandbox box;
    box.write("home/.nuvemtra/config.yaml", "qz-deploy:\n  url: http://admin:s3cret%zz@127.0.0.1:1/\n", 0600);
    box.write("cwd/app.yaml", "apiVersion: qz-deploy/v1\nkind: X\n");
    auto r = box.qz({"preview", "-f", "app.yaml"});
    EXPECT_EQ(1, r.status);
    noSecret(r);
    EXPECT_NE(std::string::npos, r.err.find("parse \"http://admin:xxxxx@127.0.0.1:1/\"")) << r.err;
  }
  {
    SCOPED_TRACE("a token as the user of a zip repository's URL");
    testkit::Sandbox box;
    box.write("home/.nuvemtra/config.yaml",
              "qz-deploy:\n  url: " + fake.url("/") +
                  "\n  authmethod: basic\nblueprint:\n  repositories:\n  - name: z\n    type: zip\n    path: " +
                  fake.url("/none.zip").replace(0, 7, "http://TOKEN123@") + "\n",
              0600);
    box.write("cwd/app.yaml", "apiVersion: qz-deploy/v1\nkind: X\n");
    auto r = box.qz({"preview", "-v", "-f", "app.yaml"});
    EXPECT_EQ(1, r.status);
    noSecret(r);
    EXPECT_NE(std::string::npos, r.err.find("http://xxxxx@127.0.0.1:")) << r.err;
  }
}

}  // namespace

namespace {

TEST_F(HostileServer, GeneratedArchivesAreBoundedAndSecretsPrivate) {
  std::string deep;
  for (int i = 0; i < 32700; ++i) deep += "a/";
  fake.on("GET", "/plovent/devops-as-code/generate",
          Reply{200, testkit::ZipBytes({{"index.yaml", "x"}, {deep + "f", "y"}}), {}});
  box.memoryLimit = 768 * kMiB;
  auto r = box.qz({"generate", "qz-deploy", "-f", "out.yaml"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("an entry name is longer than 4096 bytes")) << r.err;
  fake.on("GET", "/plovent/devops-as-code/generate",
          Reply{200, testkit::ZipBytes({{"index.yaml", "x"}, {deep.substr(0, 600) + "f", "y"}}), {}});
  r = box.qz({"generate", "qz-deploy", "-f", "out.yaml"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("an entry is nested deeper than 256 folders")) << r.err;

  fake.on("GET", "/plovent/devops-as-code/generate",
          Reply{200, testkit::ZipBytes({{"index.yaml", "x"}, {"secrets.qzvals", "password=p"}}), {}});
  box.write("cwd/secrets.qzvals", "old", 0644);
  r = box.qz({"generate", "qz-deploy", "-s", "-o", "-f", "out.yaml"});
  EXPECT_EQ(0, r.status) << r.err;
  struct stat st {};
  ASSERT_EQ(0, ::stat((box.cwd / "secrets.qzvals").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

}  // namespace
