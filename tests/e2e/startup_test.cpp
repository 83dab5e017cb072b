/*
 * Runs the built binary's version command with a fresh temporary folder as both working folder and
 * HOME, and expects exit status zero.
 */
#include <gtest/gtest.h>

#include "tests/kit/run.h"

TEST(Startup, RunsAndExitsZero) {
  testkit::TempDir home;
  testkit::RunOptions opts;
  opts.cwd = home.path();
  opts.env = {{"HOME", home.path().string()}};
  auto r = testkit::Run({QZ_BINARY, "version"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
}
