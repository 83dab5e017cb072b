// End-to-end test of `yaml_probe --decode`: every fixture NAME.yaml of
// tests/fixtures/yaml/decode gives exactly NAME.out, and NAME.strict.out with
// --strict where it exists; the status is 1 exactly when an error was printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/kit/run.h"

namespace {

namespace fs = std::filesystem;

// Root of the decode fixtures under the source directory given at build time.
fs::path DecodeFixtures() { return fs::path(QZ_SOURCE_DIR) / "tests/fixtures/yaml/decode"; }

std::vector<std::string> DecodeFixtureNames() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(DecodeFixtures()))
    if (e.path().extension() == ".yaml") names.push_back(e.path().stem().string());
  // Sorted so the generated tests come in a stable order.
  std::sort(names.begin(), names.end());
  return names;
}

void ExpectDecode(const std::string& name, bool strict) {
  fs::path out = DecodeFixtures() / (name + (strict ? ".strict.out" : ".out"));
  // Every fixture needs NAME.out; only NAME.strict.out may be missing, and then the Strict case
  // passes without running.
  if (!fs::exists(out)) {
    ASSERT_TRUE(strict) << "fixture without .out: " << name;
    return;
  }
  std::vector<std::string> args = {YAML_PROBE, "--decode"};
  if (strict) args.push_back("--strict");
  args.push_back((DecodeFixtures() / (name + ".yaml")).string());
  testkit::RunResult r = testkit::Run(args);
  std::string want = testkit::ReadFile(out);
  EXPECT_EQ(want, r.out);
  EXPECT_EQ("", r.err);
  // The expected status comes from the fixture: 1 when its text contains "error: ", else 0.
  EXPECT_EQ(want.find("error: ") != std::string::npos ? 1 : 0, r.status);
}

class DecodeFixture : public testing::TestWithParam<std::string> {};

TEST_P(DecodeFixture, Lenient) { ExpectDecode(GetParam(), false); }
TEST_P(DecodeFixture, Strict) { ExpectDecode(GetParam(), true); }

INSTANTIATE_TEST_SUITE_P(Decode, DecodeFixture, testing::ValuesIn(DecodeFixtureNames()));

TEST(YamlProbeDecode, ReadsStandardInputAndRefusesBadArguments) {
  testkit::RunOptions opts;
  opts.input = "a: [1, x]\n";
  testkit::RunResult r = testkit::Run({YAML_PROBE, "--decode", "-"}, opts);
  EXPECT_EQ(0, r.status);
  // "-" reads standard input. The one document is at 0:0, and EOF closes the output.
  EXPECT_EQ("0:0 {\"a\": [1, \"x\"]}\nEOF\n", r.out);
  // --lenient is not a flag, and a missing file argument is a usage error; both exit 2.
  EXPECT_EQ(2, testkit::Run({YAML_PROBE, "--decode", "--lenient", "-"}).status);
  EXPECT_EQ(2, testkit::Run({YAML_PROBE, "--decode"}).status);
}

}  // namespace
