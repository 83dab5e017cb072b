// The hosted git providers as the context builds them from the configuration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blueprint-library/pkg/blueprint/blueprint_context.h"
#include "platform/config/config.h"
#include "tests/fakes/fake_server.h"
#include "tests/kit/helpers.h"
#include "tests/kit/run.h"
#include "tests/kit/sandbox.h"

namespace bl::blueprint {
namespace {

using testkit::ErrorOf;

class HostedContext : public ::testing::Test {
 protected:
  // `entries` must be YAML list items indented to sit under `repositories`. The context reads its
  // config path from the temporary home, and the version string is fixed at "1.0.0".
  BlueprintContext Build(const std::string& entries) {
    platform::config::Registry user;
    user.SetConfigType("yaml");
    user.ReadConfig("blueprint:\n  current-repository: hosted\n  repositories:\n" + entries);
    return ConstructBlueprintContext(user, (home_.path() / ".nuvemtra/config.yaml").string(), "1.0.0");
  }

  testkit::OfflineEnv offline_;
  testkit::TempDir home_;
  testkit::FakeServer server_;
};

TEST_F(HostedContext, FirstMissingKeyOfEachProviderInOrder) {
  struct Case {
    std::string entry;
    std::string error;
  };
  // Each provider checks its keys in a fixed order, and only the first missing key is reported. A
  // quoted empty value (`owner: ''`) counts as unset. The type name matches regardless of case, so
  // both "GitHub" and "github" select GitHub. For Bitbucket server, `user` and `token` must be
  // given together or not at all.
  std::vector<Case> cases = {
      {"{name: hosted, type: GitHub, owner: o}", "'repo-name' config field must be set for GitHub repository type"},
      {"{name: hosted, type: github, repo-name: r}", "'owner' config field must be set for GitHub repository type"},
      {"{name: hosted, type: gitlab, url: u}", "'repo-name' config field must be set for GitLab repository type"},
      {"{name: hosted, type: gitlab, repo-name: r, url: u}",
       "'owner' config field must be set for GitLab repository type"},
      {"{name: hosted, type: gitlab, repo-name: r, owner: o}",
       "'url' config field must be set for GitLab repository type"},
      {"{name: hosted, type: bitbucket, owner: o}",
       "'repo-name' config field must be set for Bitbucket repository type"},
      {"{name: hosted, type: bitbucket, repo-name: r, owner: ''}",
       "'owner' config field must be set for Bitbucket repository type"},
      {"{name: hosted, type: bitbucketserver, url: u, project-key: p}",
       "'repo-name' config field must be set for Bitbucket server repository type"},
      {"{name: hosted, type: bitbucketserver, repo-name: r, project-key: p}",
       "'url' config field must be set for Bitbucket server repository type"},
      {"{name: hosted, type: bitbucketserver, repo-name: r, url: u}",
       "'project-key' config field must be set for Bitbucket server repository type"},
      {"{name: hosted, type: bitbucketserver, repo-name: r, url: u, project-key: p, token: t}",
       "'user' config field must be set if the 'token' field is set for Bitbucket server repository type"},
      {"{name: hosted, type: bitbucketserver, repo-name: r, url: u, project-key: p, user: x}",
       "'token' config field must be set if the 'user' field is set for Bitbucket server repository type"},
  };
  // `ErrorOf` turns the thrown message into a string to compare. The entry is streamed after a
  // failing expectation so that it names the case.
  for (const auto& c : cases) EXPECT_EQ(c.error, ErrorOf([&] { Build("  - " + c.entry + "\n"); })) << c.entry;
}

TEST_F(HostedContext, BuiltWithoutARequestAndDescribedWithoutSecrets) {
  std::string url = server_.url();
  struct Case {
    std::string entry;
    std::string info;
  };
  // Every entry carries `token: SECRET`, yet no expected description contains it. Branch falls
  // back to "master" unless the entry sets one. The Bitbucket server line shows ProjectKey where
  // the others show Owner.
  std::vector<Case> cases = {
      {"{name: hosted, type: github, repo-name: r, owner: o, token: SECRET}",
       "Provider: github\n  Name: hosted\n  Repository name: r\n  Owner: o\n  Branch: master"},
      {"{name: hosted, type: gitlab, repo-name: r, owner: g/o, url: '" + url + "', branch: dev, token: SECRET}",
       "Provider: gitlab\n  Name: hosted\n  Repository name: r\n  Owner: g/o\n  Branch: dev"},
      {"{name: hosted, type: bitbucket, repo-name: r, owner: ws, token: SECRET}",
       "Provider: bitbucket\n  Name: hosted\n  Repository name: r\n  Owner: ws\n  Branch: master"},
      {"{name: hosted, type: bitbucketserver, repo-name: r, url: '" + url +
           "', project-key: PK, user: me, token: SECRET}",
       "Provider: bitbucketserver\n  Name: hosted\n  Repository name: r\n  ProjectKey: PK\n  Branch: master"},
  };
  for (const auto& c : cases) {
    BlueprintContext ctx = Build("  - " + c.entry + "\n");
    ASSERT_TRUE(ctx.ActiveRepo) << c.entry;
    EXPECT_EQ(c.info, ctx.ActiveRepo->GetInfo());
    EXPECT_EQ("hosted", ctx.ActiveRepo->GetName());
  }
  // The GitLab and Bitbucket server entries use the fake server's address. An empty request log
  // therefore shows that building a context neither resolves a branch nor sends any request.
  EXPECT_TRUE(server_.lines().empty()) << "a context build sends nothing to the services";
}

}  // namespace
}  // namespace bl::blueprint
