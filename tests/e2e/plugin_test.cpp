// `qz plugin`: help texts, flag checks, requests, output and failures of the built
// program against fake deploy and release servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/fakes/fake_server.h"
#include "tests/fakes/upload_server.h"
#include "tests/kit/sandbox.h"

namespace {

using testkit::FakeServer;
using testkit::FatalText;
using testkit::Reply;
using Lines = std::vector<std::string>;

std::filesystem::path FixtureDir() { return std::filesystem::path(QZ_SOURCE_DIR) / "tests/fixtures/plugin"; }

// The expected text of a fixture; with QZ_UPDATE_GOLDEN set, the actual text is
// written back instead.
std::string Fixture(const std::string& name, const std::string& actual) {
  auto path = FixtureDir() / name;
  if (std::getenv("QZ_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    return actual;
  }
  return testkit::ReadFile(path);
}

std::string ServerConfig(const std::string& deployUrl, const std::string& releaseUrl,
                         const std::string& method = "http") {
  return "qz-deploy:\n  url: " + deployUrl + "\n  username: admin\n  password: pemko\n  authmethod: " + method +
         "\nqz-release:\n  url: " + releaseUrl + "\n  username: admin\n  password: pemko\n  authmethod: " + method +
         "\n";
}

class PluginCmd : public ::testing::Test {
 protected:
  // Both servers at the one fake, with the given method.
  void Configure(const std::string& method = "http") {
    config = box.write("cfg/config.yaml", ServerConfig(fake.url("/"), fake.url("/"), method));
  }
  testkit::RunResult Qz(std::vector<std::string> args) {
    if (config.empty()) Configure();
    args.insert(args.begin(), {"--config", config.string()});
    return box.qz(args);
  }
  void ScriptLogin() {
    fake.on("POST", "/login", Reply{200, "", {{"Set-Cookie", "SESSION_QZD=d1"}, {"Set-Cookie", "JSESSIONID=r1"}}});
    fake.on("GET", "/qzdeploy/auth", Reply{200, "", {{"Set-Cookie", "XSRF-TOKEN=x1"}}});
    fake.on("GET", "/logout", Reply{200, "", {}});
  }

  testkit::Sandbox box;
  FakeServer fake;
  std::filesystem::path config;
};

TEST_F(PluginCmd, HelpTexts) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"plugin.txt", {"plugin"}},
      {"plugin_unknown_word.txt", {"plugin", "nothing", "--help"}},
      {"deploy.txt", {"plugin", "deploy"}},
      {"deploy_list.txt", {"plugin", "deploy", "list", "--help"}},
      {"deploy_install.txt", {"plugin", "deploy", "install", "--help"}},
      {"deploy_cancel_install.txt", {"plugin", "deploy", "cancel-install", "--help"}},
      {"deploy_repository.txt", {"plugin", "deploy", "repository"}},
      {"deploy_repository_list.txt", {"plugin", "deploy", "repository", "list", "-h"}},
      {"deploy_repository_plugin_list.txt", {"plugin", "deploy", "repository", "plugin-list", "--help"}},
      {"release.txt", {"plugin", "release", "--help"}},
      {"release_list.txt", {"plugin", "release", "list", "--help"}},
      {"release_install.txt", {"plugin", "release", "install", "--help"}},
      {"release_cancel_install.txt", {"plugin", "release", "cancel-install", "--help"}},
      {"release_repository.txt", {"plugin", "release", "repository", "--help"}},
      {"release_repository_list.txt", {"plugin", "release", "repository", "list", "--help"}},
      {"release_repository_plugin_list.txt", {"plugin", "release", "repository", "plugin-list", "--help"}},
  };
  for (const auto& [fixture, args] : cases) {
    auto r = box.qz(args);
    EXPECT_EQ(0, r.status) << fixture;
    EXPECT_EQ("", r.err) << fixture;
    EXPECT_EQ(Fixture(fixture, r.out), r.out) << fixture;
  }
  EXPECT_TRUE(fake.lines().empty());
}

TEST_F(PluginCmd, FlagChecksComeBeforeTheConfiguration) {
  const std::string kPlugin =
      "Use just: -p or --plugin to install from repository, or -f or --file to install the "
      "plugin from the file\n";
  const std::string kRepository = "Use of -r or --repository is mandatory to reference specific repository\n";
  const std::string kGroup = "Use of -g or --group is mandatory to reference specific group\n";
  const std::string kVersion = "Use of -V or --version is mandatory to reference specific plugin version\n";
  const std::string kCancelPlugin =
      "Use of -p or --plugin is mandatory to reference specific plugin in case you are "
      "not installing the plugin from file\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"plugin", "deploy", "install"}, kPlugin},
      {{"plugin", "release", "install", "-V", "1.0"}, kPlugin},
      {{"plugin", "deploy", "install", "-p", "x"}, kVersion},
      {{"plugin", "deploy", "install", "-p", "x", "-r", "", "-V", "1"}, kRepository},
      {{"plugin", "release", "install", "-p", "x", "--group=", "-V", "1"}, kGroup},
      {{"plugin", "deploy", "cancel-install"}, kCancelPlugin},
      {{"plugin", "deploy", "cancel-install", "-p", "x", "-r", ""}, kRepository},
      {{"plugin", "release", "cancel-install", "-p", "x", "-g", ""}, kGroup},
      {{"plugin", "deploy", "repository", "plugin-list"}, kRepository},
      {{"plugin", "release", "repository", "plugin-list", "extra", "words"}, kRepository},
  };
  // No server is reachable and the configuration cannot even be built: the checks win.
  config = box.write("cfg/config.yaml", "qz-deploy:\n  url: '::bad'\nqz-release:\n  url: '::bad'\n");
  for (const auto& [args, text] : cases) {
    auto r = Qz(args);
    EXPECT_EQ(1, r.status) << text;
    EXPECT_EQ(FatalText(text), r.err) << args.back();
    EXPECT_EQ("", r.out);
  }
  // -v is the global verbose switch, not the version: the version check still fails.
  auto r = Qz({"plugin", "deploy", "install", "-p", "x", "-v"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find(kVersion)) << r.err;
}

TEST_F(PluginCmd, BrokenConfigurationAndMissingUrl) {
  config =
      box.write("cfg/config.yaml", "qz-deploy:\n  url: http://127.0.0.1:1/\n  authmethod: basic\n  password: ''\n");
  auto r = Qz({"plugin", "deploy", "list"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Error while reading configuration: configuration property qz-deploy.password is required if "
                      "qz-deploy.url is set\n"),
            r.err);

  config = box.write("cfg/config.yaml", ServerConfig("''", fake.url("/")));
  r = Qz({"plugin", "deploy", "list"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Error while reading configuration: configuration property qz-deploy.url is not set\n"), r.err);
  config = box.write("cfg/config.yaml", ServerConfig(fake.url("/"), "''"));
  r = Qz({"plugin", "release", "cancel-install", "-p", "x"});
  EXPECT_EQ(FatalText("Error while reading configuration: configuration property qz-release.url is not set\n"), r.err);
  EXPECT_TRUE(fake.lines().empty());
}

TEST_F(PluginCmd, DeployListWithFormLoginXsrfAndLogout) {
  ScriptLogin();
  fake.on("GET", "/plovent/plugin-manager/list",
          Reply{200,
                R"([{"plugin":{"groupId":"g","artifactId":"b","packaging":"jar"},"status":"INSTALLED",
                          "versions":[{"repository":"r1","version":"1.0"},{"repository":"r2","version":"2.0"}]},
                         {"plugin":{"groupId":"g","artifactId":"A","packaging":"zip"},"status":"READY_FOR_INSTALL"}])",
                {}});
  auto r = Qz({"plugin", "deploy", "list"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ(Fixture("deploy_list_output.txt", r.out), r.out);
  EXPECT_EQ((Lines{"POST /login", "GET /qzdeploy/auth", "GET /plovent/plugin-manager/list", "GET /logout"}),
            fake.lines());
  auto reqs = fake.requests();
  EXPECT_EQ("password=pemko&username=admin", reqs[0].body);
  EXPECT_EQ("SESSION_QZD=d1; XSRF-TOKEN=x1; JSESSIONID=r1", reqs[2].header("Cookie"));
  EXPECT_EQ("x1", reqs[2].header("X-Xsrf-Token"));
  EXPECT_EQ("SESSION_QZD=d1", reqs[3].header("Cookie"));
}

TEST_F(PluginCmd, ReleaseNeverFetchesXsrfAndQuietPrintsNothing) {
  ScriptLogin();
  fake.on("GET", "/api/v1/plugin-manager/repositories", Reply{200, "[]", {}});
  auto r = Qz({"-q", "plugin", "release", "repository", "list"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.out);
  EXPECT_EQ((Lines{"POST /login", "GET /api/v1/plugin-manager/repositories", "GET /logout"}), fake.lines());
  EXPECT_EQ("JSESSIONID=r1", fake.requests()[2].header("Cookie"));
}

TEST_F(PluginCmd, LoginSetXsrfTokenMakesTheFetchUnnecessary) {
  fake.on("POST", "/login", Reply{200, "", {{"Set-Cookie", "SESSION_QZD=d1"}, {"Set-Cookie", "XSRF-TOKEN=l1"}}});
  fake.on("DELETE", "/plovent/plugin-manager/delete/qzd-official/com.nuvemtra.plovent.plugins/p", Reply{200, "", {}});
  auto r = Qz({"plugin", "deploy", "cancel-install", "-p", "p", "positional"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Uninstalled plugin qzd-official/com.nuvemtra.plovent.plugins/p", r.out);
  EXPECT_EQ((Lines{"POST /login", "DELETE /plovent/plugin-manager/delete/qzd-official/com.nuvemtra.plovent.plugins/p",
                   "GET /logout"}),
            fake.lines());
  auto reqs = fake.requests();
  EXPECT_EQ("qzd-official", reqs[1].body);
  EXPECT_FALSE(reqs[1].has("Content-Type"));
  EXPECT_EQ("l1", reqs[1].header("X-Xsrf-Token"));
}

TEST_F(PluginCmd, AuthenticationMethods) {
  fake.on("GET", "/api/v1/plugin-manager/list", Reply{200, "[]", {}});
  struct Case {
    std::string method, authorization;
  } cases[] = {
      {"basic", "Basic YWRtaW46cGVta28="},
      {"Basic", ""},
  };
  for (const auto& c : cases) {
    config = box.write("cfg/config.yaml", ServerConfig(fake.url("/"), fake.url("/"), c.method));
    auto r = Qz({"plugin", "release", "list"});
    EXPECT_EQ(0, r.status) << r.err;
    auto reqs = fake.requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(c.authorization, reqs.back().header("Authorization")) << c.method;
    EXPECT_FALSE(reqs.back().has("Cookie"));
  }
  config =
      box.write("cfg/config.yaml", "qz-release:\n  url: " + fake.url("/") + "\n  authmethod: token\n  token: t0k\n");
  auto r = Qz({"plugin", "release", "list"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("Basic OnQwaw==", fake.requests().back().header("Authorization"));
  EXPECT_EQ(
      (Lines{"GET /api/v1/plugin-manager/list", "GET /api/v1/plugin-manager/list", "GET /api/v1/plugin-manager/list"}),
      fake.lines());
}

TEST_F(PluginCmd, DefaultInstallFromRepository) {
  Configure("basic");
  fake.on("POST", "/plovent/plugin-manager/repositories/qzr-official/update", Reply{200, "", {}});
  fake.on("POST", "/plovent/plugin-manager/repositories/qzd-official/update/com.nuvemtra.plovent.plugins/p/1.0",
          Reply{500, R"({"message":"not installed"})", {}});
  fake.on("POST", "/plovent/plugin-manager/repositories/qzd-official/install/com.nuvemtra.plovent.plugins/p/1.0",
          Reply{200, R"({"requiresRestart":true,"message":"Plugin p installed"})", {}});
  auto r = Qz({"plugin", "deploy", "install", "-p", "p", "-V", "1.0"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "Plugin p installed\nThe plugin will be first in READY_FOR_INSTALL status, and a system restart is needed "
      "for the installation to be completed.",
      r.out);
  EXPECT_EQ(
      (Lines{"POST /plovent/plugin-manager/repositories/qzr-official/update",
             "POST /plovent/plugin-manager/repositories/qzd-official/update/com.nuvemtra.plovent.plugins/p/1.0",
             "POST /plovent/plugin-manager/repositories/qzr-official/update",
             "POST /plovent/plugin-manager/repositories/qzd-official/install/com.nuvemtra.plovent.plugins/p/1.0"}),
      fake.lines());
}

TEST_F(PluginCmd, FailuresAreFatalWithoutLogout) {
  ScriptLogin();
  struct Case {
    std::vector<std::string> args;
    std::string path;
    Reply reply;
    std::string err;
  } cases[] = {
      {{"plugin", "release", "list"},
       "/api/v1/plugin-manager/list",
       Reply{500, "<html>", {}},
       "Error while listing plugins: \nUnexpected response: Unknown. Please check server logs.\n"},
      {{"plugin", "release", "list"},
       "/api/v1/plugin-manager/list",
       Reply{500, "{}", {}},
       "Error while listing plugins: \n"},
      {{"plugin", "release", "repository", "plugin-list", "-r", "x"},
       "/api/v1/plugin-manager/repositories/x/list",
       Reply{403, "", {}},
       "Error while listing repository plugins: 403 Request forbidden. Please check your permissions on the server.\n"},
      {{"plugin", "release", "install", "-U", "-p", "a", "-V", "1"},
       "/api/v1/plugin-manager/repositories/qzr-official/update",
       Reply{404, "", {}},
       "Error while installing plugin: Could not update plugin repository: 404 Not found. Please specify the correct "
       "url.\n"},
  };
  for (const auto& c : cases) {
    fake.on("GET", c.path, c.reply);
    fake.on("POST", c.path, c.reply);
    auto r = Qz(c.args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(FatalText(c.err), r.err);
    EXPECT_NE("GET /logout", fake.lines().back());
  }
}

TEST_F(PluginCmd, LoginRefused) {
  fake.on("POST", "/login", Reply{401, "", {}});
  config =
      box.write("cfg/config.yaml", "qz-release:\n  url: http://admin:s3cret@127.0.0.1:" + std::to_string(fake.port()) +
                                       "/\n  username: admin\n  password: x\n"
                                       "  authmethod: http\n");
  auto r = Qz({"plugin", "release", "list"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Error while listing plugins: 401 Request unauthorized. Please check your credentials.\n"
                      "Using for product qz-release on URL: http://admin:xxxxx@127.0.0.1:" +
                      std::to_string(fake.port()) + "/ auth method: http with user: admin and password is set\n"),
            r.err);
}

TEST_F(PluginCmd, VerboseShowsRequestsAndResponses) {
  Configure("basic");
  fake.on("GET", "/api/v1/plugin-manager/repositories/r/list", Reply{200, "[]", {}});
  auto r = Qz({"-v", "plugin", "release", "repository", "plugin-list", "-r", "r"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Ormivo Release:\n  URL: " + fake.url("/") + "\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Request: GET " + fake.url("/api/v1/plugin-manager/repositories/r/list") +
                                          "\nResponse (200 OK): []\n\n    List of plugins in repository r\n"))
      << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("pemko"));
}

using testkit::UploadServer;

TEST_F(PluginCmd, InstallFromFile) {
  UploadServer upload(R"({"message":"uploaded","errors":["warn"]})");
  config = box.write("cfg/config.yaml", ServerConfig(fake.url("/"), upload.url(), "basic"));
  std::string content("PK\0\x03jar\0bytes", 13);
  box.write("cwd/my-plugin-10.2.3.jar", content);
  auto r = Qz({"plugin", "release", "install", "-f", "my-plugin-10.2.3.jar", "-r", "", "-V", ""});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("uploaded\nErrors:\n\t- warn\n", r.out);
  auto seen = upload.seen();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("/api/v1/plugin-manager/update?existingPluginName=my-plugin&newPluginId=my-plugin-10.2.3.jar",
            seen[0].target);
  auto files = seen[0].files;
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ("my-plugin-10.2.3.jar", files.begin()->second.filename);
  EXPECT_TRUE(files.begin()->second.content == content);

  r = Qz({"plugin", "release", "install", "-I", "-f", "missing.jar"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Error while installing plugin: error opening file: open missing.jar: no such file or "
                      "directory\n"),
            r.err);
}

TEST_F(PluginCmd, ContextBuildRewritesTheDefaultConfiguration) {
  fake.on("GET", "/api/v1/plugin-manager/list", Reply{200, "[]", {}});
  auto file = box.write("home/.nuvemtra/config.yaml",
                        "qz-release:\n  URL: " + fake.url("/") +
                            "\n  authmethod: basic\n  username: u\n  password: p\n"
                            "qz-deploy:\n  url: ''\n",
                        0600);
  auto r = box.qz({"plugin", "release", "list", "--qz-release-username", "flagUser"});
  EXPECT_EQ(0, r.status) << r.err;
  std::string text = testkit::ReadFile(file);
  EXPECT_LT(text.find("qz-deploy:"), text.find("qz-release:")) << text;
  EXPECT_NE(std::string::npos, text.find("url: " + fake.url("/"))) << text;
  EXPECT_EQ(std::string::npos, text.find("flagUser")) << text;
  struct stat st {};
  ASSERT_EQ(0, stat(file.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ("Basic ZmxhZ1VzZXI6cA==", fake.requests().back().header("Authorization"));
}

TEST_F(PluginCmd, BadRepositoryEntryFailsTheContextBuild) {
  config = box.write("cfg/config.yaml", ServerConfig(fake.url("/"), fake.url("/")) +
                                            "blueprint:\n  current-repository: x\n  repositories:\n"
                                            "    - name: x\n      type: github\n");
  auto r = Qz({"plugin", "release", "list"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Error while reading configuration: 'repo-name' config field must be set for GitHub repository "
                      "type\n"),
            r.err);
  EXPECT_TRUE(fake.lines().empty());
}

}  // namespace
