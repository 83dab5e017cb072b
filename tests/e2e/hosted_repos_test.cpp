// Hosted git repositories in the context that every command builds: construction
// errors, the verbose description, and no request to the service before a listing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/fake_server.h"
#include "tests/kit/sandbox.h"

namespace {

using testkit::FakeServer;
using testkit::FatalText;
using testkit::Reply;

class HostedRepos : public ::testing::Test {
 protected:
  testkit::RunResult Qz(const std::string& entry, std::vector<std::string> args) {
    auto config = box.write("cfg/config.yaml", "qz-release:\n  url: " + release.url("/") +
                                                   "\n  authmethod: basic\n  username: admin\n  password: pemko\n"
                                                   "blueprint:\n  current-repository: hosted\n  repositories:\n  - " +
                                                   entry + "\n");
    args.insert(args.begin(), {"--config", config.string()});
    return box.qz(args);
  }
  void SetUp() override { release.on("GET", "/api/v1/plugin-manager/list", Reply{200, "[]", {}}); }

  testkit::Sandbox box;
  FakeServer release;
  FakeServer service;  // stands in for every hosted git service
};

TEST_F(HostedRepos, FirstMissingKeyEndsTheCommand) {
  struct Case {
    std::string entry, error;
  };
  std::vector<Case> cases = {
      {"{name: hosted, type: github, owner: o}", "'repo-name' config field must be set for GitHub repository type"},
      {"{name: hosted, type: gitlab, repo-name: r, owner: o}",
       "'url' config field must be set for GitLab repository type"},
      {"{name: hosted, type: bitbucket, repo-name: r}",
       "'owner' config field must be set for Bitbucket repository type"},
      {"{name: hosted, type: bitbucketserver, repo-name: r, url: u, project-key: p, user: me}",
       "'token' config field must be set if the 'user' field is set for Bitbucket server repository type"},
  };
  for (const auto& c : cases) {
    auto r = Qz(c.entry, {"plugin", "release", "list"});
    EXPECT_EQ(1, r.status) << c.entry;
    EXPECT_EQ(FatalText("Error while reading configuration: " + c.error + "\n"), r.err) << c.entry;
  }
  EXPECT_TRUE(release.lines().empty());
}

TEST_F(HostedRepos, VerboseShowsTheActiveRepositoryWithoutSecretsAndAsksTheServiceNothing) {
  std::string url = service.url();
  struct Case {
    std::string entry, info;
  };
  std::vector<Case> cases = {
      {"{name: hosted, type: github, repo-name: r, owner: o, token: SECRET}",
       "  Provider: github\n  Name: hosted\n  Repository name: r\n  Owner: o\n  Branch: master\n"},
      {"{name: hosted, type: gitlab, repo-name: r, owner: g/o, url: '" + url + "', branch: dev, token: SECRET}",
       "  Provider: gitlab\n  Name: hosted\n  Repository name: r\n  Owner: g/o\n  Branch: dev\n"},
      {"{name: hosted, type: bitbucket, repo-name: r, owner: ws, token: SECRET}",
       "  Provider: bitbucket\n  Name: hosted\n  Repository name: r\n  Owner: ws\n  Branch: master\n"},
      {"{name: hosted, type: bitbucketserver, repo-name: r, url: '" + url +
           "', project-key: PK, user: me, token: SECRET}",
       "  Provider: bitbucketserver\n  Name: hosted\n  Repository name: r\n  ProjectKey: PK\n  Branch: master\n"},
  };
  for (const auto& c : cases) {
    auto r = Qz(c.entry, {"-v", "plugin", "release", "list"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Active Blueprint Context:\n" + c.info)) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("SECRET")) << r.out;
  }
  EXPECT_TRUE(service.lines().empty());
}

TEST_F(HostedRepos, ServiceTextsCannotSteerTheTerminal) {
  service.on("GET", "/api/v4/projects/o%2Fr/repository/branches/master",
             Reply{404, R"({"message":"404 Project \u001b]0;owned\u0007\u001b[2JNot Found\u009b"})", {}});
  auto r = Qz("{name: hosted, type: gitlab, repo-name: r, owner: o, url: '" + service.url() + "', token: SECRET}",
              {"blueprint", "-b", "x"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Error while creating Blueprint: GET " + service.url() +
                      "/api/v4/projects/o%2Fr/repository/branches/master: 404 404 Project "
                      "\\u001b]0;owned\\u0007\\u001b[2JNot Found\\u009b\n"),
            r.err);
  for (const char* sequence : {"\x1b]", "\x1b[2J", "\x07", "\xc2\x9b"})
    EXPECT_EQ(std::string::npos, (r.out + r.err).find(sequence));
}

}  // namespace
