/*
 * Tests the GitLab repository and its client against a fake HTTP server. The fixture replaces the
 * retry wait with a recorder and builds repositories whose owner "grp/sub" and name "r.x" exercise
 * segment escaping. The tests cover key checks, tree paging and its stop rules, the headers sent,
 * retries and error texts, path escaping, the base address as written, and credentials on
 * redirect.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "blueprint-library/pkg/blueprint/repository/gitlab/gitlab_repo.h"
#include "tests/fakes/fake_server.h"
#include "tests/fakes/raw_proxy.h"
#include "tests/kit/helpers.h"
#include "tests/kit/sandbox.h"

namespace bl::repository {
namespace {

using testkit::ErrorOf;
using testkit::FakeServer;
using testkit::Recorded;
using testkit::Reply;

// "grp/sub" + "/" + "r.x" escapes as a single segment: each "/" becomes %2F and the "." becomes
// %2E.
constexpr const char* kProject = "/api/v4/projects/grp%2Fsub%2Fr%2Ex";

class GitLab : public ::testing::Test {
 protected:
  void SetUp() override {
    // Waits are recorded instead of slept, so retry tests run at once and can assert the sequence
    // of attempt numbers.
    GitLabRetryWait = [this](int attempt) { waits_.push_back(attempt); };
  }
  // `extra` overrides the default keys. Initialize runs here, so the returned repository already
  // has its client.
  std::unique_ptr<GitLabBlueprintRepository> Repo(ConfMap extra = {}) {
    ConfMap entry = {{"name", "gl"}, {"url", server_.url()}, {"repo-name", "r.x"}, {"owner", "grp/sub"}};
    for (const auto& [k, v] : extra) entry[k] = v;
    auto repo = NewGitLabBlueprintRepository(entry);
    repo->Initialize();
    return repo;
  }
  // `escapedBranch` is the branch as it appears in the request path. The commit id c0ffee is what
  // later tree and file requests must carry as `ref`.
  void ScriptBranch(const std::string& escapedBranch = "master") {
    server_.on("GET", std::string(kProject) + "/repository/branches/" + escapedBranch,
               Reply{200, R"({"name":"b","commit":{"id":"c0ffee"}})", {}});
  }
  // Answers tree pages from a table keyed by the page number in the query.
  void ScriptTree(std::function<Reply(int page)> pages) {
    // The route matches the path without its query. The query starts with "page=", so the first
    // "page=" found is the page number, not the one inside "per_page=".
    server_.on("GET", std::string(kProject) + "/repository/tree", [pages](const Recorded& r) {
      auto at = r.target.find("page=");
      return pages(std::atoi(r.target.c_str() + at + 5));
    });
  }

  testkit::OfflineEnv offline_;
  FakeServer server_;
  std::vector<int> waits_;
};

TEST_F(GitLab, ConstructionChecksKeysInOrderAndSendsNothing) {
  struct Case {
    ConfMap entry;
    std::string error;
  };
  std::vector<Case> cases = {
      {{{"name", "gl"}, {"url", "u"}, {"owner", "o"}},
       "'repo-name' config field must be set for GitLab repository type"},
      {{{"name", "gl"}, {"repo-name", "r"}}, "'owner' config field must be set for GitLab repository type"},
      {{{"name", "gl"}, {"repo-name", "r"}, {"owner", "o"}, {"url", ""}},
       "'url' config field must be set for GitLab repository type"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, ErrorOf([&] { NewGitLabBlueprintRepository(c.entry); }));
  auto repo = NewGitLabBlueprintRepository(
      {{"name", "gl"}, {"repo-name", "r"}, {"owner", "o"}, {"url", "http://h"}, {"token", "s"}});
  EXPECT_EQ("Provider: gitlab\n  Name: gl\n  Repository name: r\n  Owner: o\n  Branch: master", repo->GetInfo());
  EXPECT_EQ("gitlab", repo->GetProvider());
  // The repository is built without Initialize, so it has no client and nothing has been sent.
  EXPECT_FALSE(repo->Client);
}

TEST_F(GitLab, ListingFollowsTreePagesAtTheBranchCommit) {
  ScriptBranch();
  ScriptTree([](int page) {
    std::string total = "3";
    std::string body = page == 1   ? R"([{"path":"a","type":"tree"},{"path":"a/blueprint.yaml","type":"blob"}])"
                       : page == 2 ? R"([{"path":"a/t","type":"tree"},{"path":"a/t/x.tmpl","type":"blob"}])"
                                   : R"([{"path":"b/blueprint.yml","type":"blob"}])";
    // Page 3 sends an empty X-Next-Page, but the loop stops earlier because Page 3 is not below
    // TotalPages 3.
    return Reply{200,
                 body,
                 {{"X-Page", std::to_string(page)},
                  {"X-Total-Pages", total},
                  {"X-Next-Page", page < 3 ? std::to_string(page + 1) : ""}}};
  });
  auto repo = Repo();
  BlueprintListing listing = repo->ListBlueprintsFromRepo();
  std::string tree = std::string("GET ") + kProject + "/repository/tree?page=";
  // There is one branch request, then pages 1 to 3 in order, each at the resolved commit.
  EXPECT_EQ(std::vector<std::string>({std::string("GET ") + kProject + "/repository/branches/master",
                                      tree + "1&per_page=100&recursive=true&ref=c0ffee",
                                      tree + "2&per_page=100&recursive=true&ref=c0ffee",
                                      tree + "3&per_page=100&recursive=true&ref=c0ffee"}),
            server_.lines());
  for (const auto& r : server_.requests()) {
    // Without a token, the header is still sent but with an empty value.
    EXPECT_EQ("", r.header("PRIVATE-TOKEN"));
    EXPECT_EQ("application/json", r.header("Accept"));
    EXPECT_EQ(HostedUserAgent, r.header("User-Agent"));
  }
  EXPECT_EQ(std::vector<std::string>({"a", "b"}), listing.Folders);
  ASSERT_EQ(1u, listing.Blueprints.at("a").Files.size());
  EXPECT_EQ("a/t/x.tmpl", listing.Blueprints.at("a").Files[0].Url->String());
}

TEST_F(GitLab, EmptyTokenHeaderSentWithoutAToken) {
  // The test server's parser drops empty headers; the raw listener shows the bytes.
  std::string body = R"({"commit":{"id":"c"}})";
  // The proxy answers every request with the same bytes. `body` therefore serves both as the
  // branch JSON (commit "c") and as the file's contents.
  testkit::RawProxy raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body);
  auto repo = NewGitLabBlueprintRepository({{"name", "gl"}, {"url", raw.url()}, {"repo-name", "r"}, {"owner", "o"}});
  repo->Initialize();
  EXPECT_EQ(body, repo->GetFileContents("f"));
  auto heads = raw.heads();
  // The two requests are the branch lookup and the raw file read.
  ASSERT_EQ(2u, heads.size());
  for (const auto& head : heads) {
    auto at = head.find("\r\nPrivate-Token:");
    ASSERT_NE(std::string::npos, at) << head;
    // 16 is the length of "\r\nPrivate-Token:". What follows must be the end of the head or CRLF,
    // meaning the value is empty.
    std::string rest = head.substr(at + 16, 2);
    EXPECT_TRUE(rest.empty() || rest == "\r\n") << head;
  }
}

TEST_F(GitLab, PagingEndsWithoutHeadersAndOnARepeatedOrMissingNextPage) {
  ScriptBranch();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    size_t treeRequests;
  };
  // The first case ends because Page and TotalPages are both 0. In the second, the next page 1 is
  // already read. In the third, a missing next page reads as 0. Each case uses a fresh server so
  // the counts don't mix.
  std::vector<Case> cases = {
      {"no headers", {}, 1},
      {"next page already read", {{"X-Page", "1"}, {"X-Total-Pages", "5"}, {"X-Next-Page", "1"}}, 1},
      {"next page missing", {{"X-Page", "1"}, {"X-Total-Pages", "5"}}, 1},
  };
  for (const auto& c : cases) {
    FakeServer fresh;
    fresh.on("GET", std::string(kProject) + "/repository/branches/master", Reply{200, R"({"commit":{"id":"c"}})", {}});
    fresh.on("GET", std::string(kProject) + "/repository/tree", Reply{200, "[]", c.headers});
    auto repo = NewGitLabBlueprintRepository(
        {{"name", "gl"}, {"url", fresh.url()}, {"repo-name", "r.x"}, {"owner", "grp/sub"}});
    repo->Initialize();
    repo->ListBlueprintsFromRepo();
    EXPECT_EQ(1 + c.treeRequests, fresh.lines().size()) << c.name;
  }
  // Pages 1 and 2 point at each other: each is read once.
  ScriptTree([](int page) {
    return Reply{
        200, "[]", {{"X-Page", std::to_string(page)}, {"X-Total-Pages", "9"}, {"X-Next-Page", page == 1 ? "2" : "1"}}};
  });
  Repo()->ListBlueprintsFromRepo();
  EXPECT_EQ(3u, server_.lines().size());
}

TEST_F(GitLab, RepeatsOn429AndServerErrorsUpToFiveTimes) {
  int calls = 0;
  server_.on("GET", std::string(kProject) + "/repository/branches/master", [&](const Recorded&) {
    // The first branch call gets 429 and the second succeeds, so exactly one wait, for attempt 0,
    // is recorded.
    return ++calls == 1 ? Reply{429, R"({"message":"slow down"})", {}} : Reply{200, R"({"commit":{"id":"c"}})", {}};
  });
  server_.on("GET", std::string(kProject) + "/repository/tree", Reply{200, "[]", {}});
  auto repo = Repo({{"token", "tok"}});
  EXPECT_EQ("<no error>", ErrorOf([&] { repo->ListBlueprintsFromRepo(); }));
  EXPECT_EQ(std::vector<int>({0}), waits_);
  // requests[1] is the repeated branch lookup, which carries the configured token.
  EXPECT_EQ("tok", server_.requests()[1].header("PRIVATE-TOKEN"));

  int failures = 0;
  server_.on("GET", std::string(kProject) + "/repository/tree", [&](const Recorded&) {
    ++failures;
    // Five 500 answers are followed by a 503, for six requests. The body is empty, so the error
    // text uses the reason phrase of the last answer.
    return Reply{failures < 6 ? 500 : 503, "", {}};
  });
  waits_.clear();
  EXPECT_EQ("GET " + server_.url(std::string(kProject) + "/repository/tree?page=1&per_page=100&recursive=true&ref=c") +
                ": 503 Service Unavailable",
            ErrorOf([&] { repo->ListBlueprintsFromRepo(); }));
  EXPECT_EQ(6, failures);
  EXPECT_EQ(std::vector<int>({0, 1, 2, 3, 4}), waits_);

  server_.on("GET", std::string(kProject) + "/repository/branches/master",
             Reply{404, R"({"message":"404 Branch Not Found"})", {}});
  // The service's "message" field replaces the reason phrase after the status code, giving "404
  // 404 Branch Not Found".
  EXPECT_EQ("GET " + server_.url(std::string(kProject) + "/repository/branches/master") + ": 404 404 Branch Not Found",
            ErrorOf([&] { repo->GetFileContents("x"); }));
}

TEST_F(GitLab, FileReadResolvesTheBranchThenReadsTheRawFile) {
  ScriptBranch("rel%2F1");
  // In the file path, "/" becomes %2F, the space %20, "?" %3F and "." %2E.
  server_.on("GET", std::string(kProject) + "/repository/files/dir%2Fmy%20file%3F%2Eyaml/raw", Reply{200, "bytes", {}});
  auto repo = Repo({{"branch", "rel/1"}});
  EXPECT_EQ("bytes", repo->GetFileContents("dir/my file?.yaml"));
  EXPECT_EQ("bytes", repo->GetFileContents("dir/my file?.yaml"));
  // Two reads each send a branch lookup and a file request, giving four lines.
  EXPECT_EQ(4u, server_.lines().size()) << "the branch is resolved for every file";
  EXPECT_EQ(std::string("GET ") + kProject + "/repository/files/dir%2Fmy%20file%3F%2Eyaml/raw?ref=c0ffee",
            server_.lines()[1]);
}

TEST_F(GitLab, BaseAsWrittenAndOddAnswers) {
  // A final "/" of the entry's address stays: "//api/v4".
  server_.on("GET", "//api/v4/projects/o%2Fr/repository/branches/master", Reply{200, R"({"name":"master"})", {}});
  auto repo =
      NewGitLabBlueprintRepository({{"name", "gl"}, {"url", server_.url("/")}, {"repo-name", "r"}, {"owner", "o"}});
  repo->Initialize();
  // The branch answer has no commit, so listing fails after one request and no tree request is
  // made.
  EXPECT_EQ("branch master of project o/r has no commit id", ErrorOf([&] { repo->ListBlueprintsFromRepo(); }));
  EXPECT_EQ(std::vector<std::string>({"GET //api/v4/projects/o%2Fr/repository/branches/master"}), server_.lines());

  auto bad =
      NewGitLabBlueprintRepository({{"name", "gl"}, {"url", "http://h/%zz"}, {"repo-name", "r"}, {"owner", "o"}});
  // The bad address only fails at the first call, with the parse message of the full base text.
  EXPECT_NO_THROW(bad->Initialize());
  EXPECT_EQ("parse \"http://h/%zz/api/v4/\": invalid URL escape \"%zz\"",
            ErrorOf([&] { bad->ListBlueprintsFromRepo(); }));

  ScriptBranch();
  server_.on("GET", std::string(kProject) + "/repository/tree",
             Reply{200, R"([{"path":"a/blueprint.yaml"},{"path":"a/%zz"}])", {}});
  EXPECT_EQ("parse \"a/%zz\": invalid URL escape \"%zz\"", ErrorOf([&] { Repo()->ListBlueprintsFromRepo(); }));
}

TEST_F(GitLab, TokenNotCarriedToAnotherHostOnRedirect) {
  ScriptBranch();
  // The redirect goes to the same port under the host name "localhost". The test expects this to
  // be another origin than the base, so the token must be dropped.
  std::string elsewhere = "http://localhost:" + std::to_string(server_.port()) + "/moved";
  server_.on("GET", std::string(kProject) + "/repository/files/f/raw", Reply{302, "", {{"Location", elsewhere}}});
  server_.on("GET", "/moved", Reply{200, "moved bytes", {}});
  auto repo = Repo({{"token", "tok"}});
  EXPECT_EQ("moved bytes", repo->GetFileContents("f"));
  auto requests = server_.requests();
  ASSERT_EQ(3u, requests.size());
  EXPECT_EQ("tok", requests[1].header("PRIVATE-TOKEN"));
  EXPECT_FALSE(requests[2].has("PRIVATE-TOKEN"));
}

}  // namespace
}  // namespace bl::repository
