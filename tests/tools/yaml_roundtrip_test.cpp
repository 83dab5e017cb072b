// End-to-end test of `yaml_probe --roundtrip`: every fixture NAME.yaml of
// tests/fixtures/yaml/roundtrip is read as one generic value and written again,
// giving exactly NAME.out with status 0, or exactly NAME.error with status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/kit/run.h"

namespace {

namespace fs = std::filesystem;

fs::path RoundtripDir() { return fs::path(QZ_SOURCE_DIR) / "tests/fixtures/yaml/roundtrip"; }

std::vector<std::string> RoundtripNames() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(RoundtripDir())) {
    if (e.path().extension() == ".yaml") names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class RoundtripFixture : public testing::TestWithParam<std::string> {};

TEST_P(RoundtripFixture, WritesExpectedText) {
  fs::path yaml = RoundtripDir() / (GetParam() + ".yaml");
  fs::path out = RoundtripDir() / (GetParam() + ".out");
  fs::path error = RoundtripDir() / (GetParam() + ".error");
  testkit::RunResult r = testkit::Run({YAML_PROBE, "--roundtrip", yaml.string()});
  if (fs::exists(error)) {
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(testkit::ReadFile(error), r.err);
    EXPECT_EQ("", r.out);
    return;
  }
  ASSERT_TRUE(fs::exists(out)) << "fixture without .out or .error: " << GetParam();
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(testkit::ReadFile(out), r.out);
  // The written text is a fixed point: read and written again, it stays the same.
  testkit::RunResult again = testkit::Run({YAML_PROBE, "--roundtrip", out.string()});
  EXPECT_EQ(r.out, again.out);
}

INSTANTIATE_TEST_SUITE_P(Roundtrip, RoundtripFixture, testing::ValuesIn(RoundtripNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
