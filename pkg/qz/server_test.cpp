/*
 * Exercises both server kinds against ScriptedServer, a fake HTTPServer that records every call
 * and answers task requests from per-path scripts. The cases cover which apiVersion each kind
 * accepts, how preprocessing fills metadata, and the paths and generation queries used. They also
 * cover deploy polling with its dots and 404 retries, the release fallback path and the layout of
 * the deploy summary. Quiet records waits instead of sleeping and restores the verbose flag, so
 * polling runs instantly.
 */
#include "pkg/qz/server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>

#include "blueprint-library/pkg/util/status.h"
#include "platform/errors/errors.h"

namespace qz {
namespace {

// Answers task requests from a script per path: a JSON object, or an error text.
class ScriptedServer : public HTTPServer {
 public:
  // Replies per path, consumed front first. The last one is never removed and answers every later
  // request, so a single final state or a single error repeats for as long as it is polled.
  std::map<std::string, std::deque<std::string>> script;
  // Each request as "kind path" in call order, which lets cases check both the paths and their
  // sequence.
  std::vector<std::string> calls;
  // Only the most recent YAML, from apply or preview, and the most recent ZIP are kept.
  std::string appliedYaml, appliedZip;

  std::optional<Changes> ApplyYamlDoc(const std::string& path, const std::string& yaml, const SCMInfo*) override {
    calls.push_back("doc " + path);
    appliedYaml = yaml;
    return std::nullopt;
  }
  std::optional<Changes> ApplyYamlZip(const std::string& path, const std::string& zip, const SCMInfo*) override {
    calls.push_back("zip " + path);
    appliedZip = zip;
    return std::nullopt;
  }
  void GenerateYamlDoc(const std::string& target, const std::string& query, bool override) override {
    calls.push_back("generate " + target + " " + query + (override ? " override" : ""));
  }
  models::PreviewResponse PreviewYamlDoc(const std::string& path, const std::string& yaml) override {
    calls.push_back("preview " + path);
    appliedYaml = yaml;
    return {};
  }
  TaskTable TaskInfo(const std::string& path) override {
    calls.push_back("task " + path);
    auto& queue = script[path];
    // An unscripted path throws a plain error, which the polling code treats like any non-404
    // failure.
    if (queue.empty()) throw platform::errors::Error("unscripted " + path);
    std::string next = queue.front();
    if (queue.size() > 1) queue.pop_front();
    // An "error:" prefix turns the rest of the entry into the error text.
    if (next.rfind("error:", 0) == 0) {
      // A text led by a status ("404 Not Found") stands for the server's reply of that status.
      const std::string text = next.substr(6);
      // atoi reads only the leading number, so "404 Not Found" gives 404, while "boom" gives 0 and
      // becomes a plain error with no status.
      const int status = std::atoi(text.c_str());
      if (status >= 400) throw StatusError(status, platform::errors::Error(text));
      throw platform::errors::Error(text);
    }
    // Only top-level members become table entries; nested values stay JSON.
    auto value = platform::json::Parse(next);
    TaskTable table;
    for (auto& m : value.members) table[m.key] = m.value;
    return table;
  }
};

// Sleeps are recorded rather than taken. The verbose flag is saved on construction and restored on
// destruction, and SleepFor is left as a no-op rather than the real sleep.
struct Quiet {
  std::vector<std::chrono::milliseconds> sleeps;
  bool verbose = bl::util::VerboseMode;
  Quiet() {
    SleepFor = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
  }
  ~Quiet() {
    bl::util::VerboseMode = verbose;
    SleepFor = [](std::chrono::milliseconds) {};
  }
};

// Kind is fixed; only apiVersion and metadata vary between cases.
Document Doc(std::string apiVersion, yaml::Mapping metadata = {}) {
  Document d;
  d.Kind = "Applications";
  d.ApiVersion = std::move(apiVersion);
  d.Metadata = std::move(metadata);
  return d;
}

TEST(ServerKinds, AcceptOnlyTheirOwnVersion) {
  QZDeployServer deploy;
  QZReleaseServer release;
  // Matching is exact and case-sensitive, and an empty version is accepted by neither kind.
  for (auto [version, d, r] : std::vector<std::tuple<std::string, bool, bool>>{{"qz-deploy/v1", true, false},
                                                                               {"qz-release/v1", false, true},
                                                                               {"qz/v1", false, false},
                                                                               {"QZ-DEPLOY/v1", false, false},
                                                                               {"", false, false}}) {
    EXPECT_EQ(d, deploy.AcceptsDoc(Doc(version))) << version;
    EXPECT_EQ(r, release.AcceptsDoc(Doc(version))) << version;
  }
}

TEST(ServerKinds, PreprocessAddsOnlyMissingNonEmptySettings) {
  QZDeployServer deploy;
  deploy.ApplicationsHome = "Applications/Apps";
  deploy.EnvironmentsHome = "Environments/Mine";
  deploy.InfrastructureHome = "";
  deploy.ConfigurationHome = "Configuration/C";
  // The existing key must keep its value and first place. Infrastructure is empty, so the added
  // keys follow in call order without it.
  Document d = Doc("qz-deploy/v1", yaml::Mapping{{"Environments-home", "Environments/Theirs"}});
  deploy.PreprocessDoc(d);
  std::vector<std::string> keys;
  for (const auto& item : d.Metadata) keys.push_back(*item.Key.get<std::string>());
  EXPECT_EQ((std::vector<std::string>{"Environments-home", "Applications-home", "Configuration-home"}), keys);
  EXPECT_EQ("Environments/Theirs", *d.Metadata.find("Environments-home")->get<std::string>());
  EXPECT_EQ("Applications/Apps", *d.Metadata.find("Applications-home")->get<std::string>());

  QZReleaseServer release;
  release.Home = "Folder";
  // A key present with a null value still counts as present and is not overwritten.
  Document withNull = Doc("qz-release/v1", yaml::Mapping{{"home", nullptr}});
  release.PreprocessDoc(withNull);
  EXPECT_TRUE(withNull.Metadata.find("home")->isNull());
  Document without = Doc("qz-release/v1");
  release.PreprocessDoc(without);
  EXPECT_EQ("Folder", *without.Metadata.find("home")->get<std::string>());
  // An empty Home adds nothing at all.
  release.Home = "";
  Document none = Doc("qz-release/v1");
  release.PreprocessDoc(none);
  EXPECT_TRUE(none.Metadata.empty());
}

TEST(ServerKinds, SendPreviewAndGenerateUseTheirPaths) {
  auto server = std::make_shared<ScriptedServer>();
  QZDeployServer deploy;
  deploy.Transport = server;
  QZReleaseServer release;
  release.Transport = server;
  Document d = Doc("qz-deploy/v1");
  // The !file tag passes into the YAML unchanged while Zip is empty.
  d.Spec = yaml::Mapping{{"port", yaml::CustomTag{"!file", "1/app.war"}}};
  deploy.SendDoc(d, nullptr);
  EXPECT_EQ("kind: Applications\napiVersion: qz-deploy/v1\nspec:\n  port: !file 1/app.war\n", server->appliedYaml);
  // Once Zip is set, sending switches to the ZIP request.
  d.Zip = "/tmp/yaml123";
  deploy.SendDoc(d, nullptr);
  EXPECT_EQ("/tmp/yaml123", server->appliedZip);
  server->appliedYaml.clear();
  release.PreviewDoc(d);  // a preview never sends the ZIP
  EXPECT_NE("", server->appliedYaml);
  // The release kind sends the same ZIP under its own apply path.
  release.SendDoc(d, nullptr);

  GenerateSwitches s;
  s.permissions = true;
  s.secrets = true;
  s.templates = true;
  s.folderVersioning = true;
  // Deploy ignores the name and sends five switches. Release, given an empty path, still writes
  // "path=" and marks the call override.
  deploy.GenerateDoc("out.yaml", "Applications%2FMy+App", false, s, "ignored");
  release.GenerateDoc("out.yaml", "", true, s, "My+Release");
  EXPECT_EQ((std::vector<std::string>{
                "doc plovent/devops-as-code/apply", "zip plovent/devops-as-code/apply",
                "preview devops-as-code/preview", "zip devops-as-code/apply",
                "generate out.yaml plovent/devops-as-code/generate?path=Applications%2FMy+App&globalPermissions=true"
                "&users=false&roles=false&secrets=true&defaults=false",
                "generate out.yaml devops-as-code/generate?path=&permissions=true&users=false&roles=false"
                "&environments=false&applications=false&secrets=true&defaults=false&ciName=My+Release&templates=true"
                "&workflows=false&deliveryPatterns=false&dashboards=false&configurations=false&settings=false"
                "&riskProfiles=false&variables=false&notifications=false&calendar=false&triggers=false"
                "&folderVersioning=true override"}),
            server->calls);
}

// Three polls give three dots and two sleeps of the poll interval, and the non-verbose closing
// line is indented four spaces.
TEST(DeployTaskStatus, PollsWithDotsUntilExecuted) {
  Quiet q;
  bl::util::VerboseMode = false;
  auto server = std::make_shared<ScriptedServer>();
  server->script["plovent/tasks/v2/T1"] = {R"({"state":"EXECUTING"})", R"({"state":"EXECUTING"})",
                                           R"({"state":"EXECUTED"})"};
  QZDeployServer deploy;
  deploy.Transport = server;
  testing::internal::CaptureStdout();
  // Deploy status gives no state once the task has been followed to its end.
  EXPECT_FALSE(deploy.GetTaskStatus("T1"));
  EXPECT_EQ("...\n    Task T1 has executed but NOT archived. Please go to user interface to complete it\n",
            testing::internal::GetCapturedStdout());
  EXPECT_EQ(2U, q.sleeps.size());
  EXPECT_EQ(std::chrono::milliseconds(2000), q.sleeps[0]);
}

// Two 404s and then DONE cause two retries 500ms apart and no poll-interval sleep, since DONE ends
// the loop at once. The verbose closing line is indented eight spaces.
TEST(DeployTaskStatus, RetriesANotFoundTask) {
  Quiet q;
  bl::util::VerboseMode = true;
  auto server = std::make_shared<ScriptedServer>();
  server->script["plovent/tasks/v2/T2"] = {"error:404 Not Found", "error:404 Not Found", R"({"state":"DONE"})"};
  QZDeployServer deploy;
  deploy.Transport = server;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(deploy.GetTaskStatus("T2"));
  EXPECT_EQ(
      "\n\n[Retry Logic] Task T2 returned 404 during polling. Retrying (max 3 attempts, 500ms apart)...\n"
      "Task T2 returned 404, retry 1/3 after 500ms...\n"
      "Task T2 returned 404, retry 2/3 after 500ms...\n"
      "[Retry Logic] Task T2 found on retry 2. Continuing.\n"
      "\n        Task T2 has completed and been archived\n",
      testing::internal::GetCapturedStdout());
  EXPECT_EQ(std::vector<std::chrono::milliseconds>(2, std::chrono::milliseconds(500)), q.sleeps);

  // This single 404 repeats, so all three retries fail, and the error ends with the last 404 as
  // its cause.
  server->script["plovent/tasks/v2/T3"] = {"error:404 Not Found"};
  bl::util::VerboseMode = false;
  try {
    deploy.GetTaskStatus("T3");
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ("task T3 not found after 3 retries: 404 Not Found", e.what());
  }
  // A 500 propagates at once without retries.
  server->script["plovent/tasks/v2/T4"] = {"error:500 boom"};
  EXPECT_THROW(deploy.GetTaskStatus("T4"), platform::errors::Error);
}

TEST(ReleaseTaskStatus, OnePollWithFallbackPath) {
  auto server = std::make_shared<ScriptedServer>();
  // The api/v1 path answers 404, so the reply comes from the releases path; the id's slash stays
  // literal in both.
  server->script["api/v1/releases/Applications/R1"] = {"error:404 Not Found"};
  server->script["releases/Applications/R1"] = {
      R"({"status":"IN_PROGRESS","currentSimpleTasks":[{"title":"Deploy","status":"IN_PROGRESS","automated":true},)"
      R"({"title":"Approve","status":"PENDING","automated":"no"}]})"};
  QZReleaseServer release;
  release.Transport = server;
  auto state = release.GetTaskStatus("Applications/R1");
  ASSERT_TRUE(state);
  EXPECT_EQ("IN_PROGRESS", state->State);
  ASSERT_EQ(2U, state->CurrentSteps.size());
  EXPECT_EQ("Deploy", state->CurrentSteps[0].Name);
  EXPECT_TRUE(state->CurrentSteps[0].Automated);
  // "no" is a string rather than a bool, so the step counts as not automated.
  EXPECT_FALSE(state->CurrentSteps[1].Automated);

  // A 500 on the first path propagates without trying the fallback. The second recorded call is
  // still the fallback request from the first case.
  server->script["api/v1/releases/R2"] = {"error:500 server down"};
  EXPECT_THROW(release.GetTaskStatus("R2"), platform::errors::Error);
  EXPECT_EQ("task releases/Applications/R1", server->calls[1]);
}

// One plain block with two steps, then a phase whose inner block has its own steps and one nested
// block whose step request fails.
TEST(DeployTaskSummary, BlocksPhasesAndFailedSteps) {
  ScriptedServer server;
  server.script["plovent/tasks/v2/T/block/0_1"] = {
      R"({"steps":[{"description":"Copy","state":"DONE"},{"description":"Run","state":"FAILED","log":"line one\n[ERROR] two"}]})"};
  // A plain error, so Inner is shown with no steps.
  server.script["plovent/tasks/v2/T/block/0_2"] = {"error:boom"};
  server.script["plovent/tasks/v2/T/block/0_3"] = {R"({"steps":[{"description":"Start","state":"EXECUTING"}]})"};
  // A second scripted server serves only to parse the task JSON into a table.
  auto task = ScriptedServer{};
  task.script["t"] = {R"({"state":"EXECUTING","block":{"blocks":[)"
                      R"({"description":"Deploy app","state":"FAILED","id":"0_1"},)"
                      R"({"phase":"true","block":{"description":"Phase A","state":"EXECUTING","id":"0_3",)"
                      R"("blocks":[{"description":"Inner","state":"PENDING","id":"0_2"}]}}]}})"};
  auto table = task.TaskInfo("t");
  // Expected codes are bold with red, green, cyan or white, each followed by a reset.
  const std::string r = "\x1b[1;31m", g = "\x1b[1;32m", c = "\x1b[1;36m", w = "\x1b[1;37m", e = "\x1b[0m";
  const std::string rule(40, '-');
  // Two rules meet here: the one after Deploy app, which has a sibling, and the one opening Phase
  // A. Inner sits at twelve spaces as a nested block.
  std::string want =
      "\n        \x1b[1mDeployment summary:\x1b[0m \n"
      "        Deploy app: " +
      r + "FAILED" + e + "\n" + "            Copy: " + g + "DONE" + e + "\n" + "            Run: " + r + "FAILED" + e +
      "\n" + "                Error output:\n" + "                line one\n                " + r + "[ERROR]" + e +
      " two\n" + "        " + rule + "\n" + "        " + rule + "\n" + "        Phase A: " + c + "EXECUTING" + e +
      "\n" + "        " + rule + "\n" + "            Start: " + c + "EXECUTING" + e + "\n" + "            Inner: " + w +
      "PENDING" + e + "\n";
  EXPECT_EQ(want, getDeployTaskSummary(table, "T", server));

  // Without a block, or with blocks that are not an array, the summary is empty.
  TaskTable noBlock{{"state", platform::json::Parse(R"("EXECUTING")")}};
  EXPECT_EQ("", getDeployTaskSummary(noBlock, "T", server));
  TaskTable wrongType{{"block", platform::json::Parse(R"({"blocks":"x"})")}};
  EXPECT_EQ("", getDeployTaskSummary(wrongType, "T", server));
}

}  // namespace
}  // namespace qz
