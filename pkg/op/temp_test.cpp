/*
 * Checks that private temporary files get distinct names shaped by their pattern, mode 0600 and no
 * content, that folders get mode 0700, and that a missing parent folder makes file creation throw.
 */
#include "pkg/op/temp.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/kit/run.h"

namespace op {
namespace {

namespace sfs = std::filesystem;

TEST(PrivateTemp, FoldersAndFilesAreTheUsersAlone) {
  testkit::TempDir dir;
  const std::string a = PrivateTempFile(dir.path().string(), "values-*.yaml");
  const std::string b = PrivateTempFile(dir.path().string(), "values-*.yaml");
  EXPECT_NE(a, b);
  EXPECT_TRUE(sfs::path(a).filename().string().starts_with("values-"));
  EXPECT_TRUE(a.ends_with(".yaml"));
  // The star is replaced by exactly six characters, the length of "XXXXXX".
  EXPECT_EQ(sfs::path(a).filename().string().size(), std::string("values-XXXXXX.yaml").size());
  EXPECT_EQ(sfs::perms(0600), sfs::status(a).permissions());
  EXPECT_EQ(0u, sfs::file_size(a));
  // A pattern without a star keeps its whole text at the start of the name, directly in the given
  // folder.
  EXPECT_TRUE(PrivateTempFile(dir.path().string(), "plain").starts_with((dir.path() / "plain").string()));

  const std::string d = PrivateTempDir("qz-op-");
  EXPECT_TRUE(sfs::is_directory(d));
  EXPECT_EQ(sfs::perms(0700), sfs::status(d).permissions());
  sfs::remove_all(d);
  EXPECT_THROW(PrivateTempFile((dir.path() / "missing").string(), "x*"), std::exception);
}

}  // namespace
}  // namespace op
