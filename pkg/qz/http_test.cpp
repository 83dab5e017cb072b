/*
 * Tests the server transport against a local fake server: URL joining, how statuses and error
 * bodies become messages, the headers and bodies of apply, preview and task requests, base64 first
 * lines and body snippets. The Http fixture resets authentication sessions around each test, turns
 * verbose mode off afterwards and builds servers against the fake. Generate points TMPDIR at a
 * private folder so it can count the temporary archives GenerateYamlDoc leaves behind. It serves
 * zip archives to check extraction, refusal to overwrite, paths that lead outside the folder,
 * index handling and error bodies.
 */
#include "pkg/qz/http.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "blueprint-library/pkg/util/status.h"
#include "pkg/auth/auth.h"
#include "tests/fakes/fake_server.h"
#include "tests/fakes/raw_proxy.h"
#include "tests/fakes/zip_builder.h"
#include "tests/kit/run.h"
#include "tests/kit/sandbox.h"

namespace qz {
namespace {

using testkit::FakeServer;
using testkit::Reply;
using testkit::ZipEntry;

// Gives the what() text of a thrown std::exception, or "" when nothing is thrown. A "" result
// cannot tell a throw with an empty message from no throw.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class Http : public ::testing::Test {
 protected:
  // Resetting sessions both before and after each test keeps one test's authentication state out
  // of the next.
  void SetUp() override { auth::ResetSessions(); }
  void TearDown() override {
    auth::ResetSessions();
    // Verbose mode is global, and some tests turn it on.
    bl::util::VerboseMode = false;
  }
  // The suffix is appended to the fake's base URL, so "" and "/" give bases without and with a
  // trailing slash.
  SimpleHTTPServer Server(const std::string& method = "basic", const std::string& suffix = "/") {
    return SimpleHTTPServer(platform::url::Parse(fake.url(suffix)), method, "admin", "pemko", "qz-deploy");
  }
  testkit::OfflineEnv offline;
  FakeServer fake;
};

TEST_F(Http, RequestUrlHasOneSlashBeforeThePath) {
  fake.on("GET", "/plovent/x", Reply{200, "ok", {}});
  // Both bases must reach the same path, so the log holds two identical lines.
  EXPECT_EQ("ok", Server("basic", "").doRequest("GET", "plovent/x").body);
  EXPECT_EQ("ok", Server("basic", "/").doRequest("GET", "plovent/x").body);
  EXPECT_EQ((std::vector<std::string>{"GET /plovent/x", "GET /plovent/x"}), fake.lines());
}

TEST_F(Http, StatusesBecomeMessages) {
  std::string unauthorized =
      "401 Request unauthorized. Please check your credentials.\nUsing for product qz-deploy on URL: " + fake.url("/") +
      " auth method: basic with user: admin and password is set";
  struct Case {
    Reply reply;
    std::string error;
  } cases[] = {
      {Reply{401, "", {}}, unauthorized},
      {Reply{403, "", {}}, "403 Request forbidden. Please check your permissions on the server."},
      {Reply{404, "", {}}, "404 Not found. Please specify the correct url."},
      {Reply{302, "", {{"Location", "https://sso.test/OAuth2/start"}}},
       "received redirect (302) to authentication page: https://sso.test/OAuth2/start. Please use a direct Ormivo "
       "Release API URL (not an OAuth portal/proxy URL) or provide valid non-interactive credentials"},
      {Reply{307, "", {{"Location", "/api/v2/x"}}}, "received unexpected redirect (307) to /api/v2/x"},
      {Reply{301, "", {}}, "received unexpected 3xx response (301) from server"},
      {Reply{500, "<html>oops</html>", {}}, "invalid character '<' looking for beginning of value"},
      {Reply{500, "", {}}, "unexpected end of JSON input"},
      {Reply{500, "{}", {}},
       "Unexpected server problem. Please contact your system administrator. Run with verbose flag for more details"},
      {Reply{400, R"({"errors":{}})", {}}, "\nUnexpected response: Unknown. Please check server logs."},
      {Reply{400, R"({"errors":{"generic":"boom"}})", {}}, "\nUnexpected response: boom"},
      {Reply{400,
             R"({"errors":{"validation":[{"ciId":"a","propertyName":"p","message":"m"}],
                                 "document":{"field":"spec","problem":"bad"}}})",
             {}},
       "\nMalformed YAML document.\nProblematic field: [spec], problem: bad"},
      {Reply{400,
             R"({"errors":{"permission":[{"ciId":"Apps/x","permission":"read"}],
                                 "validation":[{"ciId":"a","propertyName":"p","message":"m"}]}})",
             {}},
       "\n    Validation failed for the following CIs:\n\n      ID | PROPERTY | PROBLEM  \n"
       "    -----+----------+----------\n      a  | p        | m        \n    "},
      {Reply{400, R"({"errors":{"permission":[{"ciId":"Apps/x","permission":"read"}],"validation":[]}})", {}},
       "\n    Following permissions are not granted to you:\n\n        ID   | PERMISSION  \n"
       "    ---------+-------------\n      Apps/x | read        \n    "},
  };
  // Each case registers its reply for GET /s and expects the exact message. The cases show that a
  // non-JSON or empty 500 body gives the decoder's text, {} gives the generic problem, a document
  // error beats validation, validation beats permission, and an empty validation list lets
  // permissions show.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    fake.on("GET", "/s", c.reply);
    EXPECT_EQ(c.error, ErrorOf([&] { Server().doRequest("GET", "s"); }));
  }
  // One request per case shows that no redirect was followed, since a followed 3xx would add a
  // request.
  EXPECT_EQ(std::size(cases), fake.requests().size()) << "redirects are never followed";
}

TEST_F(Http, UnexpectedProblemPrintsTheBodyInVerboseMode) {
  fake.on("GET", "/s", Reply{500, R"({"x":1})", {}});
  bl::util::VerboseMode = true;
  testing::internal::CaptureStdout();
  ErrorOf([&] { Server().doRequest("GET", "s"); });
  // The body goes through Printable and is followed by " \n", which is exactly the verbose format
  // used in formatAsCodeError.
  EXPECT_EQ("Unexpected response: {\"x\":1} \n", testing::internal::GetCapturedStdout());
}

TEST_F(Http, LoginRefusalBecomesTheUnauthorizedText) {
  fake.on("POST", "/login", Reply{401, "", {}});
  // With the "http" method, the credentials go to POST /login first. Its 401 ends the call before
  // the GET is sent, and the empty password is reported as not set.
  auto server = SimpleHTTPServer(platform::url::Parse(fake.url()), "http", "me", "", "qz-release");
  EXPECT_EQ("401 Request unauthorized. Please check your credentials.\nUsing for product qz-release on URL: " +
                fake.url() + " auth method: http with user: me and password is not set",
            ErrorOf([&] { server.doRequest("GET", "api/v1/x"); }));
  // Only the login appears in the log.
  EXPECT_EQ((std::vector<std::string>{"POST /login"}), fake.lines());
}

TEST_F(Http, ApplySendsTheDocumentWithSourceControlHeaders) {
  // The reply uses lower-case keys, and they fill the capitalized fields.
  fake.on("POST", "/plovent/devops-as-code/apply",
          Reply{200, R"({"changes":{"ids":[{"kind":"CI","created":["a"]}],"task":{"id":"t1","started":true}}})", {}});
  SCMInfo scm;
  scm.scmType = "git";
  scm.filename = "dir/a.yaml";
  scm.commit = "abc";
  scm.author = "Me <me@x.test>";
  // The message ends its first line with CRLF; only that first line, without the carriage return,
  // is sent base64-encoded in the message header.
  scm.message = "first line\r\nsecond line\n";
  scm.remote = "https://git.test/r.git";
  scm.date = ZonedTime{1700000000, 60};
  auto server = Server();
  auto changes = server.ApplyYamlDoc("plovent/devops-as-code/apply", "kind: X\n", &scm);
  ASSERT_TRUE(changes.has_value());
  ASSERT_TRUE(changes->Server);
  // The Server copy attached to the changes keeps the product of the server that answered.
  EXPECT_EQ("qz-deploy", changes->Server->Product);
  EXPECT_EQ("t1", changes->Task->Id);
  EXPECT_TRUE(changes->Task->Started);
  EXPECT_EQ("a", (*(*changes->Ids)[0].Created)[0]);
  auto seen = fake.requests().at(0);
  EXPECT_EQ("kind: X\n", seen.body);
  EXPECT_EQ("text/vnd.yaml", seen.header("Content-Type"));
  // No accept type was given, so no Accept header is sent.
  EXPECT_FALSE(seen.has("Accept"));
  EXPECT_EQ("git", seen.header("X-Nuvemtra-Scm-Type"));
  EXPECT_EQ("dir/a.yaml", seen.header("X-Nuvemtra-Scm-Filename"));
  EXPECT_EQ("abc", seen.header("X-Nuvemtra-Scm-Commit"));
  EXPECT_EQ("Me <me@x.test>", seen.header("X-Nuvemtra-Scm-Author"));
  EXPECT_EQ("2023-11-14T23:13:20+01:00", seen.header("X-Nuvemtra-Scm-Date"));
  EXPECT_EQ("Zmlyc3QgbGluZQ==", seen.header("X-Nuvemtra-Scm-Message"));
  EXPECT_EQ("https://git.test/r.git", seen.header("X-Nuvemtra-Scm-Remote"));

  // A reply without changes gives nullopt, and an SCM with only a type set sends no date or
  // message header.
  fake.on("POST", "/apply", Reply{200, R"({"other":1})", {}});
  SCMInfo bare;
  bare.scmType = "git";
  EXPECT_FALSE(server.ApplyYamlDoc("apply", "x", &bare).has_value());
  EXPECT_FALSE(fake.requests().back().has("X-Nuvemtra-Scm-Date"));
  EXPECT_FALSE(fake.requests().back().has("X-Nuvemtra-Scm-Message"));
  fake.on("POST", "/apply", Reply{200, "", {}});
  // An empty 200 body still fails, at JSON decoding.
  EXPECT_EQ("unexpected end of JSON input", ErrorOf([&] { server.ApplyYamlDoc("apply", "x", nullptr); }));
}

TEST_F(Http, FirstLineFitsInSixtyFourKiB) {
  // Exactly 65,536 bytes before the newline is over the limit, while 65,535 fit and give 87,380
  // base64 characters.
  EXPECT_EQ("", firstLine(std::string(65536, 'a') + "\nb"));
  EXPECT_EQ(std::string(87380, 'Y').size(), firstLine(std::string(65535, 'a') + "\nb").size());
  // The carriage return is dropped before encoding, and an empty first line gives "".
  EXPECT_EQ("YQ==", firstLine("a\r\n"));
  EXPECT_EQ("", firstLine("\nsecond"));
}

TEST_F(Http, ApplyZipStreamsTheFile) {
  testkit::TempDir dir;
  auto zip = dir.Write("a.zip", testkit::ZipBytes({{"doc.yaml", "x"}}));
  // The handler answers {} only when a body arrived, so an empty upload would fail decoding.
  fake.on("POST", "/zip", [](const testkit::Recorded& r) { return Reply{200, r.body.size() > 0 ? "{}" : "", {}}; });
  EXPECT_FALSE(Server().ApplyYamlZip("zip", zip.string(), nullptr).has_value());
  auto seen = fake.requests().at(0);
  EXPECT_EQ("application/zip", seen.header("Content-Type"));
  EXPECT_EQ("chunked", seen.header("Transfer-Encoding"));
  EXPECT_EQ(testkit::ReadFile(zip), seen.body);
  auto missing = (dir.path() / "missing.zip").string();
  // The missing file fails at open, before any request, so the request count stays at one.
  EXPECT_EQ("open " + missing + ": no such file or directory",
            ErrorOf([&] { Server().ApplyYamlZip("zip", missing, nullptr); }));
  EXPECT_EQ(1u, fake.requests().size());
}

TEST_F(Http, PreviewAndTaskReplies) {
  fake.on("POST", "/preview", Reply{200, R"({"task":{"description":"D","steps":[{"name":"s"}]}})", {}});
  auto preview = Server().PreviewYamlDoc("preview", "y");
  EXPECT_EQ("D", preview.Task->Description);
  // A preview sends no Accept header, while TaskInfo sends JSON for both Accept and Content-Type.
  EXPECT_FALSE(fake.requests().back().has("Accept"));

  fake.on("GET", "/task", Reply{200, R"({"state":"DONE","n":1000000})", {}});
  auto table = Server().TaskInfo("task");
  EXPECT_EQ("DONE", table["state"].text);
  EXPECT_EQ(1e6, table["n"].number);
  EXPECT_EQ("application/json", fake.requests().back().header("Accept"));
  EXPECT_EQ("application/json", fake.requests().back().header("Content-Type"));

  // Whitespace collapses, so "<html>\n  <body>" becomes "<html> <body>". Those 13 characters plus
  // 187 x's make up the 200-character cut.
  std::string page = "<html>\n  <body>" + std::string(300, 'x') + "</body></html>";
  fake.on("GET", "/task", Reply{200, page, {{"Content-Type", "text/html"}}});
  EXPECT_EQ(
      "could not parse task response as JSON (content-type: text/html): invalid character '<' looking for "
      "beginning of value. Response starts with: <html> <body>" +
          std::string(187, 'x') + "...",
      ErrorOf([&] { Server().TaskInfo("task"); }));
  // A body of only whitespace fails as the end of JSON input and shows the empty-body text.
  fake.on("GET", "/task", Reply{200, "  \n", {{"Content-Type", "application/json"}}});
  EXPECT_EQ(
      "could not parse task response as JSON (content-type: application/json): unexpected end of JSON input. "
      "Response starts with: <empty response body>",
      ErrorOf([&] { Server().TaskInfo("task"); }));

  // Replies without a content type come from a raw listener; the parsing server adds one.
  for (const char* body : {"[1]", "null"}) {
    std::string b = body;
    // The raw listener replies with exactly these bytes, so no Content-Type header arrives and the
    // shorter message is used.
    testkit::RawProxy raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(b.size()) +
                          "\r\nConnection: close\r\n\r\n" + b);
    SimpleHTTPServer bare(platform::url::Parse(raw.url()), "basic", "u", "p", "qz-release");
    // Both [1] and null fail the object test with the not-an-object text.
    EXPECT_EQ("could not parse task response as JSON: the JSON holds " + std::string(b == "null" ? "null" : "a list") +
                  " where an object was expected. Response starts with: " + b,
              ErrorOf([&] { bare.TaskInfo("task"); }));
  }
}

TEST_F(Http, BodySnippets) {
  // Whitespace alone gives the placeholder text.
  EXPECT_EQ("<empty response body>", bodySnippetForError(" \t\n "));
  EXPECT_EQ("a b c", bodySnippetForError("  a \n\n b\tc  "));
  // 99 x's, one space and 100 y's make exactly 200 characters, so nothing is cut. 201 z's are cut
  // to 200 and "..." is appended.
  std::string exact = std::string(99, 'x') + "  \n " + std::string(100, 'y');
  EXPECT_EQ(std::string(99, 'x') + " " + std::string(100, 'y'), bodySnippetForError(exact));
  EXPECT_EQ(std::string(200, 'z') + "...", bodySnippetForError(std::string(201, 'z')));
}

class Generate : public Http {
 protected:
  // A private temporary folder, so that other runs' archives do not count.
  void SetUp() override {
    Http::SetUp();
    // The old TMPDIR is saved, absence included, and TearDown restores it so that later tests see
    // the environment as it was.
    const char* old = std::getenv("TMPDIR");
    savedTmp = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("TMPDIR", tmp.path().c_str(), 1);
  }
  void TearDown() override {
    if (savedTmp) {
      setenv("TMPDIR", savedTmp->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    Http::TearDown();
  }
  void Serve(const std::vector<ZipEntry>& entries) {
    fake.on("GET", "/generate", Reply{200, testkit::ZipBytes(entries), {{"Content-Type", "application/zip"}}});
  }
  std::filesystem::path Target(const std::string& name = "out.yaml") { return dir.path() / name; }
  // Counts the names in the private tmp folder that start with tempArchive; rfind with position 0
  // serves as a prefix test.
  int TempArchives() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
      if (e.path().filename().string().rfind("tempArchive", 0) == 0) ++n;
    }
    return n;
  }
  testkit::TempDir dir, tmp;
  std::optional<std::string> savedTmp;
};

TEST_F(Generate, ExtractsAndMovesTheIndexIntoTheTarget) {
  Serve({{"index.yaml", "main"}, {"files/a.txt", "a"}});
  // Verbose mode prints each entry in archive order.
  bl::util::VerboseMode = true;
  testing::internal::CaptureStdout();
  Server().GenerateYamlDoc(Target().string(), "generate?ciName=x&all=true", false);
  EXPECT_EQ("Extracting: index.yaml\nExtracting: files/a.txt\n", testing::internal::GetCapturedStdout());
  // The index's content goes to the target, the extracted index.yaml is removed, and the query
  // string reaches the server unchanged.
  EXPECT_EQ("main", testkit::ReadFile(Target()));
  EXPECT_EQ("a", testkit::ReadFile(dir.path() / "files/a.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "index.yaml"));
  EXPECT_EQ("GET /generate?ciName=x&all=true", fake.lines().at(0));
  EXPECT_EQ(0, TempArchives());
  // The archive exists while the reply is read, and is gone afterwards also after a failure.
  fake.on("GET", "/generate", [this](const testkit::Recorded&) {
    // The body is not a zip, so the call fails after the download, and afterwards no archive is
    // left.
    return Reply{200, "not a zip " + std::to_string(TempArchives()), {}};
  });
  EXPECT_NE("", ErrorOf([&] { Server().GenerateYamlDoc(Target("b.yaml").string(), "generate", false); }));
  EXPECT_EQ(0, TempArchives());
}

TEST_F(Generate, ExistingFilesStopTheCallUnlessOverridden) {
  Serve({{"index.yaml", "new"}, {"files/a.txt", "new-a"}});
  dir.Write("out.yaml", "old");
  // An existing target stops the call before any request.
  EXPECT_EQ("file `" + Target().string() + "` already exists. Use -o flag to overwrite it.",
            ErrorOf([&] { Server().GenerateYamlDoc(Target().string(), "generate", false); }));
  EXPECT_TRUE(fake.requests().empty());

  std::filesystem::remove(Target());
  std::filesystem::create_directory(dir.path() / "files");
  // An existing top-level folder in the archive is refused after the download but before
  // extraction, so no index.yaml appears.
  EXPECT_EQ("file `" + (dir.path() / "files").string() + "` already exists. Use -o flag to overwrite it.",
            ErrorOf([&] { Server().GenerateYamlDoc(Target().string(), "generate", false); }));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "index.yaml"));

  dir.Write("out.yaml", "old");
  dir.Write("files/a.txt", "old-a");
  // With override set, both files are replaced.
  Server().GenerateYamlDoc(Target().string(), "generate", true);
  EXPECT_EQ("new", testkit::ReadFile(Target()));
  EXPECT_EQ("new-a", testkit::ReadFile(dir.path() / "files/a.txt"));
}

TEST_F(Generate, HostileArchivesWriteNothingOutside) {
  Serve({{"ok.txt", "1"}, {"../escape.txt", "evil"}});
  auto inner = dir.path() / "in";
  std::filesystem::create_directory(inner);
  // Override is true, so no existence check stops the call. The test expects "../escape.txt" to be
  // refused and nothing to land in the parent folder.
  EXPECT_EQ("../escape.txt: illegal file path",
            ErrorOf([&] { Server().GenerateYamlDoc((inner / "t.yaml").string(), "generate", true); }));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "escape.txt"));

  auto outside = dir.path() / "outside";
  std::filesystem::create_directory(outside);
  // A symlink inside the folder leads outside it, and the entry that goes through it is refused,
  // leaving the outside folder empty.
  std::filesystem::create_directory_symlink(outside, inner / "link");
  Serve({{"link/x.txt", "evil"}, {"index.yaml", "i"}});
  EXPECT_EQ("link/x.txt: illegal file path",
            ErrorOf([&] { Server().GenerateYamlDoc((inner / "t.yaml").string(), "generate", true); }));
  EXPECT_TRUE(std::filesystem::is_empty(outside));
}

TEST_F(Generate, MissingIndexAndTargetNamedIndex) {
  Serve({{"a.txt", "a"}});
  // Without an index in the archive, the other entries stay extracted, the target is created
  // empty, and the error names the missing index.
  std::string missing = ErrorOf([&] { Server().GenerateYamlDoc(Target().string(), "generate", false); });
  EXPECT_EQ("open " + (dir.path() / "index.yaml").string() + ": no such file or directory", missing);
  EXPECT_EQ("a", testkit::ReadFile(dir.path() / "a.txt"));
  EXPECT_EQ("", testkit::ReadFile(Target()));

  Serve({{"index.yaml", "kept"}});
  // A target named index.yaml keeps the extracted content instead of being emptied and then
  // removed.
  Server().GenerateYamlDoc(Target("index.yaml").string(), "generate", true);
  EXPECT_EQ("kept", testkit::ReadFile(Target("index.yaml")));
}

TEST_F(Generate, ServerErrorsReadTheBody) {
  // A 400 body is decoded into its generic message, and no target is created.
  fake.on("GET", "/generate", Reply{400, R"({"errors":{"generic":"no such ci"}})", {}});
  EXPECT_EQ("\nUnexpected response: no such ci",
            ErrorOf([&] { Server().GenerateYamlDoc(Target().string(), "generate", false); }));
  EXPECT_FALSE(std::filesystem::exists(Target()));

  // An error body without end is read only up to the in-memory reply cap, not
  // spooled like an archive up to the download cap.
  fake.on("GET", "/generate", Reply{500, std::string(64 * 1024, '{'), {}, Reply::Flow::Endless});
  // MaxReplyBytes is global and is restored right after the call; 1 << 20 is the 1048576 in the
  // expected message.
  const auto saved = platform::http::MaxReplyBytes;
  platform::http::MaxReplyBytes = 1 << 20;
  std::string error = ErrorOf([&] { Server().GenerateYamlDoc(Target().string(), "generate", false); });
  platform::http::MaxReplyBytes = saved;
  EXPECT_EQ("Get \"" + fake.url("/generate") + "\": reply body larger than 1048576 bytes", error);
  EXPECT_FALSE(std::filesystem::exists(Target()));
  // The failed download leaves neither a target nor a temporary archive.
  EXPECT_EQ(0, TempArchives());
}

}  // namespace
}  // namespace qz
