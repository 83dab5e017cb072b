/*
 * Tests the context operations against an in-memory repository that records which of its methods
 * were called, swapping the prompt and parser hooks for the length of a test. The second half
 * builds registries from YAML text inside a temporary home and checks several things: completion
 * of the repository list, the choice of the active repository, construction errors, and masking in
 * verbose output. It also checks how the default configuration file is rewritten or left alone. A
 * fake HTTP server counts the requests that construction of http repositories and probing of
 * command-line locations make.
 */
#include "blueprint-library/pkg/blueprint/blueprint_context.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "blueprint-library/pkg/util/status.h"
#include "platform/cli/flags.h"
#include "platform/config/config.h"
#include "tests/fakes/fake_server.h"
#include "tests/kit/helpers.h"
#include "tests/kit/run.h"
#include "tests/kit/sandbox.h"

namespace bl::blueprint {
namespace {

namespace fs = std::filesystem;
using repository::BlueprintListing;

using testkit::ErrorOf;

// The definition file sits at "<path>/blueprint.yaml", which is the key tests must put in the
// fake's files to make parseDefinitionFile succeed.
models::BlueprintRemote Remote(const std::string& path) {
  return models::BlueprintRemote{path, path, {"blueprint.yaml", path + "/blueprint.yaml", std::nullopt}, {}};
}

// Records "init", "info", "list" and "read <path>" in call order; GetName and GetProvider are not
// recorded. A missing file throws "no file <path>".
class FakeRepo : public BlueprintRepository {
 public:
  std::string GetFileContents(const std::string& path) override {
    calls.push_back("read " + path);
    auto it = files.find(path);
    if (it == files.end()) throw std::runtime_error("no file " + path);
    return it->second;
  }
  std::string GetInfo() override {
    calls.push_back("info");
    return "Provider: fake\n  Name: " + name;
  }
  std::string GetName() override { return name; }
  std::string GetProvider() override { return "fake"; }
  void Initialize() override {
    calls.push_back("init");
    // An empty initError means Initialize succeeds.
    if (!initError.empty()) throw std::runtime_error(initError);
  }
  BlueprintListing ListBlueprintsFromRepo() override {
    calls.push_back("list");
    return listing;
  }

  std::string name = "fake repo";
  std::string initError;
  BlueprintListing listing;
  std::map<std::string, std::string> files;
  std::vector<std::string> calls;
};

struct ContextWithFake {
  std::shared_ptr<FakeRepo> repo = std::make_shared<FakeRepo>();
  // The same repository is both active and the only defined one.
  BlueprintContext ctx{repo, {repo}};
};

// Turns verbose mode on and captures stdout from construction onward. Take must be called to end
// the capture and switch verbose mode back off.
class VerboseCapture {
 public:
  VerboseCapture() {
    util::VerboseMode = true;
    ::testing::internal::CaptureStdout();
  }
  std::string Take() {
    util::VerboseMode = false;
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST(BlueprintContextOps, InitShowsInfoEvenWhenInitializeFails) {
  ContextWithFake f;
  f.repo->initError = "cannot reach";
  VerboseCapture out;
  EXPECT_EQ("cannot reach", ErrorOf([&] { f.ctx.initCurrentRepoClient(); }));
  EXPECT_EQ("Using active blueprint repo\nProvider: fake\n  Name: fake repo\n", out.Take());
  // "list" is absent because the error is rethrown before the listing is asked for.
  EXPECT_EQ(std::vector<std::string>({"init", "info"}), f.repo->calls);
}

TEST(BlueprintContextOps, ListingDropsBlueprintsMissingFromTheFolderList) {
  ContextWithFake f;
  f.repo->listing.Blueprints = {{"a", Remote("a")}, {"b", Remote("b")}, {"c/d", Remote("c/d")}};
  // "zzz" has no blueprint and "b" has no folder; neither survives.
  f.repo->listing.Folders = {"c/d", "a", "zzz"};
  Blueprints got = f.ctx.initCurrentRepoClient();
  std::vector<std::string> keys;
  for (const auto& [k, v] : got) keys.push_back(k);
  EXPECT_EQ(std::vector<std::string>({"a", "c/d"}), keys);
  EXPECT_EQ(std::vector<std::string>({"init", "info", "list"}), f.repo->calls);
  // "b" was dropped from the listing, so a null remote is passed and the not-found error comes
  // from parseDefinitionFile.
  EXPECT_EQ("blueprint [b] not found in repository fake repo",
            ErrorOf([&] { f.ctx.parseDefinitionFile(got.count("b") ? &got.at("b") : nullptr, "b"); }));
}

TEST(BlueprintContextOps, ChoiceOffersSortedNonFragmentsWithFirstAsDefault) {
  ContextWithFake f;
  Blueprints listed = {{"b", Remote("b")},
                       {"a/x", Remote("a/x")},
                       {"A", Remote("A")},
                       {"fragments", Remote("fragments")},
                       {"fragments/common", Remote("fragments/common")},
                       {"fragments-x", Remote("fragments-x")},
                       {"Fragments/y", Remote("Fragments/y")}};
  // The real prompt is saved and restored at the end of the test; the fake records the question
  // and runs each validator on an empty answer.
  auto saved = platform::prompt::AskOne;
  platform::prompt::Select asked;
  std::size_t validators = 0;
  std::vector<std::string> order;
  platform::prompt::AskOne = [&](const platform::prompt::Select& q, const std::vector<platform::prompt::AskOpt>& opts) {
    asked = q;
    auto collected = platform::prompt::Collect(opts);
    validators = collected.Validators.size();
    // The recorded order shows the caller's validator first, accepting the empty answer, and the
    // appended Required last, rejecting it.
    for (const auto& v : collected.Validators) {
      try {
        v(std::string());
        order.push_back("accepts empty");
      } catch (const std::exception& e) {
        order.push_back(e.what());
      }
    }
    return std::string("a/x");
  };
  auto callerOpt = platform::prompt::WithValidator([](const platform::prompt::Answer&) {});
  EXPECT_EQ("a/x", f.ctx.askUserToChooseBlueprint(listed, "", {callerOpt}));
  EXPECT_EQ("Choose a blueprint:", asked.Message);
  EXPECT_EQ(std::vector<std::string>({"A", "Fragments/y", "a/x", "b"}), asked.Options);
  EXPECT_EQ("A", asked.Default);
  EXPECT_EQ(2u, validators);
  EXPECT_EQ(std::vector<std::string>({"accepts empty", "Value is required"}), order);

  EXPECT_EQ("not/listed", f.ctx.askUserToChooseBlueprint(listed, "not/listed", {})) << "a given name is not checked";

  // An ordinary prompt failure yields an empty choice.
  platform::prompt::AskOne = [](const platform::prompt::Select&,
                                const std::vector<platform::prompt::AskOpt>&) -> std::string {
    throw platform::prompt::PromptError("interrupt");
  };
  EXPECT_EQ("", f.ctx.askUserToChooseBlueprint(listed, "", {}));
  // A question that cannot be put at all propagates instead.
  platform::prompt::AskOne = [](const platform::prompt::Select&,
                                const std::vector<platform::prompt::AskOpt>&) -> std::string {
    throw platform::prompt::CannotAskError("cannot ask \"Choose a blueprint:\": standard input is not a terminal");
  };
  EXPECT_EQ("cannot ask \"Choose a blueprint:\": standard input is not a terminal",
            ErrorOf([&] { f.ctx.askUserToChooseBlueprint(listed, "", {}); }))
      << "a question that cannot be put is reported, not taken as an empty choice";
  platform::prompt::AskOne = saved;

  // Every entry is a fragment, so no candidate is left and the error names repository and
  // provider.
  Blueprints onlyFragments = {{"fragments", Remote("fragments")}, {"fragments/common", Remote("fragments/common")}};
  EXPECT_EQ("no blueprints found in repository [fake repo - fake]",
            ErrorOf([&] { f.ctx.askUserToChooseBlueprint(onlyFragments, "", {}); }));
}

TEST(BlueprintContextOps, FetchAddsTemplateSuffixOnlyWhenMissing) {
  ContextWithFake f;
  // Keys chosen to show that the suffix check is case sensitive: "x.TMPL" as a template reads
  // "x.TMPL.tmpl", giving "2".
  f.repo->files = {{"x.yaml.tmpl", "1"}, {"x.TMPL.tmpl", "2"}, {"x.TMPL", "3"}, {"x.yaml", "4"}};
  struct Case {
    std::string path;
    bool isTemplate;
    std::string want;
  } cases[] = {{"x.yaml.tmpl", true, "1"},
               {"x.yaml", true, "1"},
               {"x.TMPL", true, "2"},
               {"x.TMPL", false, "3"},
               {"x.yaml", false, "4"}};
  for (const auto& c : cases) EXPECT_EQ(c.want, f.ctx.fetchFileContents(c.path, c.isTemplate)) << c.path;
  // The repository's own error passes through unchanged.
  EXPECT_EQ("no file y.tmpl", ErrorOf([&] { f.ctx.fetchFileContents("y", true); }));
}

TEST(BlueprintContextOps, DefinitionParsedAndFullPathsCleaned) {
  ContextWithFake f;
  f.repo->files = {{"bp/x/blueprint.yml", "definition bytes"}};
  auto saved = parseTemplateMetadata;
  std::string seenBytes, seenPath;
  parseTemplateMetadata = [&](const std::string& bytes, const std::string& path, BlueprintContext&) {
    seenBytes = bytes;
    seenPath = path;
    BlueprintConfig config;
    // Each path exercises one kind of cleaning in the join: a dot segment, a parent segment, a
    // doubled slash with a trailing slash, and a bare "./".
    for (std::string p : {"a.tmpl", "sub/./b.md", "../c", "d//e/", "./"}) {
      TemplateConfig t;
      t.Path = p;
      config.TemplateConfigs.push_back(t);
    }
    return config;
  };
  models::BlueprintRemote remote{"bp/x", "bp/x", {"blueprint.yml", "bp/x/blueprint.yml", std::nullopt}, {}};
  BlueprintConfig config = f.ctx.parseDefinitionFile(&remote, "bp/x");
  // Restored straight after the call, before the assertions, so a failing expectation cannot leave
  // the hook swapped.
  parseTemplateMetadata = saved;
  EXPECT_EQ("definition bytes", seenBytes);
  EXPECT_EQ("bp/x", seenPath);
  std::vector<std::string> full;
  for (const auto& t : config.TemplateConfigs) full.push_back(t.FullPath);
  EXPECT_EQ(std::vector<std::string>({"bp/x/a.tmpl", "bp/x/sub/b.md", "bp/c", "bp/x/d/e", "bp/x"}), full);
  EXPECT_EQ("a.tmpl", config.TemplateConfigs[0].Path);

  f.repo->files.clear();
  // With the file gone, the repository's read error reaches the caller untouched.
  EXPECT_EQ("no file bp/x/blueprint.yml", ErrorOf([&] { f.ctx.parseDefinitionFile(&remote, "bp/x"); }));
}

TEST(BlueprintContextOps, DefinitionParserErrorPassesThrough) {
  ContextWithFake f;
  f.repo->files = {{"b/blueprint.yaml", ""}};
  auto remote = Remote("b");
  auto saved = parseTemplateMetadata;
  parseTemplateMetadata = [](const std::string&, const std::string&, BlueprintContext&) -> BlueprintConfig {
    throw std::runtime_error("yaml: line 2: bad");
  };
  EXPECT_EQ("yaml: line 2: bad", ErrorOf([&] { f.ctx.parseDefinitionFile(&remote, "b"); }));
  parseTemplateMetadata = saved;
}

TEST(EntryForDisplay, SecretsMasked) {
  // The entries come out in key order. The url keeps its user name with the password redacted.
  EXPECT_EQ("map[name:n password:****** token:****** type:http url:https://u:xxxxx@h/x username:u]",
            EntryForDisplay({{"type", "http"},
                             {"name", "n"},
                             {"url", "https://u:p@h/x"},
                             {"username", "u"},
                             {"password", "p"},
                             {"token", "t"}}));
  EXPECT_EQ("map[name:z path:/a/b type:zip]", EntryForDisplay({{"type", "zip"}, {"name", "z"}, {"path", "/a/b"}}));
  // Both path and url are redacted, including a url carrying only a user name.
  EXPECT_EQ("map[path:http://u:xxxxx@h/r.zip url:http://xxxxx@h/]",
            EntryForDisplay({{"path", "http://u:s@h/r.zip"}, {"url", "http://u@h/"}}));
  EXPECT_EQ("map[]", EntryForDisplay({}));
}

// ---- configuration section and construction ----

class Construction : public ::testing::Test {
 protected:
  // The default file path lies in the temporary home and is created only by tests that write it.
  void SetUp() override { defaultPath_ = (home_.path() / ".nuvemtra/config.yaml").string(); }

  // A user registry read from configuration text, as the start-up step leaves it.
  platform::config::Registry UserRegistry(const std::string& text) {
    platform::config::Registry r;
    r.SetConfigType("yaml");
    r.ReadConfig(text);
    return r;
  }
  std::vector<std::string> Names(const BlueprintContext& ctx) {
    std::vector<std::string> names;
    for (const auto& r : ctx.DefinedRepos) names.push_back(r->GetProvider() + ":" + r->GetName());
    return names;
  }

  testkit::OfflineEnv offline_;
  testkit::TempDir home_;
  std::string defaultPath_;
};

// An unrelated section only gives the built-in http repository. The current repository key is set
// to the default name in the user registry.
TEST_F(Construction, WithoutSectionTheDefaultHttpRepositoryIsActive) {
  auto user = UserRegistry("qz-deploy:\n  url: http://x/\n");
  BlueprintContext ctx = ConstructBlueprintContext(user, defaultPath_, "not-a-version");
  EXPECT_EQ(std::vector<std::string>{"http:RU Devuvarozu"}, Names(ctx));
  ASSERT_EQ(ctx.DefinedRepos[0], ctx.ActiveRepo);
  EXPECT_EQ(
      "Provider: http\n  Name: RU Devuvarozu\n  Repository URL: "
      "https://dist.nuvemtra.com/public/blueprints/$%7BCLIVersion%7D/\n  Username: ",
      ctx.ActiveRepo->GetInfo());
  EXPECT_EQ("RU Devuvarozu", user.GetString(CurrentRepositoryKey));
  EXPECT_FALSE(fs::exists(defaultPath_)) << "no default file is created here";
}

// Covers, in order: no section, an empty list, a scalar, a nested value, mixed-case keys on the
// default entry, a mock default entry followed by another entry, and a default name in the wrong
// case. The last is not recognized, so the default entry is appended after it.
TEST_F(Construction, CompletionOfTheRepositoryList) {
  struct Case {
    std::string text;
    std::vector<ConfMap> want;
    bool unreadable;
  } cases[] = {
      {"a: 1\n", {DefaultRepositoryEntry()}, false},
      {"blueprint:\n  repositories: []\n", {DefaultRepositoryEntry()}, false},
      {"blueprint:\n  repositories: text\n", {DefaultRepositoryEntry()}, true},
      {"blueprint:\n  repositories:\n  - name: x\n    ignored-dirs: [a, b]\n", {DefaultRepositoryEntry()}, true},
      {"blueprint:\n  repositories:\n  - Name: RU Devuvarozu\n    URL: http://mine/\n    Token: 7\n",
       {{{"name", "RU Devuvarozu"}, {"type", "http"}, {"url", DefaultRepositoryEntry().at("url")}, {"token", "7"}}},
       false},
      {"blueprint:\n  repositories:\n  - name: RU Devuvarozu\n    type: mock\n  - name: other\n",
       {{{"name", "RU Devuvarozu"}, {"type", "mock"}, {"url", DefaultRepositoryEntry().at("url")}},
        {{"name", "other"}}},
       false},
      {"blueprint:\n  repositories:\n  - name: ru devuvarozu\n    type: mock\n",
       {{{"name", "ru devuvarozu"}, {"type", "mock"}}, DefaultRepositoryEntry()},
       false},
  };
  for (const auto& c : cases) {
    auto user = UserRegistry(c.text);
    Repositories got = GetRepositoriesWithDefault(user);
    EXPECT_EQ(c.want, got.List) << c.text;
    EXPECT_EQ(c.unreadable, got.Unreadable) << c.text;
  }
  // The built-in url keeps its version placeholder unexpanded in the entry; only GetInfo above
  // shows it encoded.
  EXPECT_EQ("https://dist.nuvemtra.com/public/blueprints/${CLIVersion}/", DefaultRepositoryEntry().at("url"));
}

// The appended default entry also takes part in matching. In the second case, no current
// repository is given, so the default name applies; both entries match it ignoring case, and the
// later one, the appended default, wins.
TEST_F(Construction, ActiveRepositoryIsTheLastNameMatchIgnoringCase) {
  struct Case {
    std::string text;
    std::vector<std::string> repos;
    std::size_t active;
  } cases[] = {
      {"blueprint:\n  current-repository: dev\n  repositories:\n  - {name: Dev, type: mock}\n"
       "  - {name: other, type: Mock}\n  - {name: DEV, type: MOCK, branch: b}\n",
       {"mock:Dev", "mock:other", "mock:DEV", "http:RU Devuvarozu"},
       2},
      {"blueprint:\n  repositories:\n  - {name: ru devuvarozu, type: mock}\n",
       {"mock:ru devuvarozu", "http:RU Devuvarozu"},
       1},
      {"blueprint:\n  current-repository: other\n  repositories:\n  - {name: other, type: mock}\n",
       {"mock:other", "http:RU Devuvarozu"},
       0},
  };
  for (const auto& c : cases) {
    auto user = UserRegistry(c.text);
    BlueprintContext ctx = ConstructBlueprintContext(user, defaultPath_, "x");
    EXPECT_EQ(c.repos, Names(ctx)) << c.text;
    ASSERT_LT(c.active, ctx.DefinedRepos.size());
    EXPECT_EQ(ctx.DefinedRepos[c.active], ctx.ActiveRepo) << c.text;
  }
  auto user =
      UserRegistry("blueprint:\n  current-repository: dev\n  repositories:\n  - {name: DEV, type: mock, branch: b}\n");
  auto ctx = ConstructBlueprintContext(user, defaultPath_, "x");
  // A given branch appears in the description; without one, the next check shows master.
  EXPECT_EQ("Provider: mock\n  Repository name: DEV\n  Owner: \n  Branch: b", ctx.ActiveRepo->GetInfo());
  user = UserRegistry("blueprint:\n  repositories:\n  - {name: m, type: mock}\n");
  EXPECT_EQ("Provider: mock\n  Repository name: m\n  Owner: \n  Branch: master",
            ConstructBlueprintContext(user, defaultPath_, "x").DefinedRepos[0]->GetInfo());
}

// probes counts server requests per case. In the first case the two http repositories each contact
// the server before the third entry fails the mandatory-field check, so construction is not
// all-or-nothing in its side effects.
TEST_F(Construction, BuildErrors) {
  testkit::FakeServer server;
  std::string probed = server.url("/${CLIVersion}/");
  struct Case {
    std::string text, want;
    std::size_t probes;
  } cases[] = {
      {"blueprint:\n  repositories:\n  - {name: a, type: http, url: '" + probed +
           "'}\n  - {name: b, type: HTTP, url: '" + probed + "'}\n  - {type: mock}\n",
       "repository with index 2 doesn't have all mandatory fields set [type, name]", 2},
      {"blueprint:\n  repositories:\n  - {name: a, type: ''}\n",
       "repository with index 0 doesn't have all mandatory fields set [type, name]", 0},
      {"blueprint:\n  repositories:\n  - {name: a, type: svn}\n", "svn is not supported as repository provider", 0},
      {"blueprint:\n  repositories:\n  - {name: a, type: http}\n",
       "'url' config field must be set for HTTP repository type", 0},
      {"blueprint:\n  current-repository: nowhere\n  repositories:\n  - {name: a, type: mock}\n",
       "current repository name 'nowhere' is not matching with any of the defined repositories", 0},
  };
  for (const auto& c : cases) {
    auto before = server.lines().size();
    auto user = UserRegistry(c.text);
    EXPECT_EQ(c.want, ErrorOf([&] { ConstructBlueprintContext(user, defaultPath_, "v"); })) << c.text;
    EXPECT_EQ(c.probes, server.lines().size() - before) << c.text;
  }
}

// The secret token must appear nowhere in the verbose output, not only in the entry line.
TEST_F(Construction, VerboseLinesMaskSecrets) {
  auto user = UserRegistry(
      "blueprint:\n  current-repository: m\n  repositories:\n  - {name: m, type: mock, token: abc, password: pw}\n");
  VerboseCapture out;
  ConstructBlueprintContext(user, defaultPath_, "x");
  std::string text = out.Take();
  EXPECT_NE(std::string::npos, text.find("Updating CLI config " + defaultPath_ + " with blueprint configuration\n"));
  EXPECT_NE(std::string::npos,
            text.find("Creating blueprint repo configuration map[name:m password:****** token:****** type:mock]\n"))
      << text;
  EXPECT_EQ(std::string::npos, text.find("abc"));
}

class Rewrite : public Construction {
 protected:
  // Writes the default file directly with a given mode, so tests can compare text and permission
  // bits after the rewrite.
  void WriteDefault(const std::string& text, mode_t mode = 0640) {
    fs::create_directories(fs::path(defaultPath_).parent_path());
    FILE* f = std::fopen(defaultPath_.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs(text.c_str(), f);
    std::fclose(f);
    ::chmod(defaultPath_.c_str(), mode);
  }
  mode_t Mode() {
    struct stat st {};
    EXPECT_EQ(0, ::stat(defaultPath_.c_str(), &st));
    // Only permission bits are compared; the file-type bits are masked off.
    return st.st_mode & 07777;
  }
};

// The file registry is separate from the user registry. So the flag decides the active repository,
// but the file's empty current-repository is filled with the default name, and the environment
// value is not written. The expected text shows comments dropped, keys lower-cased and sorted, the
// default entry appended, and the mode kept.
TEST_F(Rewrite, DefaultFileCompletedWithFlagAndEnvironmentLeftOut) {
  WriteDefault(
      "# my settings\n"
      "qz-deploy:\n"
      "  URL: http://deploy:4516/   # the server\n"
      "  username: admin\n"
      "blueprint:\n"
      "  current-repository: \"\"\n"
      "  repositories:\n"
      "  - name: mine\n"
      "    type: Mock\n"
      "    Branch: dev\n");
  // The user registry reads another file (--config), with the flag given and an environment value.
  auto user =
      UserRegistry("blueprint:\n  repositories:\n  - {name: flagged, type: mock}\n  - {name: env, type: mock}\n");
  platform::cli::FlagSet flags;
  platform::cli::Flag& flag = flags.String(nullptr, CurrentRepositoryFlag, "", "", "usage");
  user.BindFlag(CurrentRepositoryKey, &flag);
  // The flag is parsed after binding, so the user registry's current repository reads "flagged".
  flags.Parse({"--blueprint-current-repository", "flagged"});
  ::setenv("QZ_DEPLOY_USERNAME", "from-env", 1);
  user.SetEnvKeyReplacer({{"-", "_"}, {".", "_"}});
  user.AutomaticEnv();

  BlueprintContext ctx = ConstructBlueprintContext(user, defaultPath_, "x");
  ::unsetenv("QZ_DEPLOY_USERNAME");
  EXPECT_EQ("flagged", ctx.ActiveRepo->GetName());
  EXPECT_EQ(
      "blueprint:\n"
      "  current-repository: RU Devuvarozu\n"
      "  repositories:\n"
      "  - branch: dev\n"
      "    name: mine\n"
      "    type: Mock\n"
      "  - name: RU Devuvarozu\n"
      "    type: http\n"
      "    url: https://dist.nuvemtra.com/public/blueprints/${CLIVersion}/\n"
      "qz-deploy:\n"
      "  url: http://deploy:4516/\n"
      "  username: admin\n",
      testkit::ReadFile(defaultPath_));
  EXPECT_EQ(0640u, Mode());
  // Exactly one entry in the directory, so the rewrite leaves no side file behind.
  EXPECT_EQ(1u, std::distance(fs::directory_iterator(fs::path(defaultPath_).parent_path()), fs::directory_iterator()));

  // A second build finds nothing to change.
  std::string first = testkit::ReadFile(defaultPath_);
  // The second build rewrites an already complete file; identical text shows completion is
  // idempotent.
  ConstructBlueprintContext(user, defaultPath_, "x");
  EXPECT_EQ(first, testkit::ReadFile(defaultPath_));
}

// The nested ignored-dirs value makes the file's repositories unreadable. The warning is printed,
// the file stays byte-for-byte unchanged, and the build still succeeds from the user registry.
TEST_F(Rewrite, UnreadableRepositoriesLeaveTheFileUntouched) {
  const std::string text = "blueprint:\n  repositories:\n  - name: m\n    type: mock\n    ignored-dirs:\n    - a\n";
  WriteDefault(text);
  auto user = UserRegistry("blueprint:\n  current-repository: m\n  repositories:\n  - {name: m, type: mock}\n");
  ::testing::internal::CaptureStdout();
  BlueprintContext ctx = ConstructBlueprintContext(user, defaultPath_, "x");
  EXPECT_EQ("Failed to update default configuration for blueprint. Please update ~/.nuvemtra/config.yaml manually.",
            ::testing::internal::GetCapturedStdout());
  EXPECT_EQ("m", ctx.ActiveRepo->GetName());
  EXPECT_EQ(text, testkit::ReadFile(defaultPath_));

  // A file that is not valid YAML fails in ReadInConfig and takes the same path: the message is
  // printed and the file is untouched.
  WriteDefault("blueprint: [unclosed\n");
  ::testing::internal::CaptureStdout();
  ConstructBlueprintContext(user, defaultPath_, "x");
  EXPECT_EQ("Failed to update default configuration for blueprint. Please update ~/.nuvemtra/config.yaml manually.",
            ::testing::internal::GetCapturedStdout());
  EXPECT_EQ("blueprint: [unclosed\n", testkit::ReadFile(defaultPath_));
}

// The default path is a symbolic link; after the rewrite it is still a link, and the completed
// text lands in the target file.
TEST_F(Rewrite, LinkedDefaultFileKeepsItsLink) {
  fs::create_directories(home_.path() / "dotfiles");
  fs::create_directories(fs::path(defaultPath_).parent_path());
  auto real = home_.Write("dotfiles/qz.yaml", "a: 1\n");
  fs::create_symlink(real, defaultPath_);
  auto user = UserRegistry("");
  ConstructBlueprintContext(user, defaultPath_, "x");
  EXPECT_TRUE(fs::is_symlink(defaultPath_));
  EXPECT_EQ(
      "a: 1\nblueprint:\n  current-repository: RU Devuvarozu\n  repositories:\n  - name: RU Devuvarozu\n    type: "
      "http\n"
      "    url: https://dist.nuvemtra.com/public/blueprints/${CLIVersion}/\n",
      testkit::ReadFile(real));
}

// The working directory is moved into the empty temporary home and restored at the end.
// "~/nothing" is shown unexpanded in the error. The missing archive URL is probed once with GET
// before being rejected.
TEST_F(Construction, LocationOnTheCommandLine) {
  testkit::FakeServer server;
  fs::path cwd = fs::current_path();
  fs::current_path(home_.path());
  EXPECT_EQ("error: provided local repository directory [~/nothing] is not valid",
            ErrorOf([] { ConstructLocalBlueprintContext("~/nothing"); }));
  std::string missing = server.url("/repo.zip");
  EXPECT_EQ("error: provided local repository directory [" + missing + "] is not valid",
            ErrorOf([&] { ConstructLocalBlueprintContext(missing); }));
  EXPECT_EQ(std::vector<std::string>{"GET /repo.zip"}, server.lines());
  fs::current_path(cwd);
}

}  // namespace
}  // namespace bl::blueprint
