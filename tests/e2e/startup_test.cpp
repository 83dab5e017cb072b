#include <gtest/gtest.h>

#include "tests/kit/run.h"

TEST(Startup, RunsAndExitsZero) {
  testkit::TempDir home;
  auto r = testkit::Run({QZ_BINARY, "version"}, {.cwd = home.path(), .env = {{"HOME", home.path().string()}}});
  EXPECT_EQ(r.status, 0) << r.err;
}
