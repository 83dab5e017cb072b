/*
 * Tests the Bitbucket Cloud repository against a fake HTTP server that records each request.
 * BaseUrlVar points BITBUCKET_API_BASE_URL at the server, and the fixture scripts the commit and
 * listing answers. Each case then checks the request lines, the headers, and the listing or error
 * text. Initialize reads the variable at the moment it runs, so a test that swaps the variable
 * before calling Repo() reaches a different server.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "blueprint-library/pkg/blueprint/repository/bitbucket/bitbucket_repo.h"
#include "platform/http/headers.h"
#include "tests/fakes/fake_server.h"
#include "tests/kit/fatal.h"
#include "tests/kit/helpers.h"
#include "tests/kit/sandbox.h"

namespace bl::repository {
namespace {

using testkit::ErrorOf;
using testkit::FakeServer;
using testkit::Recorded;
using testkit::Reply;

// Sets BITBUCKET_API_BASE_URL for one test and puts the old value back.
class BaseUrlVar {
 public:
  // The previous value is saved before changing it, so nested instances restore in reverse order
  // of destruction.
  explicit BaseUrlVar(const std::optional<std::string>& value) {
    // An unset variable leaves saved_ empty, which makes the destructor unset it again rather than
    // set it to "".
    if (const char* v = std::getenv(kName)) saved_ = v;
    if (value)
      setenv(kName, value->c_str(), 1);
    else
      unsetenv(kName);
  }
  ~BaseUrlVar() {
    if (saved_)
      setenv(kName, saved_->c_str(), 1);
    else
      unsetenv(kName);
  }

 private:
  static constexpr const char* kName = "BITBUCKET_API_BASE_URL";
  std::optional<std::string> saved_;
};

std::string Item(const std::string& path) {
  return R"({"type":"commit_file","path":")" + path + R"(","links":{"self":{"href":"https://bb/src/)" + path +
         R"("}}})";
}

class Bitbucket : public ::testing::Test {
 protected:
  std::unique_ptr<BitbucketBlueprintRepository> Repo(ConfMap extra = {}) {
    // Holds every required key plus a token; entries from extra overwrite these, e.g. {"token",
    // ""} removes the credentials.
    ConfMap entry = {{"name", "bb"}, {"repo-name", "r.x"}, {"owner", "ws"}, {"token", "tok"}};
    for (const auto& [k, v] : extra) entry[k] = v;
    auto repo = NewBitbucketBlueprintRepository(entry);
    repo->Initialize();
    return repo;
  }
  // The default body gives hash "h123", which the listing handlers below expect in their paths.
  void ScriptCommit(const std::string& body = R"({"hash":"h123"})") {
    server_.on("GET", "/bb/2.0/repositories/ws/r.x/commit/master", Reply{200, body, {}});
  }
  // Listing pages keyed by the "page" query value ("" for the first).
  void ScriptPages(std::function<Reply(const std::string& page)> pages) {
    server_.on("GET", "/bb/2.0/repositories/ws/r.x/src/h123/", [pages](const Recorded& r) {
      auto at = r.target.find("page=");
      // Everything after "page=" is passed on, e.g. target "...&page=3" gives "3". The first
      // request has no page query.
      return pages(at == std::string::npos ? "" : r.target.substr(at + 5));
    });
  }

  testkit::OfflineEnv offline_;
  FakeServer server_;
  // Members are built in declaration order, so server_ exists before base_ asks it for its URL.
  BaseUrlVar base_{server_.url("/bb/2.0")};
};

TEST_F(Bitbucket, ConstructionAndDescription) {
  EXPECT_EQ("'repo-name' config field must be set for Bitbucket repository type", ErrorOf([] {
              NewBitbucketBlueprintRepository({{"name", "bb"}, {"owner", "o"}});
            }));
  EXPECT_EQ("'owner' config field must be set for Bitbucket repository type", ErrorOf([] {
              // An owner given as "" counts as not set.
              NewBitbucketBlueprintRepository({{"name", "bb"}, {"repo-name", "r"}, {"owner", ""}});
            }));
  auto repo = NewBitbucketBlueprintRepository({{"name", "bb"}, {"repo-name", "r"}, {"owner", "o"}, {"token", "s"}});
  EXPECT_EQ("Provider: bitbucket\n  Name: bb\n  Repository name: r\n  Owner: o\n  Branch: master", repo->GetInfo());
  EXPECT_EQ("bitbucket", repo->GetProvider());
  // Construction alone leaves Client empty; only Initialize creates it.
  EXPECT_FALSE(repo->Client);

  // The variable is unset, then set empty; both give the public endpoint. The destructors put the
  // fixture's server URL back.
  BaseUrlVar unset(std::nullopt);
  EXPECT_EQ("https://api.bitbucket.org/2.0", NewBitbucketClient("o", "t").Base().String());
  BaseUrlVar empty("");
  EXPECT_EQ("https://api.bitbucket.org/2.0", NewBitbucketClient("o", "t").Base().String());
}

TEST_F(Bitbucket, ListingOfTheCommitFollowsEveryPageBelowTheBase) {
  ScriptCommit();
  // Each page's next link is this text plus a page number, so pages "", "2" and "3" are requested
  // in turn.
  std::string next = server_.url("/bb/2.0/repositories/ws/r.x/src/h123/?max_depth=10&pagelen=100&page=");
  ScriptPages([&](const std::string& page) {
    if (page.empty())
      return Reply{200, R"({"values":[)" + Item("a/blueprint.yaml") + R"(],"next":")" + next + "2\"}", {}};
    if (page == "2") return Reply{200, R"({"values":[)" + Item("a/sub") + R"(],"next":")" + next + "3\"}", {}};
    return Reply{200, R"({"values":[)" + Item("a/sub/x.tmpl") + "]}", {}};
  });
  auto repo = Repo();
  BlueprintListing listing = repo->ListBlueprintsFromRepo();
  std::string list = "GET /bb/2.0/repositories/ws/r.x/src/h123/?max_depth=10&pagelen=100";
  // One commit request, then three listing requests, in this order.
  EXPECT_EQ(std::vector<std::string>(
                {"GET /bb/2.0/repositories/ws/r.x/commit/master", list, list + "&page=2", list + "&page=3"}),
            server_.lines());
  for (const auto& r : server_.requests()) {
    // Every request, listing pages included, carries the owner and token credentials and the
    // User-Agent.
    EXPECT_EQ(platform::http::BasicAuth("ws", "tok"), r.header("Authorization"));
    EXPECT_EQ(HostedUserAgent, r.header("User-Agent"));
  }
  EXPECT_EQ(std::vector<std::string>({"a"}), listing.Folders);
  const auto& bp = listing.Blueprints.at("a");
  // The item's href becomes the definition file's URL.
  EXPECT_EQ("https://bb/src/a/blueprint.yaml", bp.DefinitionFile.Url->String());
  ASSERT_EQ(2u, bp.Files.size()) << "a folder joins the blueprint like a file";
  EXPECT_EQ("a/sub", bp.Files[0].Path);
  EXPECT_EQ("a/sub/x.tmpl", bp.Files[1].Path);
}

TEST_F(Bitbucket, PagingStopsAndCredentialsStayWithTheApi) {
  std::string list = "GET /bb/2.0/repositories/ws/r.x/src/h123/?max_depth=10&pagelen=100";
  // Both addresses are filled in per case before the listing runs; the lambdas read them by
  // reference.
  std::string self, elsewhere;  // on each case's own server
  struct Case {
    const char* name;
    std::function<Reply(const std::string&)> pages;
    std::vector<std::string> lines;  // after the commit request
  };
  std::vector<Case> cases = {
      {"first page without items: next not followed",
       [&](const std::string&) {
         // The first page is empty but names a next page; only one listing request is expected.
         return Reply{200, R"({"values":[],"next":")" + self + "&page=2\"}", {}};
       },
       {list}},
      {"a next link that repeats ends the listing",
       [&](const std::string&) {
         // Every page names the same next address, so the walk stops after page 2 repeats it.
         return Reply{200, R"({"values":[)" + Item("x") + R"(],"next":")" + self + "&page=2\"}", {}};
       },
       {list, list + "&page=2"}},
      {"a next link on another origin is followed without credentials",
       [&](const std::string& page) {
         // elsewhere names the same port through "localhost", which this case expects to count as
         // another origin.
         return page.empty() ? Reply{200, R"({"values":[)" + Item("x") + R"(],"next":")" + elsewhere + "\"}", {}}
                             : Reply{200, R"({"values":[]})", {}};
       },
       {list, "GET /bb/2.0/repositories/ws/r.x/src/h123/?page=9"}},
  };
  for (const auto& c : cases) {
    FakeServer fresh;
    // Each case gets its own server and base, so earlier cases' request lines do not mix in.
    BaseUrlVar base(fresh.url("/bb/2.0"));
    fresh.on("GET", "/bb/2.0/repositories/ws/r.x/commit/master", Reply{200, R"({"hash":"h123"})", {}});
    self = fresh.url("/bb/2.0/repositories/ws/r.x/src/h123/?max_depth=10&pagelen=100");
    elsewhere = "http://localhost:" + std::to_string(fresh.port()) + "/bb/2.0/repositories/ws/r.x/src/h123/?page=9";
    fresh.on("GET", "/bb/2.0/repositories/ws/r.x/src/h123/", [&](const Recorded& r) {
      auto at = r.target.find("page=");
      return c.pages(at == std::string::npos ? "" : r.target.substr(at + 5));
    });
    Repo()->ListBlueprintsFromRepo();
    auto lines = fresh.lines();
    // Drops the commit request so only listing lines are compared.
    lines.erase(lines.begin());
    EXPECT_EQ(c.lines, lines) << c.name;
    auto requests = fresh.requests();
    bool other = requests.back().target.find("page=9") != std::string::npos;
    // Only the request to the other origin must lack Authorization.
    EXPECT_EQ(!other, requests.back().has("Authorization")) << c.name;
  }
}

TEST_F(Bitbucket, FileReadAtTheBranchWithACleanedPathAndStatusesChecked) {
  struct Case {
    int status;
    std::string want;
  };
  std::vector<Case> cases = {
      {200, "bytes"}, {201, "bytes"}, {204, ""}, {404, "404 Not Found"}, {500, "500 Internal Server Error"}};
  // An empty token gives a client without credentials; the branch "dev" goes into the file path.
  auto repo = Repo({{"branch", "dev"}, {"token", ""}});
  for (const auto& c : cases) {
    server_.on("GET", "/bb/2.0/repositories/ws/r.x/src/dev/a/c.yaml",
               Reply{c.status, c.status == 204 ? "" : "bytes", {}});
    std::string got;
    std::string error = ErrorOf([&] { got = repo->GetFileContents("a/./b/../c.yaml"); });
    // A success is compared by its body and a failure by its error text.
    EXPECT_EQ(c.want, error == "<no error>" ? got : error) << c.status;
  }
  // The dotted path was cleaned to a/c.yaml before sending.
  EXPECT_EQ("GET /bb/2.0/repositories/ws/r.x/src/dev/a/c.yaml", server_.lines()[0]);
  EXPECT_FALSE(server_.requests()[0].has("Authorization")) << "no token, no credentials";
}

TEST_F(Bitbucket, OddAnswersFailTheListing) {
  auto repo = Repo();
  struct Case {
    std::string commit;
    std::string page;
    std::string error;
  };
  std::string list = server_.url("/bb/2.0/repositories/ws/r.x/src/h123/?max_depth=10&pagelen=100");
  std::vector<Case> cases = {
      {R"({"type":"error","error":{"message":"Commit not found"}})", "",
       "GET " + server_.url("/bb/2.0/repositories/ws/r.x/commit/master") + ": Commit not found"},
      {R"({"hash":7})", "", "commit master of ws/r.x has no hash"},
      {R"(["h123"])", "", "commit master of ws/r.x has no hash"},
      {R"({"hash":"h123"})", R"({"type":"error"})", "GET " + list + ": error answer"},
      {R"({"hash":"h123"})", R"({"values":[{"path":"a/x","links":{}}]})", "listed item a/x has no link"},
      // The service's texts cannot steer the terminal they are shown on.
      {R"({"type":"error","error":{"message":"gone\u001b[2J\u001b]0;t\u0007"}})", "",
       "GET " + server_.url("/bb/2.0/repositories/ws/r.x/commit/master") + ": gone\\u001b[2J\\u001b]0;t\\u0007"},
      {R"({"hash":"h123"})", R"({"values":[{"path":"a/\u001b[31mx","links":{}}]})",
       "listed item a/\\u001b[31mx has no link"},
      {R"({"hash":"h123"})", R"({"values":[{"path":"a/x","links":{"self":{"href":"a/%zz"}}}]})",
       "parse \"a/%zz\": invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    // Each case rescripts both the commit and the listing path.
    ScriptCommit(c.commit);
    ScriptPages([&](const std::string&) { return Reply{200, c.page, {}}; });
    EXPECT_EQ(c.error, ErrorOf([&] { repo->ListBlueprintsFromRepo(); }));
  }
}

// Not a fixture test, so no fake server runs. Building the repository sends nothing, so only
// Initialize meets the bad base.
TEST(BitbucketFatal, UnreadableBaseEndsWithTheLogLine) {
  BaseUrlVar base("::not a url");
  auto repo = NewBitbucketBlueprintRepository({{"name", "bb"}, {"repo-name", "r"}, {"owner", "o"}});
  EXPECT_EQ("invalid bitbucket url", testkit::LogFatalThrown([&] { repo->Initialize(); }));
}

}  // namespace
}  // namespace bl::repository
