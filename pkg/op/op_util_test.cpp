/*
 * Checks the displayed blueprint location for each combination of the two build flags, with the
 * version 1.2.3 put in place of the placeholder.
 */
#include "pkg/op/op_util.h"

#include <gtest/gtest.h>

namespace op {
namespace {

TEST(GetHttpRepoUrl, ByKindOfBuild) {
  struct Case {
    const char* nightly;
    const char* snapshot;
    std::string location;
  } cases[] = {
      {"false", "false", "https://dist.nuvemtra.com/public/qz-op-blueprints/1.2.3/"},
      {"true", "false",
       "https://dist.nuvemtra.com/nexus/service/local/repositories/public/content/com/nuvemtra/qz/qz-op-blueprints/"
       "1.2.3/"
       "qz-op-blueprints-1.2.3.zip"},
      {"true", "true", "~/.m2/repository/com/nuvemtra/qz/qz-op-blueprints/1.2.3/qz-op-blueprints-1.2.3.zip"},
      {"false", "true", "~/.m2/repository/com/nuvemtra/qz/qz-op-blueprints/1.2.3/qz-op-blueprints-1.2.3.zip"},
      {"TRUE", "True", "https://dist.nuvemtra.com/public/qz-op-blueprints/1.2.3/"},
      {"true ", "", "https://dist.nuvemtra.com/public/qz-op-blueprints/1.2.3/"},
  };
  // The last two cases show that only lower-case "true" with no spaces selects a build kind. Any
  // other text, such as "TRUE" or "true ", means the download server.
  for (const auto& c : cases) EXPECT_EQ(GetHttpRepoUrl("1.2.3", c.nightly, c.snapshot), c.location);
}

}  // namespace
}  // namespace op
