// The installation blueprints of tests/fixtures/kube, checked on their own so that
// a typo in them fails here and not as a puzzling installer test: every answers
// key names a parameter (the engine ignores unknown names silently), and the
// infrastructure blueprint takes its values from the answers through the blueprint
// command.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/kit/sandbox.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(QZ_SOURCE_DIR) / "tests/fixtures/kube";

std::set<std::string> ParameterNames() {
  std::set<std::string> names;
  for (const char* bp : {"repo/qz-infra/blueprint.yaml", "repo/qz-op/blueprint.yaml"}) {
    std::ifstream in(kFixtures / bp);
    for (std::string line; std::getline(in, line);) {
      const std::string mark = "  - name: ";
      if (line.starts_with(mark)) names.insert(line.substr(mark.size()));
    }
  }
  return names;
}

TEST(KubeFixtures, EveryAnswerNamesAParameter) {
  const auto names = ParameterNames();
  ASSERT_TRUE(names.count("ServerType") && names.count("CrName") && names.count("RemoteRunnerToken"));
  int files = 0;
  for (const auto& e : fs::directory_iterator(kFixtures / "answers")) {
    ++files;
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) {
      const std::string key = line.substr(0, line.find(':'));
      EXPECT_TRUE(names.count(key)) << e.path().filename() << ": " << key;
    }
  }
  EXPECT_EQ(5, files);
}

TEST(KubeFixtures, InfrastructureBlueprintTakesTheAnswers) {
  testkit::Sandbox box;
  box.write("home/.nuvemtra/config.yaml", "qz-deploy:\n  url: http://127.0.0.1:1/\n");
  auto r = box.qz({"blueprint", "-l", (kFixtures / "repo").string(), "-b", "qz-infra", "-a",
                   (kFixtures / "answers/deploy.yaml").string(), "-s"});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  for (const char* line :
       {"[dataPrep] Using answer file value [ozm-deploy] for variable [ServerType]\n",
        "[dataPrep] Using answer file value [dev] for variable [Namespace]\n",
        "[dataPrep] Using answer file value [20260101-100000] for variable [GenerationDateTime]\n"}) {
    EXPECT_NE(std::string::npos, r.out.find(line)) << r.out;
  }
  // Only the values files: the infrastructure blueprint writes no run folder.
  EXPECT_FALSE(fs::exists(box.cwd / "ormivo"));
  EXPECT_TRUE(fs::exists(box.cwd / "nuvemtra/values.qzvals"));
}

}  // namespace
