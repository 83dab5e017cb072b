/*
 * Tests HttpManagement against a local fake server that answers canned replies registered by
 * method and target and keeps every request it receives. Each test builds a management object
 * through the fixture, runs one operation, then checks the returned rows or error text, what was
 * printed to standard output and the order of requests the server saw. Login sessions and the
 * verbose and quiet flags are process-wide, so the fixture resets them around every test. File
 * installs are checked against a separate upload server that parses multipart bodies into their
 * parts.
 */
#include "pkg/plugin/plugin.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <thread>

#include "blueprint-library/pkg/util/status.h"
#include "pkg/auth/auth.h"
#include "tests/fakes/fake_server.h"
#include "tests/fakes/upload_server.h"
#include "tests/kit/helpers.h"
#include "tests/kit/run.h"
#include "tests/kit/sandbox.h"

namespace plugin {
namespace {

using testkit::ErrorOf;
using testkit::FakeServer;
using testkit::Reply;

// Three entries out of byte order: the first has two versions to make a joined, wrapped version
// cell, the second an empty version list, and the third null versions plus an unknown "extra" key
// that decoding has to accept.
constexpr const char* kTwoPlugins = R"([
  {"plugin":{"groupId":"com.g","artifactId":"zeta","packaging":"jar"},"status":"INSTALLED",
   "versions":[{"repository":"qzr-official","version":"1.0"},{"repository":"__local__","version":"2.0"}]},
  {"plugin":{"groupId":"com.g","artifactId":"alpha","packaging":"zip"},"status":"READY_FOR_INSTALL","versions":[]},
  {"plugin":{"groupId":"com.g","artifactId":"Beta","packaging":"jar"},"status":"x","versions":null,"extra":1}
])";

class Plugin : public ::testing::Test {
 protected:
  // Sessions are cleared before each test so that a login cached by an earlier test cannot stand
  // in for the login a test expects to see.
  void SetUp() override { auth::ResetSessions(); }
  // Also restores the global verbose and quiet modes, which some tests switch on and which would
  // otherwise change the output of later tests.
  void TearDown() override {
    auth::ResetSessions();
    bl::util::VerboseMode = false;
    bl::util::QuietMode = false;
  }
  // The "qz-deploy" product gets the "plovent" path and any other product the "api/v1" one; each
  // call makes a new object, yet a login session can still carry over between objects, as the XSRF
  // test shows.
  HttpManagement Management(const std::string& product = "qz-deploy", const std::string& method = "basic") {
    return HttpManagement(NewFollowingClient(),
                          qz::SimpleHTTPServer(platform::url::Parse(fake.url("/")), method, "admin", "pemko", product),
                          product == "qz-deploy" ? "plovent" : "api/v1");
  }
  // Runs f and gives what it wrote to standard output.
  std::string Stdout(const std::function<void()>& f) {
    // gtest's internal capture must be paired with GetCapturedStdout, which both ends the capture
    // and returns the text.
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }
  testkit::OfflineEnv offline;
  // Serves the replies registered with on() and records each request, read back in order through
  // lines() and requests().
  FakeServer fake;
};

TEST_F(Plugin, ListSortsByteOrderAndComposesVersions) {
  fake.on("GET", "/plovent/plugin-manager/list", Reply{200, kTwoPlugins, {}});
  Rows rows;
  // List both returns the rows and prints them as a table, so the test checks both results of one
  // call.
  std::string out = Stdout([&] { rows = Management().List(); });
  // Rows come back sorted by byte value, so "Beta" (uppercase B) comes before "alpha"; an empty or
  // null version list leaves the version cell empty.
  EXPECT_EQ((Rows{{"com.g", "Beta", "jar", "", "x"},
                  {"com.g", "alpha", "zip", "", "READY_FOR_INSTALL"},
                  {"com.g", "zeta", "jar", "1.0 (qzr-official); 2.0 (__local__)", "INSTALLED"}}),
            rows);
  // The version cell breaks after each "; ", so the second version goes onto a continuation line
  // whose other cells are blank; every line is indented by four spaces.
  EXPECT_EQ(
      "\n    List of plugins\n\n    "
      "  GROUP | PLUGIN | PACK |       VERSION       |      STATUS        \n    "
      "--------+--------+------+---------------------+--------------------\n    "
      "  com.g | Beta   | jar  |                     | x                  \n    "
      "  com.g | alpha  | zip  |                     | READY_FOR_INSTALL  \n    "
      "  com.g | zeta   | jar  | 1.0 (qzr-official); | INSTALLED          \n    "
      "        |        |      | 2.0 (__local__)     |                    \n    ",
      out);
  // Quiet mode suppresses the table, though the request is still sent and decoded.
  bl::util::QuietMode = true;
  EXPECT_EQ("", Stdout([&] { Management().List(); }));
}

// The release product uses the "api/v1" path; a repository whose config lacks fields gets empty
// cells for them.
TEST_F(Plugin, RepositoryListsAndEmptyList) {
  fake.on("GET", "/api/v1/plugin-manager/repositories",
          Reply{200,
                R"([{"repositoryId":"b","repositoryType":"maven","config":{"nexus-group-id":"g.b",
                          "server":{"server-type":"nexus","url":"https://b.test/"}}},
                         {"repositoryId":"a","repositoryType":"local","config":{}}])",
                {}});
  // The space in the repository id is percent-escaped in the request path.
  fake.on("GET", "/api/v1/plugin-manager/repositories/my%20repo/list", Reply{200, "[]", {}});
  auto m = Management("qz-release");
  Rows rows;
  Stdout([&] { rows = m.RepositoryList(); });
  // Columns are repository type, id, server URL and nexus group id, sorted so that "local" comes
  // before "maven".
  EXPECT_EQ((Rows{{"local", "a", "", ""}, {"maven", "b", "https://b.test/", "g.b"}}), rows);
  // An empty list still prints the title and the header, and the title shows the repository name
  // as given, unescaped.
  std::string out = Stdout([&] { rows = m.RepositoryPluginList({"my repo"}); });
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(
      "\n    List of plugins in repository my repo\n\n    "
      "  GROUP | PLUGIN | PACK | VERSION  \n    "
      "--------+--------+------+----------\n    ",
      out);
}

// Each version is written as "version (repository)" and the items are joined with "; "; an empty
// repository gives "()" and an empty list gives an empty string.
TEST_F(Plugin, VersionCells) {
  EXPECT_EQ("", composeVersionList({}));
  EXPECT_EQ("1 (r)", composeVersionList({{"r", "1"}}));
  EXPECT_EQ("1 (r); 2 (s); 3 ()", composeVersionList({{"r", "1"}, {"s", "2"}, {"", "3"}}));
}

TEST_F(Plugin, WrongJsonTypeFailsTheList) {
  fake.on("GET", "/plovent/plugin-manager/list", Reply{200, R"([{"status":1}])", {}});
  // A field of the wrong JSON type fails the decode; only the presence of an error is checked, not
  // its wording.
  EXPECT_NE("<no error>", ErrorOf([&] { Management().List(); }));
  fake.on("GET", "/plovent/plugin-manager/list", Reply{200, "not json", {}});
  // For a body that is not JSON the decoder's message passes through unchanged as the error.
  EXPECT_EQ("invalid character 'o' in literal null (expecting 'u')", ErrorOf([&] { Management().List(); }));
}

TEST_F(Plugin, StatusesBecomeMessages) {
  // The 401 text names the product, the URL, the auth method and the user, and says only whether a
  // password is set.
  std::string unauthorized =
      "401 Request unauthorized. Please check your credentials.\nUsing for product qz-deploy on URL: " + fake.url("/") +
      " auth method: basic with user: admin and password is set";
  // Statuses 401, 403 and 404 get fixed texts whatever their body holds; any other status of 400
  // or more uses the body's "message" string, even an empty one, and a body that is not JSON or
  // whose message is not a string gives the generic text.
  struct Case {
    Reply reply;
    std::string error;
  } cases[] = {
      {Reply{401, "", {}}, unauthorized},
      {Reply{403, "", {}}, "403 Request forbidden. Please check your permissions on the server."},
      {Reply{404, "", {}}, "404 Not found. Please specify the correct url."},
      {Reply{500, R"({"message":"disk full","other":1})", {}}, "disk full"},
      {Reply{400, R"({})", {}}, ""},
      {Reply{500, "<html>", {}}, "\nUnexpected response: Unknown. Please check server logs."},
      {Reply{502, R"({"message":7})", {}}, "\nUnexpected response: Unknown. Please check server logs."},
  };
  // The same target is registered again for each case, and a new management object sends each
  // request.
  for (const auto& c : cases) {
    fake.on("GET", "/plovent/plugin-manager/list", c.reply);
    EXPECT_EQ(c.error, ErrorOf([&] { Management().List(); })) << c.reply.status << " " << c.reply.body;
  }
}

// The 302 is followed to the new path on the same host, and the Authorization header is sent again
// unchanged.
TEST_F(Plugin, RedirectIsFollowedWithCredentialsOnTheSameHost) {
  fake.on("GET", "/plovent/plugin-manager/list", Reply{302, "", {{"Location", "/moved/list"}}});
  fake.on("GET", "/moved/list", Reply{200, "[]", {}});
  Stdout([&] { Management().List(); });
  auto reqs = fake.requests();
  ASSERT_EQ(2u, reqs.size());
  EXPECT_EQ("/moved/list", reqs[1].target);
  EXPECT_EQ(reqs[0].header("Authorization"), reqs[1].header("Authorization"));
  EXPECT_NE("", reqs[1].header("Authorization"));
}

// With neither flag set, update is tried first; its 404 makes the install run next, and the index
// of "qzr-official" is refreshed before each of the two attempts.
TEST_F(Plugin, DefaultInstallFallsBackAndRefreshesTheIndexTwice) {
  fake.on("POST", "/plovent/plugin-manager/repositories/qzr-official/update", Reply{200, "ignored", {}});
  fake.on("POST", "/plovent/plugin-manager/repositories/qzd-official/update/com.g/p/1.0", Reply{404, "", {}});
  fake.on("POST", "/plovent/plugin-manager/repositories/qzd-official/install/com.g/p/1.0/jar",
          Reply{200, R"({"requiresRestart":false,"message":"Installed p","errors":["e1","e2"]})", {}});
  // Coordinates are repository, group, artifact, version and type; an empty file path selects the
  // repository route.
  InstallPluginParams params{{"qzd-official", "com.g", "p", "1.0", "jar"}, "", false, false};
  std::string out = Stdout([&] { Management().Install(params); });
  // The message is printed first, then "Errors:" and each error on its own tab-indented line; no
  // restart sentence follows because requiresRestart is false.
  EXPECT_EQ("Installed p\nErrors:\n\t- e1\n\t- e2\n", out);
  EXPECT_EQ(
      (std::vector<std::string>{"POST /plovent/plugin-manager/repositories/qzr-official/update",
                                "POST /plovent/plugin-manager/repositories/qzd-official/update/com.g/p/1.0",
                                "POST /plovent/plugin-manager/repositories/qzr-official/update",
                                "POST /plovent/plugin-manager/repositories/qzd-official/install/com.g/p/1.0/jar"}),
      fake.lines());
  auto reqs = fake.requests();
  // The index refresh is a POST with an empty body, a Content-Length of 0 and no Content-Type
  // header.
  EXPECT_EQ("", reqs[0].body);
  EXPECT_EQ("0", reqs[0].header("Content-Length"));
  EXPECT_FALSE(reqs[0].has("Content-Type"));
  // The install request carries the repository name as its raw body, with no Content-Type header.
  EXPECT_EQ("qzd-official", reqs[3].body);
  EXPECT_FALSE(reqs[3].has("Content-Type"));
}

// An empty version drops out of both paths, and the type is appended only to the install path:
// update ends at "g/a" while install ends at "g/a/zip".
TEST_F(Plugin, UpdateOnlyAndInstallOnlyCoordinates) {
  fake.on("POST", "/api/v1/plugin-manager/repositories/qzr-official/update", Reply{200, "", {}});
  fake.on("POST", "/api/v1/plugin-manager/repositories/r/update/g/a",
          Reply{200, R"({"requiresRestart":true,"message":"Updated"})", {}});
  fake.on("POST", "/api/v1/plugin-manager/repositories/r/install/g/a/zip",
          Reply{200, R"({"requiresRestart":true,"message":"Installed"})", {}});
  auto m = Management("qz-release");
  // With update-only set, only the update request is sent, and requiresRestart adds a sentence
  // that names the update.
  InstallPluginParams params{{"r", "g", "a", "", "zip"}, "", false, true};
  EXPECT_EQ(
      "Updated\nThe plugin will be first in READY_FOR_INSTALL status, and a system restart is needed for the "
      "update to be completed.",
      Stdout([&] { m.Install(params); }));
  // With both flags set, only the install request is sent.
  params.InstallOnly = true;  // wins over update-only
  EXPECT_EQ(
      "Installed\nThe plugin will be first in READY_FOR_INSTALL status, and a system restart is needed for the "
      "installation to be completed.",
      Stdout([&] { m.Install(params); }));
  // Each of the two calls refreshes the index once, just before its single request.
  EXPECT_EQ((std::vector<std::string>{"POST /api/v1/plugin-manager/repositories/qzr-official/update",
                                      "POST /api/v1/plugin-manager/repositories/r/update/g/a",
                                      "POST /api/v1/plugin-manager/repositories/qzr-official/update",
                                      "POST /api/v1/plugin-manager/repositories/r/install/g/a/zip"}),
            fake.lines());
}

// A failed refresh is wrapped with the repository-update prefix and stops the operation, so only
// one request reaches the server.
TEST_F(Plugin, FailedIndexRefreshStopsTheOperation) {
  fake.on("POST", "/plovent/plugin-manager/repositories/qzr-official/update", Reply{403, "", {}});
  InstallPluginParams params{{"r", "g", "a", "1", ""}, "", false, true};
  EXPECT_EQ("Could not update plugin repository: 403 Request forbidden. Please check your permissions on the server.",
            ErrorOf([&] { Management().Install(params); }));
  EXPECT_EQ(1u, fake.lines().size());
}

// A 200 reply to the update that is not JSON does not end the operation: the install still runs,
// and the "message" of its 500 reply becomes the error, after four requests in all.
TEST_F(Plugin, UpdateReplyThatIsNotJsonLetsTheInstallRun) {
  fake.on("POST", "/plovent/plugin-manager/repositories/qzr-official/update", Reply{200, "", {}});
  fake.on("POST", "/plovent/plugin-manager/repositories/r/update/g/a/1", Reply{200, "<html>", {}});
  fake.on("POST", "/plovent/plugin-manager/repositories/r/install/g/a/1", Reply{500, R"({"message":"no"})", {}});
  InstallPluginParams params{{"r", "g", "a", "1", ""}, "", false, false};
  EXPECT_EQ("no", ErrorOf([&] { Management().Install(params); }));
  EXPECT_EQ(4u, fake.lines().size());
}

// Uninstall sends a DELETE to delete/repository/group/artifact with the repository as the raw
// body, and prints the joined coordinates without a trailing newline.
TEST_F(Plugin, UninstallSendsTheRepositoryAsBody) {
  fake.on("DELETE", "/plovent/plugin-manager/delete/qzd-official/com.g/p", Reply{200, "gone", {}});
  UninstallPluginParams params{{"qzd-official", "com.g", "p", "", ""}};
  EXPECT_EQ("Uninstalled plugin qzd-official/com.g/p", Stdout([&] { Management().Uninstall(params); }));
  auto reqs = fake.requests();
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ("qzd-official", reqs[0].body);
  EXPECT_FALSE(reqs[0].has("Content-Type"));
}

// With the "http" method each server logs in through POST /login, and only the deploy server then
// fetches its XSRF token; the second deploy object reuses that session, so neither request is
// repeated.
TEST_F(Plugin, XsrfFetchedOnlyForTheDeployServer) {
  fake.on("POST", "/login",
          Reply{200, "", {{"Set-Cookie", "SESSION_QZD=s1; Path=/"}, {"Set-Cookie", "JSESSIONID=j1"}}});
  fake.on("GET", "/qzdeploy/auth", Reply{200, "", {{"Set-Cookie", "XSRF-TOKEN=x1"}}});
  fake.on("GET", "/plovent/plugin-manager/list", Reply{200, "[]", {}});
  fake.on("GET", "/api/v1/plugin-manager/list", Reply{200, "[]", {}});
  Stdout([&] {
    Management("qz-deploy", "http").List();
    Management("qz-deploy", "http").List();
    Management("qz-release", "http").List();
  });
  EXPECT_EQ(
      (std::vector<std::string>{"POST /login", "GET /qzdeploy/auth", "GET /plovent/plugin-manager/list",
                                "GET /plovent/plugin-manager/list", "POST /login", "GET /api/v1/plugin-manager/list"}),
      fake.lines());
  auto reqs = fake.requests();
  // The deploy request sends the session cookie, the token and JSESSIONID in this order, and
  // repeats the token in the X-Xsrf-Token header.
  EXPECT_EQ("SESSION_QZD=s1; XSRF-TOKEN=x1; JSESSIONID=j1", reqs[2].header("Cookie"));
  EXPECT_EQ("x1", reqs[2].header("X-Xsrf-Token"));
  EXPECT_FALSE(reqs[5].has("X-Xsrf-Token"));
}

// A refused login ends in the same 401 text, here naming the release product and the http method.
TEST_F(Plugin, LoginRefusedBecomesThe401Text) {
  fake.on("POST", "/login", Reply{401, "", {}});
  EXPECT_EQ("401 Request unauthorized. Please check your credentials.\nUsing for product qz-release on URL: " +
                fake.url("/") + " auth method: http with user: admin and password is set",
            ErrorOf([&] { Management("qz-release", "http").List(); }));
}

// Verbose mode prints the method and full URL, then the status with its reason and the body,
// before the usual result line.
TEST_F(Plugin, VerboseShowsRequestAndResponse) {
  fake.on("DELETE", "/plovent/plugin-manager/delete/r/g/a/1", Reply{200, "bye", {}});
  bl::util::VerboseMode = true;
  std::string out = Stdout([&] { Management().Uninstall({{"r", "g", "a", "1", ""}}); });
  EXPECT_EQ("Request: DELETE " + fake.url("/plovent/plugin-manager/delete/r/g/a/1") +
                "\nResponse (200 OK): bye\nUninstalled plugin r/g/a/1",
            out);
}

// A newline in the repository id fails URL parsing; the error quotes the URL with the newline
// escaped, and no request reaches the server.
TEST_F(Plugin, ControlCharacterFailsBeforeAnyRequest) {
  EXPECT_EQ("parse \"" + fake.url("/plovent/plugin-manager/repositories/a\\nb/list") +
                "\": net/url: invalid control character in URL",
            ErrorOf([&] { Management().RepositoryPluginList({"a\nb"}); }));
  EXPECT_TRUE(fake.lines().empty());
}

using testkit::UploadServer;

// A plugin file with neither flag set is sent to the update path, whose existingPluginName is the
// file name cut before its version digits ("name-with-dashes"); install-only sends it to the
// install path, even when an artifact is given.
TEST_F(Plugin, FileUploadsCarryOnePartAndTheNameFromTheFile) {
  UploadServer upload(R"({"message":"done"})");
  testkit::TempDir dir;
  // The content holds NUL bytes and has an explicit length of 14, so the upload must carry the
  // exact bytes rather than stop at the first NUL.
  std::string content("\0\x01plugin\0bytes", 14);
  auto file = dir.Write("name-with-dashes-1.2.3-SNAPSHOT.qzdp", content);
  HttpManagement m(NewFollowingClient(),
                   qz::SimpleHTTPServer(platform::url::Parse(upload.url()), "basic", "u", "p", "qz-deploy"), "plovent");
  InstallPluginParams params{{"", "", "", "", ""}, file.string(), false, false};
  EXPECT_EQ("done\n", Stdout([&] { m.Install(params); }));
  params.PluginParams.Artifact = "given";
  params.InstallOnly = true;
  EXPECT_EQ("done\n", Stdout([&] { m.Install(params); }));
  auto seen = upload.seen();
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(
      "/plovent/plugin-manager/update?existingPluginName=name-with-dashes&newPluginId="
      "name-with-dashes-1.2.3-SNAPSHOT.qzdp",
      seen[0].target);
  EXPECT_EQ("/plovent/plugin-manager/install?pluginId=name-with-dashes-1.2.3-SNAPSHOT.qzdp", seen[1].target);
  for (const auto& s : seen) {
    // Each upload is a multipart form with one part named "file" that carries the base name, the
    // octet-stream type and the file's exact bytes.
    EXPECT_EQ(0u, s.contentType.find("multipart/form-data; boundary="));
    ASSERT_EQ(1u, s.files.size());
    EXPECT_EQ("file", s.files.begin()->first);
    EXPECT_EQ("name-with-dashes-1.2.3-SNAPSHOT.qzdp", s.files.begin()->second.filename);
    EXPECT_EQ("application/octet-stream", s.files.begin()->second.content_type);
    EXPECT_TRUE(s.files.begin()->second.content == content);
  }
}

// "plugin.jar" has no version digits, so no plugin name can be derived: update-only fails before
// any request, while the default mode goes straight to the install path.
TEST_F(Plugin, FileWithoutVersionDigits) {
  testkit::TempDir dir;
  auto file = dir.Write("plugin.jar", "x");
  fake.on("POST", "/plovent/plugin-manager/install", Reply{200, R"({"message":"ok"})", {}});
  InstallPluginParams params{{}, file.string(), false, true};
  EXPECT_EQ("Cannot get the plugin name from provided filename plugin.jar, use -r flag to define plugin name",
            ErrorOf([&] { Management().Install(params); }));
  EXPECT_TRUE(fake.lines().empty());
  params.UpdateOnly = false;
  EXPECT_EQ("ok\n", Stdout([&] { Management().Install(params); }));
  EXPECT_EQ((std::vector<std::string>{"POST /plovent/plugin-manager/install?pluginId=plugin.jar"}), fake.lines());
  // A missing file fails when it is opened, and the error shows the full path with the system's
  // message.
  params.FilePath = (dir.path() / "missing-1.0.0.jar").string();
  EXPECT_EQ("error opening file: open " + params.FilePath + ": no such file or directory",
            ErrorOf([&] { Management().Install(params); }));
}

}  // namespace
}  // namespace plugin
