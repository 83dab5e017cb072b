// Parameter resolution, composition, the run's output files and their undo.
#include "blueprint-library/pkg/blueprint/blueprints.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "blueprint-library/pkg/blueprint/blueprint_parser.h"
#include "blueprint-library/pkg/blueprint/blueprint_parser_v2.h"
#include "blueprint-library/pkg/util/status.h"
#include "tests/kit/helpers.h"
#include "tests/kit/run.h"

namespace bl::blueprint {
namespace {

namespace fs = std::filesystem;
using testkit::ErrorOf;
namespace prompt = platform::prompt;

// Blueprints held in memory: every folder with a "blueprint.yaml" is one.
class MemoryRepo : public BlueprintRepository {
 public:
  // Keys are full repository paths such as "bp/blueprint.yaml" or "bp/plain.txt", and values are
  // the file texts, so one map holds both definitions and templates.
  explicit MemoryRepo(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::string GetFileContents(const std::string& path) override {
    auto it = files_.find(path);
    // A path missing from the map throws an error worded like a failed file open, so code under
    // test sees the same kind of failure a real repository would give.
    if (it == files_.end()) throw std::runtime_error("open " + path + ": no such file or directory");
    return it->second;
  }
  std::string GetInfo() override { return "memory"; }
  std::string GetName() override { return "memory"; }
  std::string GetProvider() override { return "memory"; }
  void Initialize() override {}
  // Only keys ending in "/blueprint.yaml" become blueprints, named after their folder. Other keys,
  // such as templates or "override-defaults.yaml", are never listed but stay readable through
  // GetFileContents. Because std::map iterates in key order, Folders comes out sorted.
  repository::BlueprintListing ListBlueprintsFromRepo() override {
    repository::BlueprintListing listing;
    for (const auto& [path, text] : files_) {
      if (!path.ends_with("/blueprint.yaml")) continue;
      // Strips the 15-character suffix: "bp/blueprint.yaml" has 17 characters, leaving the first
      // 2, "bp".
      std::string folder = path.substr(0, path.size() - std::string("/blueprint.yaml").size());
      // The folder serves as both leading fields, and the definition entry carries the file name
      // "blueprint.yaml" and its full key.
      listing.Blueprints[folder] = models::BlueprintRemote{folder, folder, {"blueprint.yaml", path, std::nullopt}, {}};
      listing.Folders.push_back(folder);
    }
    return listing;
  }

 private:
  std::map<std::string, std::string> files_;
};

// Only ActiveRepo is set, so every blueprint and template the run reads comes from the given map.
BlueprintContext Context(std::map<std::string, std::string> files) {
  BlueprintContext ctx;
  ctx.ActiveRepo = std::make_shared<MemoryRepo>(std::move(files));
  return ctx;
}

// Every spec must be indented two spaces so that it lands under "spec:" in the fixed qz/v2 header.
std::string Definition(const std::string& spec) {
  return "apiVersion: qz/v2\nkind: Blueprint\nmetadata:\n  name: t\nspec:\n" + spec;
}

// Runs in a fresh working folder and puts the switches back afterwards.
class RunTest : public testing::Test {
 protected:
  // The run writes relative paths, so the process working folder moves into the private temporary
  // folder. The final confirmation is switched off so that no run stops to ask.
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
    SkipFinalConfirmation = true;
  }
  // Puts back the working folder, the two process-wide switches, and the prompt hooks that single
  // tests replace, so nothing leaks into the next test.
  void TearDown() override {
    fs::current_path(previous_);
    SkipFinalConfirmation = false;
    SkipDeploymentConfirmation = false;
    prompt::AskConfirm = confirm_;
    prompt::AskInput = input_;
  }
  std::string Read(const std::string& path) { return testkit::ReadFile(dir_.path() / path); }

  testkit::TempDir dir_;
  fs::path previous_;
  // Copies of the prompt hooks taken when the fixture is built, before any test body swaps them,
  // for TearDown to restore.
  decltype(prompt::AskConfirm) confirm_ = prompt::AskConfirm;
  decltype(prompt::AskInput) input_ = prompt::AskInput;
};

// Parses the spec with a context that has no repository and resolves just that one blueprint, with
// no expression functions and no prompt options. `before` seeds TemplateData so that conditions
// can name parameters resolved earlier.
PreparedData Resolve(const std::string& spec, BlueprintRunOptions options, const DataMap& before = {}) {
  BlueprintContext ctx;
  BlueprintConfig config = parseDefinitionBytes(Definition(spec), "bp", ctx);
  PreparedData data;
  data.TemplateData = before;
  prepareTemplateData(config, data, {}, {}, options);
  return data;
}

// Answers given as a map, which takes precedence over any answers file. With `strict` set, a
// parameter missing from the map is an error rather than a question.
BlueprintRunOptions WithAnswers(TextMap answers, bool strict = false) {
  BlueprintRunOptions o;
  o.AnswersMap = std::move(answers);
  o.StrictAnswers = strict;
  return o;
}

// Each parameter shows a different source winning: an answer, a value field, an answer taken while
// the question is skipped, and a secret.
TEST_F(RunTest, ResolutionSources) {
  const std::string params = R"(  parameters:
  - name: a
    type: Input
    prompt: A?
    default: da
    saveInQzvals: true
  - name: fixed
    value: v
    type: Input
  - name: gated
    type: Input
    prompt: G?
    promptIf: closed
    default: dg
    ignoreIfSkipped: true
  - name: pw
    type: SecretInput
    prompt: P?
)";
  // With "closed" false, the promptIf on "gated" holds false, so that question is skipped.
  DataMap before = {{"closed", yaml::Value(false)}};
  PreparedData d =
      Resolve(params, WithAnswers({{"a", "x"}, {"fixed", "ignored"}, {"gated", "g"}, {"pw", "hunter2"}}), before);
  EXPECT_EQ(yaml::Value("x"), d.TemplateData["a"]);
  EXPECT_EQ(yaml::Value("x"), d.Values["a"]);
  EXPECT_EQ(yaml::Value("v"), d.TemplateData["fixed"]) << "a value field beats an answer";
  EXPECT_EQ(yaml::Value("g"), d.TemplateData["gated"]) << "a skipped parameter takes its answer unverified";
  EXPECT_EQ(0u, d.SummaryData.count("gated")) << "and stays out of the summary";
  // A secret is split three ways: templates see only a "!value pw" reference, the real text goes
  // to Secrets alone, and the summary masks it.
  EXPECT_EQ(yaml::Value("!value pw"), d.TemplateData["pw"]);
  EXPECT_EQ(yaml::Value("hunter2"), d.Secrets["pw"]);
  EXPECT_EQ(yaml::Value("*****"), d.SummaryData["pw"]);

  // Under strict answers, the empty text for "pw" counts as no answer at all, so the run fails
  // naming that parameter.
  EXPECT_EQ("variable with name [pw] could not be found in answers file", ErrorOf([&] {
              Resolve(params, WithAnswers({{"a", "x"}, {"pw", ""}}, true), before);
            }))
      << "an empty answer is no answer";
  // The failing resolve must leave the process-wide switch that SetUp set untouched.
  EXPECT_TRUE(SkipFinalConfirmation);

  // With UseDefaults, every parameter that has a default takes it. "pw" has none, so the map still
  // supplies it.
  BlueprintRunOptions defaults;
  defaults.UseDefaults = true;
  defaults.AnswersMap = TextMap{{"pw", "p"}};
  PreparedData dd = Resolve(params, defaults, before);
  EXPECT_EQ(yaml::Value("da"), dd.TemplateData["a"]);
  // The skipped question on "gated" falls back to its default "dg" because no answer is given this
  // time.
  EXPECT_EQ(yaml::Value("dg"), dd.TemplateData["gated"]) << "a skipped question keeps its default";
}

TEST_F(RunTest, AnswersFileAndItsTexts) {
  // YAML would read "yes" and 8080 as typed values, but the answers file keeps each one as written
  // text, and a key with no value becomes "".
  dir_.Write("answers.yaml", "a: yes\nn: 8080\nempty:\n");
  TextMap answers = GetValuesFromAnswersFile((dir_ / "answers.yaml").string());
  EXPECT_EQ((TextMap{{"a", "yes"}, {"n", "8080"}, {"empty", ""}}), answers);
  EXPECT_EQ("blueprint answers file not found in path nowhere.yaml",
            ErrorOf([] { GetValuesFromAnswersFile("nowhere.yaml"); }));

  // The answers file named here does not exist, so success proves the map was used and the file
  // never opened.
  BlueprintRunOptions both;
  both.AnswersFile = "nowhere.yaml";
  both.AnswersMap = TextMap{{"ok", "true"}};
  PreparedData d = Resolve("  parameters:\n  - name: ok\n    type: Confirm\n    prompt: OK?\n", both);
  EXPECT_EQ(yaml::Value(true), d.TemplateData["ok"]) << "a map wins and the file is not read";

  BlueprintRunOptions file;
  file.AnswersFile = (dir_ / "answers.yaml").string();
  // A Confirm parameter accepts only the listed boolean spellings. The text "yes" taken from the
  // file is therefore rejected instead of being read as YAML true.
  EXPECT_EQ(
      "value \"yes\" of [a] is not a boolean: use true or false (or one of 1, t, T, TRUE, True, 0, f, F, FALSE, False)",
      ErrorOf([&] { Resolve("  parameters:\n  - name: a\n    type: Confirm\n    prompt: A?\n", file); }))
      << "answers keep their written form";
}

// With overrideDefault set, the entry in DefaultOverrides replaces the default and must parse for
// the parameter's type, just as an answer would. Stdout is captured around the failing call so its
// output stays out of the test log.
TEST_F(RunTest, OverriddenDefaultsAndConditions) {
  BlueprintRunOptions o;
  o.UseDefaults = true;
  o.DefaultOverrides = TextMap{{"ok", "yes"}};
  const std::string confirm =
      "  parameters:\n  - name: ok\n    type: Confirm\n    prompt: OK?\n    overrideDefault: true\n";
  testing::internal::CaptureStdout();
  EXPECT_EQ(
      "value \"yes\" of [ok] is not a boolean: use true or false (or one of 1, t, T, TRUE, True, 0, f, F, FALSE, "
      "False)",
      ErrorOf([&] { Resolve(confirm, o); }));
  testing::internal::GetCapturedStdout();
  o.DefaultOverrides = TextMap{{"ok", "true"}};
  EXPECT_EQ(yaml::Value(true), Resolve(confirm, o).TemplateData["ok"]);

  // The condition refers to "later", a parameter that is never defined. As an !expr condition this
  // counts as false, so the question is skipped and the default "d" is kept.
  const std::string later = R"(  parameters:
  - name: early
    type: Input
    prompt: E?
    promptIf: !expr later == 'x'
    default: d
)";
  EXPECT_EQ(yaml::Value("d"), Resolve(later, WithAnswers({})).TemplateData["early"])
      << "an expression condition on an unresolved parameter counts as false";
  // A bare-name condition, unlike an expression, requires the named parameter to exist and fails
  // otherwise.
  EXPECT_EQ("no variable found in list by name [later]", ErrorOf([&] {
              Resolve("  parameters:\n  - name: e\n    type: Input\n    prompt: E?\n    promptIf: later\n",
                      WithAnswers({}));
            }));
}

// "bp" includes "a" and "b" before itself and, only if "flag" holds, "c" after. "a" and "c" each
// include one more blueprint after themselves. "loop" and "loop2" include each other, and "early"
// gates an include on a parameter of its own.
std::map<std::string, std::string> ComposedRepo() {
  auto simple = [](const std::string& name, const std::string& extra = "") {
    return Definition("  parameters:\n  - name: " + name + "\n    type: Input\n    prompt: " + name +
                      "?\n    default: d" + name + "\n" + extra);
  };
  return {
      {"bp/blueprint.yaml", Definition(R"(  parameters:
  - name: flag
    type: Confirm
    prompt: Flag?
    default: false
  includeBefore:
  - blueprint: a
  - blueprint: b
    parameterOverrides:
    - name: b
      default: overridden
      type: Select
  includeAfter:
  - blueprint: c
    includeIf: flag
)")},
      {"a/blueprint.yaml", simple("a", "  includeAfter:\n  - blueprint: a1\n")},
      {"a1/blueprint.yaml", simple("a1")},
      {"b/blueprint.yaml", simple("b")},
      {"c/blueprint.yaml", simple("c", "  includeAfter:\n  - blueprint: c1\n")},
      {"c1/blueprint.yaml", simple("c1")},
      {"loop/blueprint.yaml", Definition("  includeAfter:\n  - blueprint: loop2\n")},
      {"loop2/blueprint.yaml", Definition("  includeBefore:\n  - blueprint: loop\n")},
      {"early/blueprint.yaml", Definition(R"(  parameters:
  - name: flag
    type: Confirm
    prompt: Flag?
  includeBefore:
  - blueprint: a1
    includeIf: flag
)")},
  };
}

// Expected order: "a", then "a1" (from a's includeAfter), then "b", then "bp" itself, then "c" and
// "c1". Composition keeps "c" in the list because its includeIf is only evaluated during
// resolution.
TEST_F(RunTest, CompositionOrderOverridesConditionsAndCycles) {
  BlueprintContext ctx = Context(ComposedRepo());
  Blueprints listed = ctx.initCurrentRepoClient();
  // The single empty VarField is the root condition handed to the top blueprint.
  ComposedList composed = getBlueprintConfig(ctx, listed, "bp", {VarField{}}, "");
  std::vector<std::string> order;
  for (const auto& c : composed.List) order.push_back(c.Name);
  EXPECT_EQ((std::vector<std::string>{"a", "a1", "b", "bp", "c", "c1"}), order);

  BlueprintRunOptions o;
  o.BlueprintName = "bp";
  o.UseDefaults = true;
  // "flag" defaults to false, so "c" and "c1" are skipped and contribute no parameters. The
  // override gives "b" the default "overridden" while the parameter keeps its own Input type, even
  // though the override says Select.
  BlueprintResult r = prepareMergedTemplateData(ctx, listed, {}, {}, o);
  EXPECT_EQ(yaml::Value("overridden"), r.Data.TemplateData["b"]);
  std::vector<std::string> names;
  for (const auto& v : r.Config.Variables) names.push_back(v.Name.Value + ":" + v.Type.Value);
  EXPECT_EQ((std::vector<std::string>{"a:Input", "a1:Input", "b:Input", "flag:Confirm"}), names)
      << "c and what it includes are skipped; an override keeps the type";

  // The error lists the include chain, from where the cycle starts back to the repeated blueprint.
  EXPECT_EQ("blueprint include cycle: loop -> loop2 -> loop",
            ErrorOf([&] { getBlueprintConfig(ctx, listed, "loop", {VarField{}}, ""); }));
  // In "early", the includeBefore condition on "flag" is checked before "flag" has been resolved,
  // so the run fails even though an answer for it is given.
  o.BlueprintName = "early";
  o.AnswersMap = TextMap{{"flag", "false"}};
  EXPECT_EQ("no variable found in list by name [flag]",
            ErrorOf([&] { prepareMergedTemplateData(ctx, listed, {}, {}, o); }));

  // Options are reset and the final confirmation switched on. The hook refuses, so a run that
  // resolved every parameter from defaults still ends in cancellation.
  o = BlueprintRunOptions{};
  o.BlueprintName = "a1";
  SkipFinalConfirmation = false;
  prompt::AskConfirm = [](const prompt::Confirm& q, const std::vector<prompt::AskOpt>&) {
    EXPECT_EQ("Confirm to generate blueprint files?", q.Message);
    return false;
  };
  o.UseDefaults = true;
  EXPECT_EQ("blueprint generation cancelled", ErrorOf([&] { prepareMergedTemplateData(ctx, listed, {}, {}, o); }));
}

// The caller's "a" wins over the file's value, and the file's number 2 comes back as the text "2".
// With no override file the result is empty, while malformed YAML raises some error.
TEST_F(RunTest, DefaultOverridesFromTheChosenBlueprint) {
  BlueprintContext ctx =
      Context({{"bp/override-defaults.yaml", "a: file\nb: 2\n"}, {"bad/override-defaults.yaml", "a: [x"}});
  EXPECT_EQ((TextMap{{"a", "caller"}, {"b", "2"}}),
            *getBlueprintDefaults("bp", "override-defaults.yaml", TextMap{{"a", "caller"}}, ctx));
  EXPECT_FALSE(getBlueprintDefaults("none", "override-defaults.yaml", std::nullopt, ctx));
  EXPECT_NE("<no error>", ErrorOf([&] { getBlueprintDefaults("bad", "override-defaults.yaml", std::nullopt, ctx); }));
}

// Builds "bp" with four parameters: an Input with a default, two fixed values, and a secret with a
// default. `files` is the list of file entries, and `extra` is appended to the definition text
// after it.
std::map<std::string, std::string> FilesRepo(const std::string& files, const std::string& extra = "") {
  return {
      {"bp/blueprint.yaml", Definition(R"(  parameters:
  - name: Name
    type: Input
    prompt: Name?
    default: FirstName
    saveInQzvals: true
  - name: b
    value: "2"
    saveInQzvals: true
  - name: A
    value: "line\nbreak"
    saveInQzvals: true
  - name: pw
    type: SecretInput
    prompt: P?
    default: hunter2
  files:
)" + files) + extra},
      {"bp/config/app.yaml.tmpl", "\n\nname: {{ .Name }} {{ kebabcase .Name }} {{ .pw }} {{ .missing }}\n\n"},
      {"bp/plain.txt", "plain {{ .Name }}\n"},
      {"bp/__test__/t.txt", "test"},
      {"bp/__test__/t2.txt.tmpl", "rendered"},
  };
}

// The same template is listed twice, once under its own path and once renamed. "plain.txt" is
// listed twice, with the second entry gated by a writeIf expression that is false for "FirstName".
TEST_F(RunTest, OutputFilesValueFilesAndRenames) {
  BlueprintContext ctx = Context(FilesRepo(R"(  - path: config/app.yaml.tmpl
  - path: config/app.yaml.tmpl
    renameTo: x.tmpl.yaml
  - path: plain.txt
    renameTo: out/plain.out
  - path: plain.txt
    writeIf: !expr "Name == 'nobody'"
  - path: __test__/t.txt
  - path: __test__/t2.txt.tmpl
)"));
  // The run records in `generated` every path it writes, which is what Cleanup later undoes.
  GeneratedBlueprint generated(OutputFolderName);
  BlueprintRunOptions o;
  o.BlueprintName = "bp";
  o.UseDefaults = true;
  testing::internal::CaptureStdout();
  InstantiateBlueprint(ctx, generated, {}, {}, o);
  std::string out = testing::internal::GetCapturedStdout();
  // The secret's real text must never reach stdout, not even in the summary.
  EXPECT_EQ(std::string::npos, out.find("hunter2"));
  // The blank lines around the rendered text are gone from the file. kebabcase turns "FirstName"
  // into "first-name", the secret renders as its reference, and a missing key prints "<no value>".
  EXPECT_EQ("name: FirstName first-name !value pw <no value>", Read("config/app.yaml"));
  // Renaming "x.tmpl.yaml" drops the ".tmpl" part, giving "x.yaml" with the same rendered content.
  EXPECT_EQ(Read("config/app.yaml"), Read("x.yaml"));
  // A file without ".tmpl" is copied verbatim, so its template braces stay as written, and
  // renameTo can put it in a new folder.
  EXPECT_EQ("plain {{ .Name }}\n", Read("out/plain.out"));
  // No "plain.txt" exists: the first entry was renamed and the second was skipped by its writeIf.
  EXPECT_FALSE(fs::exists(dir_ / "plain.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "__test__/t.txt"));
  EXPECT_EQ("rendered", Read("__test__/t2.txt"));
  // Keys come out in byte order, so "A" and "Name" sort before "b", and the newline inside A's
  // value is written as the two characters "\n".
  EXPECT_EQ(
      "# This file includes all non-secret values, you can add variables here and then refer them with "
      "'!value' tag in YAML files\nA = line\\nbreak\nName = FirstName\nb = 2\n",
      Read("nuvemtra/values.qzvals"));
  EXPECT_EQ(
      "# This file includes all secret values, and will be excluded from GIT. You can add new values and/or "
      "edit them and then refer to them using '!value' YAML tag\npw = hunter2\n",
      Read("nuvemtra/secrets.qzvals"));
  // The secrets file must be readable and writable by the owner only.
  struct stat st {};
  ASSERT_EQ(0, ::stat("nuvemtra/secrets.qzvals", &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ("secrets.qzvals", Read("nuvemtra/.gitignore"));
}

// Each of the three file entries targets a path outside the working folder: through "..", as an
// absolute path, or by climbing through "sub/..". Every one must be refused with an error
// mentioning "outside".
TEST_F(RunTest, TargetsOutsideTheWorkingFolderAreRefused) {
  // The run works one level down in the private folder, so that whatever would
  // escape lands where no other program writes.
  const fs::path work = dir_.path() / "work";
  fs::create_directory(work);
  fs::current_path(work);
  const std::string outside = (dir_.path() / "x").string();
  // The absolute target is the temporary folder's "x", one level above "work".
  for (const std::string& files :
       {std::string("  - path: plain.txt\n    renameTo: ../x\n"),
        "  - path: plain.txt\n    renameTo: " + outside + "\n", std::string("  - path: sub/../../plain.txt\n")}) {
    BlueprintContext ctx = Context(FilesRepo(files));
    GeneratedBlueprint generated(OutputFolderName);
    BlueprintRunOptions o;
    o.BlueprintName = "bp";
    o.UseDefaults = true;
    testing::internal::CaptureStdout();
    std::string err = ErrorOf([&] { InstantiateBlueprint(ctx, generated, {}, {}, o); });
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(err.find("outside") != std::string::npos) << files << err;
    // Cleanup after each refused run removes whatever that run did write, so "work" can be checked
    // empty at the end.
    generated.Cleanup({});
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "x"));
  EXPECT_FALSE(fs::exists(dir_.path() / "plain.txt"));
  EXPECT_TRUE(fs::is_empty(work));
}

// In installer mode with a summary, the deployment question is asked. Answering no still writes
// every file, and the run then fails with a cancellation.
TEST_F(RunTest, DeploymentQuestionAnsweredNoStillWritesEverything) {
  BlueprintContext ctx = Context(FilesRepo("  - path: plain.txt\n"));
  GeneratedBlueprint generated(OutputFolderName);
  BlueprintRunOptions o;
  o.BlueprintName = "bp";
  o.UseDefaults = true;
  o.InstallerMode = true;
  o.PrintSummary = true;
  std::vector<std::string> asked;
  prompt::AskConfirm = [&](const prompt::Confirm& q, const std::vector<prompt::AskOpt>&) {
    asked.push_back(q.Message);
    return false;
  };
  testing::internal::CaptureStdout();
  EXPECT_EQ("qz execution cancelled", ErrorOf([&] { InstantiateBlueprint(ctx, generated, {}, {}, o); }));
  std::string out = testing::internal::GetCapturedStdout();
  // SetUp skips the final confirmation, so the deployment question is the only one asked.
  EXPECT_EQ((std::vector<std::string>{"Do you want to proceed to the deployment with these values?"}), asked);
  EXPECT_NE(std::string::npos, out.find("\x1b[1;32mGenerating all files and exiting...\n\x1b[0m"));
  // The printed summary table masks the secret.
  EXPECT_NE(std::string::npos, out.find("| pw                             | *****"));
  EXPECT_TRUE(fs::exists(dir_ / "plain.txt"));
}

// Every entry below the folder: its content ("/" for a folder) and mode.
std::map<std::string, std::pair<std::string, mode_t>> Snapshot(const fs::path& root) {
  // Maps each path, relative to the root, to its content ("/" for a folder) and its permission
  // bits including the special ones. lstat reports a link itself, not the file it points to.
  std::map<std::string, std::pair<std::string, mode_t>> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    out[fs::relative(e.path(), root).string()] = {e.is_directory() ? "/" : testkit::ReadFile(e.path()),
                                                  st.st_mode & 07777};
  }
  return out;
}

// Templates call set and unset on their data. Each later file must still see the resolved
// parameters, unchanged and with no added keys.
TEST_F(RunTest, TemplatesChangingTheirDataLeaveTheNextFileTheParameters) {
  std::map<std::string, std::string> files = FilesRepo(R"(  - path: set.txt.tmpl
  - path: read.txt.tmpl
  - path: unset.txt.tmpl
  - path: read2.txt.tmpl
)");
  files["bp/set.txt.tmpl"] = R"({{ $_ := set . "Name" "changed" }}{{ $_ := set . "new" "x" }}{{ .Name }} {{ .new }})";
  files["bp/read.txt.tmpl"] = "{{ .Name }} {{ .new }}";
  files["bp/unset.txt.tmpl"] = R"({{ $_ := unset . "b" }}{{ .b }})";
  files["bp/read2.txt.tmpl"] = "{{ .b }} {{ .Name }}";
  BlueprintContext ctx = Context(files);
  GeneratedBlueprint generated(OutputFolderName);
  BlueprintRunOptions o;
  o.BlueprintName = "bp";
  o.UseDefaults = true;
  testing::internal::CaptureStdout();
  InstantiateBlueprint(ctx, generated, {}, {}, o);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ("changed x", Read("set.txt"));
  EXPECT_EQ("FirstName <no value>", Read("read.txt"));
  EXPECT_EQ("<no value>", Read("unset.txt"));
  EXPECT_EQ("2 FirstName", Read("read2.txt"));
}

// With i % 10 choosing the folder, i = 3 gives "d3/f3.txt.tmpl" and i = 997 gives
// "d7/f997.txt.tmpl". So the run overwrites two existing user files and creates about a thousand
// new ones before the bad template fails.
TEST_F(RunTest, FailedRunAfterAThousandFilesPutsTheFolderBackAsItWas) {
  std::string list;
  std::map<std::string, std::string> extra;
  for (int i = 0; i < 1000; ++i) {
    std::string name = "d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt.tmpl";
    list += "  - path: " + name + "\n";
    extra["bp/" + name] = "{{ .Name }} " + std::to_string(i);
  }
  // Written twice, then the failing template.
  list += "  - path: d3/f3.txt.tmpl\n  - path: bad.txt.tmpl\n";
  std::map<std::string, std::string> files = FilesRepo(list);
  files.insert(extra.begin(), extra.end());
  // The template calls a template named "none", which is never defined, so rendering fails with an
  // error naming it.
  files["bp/bad.txt.tmpl"] = R"({{ template "none" }})";

  // The user file has mode 0640, so the restore must bring back its permissions as well as its
  // text.
  dir_.Write("d3/f3.txt", "user 3");
  ::chmod((dir_ / "d3/f3.txt").c_str(), 0640);
  dir_.Write("d7/f997.txt", "user 997");
  dir_.Write("d5/other.txt", "untouched");
  const auto before = Snapshot(dir_.path());

  BlueprintContext ctx = Context(files);
  GeneratedBlueprint generated(OutputFolderName);
  BlueprintRunOptions o;
  o.BlueprintName = "bp";
  o.UseDefaults = true;
  testing::internal::CaptureStdout();
  std::string err = ErrorOf([&] { InstantiateBlueprint(ctx, generated, {}, {}, o); });
  testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, err.find("none")) << err;
  // Before Cleanup, the run's output stays in place, including the second write of "d3/f3.txt".
  EXPECT_EQ("FirstName 3", Read("d3/f3.txt"));
  EXPECT_EQ("FirstName 500", Read("d0/f500.txt"));
  generated.Cleanup({});
  // After Cleanup, contents, modes and the set of entries all match the snapshot: the new folders
  // are gone and the overwritten files are restored.
  EXPECT_EQ(before, Snapshot(dir_.path()));
}

TEST_F(RunTest, CleanupRemovesWhatTheRunCreatedAndRestoresWhatItOverwrote) {
  dir_.Write("keep/old.txt", "user text");
  ::chmod((dir_ / "keep/old.txt").c_str(), 0640);
  GeneratedBlueprint generated(OutputFolderName);
  writeDataToFile(generated, "keep/old.txt", "overwritten");
  writeDataToFile(generated, "keep/old.txt", "twice");
  writeDataToFile(generated, "new/deep/file.txt", "new");
  writeDataToFile(generated, "generated_answers.yaml", "kept");
  // Every write is recorded, repeats included, and each folder the run creates is listed before
  // the file inside it.
  EXPECT_EQ((std::vector<std::string>{"keep/old.txt", "keep/old.txt", "new", "new/deep", "new/deep/file.txt",
                                      "generated_answers.yaml"}),
            generated.CreatedPaths);
  // Paths given to Cleanup are kept. Everything else is undone: the first recorded state of
  // "keep/old.txt" comes back, and the created folder tree is removed.
  generated.Cleanup({"generated_answers.yaml"});
  EXPECT_EQ("user text", Read("keep/old.txt"));
  struct stat st {};
  ASSERT_EQ(0, ::stat("keep/old.txt", &st));
  EXPECT_EQ(0640u, st.st_mode & 0777);
  EXPECT_FALSE(fs::exists(dir_ / "new"));
  EXPECT_EQ("kept", Read("generated_answers.yaml"));

  // The unterminated "${x" reference is rejected before anything is created, so not even the
  // output folder appears.
  EXPECT_EQ("malformed expression", ErrorOf([&] {
              writeConfigToFile("#", {{"a", yaml::Value("${x")}}, generated, "nuvemtra/values.qzvals");
            }));
  EXPECT_FALSE(fs::exists(dir_ / "nuvemtra")) << "a bad reference ends before the file is made";

  ::symlink("/etc/hostname", (dir_ / "link").c_str());
  // A link inside the working folder that points outside it is refused as a write target, and the
  // message names the link.
  EXPECT_EQ("file [link] would be written outside the working folder: link",
            ErrorOf([&] { writeDataToFile(generated, "link", "x"); }));
}

}  // namespace
}  // namespace bl::blueprint
