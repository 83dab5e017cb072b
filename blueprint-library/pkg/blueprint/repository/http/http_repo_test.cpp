#include "blueprint-library/pkg/blueprint/repository/http/http_repo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blueprint-library/pkg/util/status.h"
#include "platform/http/headers.h"
#include "tests/fakes/fake_server.h"
#include "tests/kit/helpers.h"
#include "tests/kit/sandbox.h"

namespace bl::repository {
namespace {

using testkit::ErrorOf;
using testkit::FakeServer;
using testkit::Reply;

class HttpRepo : public ::testing::Test {
 protected:
  testkit::OfflineEnv offline_;
  FakeServer server_;
};

TEST_F(HttpRepo, VersionCandidatesProbedInOrderUntilOneAnswers200) {
  auto repo = NewHttpBlueprintRepository({{"name", "r"}, {"url", server_.url("/bp/${CLIVersion}/")}}, "10.1.1");
  EXPECT_EQ(std::vector<std::string>({"GET /bp/10.1.1/", "GET /bp/10.1.1/", "GET /bp/10.1.0/", "GET /bp/10.1/",
                                      "GET /bp/10.0.1/", "GET /bp/10.0.0/", "GET /bp/10.0/"}),
            server_.lines());
  EXPECT_EQ(server_.url("/bp/$%7BCLIVersion%7D/"), repo->RepoUrl.String()) << "no candidate: the placeholder stays";

  FakeServer other;
  other.on("GET", "/bp/2.0.1/", Reply{301, "", {{"Location", "/bp/moved"}}});
  other.on("GET", "/bp/moved", Reply{200, "", {}});
  other.on("GET", "/bp/2.0.0/", Reply{200, "", {}});
  repo = NewHttpBlueprintRepository({{"name", "r"}, {"url", other.url("/bp/${CLIVersion}/")}}, "2.1.1-rc.1");
  EXPECT_EQ(std::vector<std::string>({"GET /bp/2.1.1-rc.1/", "GET /bp/2.1.1/", "GET /bp/2.1.0/", "GET /bp/2.1/",
                                      "GET /bp/2.0.1/", "GET /bp/moved"}),
            other.lines());
  EXPECT_EQ(other.url("/bp/2.0.1/"), repo->RepoUrl.String()) << "the candidate, not where it redirected";
}

TEST_F(HttpRepo, ConstructionErrors) {
  EXPECT_EQ("'url' config field must be set for HTTP repository type", ErrorOf([] {
              NewHttpBlueprintRepository({{"name", "r"}, {"url", ""}}, "1.0.0");
            }));
  EXPECT_EQ("'url' config field must be set for HTTP repository type", ErrorOf([] {
              NewHttpBlueprintRepository({{"name", "r"}}, "1.0.0");
            }));
  EXPECT_EQ("HTTP repository URL cannot be parsed: parse \"relative/path\": invalid URI for request", ErrorOf([] {
              NewHttpBlueprintRepository({{"name", "r"}, {"url", "relative/path"}}, "1.0.0");
            }));
}

TEST_F(HttpRepo, ListingKeepsBaseQueryAndProbesYmlAfterYaml) {
  server_.on("GET", "/repo/index.json", Reply{200, R"(["aws/basic", "gcp/basic", "aws/basic"])", {}});
  server_.on("GET", "/repo/aws/basic/blueprint.yaml", Reply{200, "x", {}});
  server_.on("GET", "/repo/gcp/basic/blueprint.yml", Reply{204, "", {}});
  for (std::string base : {"/repo/?tok=a%2Fb", "/repo?tok=a%2Fb", "/repo//./?tok=a%2Fb"}) {
    auto repo = NewHttpBlueprintRepository({{"name", "r"}, {"url", server_.url(base)}}, "1.0.0");
    repo->Initialize();
    auto before = server_.lines().size();
    auto listing = repo->ListBlueprintsFromRepo();
    auto lines = server_.lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
    EXPECT_EQ(std::vector<std::string>(
                  {"GET /repo/index.json?tok=a%2Fb", "GET /repo/aws/basic/blueprint.yaml?tok=a%2Fb",
                   "GET /repo/gcp/basic/blueprint.yaml?tok=a%2Fb", "GET /repo/gcp/basic/blueprint.yml?tok=a%2Fb",
                   "GET /repo/aws/basic/blueprint.yaml?tok=a%2Fb"}),
              lines)
        << base;
    EXPECT_EQ(std::vector<std::string>({"aws/basic", "gcp/basic", "aws/basic"}), listing.Folders);
    ASSERT_EQ(2u, listing.Blueprints.size());
    const auto& gcp = listing.Blueprints.at("gcp/basic");
    EXPECT_EQ("gcp/basic", gcp.Name);
    EXPECT_EQ("gcp/basic", gcp.Path);
    EXPECT_EQ("blueprint.yml", gcp.DefinitionFile.Filename);
    EXPECT_EQ("gcp/basic/blueprint.yml", gcp.DefinitionFile.Path);
    EXPECT_TRUE(gcp.Files.empty());
    EXPECT_EQ("aws/basic/blueprint.yaml", listing.Blueprints.at("aws/basic").DefinitionFile.Path);
  }
}

TEST_F(HttpRepo, ListingFailures) {
  auto repo = NewHttpBlueprintRepository({{"name", "r"}, {"url", server_.url("/r")}}, "1.0.0");
  repo->Initialize();
  EXPECT_EQ("404 unable to read remote http file [index.json]", ErrorOf([&] { repo->ListBlueprintsFromRepo(); }));

  server_.on("GET", "/r/index.json", Reply{200, "null", {}});
  auto empty = repo->ListBlueprintsFromRepo();
  EXPECT_TRUE(empty.Blueprints.empty());
  EXPECT_TRUE(empty.Folders.empty());

  server_.on("GET", "/r/index.json", Reply{200, "[\"a\",", {}});
  EXPECT_EQ("unexpected end of JSON input", ErrorOf([&] { repo->ListBlueprintsFromRepo(); }));

  server_.on("GET", "/r/index.json", Reply{200, R"(["a", "b"])", {}});
  server_.on("GET", "/r/a/blueprint.yaml", Reply{200, "", {}});
  EXPECT_EQ("no valid blueprint YAML file found for b", ErrorOf([&] { repo->ListBlueprintsFromRepo(); }));

  server_.on("GET", "/r/file", Reply{500, "", {}});
  EXPECT_EQ("500 unable to read remote http file [file]", ErrorOf([&] { repo->GetFileContents("file"); }));
  server_.on("GET", "/r/file", Reply{302, "", {{"Location", "/r/file2"}}});
  server_.on("GET", "/r/file2", Reply{200, "content", {}});
  EXPECT_EQ("content", repo->GetFileContents("file"));
}

TEST_F(HttpRepo, RedirectLoopStopsAfterTen) {
  server_.on("GET", "/loop/x", Reply{302, "", {{"Location", "/loop/x"}}});
  auto repo = NewHttpBlueprintRepository({{"name", "r"}, {"url", server_.url("/loop")}}, "1.0.0");
  repo->Initialize();
  std::string err = ErrorOf([&] { repo->GetFileContents("x"); });
  EXPECT_EQ("Get \"" + server_.url("/loop/x") + "\": stopped after 10 redirects", err);
  EXPECT_EQ(10u, server_.lines().size());
}

TEST_F(HttpRepo, BasicCredentialsOnlyWithUserName) {
  server_.on("GET", "/f", Reply{200, "ok", {}});
  struct Case {
    ConfMap entry;
    std::string want;
  } cases[] = {
      {{{"username", "u"}, {"password", "p"}}, platform::http::BasicAuth("u", "p")},
      {{{"username", "u"}}, platform::http::BasicAuth("u", "")},
      {{{"password", "p"}}, ""},
      {{}, ""},
  };
  for (auto& c : cases) {
    c.entry["name"] = "r";
    c.entry["url"] = server_.url("/");
    auto repo = NewHttpBlueprintRepository(c.entry, "1.0.0");
    repo->Initialize();
    EXPECT_EQ("ok", repo->GetFileContents("f"));
    EXPECT_EQ(c.want, server_.requests().back().header("Authorization"));
  }
}

TEST_F(HttpRepo, InfoAndVerboseLinesHidePasswords) {
  server_.on("GET", "/x/f", Reply{200, "", {}});
  std::string base = "http://me:secret@127.0.0.1:" + std::to_string(server_.port()) + "/x";
  auto repo = NewHttpBlueprintRepository({{"name", "n"}, {"url", base}, {"username", "bob"}, {"password", "pw"}}, "1");
  EXPECT_EQ("http", repo->GetProvider());
  EXPECT_EQ("n", repo->GetName());
  std::string shown = "http://me:xxxxx@127.0.0.1:" + std::to_string(server_.port()) + "/x";
  EXPECT_EQ("Provider: http\n  Name: n\n  Repository URL: " + shown + "\n  Username: bob", repo->GetInfo());

  repo->Initialize();
  util::VerboseMode = true;
  ::testing::internal::CaptureStdout();
  repo->GetFileContents("f");
  std::string out = ::testing::internal::GetCapturedStdout();
  util::VerboseMode = false;
  EXPECT_EQ("[http-repo] Setting basic auth headers for request '" + shown + "/f' with user 'bob'\n", out);
}

}  // namespace
}  // namespace bl::repository
