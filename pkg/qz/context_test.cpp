#include "pkg/qz/context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/errors/errors.h"
#include "tests/kit/run.h"
#include "yaml/encode.h"

namespace qz {
namespace {

class Recording : public HTTPServer {
 public:
  std::vector<std::string> calls;
  std::optional<Changes> ApplyYamlDoc(const std::string& path, const std::string&, const SCMInfo* scm) override {
    calls.push_back("doc " + path + (scm ? " scm" : ""));
    return std::nullopt;
  }
  std::optional<Changes> ApplyYamlZip(const std::string& path, const std::string& zip, const SCMInfo*) override {
    calls.push_back("zip " + path);
    EXPECT_TRUE(std::filesystem::exists(zip));
    return std::nullopt;
  }
  void GenerateYamlDoc(const std::string&, const std::string& query, bool) override { calls.push_back(query); }
  models::PreviewResponse PreviewYamlDoc(const std::string& path, const std::string&) override {
    calls.push_back("preview " + path);
    return {};
  }
  TaskTable TaskInfo(const std::string&) override { return {}; }
};

// TMPDIR pointed at a private folder for one test.
struct TempFolder {
  testkit::TempDir dir;
  std::string saved = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  std::filesystem::path path = dir.path() / "t";
  TempFolder() {
    std::filesystem::create_directory(path);
    setenv("TMPDIR", path.c_str(), 1);
  }
  ~TempFolder() {
    if (saved.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", saved.c_str(), 1);
  }
  bool empty() const { return std::filesystem::is_empty(path); }
};

Document Doc(const std::string& spec, bool file = true) {
  Document d;
  d.Kind = "Applications";
  d.ApiVersion = "qz-deploy/v1";
  yaml::Unmarshal(spec, d.Spec);
  d.Process.File = file;
  return d;
}

std::string Error(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(Preprocess, NumbersArtifactsByCleanedPath) {
  testkit::TempDir project;
  TempFolder tmp;
  project.Write("lib/app.war", "1");
  project.Write("a/app.war", "2");
  project.Write("b/app.war", "3");
  Context ctx;
  Document d = Doc("- x: [!file lib/app.war, !file lib/./app.war, !file missing.war]\n");
  EXPECT_EQ("stat " + (project.path() / "missing.war").string() + ": no such file or directory",
            Error([&] { d.Preprocess(&ctx, project.path().string()); }));
  EXPECT_EQ("", d.Zip);
  EXPECT_TRUE(tmp.empty()) << "a failed run removes its ZIP";

  Document ok = Doc("- x: [!file lib/app.war, !file lib/./app.war, !file a/app.war]\n- z: [!file b/app.war]\n");
  ok.Preprocess(&ctx, project.path().string());
  ASSERT_NE("", ok.Zip);
  EXPECT_EQ(0U, ok.Zip.rfind(tmp.path.string() + "/yaml", 0));
  EXPECT_EQ("- x:\n  - !file 1/app.war\n  - !file 1/app.war\n  - !file 2/app.war\n- z:\n  - !file 3/app.war\n",
            yaml::Marshal(ok.Spec));
  ok.Cleanup();
  EXPECT_EQ("", ok.Zip);
  EXPECT_TRUE(tmp.empty());
}

TEST(Preprocess, TagsAndTheirErrors) {
  testkit::TempDir project;
  TempFolder tmp;
  project.Write("config/app.properties", "k=v\n");
  Context ctx;
  ctx.values = {{"DB_USER", "scott"}, {"port", "8080"}};
  struct Case {
    std::string spec, folder, want, error;
    bool file = true;
  };
  const std::string dir = project.path().string();
  const Case cases[] = {
      {"a: !value DB_USER\n", dir, "a: scott\n", ""},
      {"a: !value port\n", dir, "a: \"8080\"\n", ""},
      {"a: !format \"%DB_USER%@%port%\"\n", dir, "a: scott@8080\n", ""},
      {"a: !source config/app.properties\n", dir, "a: |\n  k=v\n", ""},
      {"a: {b: [1, {c: !value DB_USER}]}\n", dir, "a:\n  b:\n  - 1\n  - c: scott\n", ""},
      {"a: !file x.war\n", dir, "a: !file x.war\n", "", false},
      {"a: !value nope\n", dir, "", "No value found for !value nope"},
      {"a: !expr 1+1\n", dir, "", "unknown tag !expr 1+1"},
      {"a: !source /etc/hosts\n", dir, "", "absolute path is not allowed in !source tag: /etc/hosts\n"},
      {"a: !file /x.war\n", dir, "", "absolute path is not allowed in !file tag: /x.war\n"},
      {"a: !file /x.war\n", "", "", "cannot process !file tags if artifactsDir has not been set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    Document d = Doc(c.spec, c.file);
    std::string error = Error([&] { d.Preprocess(&ctx, c.folder); });
    EXPECT_EQ(c.error, error);
    if (c.error.empty()) {
      EXPECT_EQ(c.want, yaml::Marshal(d.Spec));
    }
    EXPECT_EQ("", d.Zip);
    EXPECT_TRUE(tmp.empty());
  }
}

TEST(ContextDispatch, ChoosesTheConfiguredKind) {
  testkit::TempDir project;
  TempFolder tmp;
  auto server = std::make_shared<Recording>();
  Context ctx;
  ctx.QZDeploy = QZDeployServer();
  ctx.QZDeploy->Transport = server;
  Document release = Doc("a: 1\n");
  release.ApiVersion = "qz-release/v1";
  EXPECT_EQ("unknown apiVersion: qz-release/v1", Error([&] { ctx.ProcessSingleDocument(release, "/x"); }));

  project.Write("app.war", "x");
  Document noVersion = Doc("a: !file app.war\n");
  noVersion.ApiVersion = "";
  EXPECT_EQ("apiVersion missing", Error([&] { ctx.ProcessSingleDocument(noVersion, project.path().string()); }));
  EXPECT_TRUE(tmp.empty());

  Document withFile = Doc("a: !file app.war\n");
  ctx.ProcessSingleDocument(withFile, project.path().string());
  ctx.scmInfo.commit = "abc";
  Document plain = Doc("a: 1\n");
  ctx.ProcessSingleDocument(plain, project.path().string());
  Document preview = Doc("a: !file app.war\n");
  ctx.PreviewSingleDocument(preview, project.path().string());
  EXPECT_EQ((std::vector<std::string>{"zip plovent/devops-as-code/apply", "doc plovent/devops-as-code/apply scm",
                                      "preview plovent/devops-as-code/preview"}),
            server->calls);
  EXPECT_TRUE(tmp.empty());

  Document contents = Doc("a: !file app.war\n", false);
  EXPECT_EQ("kind: Applications\napiVersion: qz-deploy/v1\nspec:\n  a: !file app.war\n",
            ctx.ProcessSingleDocumentAndGetContents(contents, project.path().string(), "ignored"));
}

TEST(ContextGenerate, QueriesAndTheProperInputCheck) {
  auto deploy = std::make_shared<Recording>();
  auto release = std::make_shared<Recording>();
  Context ctx;
  EXPECT_EQ("Ormivo Deploy server URL is not configured",
            Error([&] { ctx.GenerateSingleQZDDocument("out.yaml", "", false, false, false, false, false, false); }));
  ctx.QZDeploy = QZDeployServer();
  ctx.QZDeploy->Transport = deploy;
  ctx.QZRelease = QZReleaseServer();
  ctx.QZRelease->Transport = release;
  testing::internal::CaptureStdout();
  ctx.GenerateSingleQZDDocument("out.yaml", "Applications/My App", false, true, false, false, false, true);
  GenerateSwitches onlySecrets;
  onlySecrets.secrets = true;
  onlySecrets.defaults = true;
  std::string error = Error([&] { ctx.GenerateSingleQZRDocument("r.yaml", "", true, onlySecrets, ""); });
  ctx.GenerateSingleQZRDocument("r.yaml", "", true, onlySecrets, "a/b c");
  EXPECT_EQ(
      "Generating definitions for path Applications/My App from Ormivo Deploy to out.yaml\n"
      "Generating definitions from Ormivo Release to r.yaml\n"
      "Generating definitions from Ormivo Release to r.yaml\n",
      testing::internal::GetCapturedStdout());
  EXPECT_EQ(
      "not possible to generate a definition without a proper input. For more information please read help "
      "section",
      error);
  EXPECT_EQ((std::vector<std::string>{"plovent/devops-as-code/generate?path=Applications%2FMy+App&globalPermissions="
                                      "true&users=false&roles=false&secrets=false&defaults=true"}),
            deploy->calls);
  ASSERT_EQ(1U, release->calls.size());
  EXPECT_NE(std::string::npos, release->calls[0].find("&secrets=true&defaults=true&ciName=a%2Fb+c&"));
}

}  // namespace
}  // namespace qz
