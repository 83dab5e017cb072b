#include "blueprint-library/pkg/blueprint/repository/hosted/hosted_listing.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace bl::repository {
namespace {

// A listing in short form: folder -> "definition path | file path, file path".
std::map<std::string, std::string> Short(const BlueprintListing& listing) {
  std::map<std::string, std::string> out;
  for (const auto& [folder, bp] : listing.Blueprints) {
    EXPECT_EQ(folder, bp.Name);
    EXPECT_EQ(folder, bp.Path);
    std::string text = bp.DefinitionFile.Path + " |";
    for (const auto& f : bp.Files) text += " " + f.Path;
    out[folder] = text;
  }
  return out;
}

TEST(HostedListing, RuleOverEntrySequences) {
  struct Case {
    const char* name;
    std::vector<ListingEntry> entries;
    std::string folderKind;
    std::map<std::string, std::string> blueprints;
    std::vector<std::string> folders;
  };
  auto e = [](const char* path, const char* kind = "blob") { return ListingEntry{path, kind, path}; };
  std::vector<Case> cases = {
      {"no definition file", {e("a/x.txt"), e("README.md")}, "tree", {}, {}},
      {"later entries join the current blueprint wherever they lie",
       {e("a/blueprint.yaml"), e("a/templates/x.yaml.tmpl"), e("b/readme.md")},
       "tree",
       {{"a", "a/blueprint.yaml | a/templates/x.yaml.tmpl b/readme.md"}},
       {"a"}},
      {"entries before the first definition join nothing",
       {e("a/notes.txt"), e("a/blueprint.yaml")},
       "tree",
       {{"a", "a/blueprint.yaml |"}},
       {"a"}},
      {"root definition file gets no files",
       {e("blueprint.yml"), e("docs/x.md")},
       "tree",
       {{".", "blueprint.yml |"}},
       {"."}},
      {"a second definition of a folder replaces the first and is listed again",
       {e("a/blueprint.yaml"), e("a/Blueprint.YML")},
       "tree",
       {{"a", "a/Blueprint.YML |"}},
       {"a", "a"}},
      {"nested blueprint becomes current",
       {e("a/blueprint.yaml"), e("a/b/blueprint.yaml"), e("a/c.txt"), e("README.md")},
       "tree",
       {{"a", "a/blueprint.yaml |"}, {"a/b", "a/b/blueprint.yaml | a/c.txt"}},
       {"a", "a/b"}},
      {"folder kind skipped, other providers keep folders",
       {e("a/blueprint.yaml"), e("a/sub", "tree"), e("a/sub/x", "blob")},
       "tree",
       {{"a", "a/blueprint.yaml | a/sub/x"}},
       {"a"}},
      {"no skipped kind",
       {e("a/blueprint.yaml"), e("a/sub", "commit_directory")},
       "",
       {{"a", "a/blueprint.yaml | a/sub"}},
       {"a"}},
      {"a folder named like a definition file counts whatever its kind",
       {e("a/blueprint.yaml", "tree"), e("a/blueprint.yaml/x")},
       "tree",
       {{"a", "a/blueprint.yaml | a/blueprint.yaml/x"}},
       {"a"}},
      {"not a definition file", {e("a/my-blueprint.yaml"), e("a/blueprint.json"), e("a/blueprint")}, "tree", {}, {}},
  };
  for (const auto& c : cases) {
    BlueprintListing listing = ListBlueprintsFromEntries(c.entries, c.folderKind);
    EXPECT_EQ(c.blueprints, Short(listing)) << c.name;
    EXPECT_EQ(c.folders, listing.Folders) << c.name;
  }
}

TEST(HostedListing, FilesCarryBaseNamePathAndLink) {
  BlueprintListing listing = ListBlueprintsFromEntries(
      {{"x/blueprint.yaml", "blob", "https://h/api/blobs/1"}, {"x/t/a.tmpl", "blob", "t/a.tmpl"}}, "tree");
  const auto& bp = listing.Blueprints.at("x");
  EXPECT_EQ("blueprint.yaml", bp.DefinitionFile.Filename);
  ASSERT_TRUE(bp.DefinitionFile.Url);
  EXPECT_EQ("https://h/api/blobs/1", bp.DefinitionFile.Url->String());
  ASSERT_EQ(1u, bp.Files.size());
  EXPECT_EQ("a.tmpl", bp.Files[0].Filename);
  EXPECT_EQ("t/a.tmpl", bp.Files[0].Url->String());
}

TEST(HostedListing, UnreadableLinkFailsTheWholeListing) {
  for (const char* link : {"a/%zz.txt", "1a:b/x"}) {
    try {
      ListBlueprintsFromEntries({{"a/blueprint.yaml", "blob", "a/blueprint.yaml"}, {"a/x", "blob", link}}, "");
      ADD_FAILURE() << link;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(link)) << e.what();
    }
  }
}

}  // namespace
}  // namespace bl::repository
