#include "blueprint-library/pkg/blueprint/repository/mock/mock_repo.h"

#include <gtest/gtest.h>

namespace bl::repository {
namespace {

TEST(MockBlueprintRepository, InfoListingAndFiles) {
  MockBlueprintRepository repo("my mock", "", "dev");
  repo.Initialize();
  EXPECT_EQ("mock", repo.GetProvider());
  EXPECT_EQ("my mock", repo.GetName());
  EXPECT_EQ("Provider: mock\n  Repository name: my mock\n  Owner: \n  Branch: dev", repo.GetInfo());

  auto listing = repo.ListBlueprintsFromRepo();
  ASSERT_EQ(1u, listing.Blueprints.size());
  EXPECT_EQ(std::vector<std::string>{"qz/test"}, listing.Folders);
  const auto& bp = listing.Blueprints.at("qz/test");
  EXPECT_EQ("qz/test", bp.Name);
  EXPECT_EQ("qz/test", bp.Path);
  EXPECT_EQ("blueprint.yaml", bp.DefinitionFile.Filename);
  EXPECT_EQ("qz/test/blueprint.yaml", bp.DefinitionFile.Path);
  ASSERT_EQ(2u, bp.Files.size());
  EXPECT_EQ("test.yaml.tmpl", bp.Files[0].Filename);
  EXPECT_EQ("qz/test/test.yaml.tmpl", bp.Files[0].Path);
  EXPECT_EQ("readme.md", bp.Files[1].Filename);
  EXPECT_EQ("qz/test/readme.md", bp.Files[1].Path);
  EXPECT_FALSE(bp.Files[1].Url.has_value());
}

TEST(MockBlueprintRepository, FileContents) {
  MockBlueprintRepository repo("m", "", "master");
  EXPECT_EQ("template", repo.GetFileContents("qz/test/test.yaml.tmpl"));
  EXPECT_EQ("readme", repo.GetFileContents("qz/test/readme.md"));
  EXPECT_EQ(
      "apiVersion: qz/v2\nkind: Blueprint\nmetadata:\n  name: Test Project\n  description: Is just a test blueprint "
      "project\n  author: Nuvemtra\n  version: 1.0\nspec:\n  parameters:\n  - name: Test\n    type: Input\n\n  files:\n"
      "  - path: test.yaml.tmpl\n  - path: readme.md",
      repo.GetFileContents("qz/test/blueprint.yaml"));
  // Each read is a fresh copy.
  std::string first = repo.GetFileContents("qz/test/readme.md");
  first[0] = 'X';
  EXPECT_EQ("readme", repo.GetFileContents("qz/test/readme.md"));

  for (std::string path : {"qz/test/test.yaml", "QZ/test/readme.md", "qz/test/readme.md/", ""}) {
    try {
      repo.GetFileContents(path);
      ADD_FAILURE() << path;
    } catch (const std::exception& e) {
      EXPECT_EQ("file " + path + " not found in mock repo", e.what());
    }
  }
}

}  // namespace
}  // namespace bl::repository
