// End-to-end test of the built yaml_probe: every fixture NAME.yaml of
// tests/fixtures/yaml/events gives exactly NAME.events on standard output with
// status 0, or exactly NAME.error on standard error with status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/kit/run.h"

namespace {

namespace fs = std::filesystem;

// Root of the event fixtures in the source tree.
fs::path FixtureDir() { return fs::path(QZ_SOURCE_DIR) / "tests/fixtures/yaml/events"; }

// Each NAME.yaml names one test case, sorted for a stable order.
std::vector<std::string> FixtureNames() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(FixtureDir())) {
    if (e.path().extension() == ".yaml") names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class ProbeFixture : public testing::TestWithParam<std::string> {};

TEST_P(ProbeFixture, PrintsExpectedEvents) {
  fs::path yaml = FixtureDir() / (GetParam() + ".yaml");
  fs::path events = FixtureDir() / (GetParam() + ".events");
  fs::path error = FixtureDir() / (GetParam() + ".error");
  testkit::RunResult r = testkit::Run({YAML_PROBE, "--events", yaml.string()});
  // A .error file wins: the run must fail with exactly that standard error, and a .events file
  // beside it holds the lines printed before the failure.
  if (fs::exists(error)) {
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(testkit::ReadFile(error), r.err);
    if (fs::exists(events)) {
      EXPECT_EQ(testkit::ReadFile(events), r.out);
    }
  } else {
    // Without .error a .events file must exist, or the fixture is incomplete.
    ASSERT_TRUE(fs::exists(events)) << "fixture without .events or .error: " << GetParam();
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(testkit::ReadFile(events), r.out);
    EXPECT_EQ("", r.err);
  }
}

INSTANTIATE_TEST_SUITE_P(Events, ProbeFixture, testing::ValuesIn(FixtureNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(YamlProbe, ReadsStandardInput) {
  testkit::RunOptions opts;
  opts.input = "- a\n- !!str b\n";
  testkit::RunResult r = testkit::Run({YAML_PROBE, "--events", "-"}, opts);
  EXPECT_EQ(0, r.status);
  // The !!str shorthand prints fully expanded inside angle brackets.
  EXPECT_EQ("+STR\n+DOC\n+SEQ\n=VAL :a\n=VAL <tag:yaml.org,2002:str> :b\n-SEQ\n-DOC\n-STR\n", r.out);
}

TEST(YamlProbe, KeepsPrintedLinesOnFailure) {
  testkit::RunOptions opts;
  opts.input = "a: 1\nb\nc: 2\n";
  testkit::RunResult r = testkit::Run({YAML_PROBE, "--events", "-"}, opts);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("+STR\n+DOC\n+MAP\n=VAL :a\n=VAL :1\n", r.out);
  EXPECT_EQ("yaml: line 3: could not find expected ':'\n", r.err);
}

TEST(YamlProbe, UsageErrorsExitTwo) {
  EXPECT_EQ(2, testkit::Run({YAML_PROBE}).status);
  // An unknown mode and an unopenable file both exit 2.
  EXPECT_EQ(2, testkit::Run({YAML_PROBE, "--tokens", "-"}).status);
  EXPECT_EQ(2, testkit::Run({YAML_PROBE, "--events", "/nonexistent/file.yaml"}).status);
}

}  // namespace
