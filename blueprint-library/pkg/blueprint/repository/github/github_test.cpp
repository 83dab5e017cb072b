/*
 * Drives GitHubBlueprintRepository against a local fake server. The fixture points ApiEndpoint at
 * the server's /api/ path before Initialize, so each test scripts replies with server_.on and then
 * checks request lines, headers, and the resulting values or error texts. TearDown resets verbose
 * mode, which one test switches on.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "blueprint-library/pkg/blueprint/repository/github/github_repo.h"
#include "blueprint-library/pkg/util/status.h"
#include "tests/fakes/fake_server.h"
#include "tests/kit/helpers.h"
#include "tests/kit/sandbox.h"

namespace bl::repository {
namespace {

using testkit::ErrorOf;
using testkit::FakeServer;
using testkit::Reply;

class GitHub : public ::testing::Test {
 protected:
  std::unique_ptr<GitHubBlueprintRepository> Repo(ConfMap entry) {
    auto repo = NewGitHubBlueprintRepository(entry);
    // Must precede Initialize, which copies the endpoint into the client.
    repo->ApiEndpoint = server_.url("/api/");
    repo->Initialize();
    return repo;
  }
  std::unique_ptr<GitHubBlueprintRepository> Repo() {
    // No branch key, so requests go to "master". The dot in the repo name checks that it passes
    // into paths unchanged.
    return Repo({{"name", "gh"}, {"repo-name", "r.x"}, {"owner", "o"}, {"token", "t0k"}});
  }
  void ScriptBranch(const std::string& branch = "master") {
    // The sha "abc" is what the tree routes below are scripted for.
    server_.on("GET", "/api/repos/o/r.x/branches/" + branch, Reply{200, R"({"name":"x","commit":{"sha":"abc"}})", {}});
  }
  void TearDown() override { util::VerboseMode = false; }

  testkit::OfflineEnv offline_;
  FakeServer server_;
};

// An empty repo-name counts as missing, and owner is only checked once repo-name passes. GetInfo
// never shows the token, and no client exists before Initialize.
TEST_F(GitHub, ConstructionChecksKeysInOrderAndSendsNothing) {
  EXPECT_EQ("'repo-name' config field must be set for GitHub repository type", ErrorOf([] {
              NewGitHubBlueprintRepository({{"name", "gh"}, {"repo-name", ""}});
            }));
  EXPECT_EQ("'owner' config field must be set for GitHub repository type", ErrorOf([] {
              NewGitHubBlueprintRepository({{"name", "gh"}, {"repo-name", "r"}});
            }));
  auto repo = NewGitHubBlueprintRepository({{"name", "gh"}, {"repo-name", "r"}, {"owner", "o"}, {"token", "secret"}});
  EXPECT_EQ("Provider: github\n  Name: gh\n  Repository name: r\n  Owner: o\n  Branch: master", repo->GetInfo());
  EXPECT_EQ("gh", repo->GetName());
  EXPECT_EQ("github", repo->GetProvider());
  EXPECT_EQ("https://api.github.com/", repo->ApiEndpoint);
  EXPECT_FALSE(repo->Client);
}

// The branch comes first, and its sha picks the tree, which is asked for recursively. Only the
// branch request carries the preview Accept; both carry the token and user agent. The "truncated"
// flag in the answer is ignored.
TEST_F(GitHub, ListingAsksForTheBranchThenItsRecursiveTree) {
  ScriptBranch();
  server_.on("GET", "/api/repos/o/r.x/git/trees/abc",
             Reply{200,
                   R"({"sha":"abc","truncated":true,"tree":[
                        {"path":"a","type":"tree","url":"https://api.github.com/t/1"},
                        {"path":"a/blueprint.yaml","type":"blob","url":"https://api.github.com/b/2"},
                        {"path":"a/sub","type":"tree","url":"https://api.github.com/t/3"},
                        {"path":"a/sub/x.tmpl","type":"blob","url":"https://api.github.com/b/4"}]})",
                   {}});
  auto repo = Repo();
  BlueprintListing listing = repo->ListBlueprintsFromRepo();
  EXPECT_EQ(std::vector<std::string>(
                {"GET /api/repos/o/r.x/branches/master", "GET /api/repos/o/r.x/git/trees/abc?recursive=1"}),
            server_.lines());
  auto requests = server_.requests();
  EXPECT_EQ("application/vnd.github.luke-cage-preview+json", requests[0].header("Accept"));
  EXPECT_EQ("application/vnd.github.v3+json", requests[1].header("Accept"));
  for (const auto& r : requests) {
    EXPECT_EQ("Bearer t0k", r.header("Authorization"));
    EXPECT_EQ(HostedUserAgent, r.header("User-Agent"));
  }
  // Only "a" is listed as a folder. The template under a/sub counts as one of the files of
  // blueprint "a".
  EXPECT_EQ(std::vector<std::string>({"a"}), listing.Folders);
  const auto& bp = listing.Blueprints.at("a");
  EXPECT_EQ("https://api.github.com/b/2", bp.DefinitionFile.Url->String());
  ASSERT_EQ(1u, bp.Files.size());
  EXPECT_EQ("a/sub/x.tmpl", bp.Files[0].Path);
}

TEST_F(GitHub, ListingErrors) {
  auto repo = Repo({{"name", "gh"}, {"repo-name", "r.x"}, {"owner", "o"}, {"branch", "dev"}, {"token", ""}});
  // A failed branch request stops the listing before any tree request.
  EXPECT_EQ("GET " + server_.url("/api/repos/o/r.x/branches/dev") + ": 404 Branch not found", ErrorOf([&] {
              server_.on("GET", "/api/repos/o/r.x/branches/dev", Reply{404, R"({"message":"Branch not found"})", {}});
              repo->ListBlueprintsFromRepo();
            }));
  EXPECT_EQ(std::vector<std::string>({"GET /api/repos/o/r.x/branches/dev"}), server_.lines()) << "no tree asked for";
  EXPECT_FALSE(server_.requests()[0].has("Authorization")) << "an empty token sends no credentials";

  ScriptBranch("dev");
  std::string tree = server_.url("/api/repos/o/r.x/git/trees/abc?recursive=1");
  struct Case {
    Reply reply;
    std::string error;
  };
  // Rate limiting needs both a remaining count of "0" and the message prefix; either one alone
  // gives a plain error. A 500 with a non-JSON body reports the status text. A tree entry whose
  // url cannot be parsed fails the whole listing.
  std::vector<Case> cases = {
      {{403, R"({"message":"API rate limit exceeded for 10.0.0.1."})", {{"X-RateLimit-Remaining", "0"}}},
       "GitHub rate limit error: GET " + tree + ": 403 API rate limit exceeded for 10.0.0.1."},
      {{403, R"({"message":"API rate limit exceeded for 10.0.0.1."})", {{"X-RateLimit-Remaining", "7"}}},
       "GET " + tree + ": 403 API rate limit exceeded for 10.0.0.1."},
      {{403, R"({"message":"Resource not accessible"})", {{"X-RateLimit-Remaining", "0"}}},
       "GET " + tree + ": 403 Resource not accessible"},
      {{202, "{}", {}}, "GitHub API error (scheduled on GitHub side): job scheduled on GitHub side; try again later"},
      {{500, "oops", {}}, "GET " + tree + ": 500 Internal Server Error"},
      {{200, R"({"tree":[{"path":"a/blueprint.yaml","url":"1a:b"}]})", {}},
       "parse \"1a:b\": first path segment in URL cannot contain colon"},
  };
  for (const auto& c : cases) {
    server_.on("GET", "/api/repos/o/r.x/git/trees/abc", c.reply);
    EXPECT_EQ(c.error, ErrorOf([&] { repo->ListBlueprintsFromRepo(); }));
  }
}

TEST_F(GitHub, FileContentsAtTheBranchDecodedByEncoding) {
  // The owner "a/b" goes into the path unescaped. The branch "rel/1" is sent as an encoded ref.
  auto repo = Repo({{"name", "gh"}, {"repo-name", "r.x"}, {"owner", "a/b"}, {"branch", "rel/1"}});
  std::string at = "/api/repos/a/b/r.x/contents/dir/my%20file%3F.yaml";
  struct Case {
    std::string body;
    std::string want;  // or the error
  };
  // Base64 line breaks of both kinds are passed over. Without an encoding the content is raw, and
  // base64 without content gives "". A string answer fails both bindings, and a list answer is a
  // folder.
  std::vector<Case> cases = {
      {R"({"name":"f","encoding":"base64","content":"aGVs\nbG8g\r\nd29y\nbGQ=\n"})", "hello world"},
      {R"({"name":"f","content":"plain"})", "plain"},
      {R"({"name":"f","encoding":"","content":"plain"})", "plain"},
      {R"({"name":"f","encoding":"base64"})", ""},
      {R"({"name":"f","encoding":"base64","content":"a*=="})", "illegal base64 data at input byte 1"},
      {R"({"name":"f","encoding":"utf-16","content":"x"})", "unsupported content encoding: utf-16"},
      {R"("text")",
       "unmarshalling failed for both file and directory content: the JSON holds a text where an object was expected "
       "and the JSON holds a text where a list was expected"},
      {R"([{"name":"f","download_url":"x"}])", "dir/my file?.yaml is a folder, not a file"},
  };
  for (const auto& c : cases) {
    server_.on("GET", at, Reply{200, c.body, {}});
    std::string got;
    std::string error = ErrorOf([&] { got = repo->GetFileContents("dir/my file?.yaml"); });
    // ErrorOf yields "<no error>" when nothing was thrown, so the decoded bytes are compared
    // instead.
    EXPECT_EQ(c.want, error == "<no error>" ? got : error) << c.body;
  }
  EXPECT_EQ("GET " + at + "?ref=rel%2F1", server_.lines()[0]);
  EXPECT_EQ("application/vnd.github.v3+json", server_.requests()[0].header("Accept"));
}

TEST_F(GitHub, LargeFileComesThroughItsFolderListingAndDownloadLink) {
  auto repo = Repo();
  // A 403 carrying the too_large code is what sends the read to the folder listing.
  server_.on("GET", "/api/repos/o/r.x/contents/bp/big.bin",
             Reply{403, R"({"message":"too big","errors":[{"resource":"Blob","code":"too_large"}]})", {}});
  // The download link names another origin (localhost against 127.0.0.1): no token goes there.
  std::string elsewhere = "http://localhost:" + std::to_string(server_.port());
  server_.on("GET", "/api/repos/o/r.x/contents/bp",
             Reply{200,
                   R"([{"name":"small","download_url":"x"},{"name":"big.bin","download_url":")" + elsewhere +
                       R"(/raw/big.bin"},{"name":"nolink"}])",
                   {}});
  // The download answers 404, yet its body is returned.
  server_.on("GET", "/raw/big.bin", Reply{404, "the bytes", {}});

  // Two passes of three requests each account for the six recorded below. The 9 in the log is the
  // length of "the bytes".
  for (bool verbose : {false, true}) {
    util::VerboseMode = verbose;
    testing::internal::CaptureStdout();
    std::string got = repo->GetFileContents("bp/big.bin");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("the bytes", got) << "the download's status is not looked at";
    EXPECT_EQ(verbose ? "[github] File 'bp/big.bin' is larger than 1MB, retrying with blob API\n"
                        "[github] Read '9' bytes of file 'bp/big.bin'\n"
                      : "",
              out);
  }
  auto requests = server_.requests();
  ASSERT_EQ(6u, requests.size());
  // The folder listing goes to the API origin, so it carries the token; the download on the other
  // origin does not.
  EXPECT_EQ("GET /api/repos/o/r.x/contents/bp?ref=master", requests[1].method + " " + requests[1].target);
  EXPECT_EQ("Bearer t0k", requests[1].header("Authorization"));
  EXPECT_EQ("/raw/big.bin", requests[2].target);
  EXPECT_FALSE(requests[2].has("Authorization"));

  // The name is absent from the listing.
  server_.on("GET", "/api/repos/o/r.x/contents/bp/gone.bin", Reply{403, R"({"errors":[{"code":"too_large"}]})", {}});
  EXPECT_EQ("No file named gone.bin found in bp", ErrorOf([&] { repo->GetFileContents("bp/gone.bin"); }));
  // The item is listed but has no download_url.
  server_.on("GET", "/api/repos/o/r.x/contents/bp/nolink", Reply{403, R"({"errors":[{"code":"too_large"}]})", {}});
  EXPECT_EQ("No download link found for bp/nolink", ErrorOf([&] { repo->GetFileContents("bp/nolink"); }));
  // Any other code rethrows the original 403. With no message in the body, the error shows the
  // status text.
  server_.on("GET", "/api/repos/o/r.x/contents/bp/other", Reply{403, R"({"errors":[{"code":"custom"}]})", {}});
  EXPECT_EQ("GET " + server_.url("/api/repos/o/r.x/contents/bp/other?ref=master") + ": 403 Forbidden",
            ErrorOf([&] { repo->GetFileContents("bp/other"); }));
}

}  // namespace
}  // namespace bl::repository
