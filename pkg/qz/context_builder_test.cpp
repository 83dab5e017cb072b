#include "pkg/qz/context_builder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "blueprint-library/pkg/qz/context.h"
#include "blueprint-library/pkg/util/status.h"
#include "pkg/qz/test_env.h"
#include "tests/kit/run.h"
#include "tests/kit/sandbox.h"

namespace qz {
namespace {

using Map = std::map<std::string, std::string>;

// A blueprint section whose only repository needs no network.
const std::string kMockBlueprints =
    "blueprint:\n  current-repository: RU Devuvarozu\n  repositories:\n  - name: RU Devuvarozu\n    type: mock\n";

class ContextBuilder : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.ClearPrefix("QZ_");
    env_.Set("HOME", home_.path().string());
  }
  // A registry over a configuration file holding `text`.
  std::unique_ptr<testenv::UserRegistry> Registry(const std::string& text) {
    return std::make_unique<testenv::UserRegistry>(work_.Write("config.yaml", text).string());
  }
  std::string Capture(const std::function<void()>& f) {
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
  }

  testkit::OfflineEnv offline_;
  testkit::TempDir home_;
  testkit::TempDir work_;
  testenv::EnvGuard env_;
};

std::string Describe(const std::function<std::optional<SimpleHTTPServer>()>& read) {
  try {
    auto s = read();
    if (!s) return "unset";
    return s->Url.String() + " " + s->AuthMethod + " [" + s->Username + "] [" + s->Password + "] " + s->Product;
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST_F(ContextBuilder, ReadServerConfig) {
  struct Case {
    std::string name;
    std::string config;
    std::optional<std::string> env;  // QZ_DEPLOY_URL
    bool required;
    std::string want;
  } cases[] = {
      {"no section: flag defaults", "", std::nullopt, true, "http://localhost:4516/ http [admin] [pemko] qz-deploy"},
      {"empty url unsets", "qz-deploy:\n  url: \"\"\n", std::nullopt, true, "unset"},
      {"null url is absent", "qz-deploy:\n  url:\n", std::nullopt, true,
       "http://localhost:4516/ http [admin] [pemko] qz-deploy"},
      {"empty variable is absent", "", "", true, "http://localhost:4516/ http [admin] [pemko] qz-deploy"},
      {"variable beats file", "qz-deploy:\n  url: http://file/\n", "http://env:1/", true,
       "http://env:1/ http [admin] [pemko] qz-deploy"},
      {"token method", "qz-deploy:\n  authmethod: token\n  token: t0k\n  username: \"\"\n  password: \"\"\n",
       std::nullopt, true, "http://localhost:4516/ token [] [t0k] qz-deploy"},
      {"token method without token", "qz-deploy:\n  authmethod: token\n", std::nullopt, true,
       "configuration property qz-deploy.token is required if qz-deploy.url is set"},
      {"empty method with token", "qz-deploy:\n  authmethod: \"\"\n  token: t0k\n", std::nullopt, true,
       "http://localhost:4516/ token [] [t0k] qz-deploy"},
      {"empty method without token", "qz-deploy:\n  authmethod: \"\"\n", std::nullopt, true,
       "http://localhost:4516/ http [admin] [pemko] qz-deploy"},
      {"method is not validated", "qz-deploy:\n  authmethod: ldap\n", std::nullopt, true,
       "http://localhost:4516/ ldap [admin] [pemko] qz-deploy"},
      {"basic without password", "qz-deploy:\n  authmethod: basic\n  password: \"\"\n", std::nullopt, true,
       "configuration property qz-deploy.password is required if qz-deploy.url is set"},
      {"http without user name", "qz-deploy:\n  username: \"\"\n", std::nullopt, true,
       "configuration property qz-deploy.username is required if qz-deploy.url is set"},
      {"credentials not required", "qz-deploy:\n  username: \"\"\n  password: \"\"\n", std::nullopt, false,
       "http://localhost:4516/ http [] [] qz-deploy"},
      {"url that is no request URI", "qz-deploy:\n  url: x\n", std::nullopt, true,
       "parse \"x\": invalid URI for request"},
  };
  for (const Case& c : cases) {
    testenv::EnvGuard env;
    if (c.env) env.Set("QZ_DEPLOY_URL", *c.env);
    auto user = Registry(c.config);
    EXPECT_EQ(c.want, Describe([&] { return readServerConfig(user->registry, "qz-deploy", c.required, "qz-deploy"); }))
        << c.name;
  }
}

TEST_F(ContextBuilder, ServerSettingsAreRawRegistryTexts) {
  auto user = Registry("qz-deploy:\n  token: t\n  authmethod: \"\"\nqz-release:\n  url: \"\"\n");
  EXPECT_EQ((Map{{"QZ_DEPLOY_URL", "http://localhost:4516/"},
                 {"QZ_DEPLOY_USERNAME", "admin"},
                 {"QZ_DEPLOY_PASSWORD", "pemko"},
                 {"QZ_DEPLOY_PAT", "t"},
                 {"QZ_DEPLOY_AUTHMETHOD", ""},
                 {"QZ_RELEASE_URL", ""},
                 {"QZ_RELEASE_USERNAME", "admin"},
                 {"QZ_RELEASE_PASSWORD", "pemko"},
                 {"QZ_RELEASE_PAT", ""},
                 {"QZ_RELEASE_AUTHMETHOD", "http"}}),
            getServerConfigDefaults(user->registry));
}

TEST_F(ContextBuilder, BuildContextLayersAndServers) {
  auto user = Registry(kMockBlueprints +
                       "qz-deploy:\n  url: http://deploy:4516/\n  applications-home: Applications/x\n"
                       "  environments-home: Environments/x\nqz-release:\n  url: http://release/\n  home: Folder\n");
  auto homeFile = work_.Write("home.qzvals", "a=home\nb=home\nQZ_DEPLOY_URL=http://from-values/\n").string();
  auto projectFile = work_.Write("project.qzvals", "b=project\nc=project\nref=${nowhere}\n").string();
  env_.Set("QZ_VALUE_c", "variable=with=equals");
  const Map flags = {{"d", "flag"}};

  Context ctx = BuildContext(user->registry, &flags, {homeFile, projectFile}, SCMInfo{}, "");
  ASSERT_TRUE(ctx.QZDeploy);
  ASSERT_TRUE(ctx.QZRelease);
  EXPECT_EQ("http://deploy:4516/", ctx.QZDeploy->Server.Url.String()) << "values never change the server";
  EXPECT_EQ("qz-deploy", ctx.QZDeploy->Server.Product);
  EXPECT_EQ("Applications/x", ctx.QZDeploy->ApplicationsHome);
  EXPECT_EQ("", ctx.QZDeploy->ConfigurationHome);
  EXPECT_EQ("qz-release", ctx.QZRelease->Server.Product);
  EXPECT_EQ("Folder", ctx.QZRelease->Home);
  EXPECT_EQ("http://from-values/", ctx.values.at("QZ_DEPLOY_URL"));
  EXPECT_EQ("home", ctx.values.at("a"));
  EXPECT_EQ("project", ctx.values.at("b"));
  EXPECT_EQ("variable=with=equals", ctx.values.at("c"));
  EXPECT_EQ("flag", ctx.values.at("d"));
  EXPECT_EQ("${nowhere}", ctx.values.at("ref"));
  EXPECT_EQ("http://release/", ctx.values.at("QZ_RELEASE_URL"));
  EXPECT_TRUE(ctx.scmInfo.empty());
  ASSERT_TRUE(ctx.BlueprintContext.ActiveRepo);
  EXPECT_EQ("mock", ctx.BlueprintContext.ActiveRepo->GetProvider());
}

TEST_F(ContextBuilder, BuildContextFailures) {
  struct Case {
    std::string config;
    std::string values;
    std::string want;
  } cases[] = {
      {"qz-deploy:\n  username: \"\"\n", "",
       "configuration property qz-deploy.username is required if qz-deploy.url is set"},
      {"qz-release:\n  authmethod: token\n", "",
       "configuration property qz-release.token is required if qz-release.url is set"},
      {"", "a.b=1\n",
       "the name of the value a.b is invalid. It must start with an alphabetical character or an underscore and be "
       "followed by zero or more alphanumerical characters or underscores"},
      {"blueprint:\n  current-repository: nowhere\n  repositories:\n  - name: m\n    type: mock\n", "",
       "current repository name 'nowhere' is not matching with any of the defined repositories"},
  };
  for (const Case& c : cases) {
    auto user = Registry(c.config.rfind("blueprint", 0) == 0 ? c.config : kMockBlueprints + c.config);
    auto file = work_.Write("v.qzvals", c.values).string();
    try {
      BuildContext(user->registry, nullptr, {file}, SCMInfo{}, "");
      ADD_FAILURE() << "no error for " << c.config;
    } catch (const std::exception& e) {
      EXPECT_EQ(c.want, e.what());
    }
  }
}

TEST_F(ContextBuilder, EveryBuildRewritesTheDefaultConfigurationFile) {
  auto defaultFile = home_.Write(".nuvemtra/config.yaml", "# a comment\n" + kMockBlueprints);
  auto user = Registry(kMockBlueprints);
  BuildContext(user->registry, nullptr, {}, SCMInfo{}, "");
  std::string first = testkit::ReadFile(defaultFile);
  EXPECT_EQ(std::string::npos, first.find("# a comment")) << first;
  EXPECT_NE(std::string::npos, first.find("current-repository: RU Devuvarozu")) << first;
}

TEST_F(ContextBuilder, PrintConfiguration) {
  auto user = Registry(kMockBlueprints +
                       "qz-deploy:\n  url: http://joe:secret@deploy:4516/\n  username: joe\n  password: secret\n"
                       "  applications-home: A\n  environments-home: E\n  infrastructure-home: I\n"
                       "  configuration-home: C\nqz-release:\n  url: \"\"\n");
  Context ctx = BuildContext(user->registry, nullptr, {}, SCMInfo{}, "");
  EXPECT_FALSE(ctx.QZRelease);
  std::string out = Capture([&] { ctx.PrintConfiguration(); });
  EXPECT_EQ(
      "Ormivo Deploy:\n  URL: http://joe:xxxxx@deploy:4516/\n  Username: joe\n  Applications home: A\n"
      "  Environments home: E\n  Infrastructure home: I\n  Configuration home: C\n"
      "Ormivo Release:\n  URL: \n  Username: \n  Home: \n"
      "Active Blueprint Context:\n  " +
          ctx.BlueprintContext.ActiveRepo->GetInfo() + "\n",
      out);
  EXPECT_EQ(std::string::npos, out.find("secret"));

  bl::qz::Context reduced = bl::qz::BuildContext(user->registry, "");
  EXPECT_TRUE(reduced.values.empty());
  EXPECT_EQ("Active Blueprint Context:\n  " + reduced.BlueprintContext.ActiveRepo->GetInfo() + "\n",
            Capture([&] { reduced.PrintConfiguration(); }));
}

}  // namespace
}  // namespace qz
