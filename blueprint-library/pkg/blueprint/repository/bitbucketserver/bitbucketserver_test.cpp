/*
 * Tests the Bitbucket Server repository against a fake HTTP server that records request lines and
 * headers. The fixture builds a repository pointed at that server with the required keys and
 * scripts the commit answer with id "c1". The tests check the order of config checks and that only
 * the first page of the file list is read. They also cover per-read commit lookup, status and body
 * errors, and that the address is used as written.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "blueprint-library/pkg/blueprint/repository/bitbucketserver/bitbucketserver_repo.h"
#include "platform/http/headers.h"
#include "tests/fakes/fake_server.h"
#include "tests/kit/helpers.h"
#include "tests/kit/sandbox.h"

namespace bl::repository {
namespace {

using testkit::ErrorOf;
using testkit::FakeServer;
using testkit::Reply;

// The repository prefix every scripted path and expected line starts with.
constexpr const char* kRepo = "/rest/api/1.0/projects/PK/repos/r.x";

class BitbucketServer : public ::testing::Test {
 protected:
  std::unique_ptr<BitbucketServerBlueprintRepository> Repo(ConfMap extra = {}) {
    // The entry has no user or token, so requests carry no credentials unless extra adds both.
    ConfMap entry = {{"name", "bs"}, {"url", server_.url()}, {"repo-name", "r.x"}, {"project-key", "PK"}};
    for (const auto& [k, v] : extra) entry[k] = v;
    auto repo = NewBitbucketServerBlueprintRepository(entry);
    repo->Initialize();
    return repo;
  }
  void ScriptCommit(Reply reply = Reply{200, R"({"id":"c1","displayId":"c1"})", {}}) {
    server_.on("GET", std::string(kRepo) + "/commits/master", reply);
  }

  testkit::OfflineEnv offline_;
  FakeServer server_;
};

TEST_F(BitbucketServer, ConstructionChecksInOrder) {
  ConfMap full = {{"name", "bs"}, {"repo-name", "r"}, {"url", "http://h"}, {"project-key", "PK"}};
  // Copies full without one key, so only that key's check can fail.
  auto without = [&](const char* key) {
    ConfMap e = full;
    e.erase(key);
    return e;
  };
  auto with = [&](ConfMap extra) {
    ConfMap e = full;
    for (const auto& [k, v] : extra) e[k] = v;
    return e;
  };
  struct Case {
    ConfMap entry;
    std::string error;
  };
  std::vector<Case> cases = {
      {{{"name", "bs"}, {"user", "u"}}, "'repo-name' config field must be set for Bitbucket server repository type"},
      {without("url"), "'url' config field must be set for Bitbucket server repository type"},
      {with({{"project-key", ""}, {"token", "t"}}),
       "'project-key' config field must be set for Bitbucket server repository type"},
      {with({{"token", "t"}}),
       "'user' config field must be set if the 'token' field is set for Bitbucket server repository type"},
      {with({{"user", "u"}, {"token", ""}}),
       "'token' config field must be set if the 'user' field is set for Bitbucket server repository type"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, ErrorOf([&] { NewBitbucketServerBlueprintRepository(c.entry); }));
  auto repo = NewBitbucketServerBlueprintRepository(with({{"user", "u"}, {"token", "t"}, {"branch", "dev"}}));
  EXPECT_EQ("Provider: bitbucketserver\n  Name: bs\n  Repository name: r\n  ProjectKey: PK\n  Branch: dev",
            repo->GetInfo());
  EXPECT_EQ("bitbucketserver", repo->GetProvider());
  // Construction alone leaves Client empty; only Initialize creates it.
  EXPECT_FALSE(repo->Client);
}

TEST_F(BitbucketServer, ListingReadsOnlyTheFirstPageOfPathsAtTheCommit) {
  ScriptCommit();
  server_.on("GET", std::string(kRepo) + "/files",
             Reply{200,
                   R"({"values":["README.md","a/blueprint.yaml","a/t/x.tmpl","b/y"],"size":4,"isLastPage":false,
                       "start":0,"limit":1000,"nextPageStart":4})",
                   {}});
  auto repo = Repo({{"user", "u"}, {"token", "t"}});
  BlueprintListing listing = repo->ListBlueprintsFromRepo();
  // The file list is asked at the id "c1" from the commit answer.
  EXPECT_EQ(std::vector<std::string>({std::string("GET ") + kRepo + "/commits/master",
                                      std::string("GET ") + kRepo + "/files?limit=1000&at=c1"}),
            server_.lines());
  for (const auto& r : server_.requests()) {
    EXPECT_EQ(platform::http::BasicAuth("u", "t"), r.header("Authorization"));
    // This client sends no User-Agent header.
    EXPECT_FALSE(r.has("User-Agent"));
  }
  EXPECT_EQ(std::vector<std::string>({"a"}), listing.Folders);
  const auto& bp = listing.Blueprints.at("a");
  // The definition file's URL is the relative path itself.
  EXPECT_EQ("a/blueprint.yaml", bp.DefinitionFile.Url->String());
  ASSERT_EQ(2u, bp.Files.size());
  EXPECT_EQ("b/y", bp.Files[1].Path);
}

TEST_F(BitbucketServer, FileReadResolvesTheCommitEachTime) {
  ScriptCommit();
  server_.on("GET", std::string(kRepo) + "/raw/dir/my%20file.yaml", Reply{200, "bytes", {}});
  auto repo = Repo();
  EXPECT_EQ("bytes", repo->GetFileContents("dir/my file.yaml"));
  EXPECT_EQ("bytes", repo->GetFileContents("dir/my file.yaml"));
  // Two reads give four requests, a commit lookup before each raw read.
  EXPECT_EQ(4u, server_.lines().size());
  // The space in the path reaches the server as %20.
  EXPECT_EQ(std::string("GET ") + kRepo + "/raw/dir/my%20file.yaml?at=c1", server_.lines()[1]);
  EXPECT_FALSE(server_.requests()[1].has("Authorization")) << "neither user nor token: no credentials";
  // A newline in the path fails when the address is parsed, before any request for it.
  EXPECT_EQ("parse \"" + server_.url(kRepo) + "/raw/a\\nb?at=c1\": net/url: invalid control character in URL",
            ErrorOf([&] { repo->GetFileContents("a\nb"); }));
}

TEST_F(BitbucketServer, StatusesBodiesAndAddressesAsWritten) {
  auto repo = Repo();
  struct Case {
    Reply commit;
    std::string error;
  };
  std::vector<Case> cases = {
      {{404, R"({"errors":[]})", {}}, "404:Not Found"},
      {{500, "", {}}, "500:Internal Server Error"},
      {{200, "", {}}, "received an empty response from the server"},
      {{200, R"({"displayId":"x"})", {}}, "commit master of PK/r.x has no id"},
      {{200, "[1]", {}}, "the JSON holds a list where an object was expected"},
  };
  for (const auto& c : cases) {
    ScriptCommit(c.commit);
    EXPECT_EQ(c.error, ErrorOf([&] { repo->ListBlueprintsFromRepo(); }));
  }
  // A final "/" of the address stays: "//rest".
  server_.on("GET", std::string("/") + kRepo + "/commits/master", Reply{200, R"({"id":"c2"})", {}});
  server_.on("GET", std::string("/") + kRepo + "/files", Reply{200, R"({"values":[]})", {}});
  // The url ends in "/", so every path below it starts with "//rest", matching the handlers
  // scripted above.
  auto slash = Repo({{"url", server_.url("/")}});
  BlueprintListing listing = slash->ListBlueprintsFromRepo();
  // An empty values list gives a listing with no blueprints.
  EXPECT_TRUE(listing.Blueprints.empty());
  EXPECT_EQ(std::string("GET /") + kRepo + "/files?limit=1000&at=c2", server_.lines().back());
}

}  // namespace
}  // namespace bl::repository
