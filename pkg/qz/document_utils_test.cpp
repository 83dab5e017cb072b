/*
 * Tests import parsing and ForEachDocument against a copy of the imports fixture in a temporary
 * folder. Parse wraps ParseDocuments as a top-level call would, and Names renders each file
 * relative to that folder, with its importer after " <- ". The ForEach fixture also swaps HOME,
 * the QZ_ environment, the global configuration registry and the working directory, then restores
 * them in TearDown. Output from Info and Verbose is checked by capturing stdout.
 */
#include "pkg/qz/document_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "blueprint-library/pkg/util/status.h"
#include "pkg/qz/test_env.h"
#include "tests/kit/fatal.h"
#include "tests/kit/run.h"
#include "tests/kit/sandbox.h"
#include "yaml/encode.h"

namespace qz {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(QZ_SOURCE_DIR) / "tests/fixtures/ascode";

// A fresh visited set per call, with default options, no parent and no importer facts.
std::vector<FileWithDocuments> Parse(const std::vector<std::string>& paths) {
  VisitedSet visited;
  return ParseDocuments(paths, visited, std::nullopt, ParseOptions{}, SCMInfo{});
}

std::vector<std::string> Names(const std::vector<FileWithDocuments>& files, const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& f : files) {
    // Names are relative to the temporary folder, with the parent after " <- " for imported files.
    std::string name = fs::path(f.FileName).lexically_relative(base).string();
    if (f.Parent) name += " <- " + fs::path(*f.Parent).lexically_relative(base).string();
    out.push_back(name);
  }
  return out;
}

class Documents : public ::testing::Test {
 protected:
  // Each test works on its own copy of the imports fixture, so tests may write into it freely.
  void SetUp() override { fs::copy(kFixtures / "imports", dir_.path(), fs::copy_options::recursive); }
  std::string Path(const std::string& rel) const { return (dir_ / rel).string(); }

  testkit::TempDir dir_;
};

// a.yaml imports sub/a1.yaml, and b.yaml imports b1.yaml and a.yaml. a.yaml is read once, as a
// named file, and b1 lands ahead of everything read before b.
TEST_F(Documents, ImportedFilesComeFirstAndEachFileIsReadOnce) {
  auto files = Parse({Path("a.yaml"), Path("b.yaml")});
  EXPECT_EQ((std::vector<std::string>{"b1.yaml <- b.yaml", "sub/a1.yaml <- a.yaml", "a.yaml", "b.yaml"}),
            Names(files, dir_.path()));
  EXPECT_EQ((std::vector<std::string>{Path("sub/a1.yaml"), Path("sub/a1.yaml")}), files[2].Imports)
      << "\"./sub/a1.yaml\" and \"sub/a1.yaml\" are one file";
  // b.yaml lists a.yaml among its imports even though a.yaml is not read again.
  EXPECT_EQ((std::vector<std::string>{Path("b1.yaml"), Path("a.yaml")}), files[3].Imports);

  const auto& b = files[3].Documents;
  ASSERT_EQ(2u, b.size());
  // The first document's metadata imports were taken out.
  EXPECT_EQ(nullptr, b[0]->Metadata.find("imports"));
  EXPECT_EQ(7, b[1]->Line);
  EXPECT_EQ("kind: Templates\napiVersion: qz-release/v1\nspec:\n- name: b\n- imports:\n  - kept.yaml\n",
            yaml::Marshal(static_cast<const UnmarshalledDocument&>(*b[1])))
      << "the first spec entry's imports are taken out, a later entry's stay";
  // Default options leave every file's facts empty.
  for (const auto& f : files) EXPECT_TRUE(f.SCMInfo.empty());
}

TEST_F(Documents, CyclesEnd) {
  // a imports b, and b imports a and itself through ./b.yaml; each is read once and the parse
  // ends.
  auto a = dir_.Write("cycle/a.yaml", "kind: A\nmetadata:\n  imports: [b.yaml]\n").string();
  dir_.Write("cycle/b.yaml", "kind: B\nmetadata:\n  imports: [a.yaml, ./b.yaml]\n");
  EXPECT_EQ((std::vector<std::string>{"cycle/b.yaml <- cycle/a.yaml", "cycle/a.yaml"}), Names(Parse({a}), dir_.path()));

  auto self = dir_.Write("self.yaml", "kind: S\nspec:\n  imports: [self.yaml]\n").string();
  // Naming a self-importing file twice still reads it once. Removing its only key leaves an empty
  // spec mapping.
  auto files = Parse({self, self});
  ASSERT_EQ(1u, files.size());
  EXPECT_TRUE(files[0].Documents[0]->Spec.get<yaml::Mapping>()->empty());
}

TEST_F(Documents, EmptyFilesAndImportDocuments) {
  auto empty = dir_.Write("empty.yaml", "").string();
  auto comments = dir_.Write("comments.yaml", "# nothing here\n").string();
  auto imports = dir_.Write("import.yaml", "apiVersion: qz-deploy/v1\nkind: Import\n").string();
  // Empty and comment-only files still give entries, with no documents.
  auto files = Parse({empty, comments, imports});
  ASSERT_EQ(3u, files.size());
  EXPECT_TRUE(files[0].Documents.empty());
  EXPECT_TRUE(files[1].Documents.empty());
  EXPECT_EQ(1u, files[2].Documents.size());
  // Matching is exact and case-sensitive.
  for (const char* v : {"qz/v1", "qz-deploy/v1", "qz-release/v1"}) EXPECT_TRUE(InAllFormatVersions(v));
  for (const char* v : {"v1", "", "QZ/v1", "qz-deploy/v2"}) EXPECT_FALSE(InAllFormatVersions(v));
}

TEST_F(Documents, ImportedFilesShareTheImportersFacts) {
  SCMInfo facts;
  facts.scmType = "git";
  facts.commit = "abc";
  facts.localPath = dir_.path().string();
  facts.filename = "a.yaml";
  VisitedSet visited;
  ParseOptions withSCM;
  withSCM.IncludeSCM = true;
  // Given facts are reused for the import: the commit carries over, and filename becomes relative
  // to localPath. With facts given, getSCMInfo is not called despite IncludeSCM.
  auto files = ParseDocuments({Path("a.yaml")}, visited, std::nullopt, withSCM, facts);
  ASSERT_EQ(2u, files.size());
  EXPECT_EQ("sub/a1.yaml", files[0].SCMInfo.filename);
  EXPECT_EQ("abc", files[0].SCMInfo.commit);
  EXPECT_EQ("a.yaml", files[1].SCMInfo.filename);
}

// The text fatal::Document produces for a decode failure that gets no repeated-field hint.
std::string FatalDocument(int line, const std::string& path, const std::string& error) {
  return "    Error while processing YAML document at line " + std::to_string(line) + " of QZ YAML file " + path +
         ":\n    " + error + "\n";
}

// Each case rewrites fatal.yaml and compares the exact text the run ended with.
TEST_F(Documents, FatalPaths) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;  // the text the run ends with
  } cases[] = {
      {"metadata imports not a list", "kind: A\nmetadata:\n  imports: x.yaml\n",
       "The 'imports' field in metadata has wrong format. Must be a list of strings.\n"},
      {"spec imports not a list", "kind: A\nspec:\n- imports: {a: b}\n",
       "The 'imports' field in spec has wrong format. Must be a list of strings.\n"},
      {"number", "kind: A\nmetadata:\n  imports: [1]\n", "The 'imports' field contains empty elements.\n"},
      {"empty", "kind: A\nmetadata:\n  imports: [\"\"]\n", "The 'imports' field contains empty elements.\n"},
      {"blanks", "kind: A\nmetadata:\n  imports: [\" \\t\"]\n", "The 'imports' field contains empty elements.\n"},
      {"absolute", "kind: A\nmetadata:\n  imports: [/etc/x.yaml]\n",
       "absolute path is not allowed in imports: /etc/x.yaml\n"},
      {"absolute with a percent", "kind: A\nmetadata:\n  imports: [/x%d.yaml]\n",
       "absolute path is not allowed in imports: /x%d.yaml\n"},
      {"unknown import version", "kind: Import\napiVersion: v1\n", "unknown apiVersion for Import spec kind: v1\n"},
      {"missing import", "kind: A\nmetadata:\n  imports: [nested/missing.yaml]\n",
       "Error while opening QZ YAML file " + Path("nested/missing.yaml") + ":\nopen " + Path("nested/missing.yaml") +
           ": no such file or directory\n"},
  };
  for (const Case& c : cases) {
    auto file = dir_.Write("fatal.yaml", c.text).string();
    EXPECT_EQ(c.want, testkit::FatalThrown([&] { Parse({file}); })) << c.name;
  }
}

TEST_F(Documents, DecodeFailuresAreReportedWithLineAndAbsolutePath) {
  auto second = dir_.Write("second.yaml", "kind: A\n---\nkind: B\nextra: 1\n").string();
  EXPECT_EQ(FatalDocument(3, second,
                          "yaml: unmarshal errors:\n  line 4: field extra not found in type qz.unmarshalleddocument"),
            testkit::FatalThrown([&] { Parse({second}); }));
  auto syntax = dir_.Write("syntax.yaml", "kind: A\n---\nkind: [\n").string();
  EXPECT_EQ(FatalDocument(1, syntax, "yaml: line 3: did not find expected node content"),
            testkit::FatalThrown([&] { Parse({syntax}); }));
}

TEST(LogOrFail, FailsOrMentionsInVerboseMode) {
  const std::runtime_error err("boom");
  ::testing::internal::CaptureStdout();
  // No error means nothing happens, even with fail on.
  logOrFail(true, nullptr, "never %s\n", "shown");
  // With fail off and verbose mode off, nothing is printed.
  logOrFail(false, &err, "quiet %s\n", err.what());
  bl::util::VerboseMode = true;
  // In verbose mode the text gets the "Ignoring SCM error: " prefix, and %% becomes a single
  // percent sign.
  logOrFail(false, &err, "loud %s (%d%%)\n", err.what(), 5);
  // VerboseMode is global, so it is put back before other tests run.
  bl::util::VerboseMode = false;
  EXPECT_EQ("Ignoring SCM error: loud boom (5%)\n", ::testing::internal::GetCapturedStdout());
  // With fail on, the formatted text becomes the run's end.
  EXPECT_EQ("fatal boom (5%)\n",
            testkit::FatalThrown([&] { logOrFail(true, &err, "fatal %s (%d%%)\n", err.what(), 5); }));
}

// The process-wide registry over a configuration file, put back after the test.
class ForEach : public Documents {
 protected:
  void SetUp() override {
    Documents::SetUp();
    // QZ_ variables are cleared so the environment does not override the test configuration.
    env_.ClearPrefix("QZ_");
    env_.Set("HOME", home_.path().string());
    // The global registry is saved, then replaced by a fresh one, so TearDown can put the original
    // back.
    saved_ = platform::config::Global();
    auto& reg = platform::config::Global();
    reg = platform::config::Registry();
    reg.SetConfigFile(home_
                          .Write("config.yaml",
                                 "qz-deploy:\n  url: http://deploy/\n  username: u\n  password: p\n"
                                 "blueprint:\n  repositories:\n  - name: RU Devuvarozu\n"
                                 "    type: mock\n")
                          .string());
    // Dashes and dots map to underscores, so qz-deploy.username can be read from
    // QZ_DEPLOY_USERNAME.
    reg.SetEnvKeyReplacer({{"-", "_"}, {".", "_"}});
    reg.AutomaticEnv();
    reg.ReadInConfig();
    cwd_ = fs::current_path();
    // Working in the temporary folder lets tests name files relatively; ForEachDocument makes them
    // absolute.
    fs::current_path(dir_.path());
  }
  void TearDown() override {
    // Restores the working directory, the registry and verbose mode.
    fs::current_path(cwd_);
    platform::config::Global() = saved_;
    bl::util::VerboseMode = false;
  }

  testkit::OfflineEnv offline_;
  testkit::TempDir home_;
  testenv::EnvGuard env_;
  platform::config::Registry saved_;
  fs::path cwd_;
};

// sub/project.qzvals sits beside a1.yaml only, so only that file's Context sees fromProject.
TEST_F(ForEach, StepsEveryDocumentWithAContextPerFile) {
  dir_.Write("sub/project.qzvals", "fromProject=1\n");
  std::vector<std::string> seen;
  auto step = [&](Context& ctx, Document& doc, const FileWithDocuments& file) {
    bl::util::Info("step %s\n", doc.Kind);
    seen.push_back(doc.Kind + " " + fs::path(file.FileName).filename().string() +
                   " deploy=" + (ctx.QZDeploy ? ctx.QZDeploy->Server.Url.String() : "unset") +
                   " x=" + ctx.values.at("x") + " project=" + (ctx.values.count("fromProject") ? "yes" : "no"));
  };
  ::testing::internal::CaptureStdout();
  // Files print in parse order: b1, a1, a, b. b.yaml's Import document prints Done before its
  // Templates step, and blank lines separate files.
  ForEachDocument("Applying", {"a.yaml", "b.yaml"}, {{"x", "1"}}, ParseOptions{}, step);
  EXPECT_EQ(
      "[1/4] Applying b1.yaml (imported by b.yaml)\nstep Infrastructure\n\n"
      "[2/4] Applying a1.yaml (imported by a.yaml)\nstep Environments\n\n"
      "[3/4] Applying a.yaml\nstep Applications\n\n"
      "[4/4] Applying b.yaml\nDone\nstep Templates\n",
      ::testing::internal::GetCapturedStdout());
  EXPECT_EQ((std::vector<std::string>{
                "Infrastructure b1.yaml deploy=http://deploy/ x=1 project=no",
                "Environments a1.yaml deploy=http://deploy/ x=1 project=yes",
                "Applications a.yaml deploy=http://deploy/ x=1 project=no",
                "Templates b.yaml deploy=http://deploy/ x=1 project=no",
            }),
            seen);
}

// Naming only b.yaml still gives four files. b imports b1 and a, and a imports sub/a1, so the
// order is a1, b1, a, b and b1 is [2/4].
TEST_F(ForEach, VerboseShowsFullPathsAndDocumentLines) {
  bl::util::VerboseMode = true;
  ::testing::internal::CaptureStdout();
  ForEachDocument("Previewing", {"b.yaml"}, {}, ParseOptions{}, [](Context&, Document&, const FileWithDocuments&) {});
  std::string out = ::testing::internal::GetCapturedStdout();
  for (const std::string& want :
       {"[2/4] Previewing " + Path("b1.yaml") + " (imported by " + Path("b.yaml") + ")\n",
        "[4/4] Previewing " + Path("b.yaml") + "\n", std::string("    Previewing document at line 1\nDone\n"),
        std::string("\n    Previewing document at line 7\n")}) {
    EXPECT_NE(std::string::npos, out.find(want)) << want << "\nin:\n" << out;
  }
}

TEST_F(ForEach, AFileWhoseOnlyDocumentRepeatsKeys) {
  fs::copy(kFixtures / "run_together.yaml", dir_.path());
  EXPECT_EQ(
      FatalDocument(1, Path("run_together.yaml"),
                    "Possible missing triple dash (---) to separate multiple YAML documents: yaml: unmarshal errors:\n"
                    "  line 5: field apiVersion already set in type qz.unmarshalleddocument\n"
                    "  line 6: field kind already set in type qz.unmarshalleddocument\n"
                    "  line 7: field spec already set in type qz.unmarshalleddocument"),
      testkit::FatalThrown([] {
        ForEachDocument("Applying", {"run_together.yaml"}, {}, ParseOptions{},
                        [](Context&, Document&, const FileWithDocuments&) {});
      }));
}

TEST_F(ForEach, ConfigurationFailureEndsTheRun) {
  // Removing the username from both the environment and the registry makes building the Context
  // fail while the url is set.
  env_.Set("QZ_DEPLOY_USERNAME", std::nullopt);
  platform::config::Global().Set("qz-deploy.username", "");
  EXPECT_EQ(
      "Error while reading configuration: configuration property qz-deploy.username is required if qz-deploy.url is "
      "set\n",
      testkit::FatalThrown([] {
        ForEachDocument("Applying", {"sub/a1.yaml"}, {}, ParseOptions{},
                        [](Context&, Document&, const FileWithDocuments&) {});
      }));
}

}  // namespace
}  // namespace qz
