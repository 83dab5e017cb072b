/*
 * Table tests for the shared repository helpers. The version tests record every location handed to
 * the existence test, so they pin both the probing order and the first match.
 */
#include "blueprint-library/pkg/blueprint/repository/blueprint_repo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bl::repository {
namespace {

TEST(GetRepoProvider, MatchesKeysIgnoringCase) {
  struct Case {
    std::string type, want;
  } cases[] = {
      {"GitLab", "gitlab"},       {"github", "github"}, {"HTTP", "http"},   {"BitbucketServer", "bitbucketserver"},
      {"bitbucket", "bitbucket"}, {"Mock", "mock"},     {"local", "local"}, {"ZIP", "zip"}};
  for (const auto& c : cases) EXPECT_EQ(c.want, GetRepoProvider(c.type)) << c.type;
}

// The type is quoted unlowered ("SVN" stays "SVN"). Neither a type with a space nor an empty one
// matches a key.
TEST(GetRepoProvider, UnknownTypeNamedAsGiven) {
  for (std::string type : {"svn", "SVN", "", "git hub"}) {
    try {
      GetRepoProvider(type);
      ADD_FAILURE() << type;
    } catch (const std::exception& e) {
      EXPECT_EQ(type + " is not supported as repository provider", e.what());
    }
  }
}

// Only the text after the last dot is the extension, so "blueprint.yaml.tmpl" fails. Any directory
// part makes the stem differ from "blueprint".
TEST(CheckIfBlueprintDefinitionFile, Table) {
  struct Case {
    std::string name;
    bool want;
  } cases[] = {
      {"blueprint.yaml", true},       {"blueprint.yml", true},      {"BLUEPRINT.YML", true},
      {"Blueprint.yaml", true},       {"blueprint", false},         {"blueprint.", false},
      {"blueprint.json", false},      {"my-blueprint.yaml", false}, {"dir/blueprint.yaml", false},
      {"blueprint.yaml.tmpl", false}, {"blueprint.d/x", false},     {".yaml", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, CheckIfBlueprintDefinitionFile(c.name)) << c.name;
}

// Records each location asked about, in order. The callback says yes only to the one equal to
// existing.
std::vector<std::string> Probes(const std::string& location, const std::string& version, std::string* result = nullptr,
                                const std::string& existing = "") {
  std::vector<std::string> seen;
  std::string got = GetCLIVersionURL(location, version, [&](const std::string& u) {
    seen.push_back(u);
    return u == existing;
  });
  if (result) *result = got;
  return seen;
}

// "10.3.2" appears twice because the whole version equals the first numbered candidate. A patch of
// 0 gives only .0 per minor, as for 27.1.0. The dots in the pattern accept "-", so "1-2-3" probes
// 1.2.3 and below.
TEST(GetCLIVersionURL, CandidateOrder) {
  struct Case {
    std::string version;
    std::vector<std::string> want;
  } cases[] = {
      {"27.1.0-beta.1102", {"27.1.0-beta.1102", "27.1.0", "27.1", "27.0.0", "27.0"}},
      {"10.3.2",
       {"10.3.2", "10.3.2", "10.3.1", "10.3.0", "10.3", "10.2.2", "10.2.1", "10.2.0", "10.2", "10.1.2", "10.1.1",
        "10.1.0", "10.1", "10.0.2", "10.0.1", "10.0.0", "10.0"}},
      {"1-2-3",
       {"1-2-3", "1.2.3", "1.2.2", "1.2.1", "1.2.0", "1.2", "1.1.3", "1.1.2", "1.1.1", "1.1.0", "1.1", "1.0.3", "1.0.2",
        "1.0.1", "1.0.0", "1.0"}},
      {"abc", {"abc"}},
      {"1.2", {"1.2"}},
  };
  for (const auto& c : cases) {
    std::string result;
    auto seen = Probes("v/${CLIVersion}", c.version, &result);
    std::vector<std::string> want;
    for (const auto& v : c.want) want.push_back("v/" + v);
    EXPECT_EQ(want, seen) << c.version;
    // When nothing exists, the location comes back with the placeholder intact.
    EXPECT_EQ("v/${CLIVersion}", result) << "no candidate exists: the placeholder stays";
  }
}

// Probing stops at the first yes, here after five probes for 3.1.1. Both placeholders get the same
// version.
TEST(GetCLIVersionURL, FirstExistingWinsAndEveryPlaceholderGetsIt) {
  std::string result;
  auto seen = Probes("h/${CLIVersion}/x/${CLIVersion}", "3.1.1", &result, "h/3.0.1/x/3.0.1");
  EXPECT_EQ("h/3.0.1/x/3.0.1", result);
  EXPECT_EQ(seen.back(), result);
  EXPECT_EQ(std::vector<std::string>(
                {"h/3.1.1/x/3.1.1", "h/3.1.1/x/3.1.1", "h/3.1.0/x/3.1.0", "h/3.1/x/3.1", "h/3.0.1/x/3.0.1"}),
            seen);

  // No placeholder means no probe at all.
  EXPECT_EQ(std::vector<std::string>{}, Probes("h/plain", "1.0.0", &result));
  EXPECT_EQ("h/plain", result);
  // An existing whole version ends the search after one probe.
  EXPECT_EQ(std::vector<std::string>{"h/2.0.0"}, Probes("h/${CLIVersion}", "2.0.0", &result, "h/2.0.0"));
  EXPECT_EQ("h/2.0.0", result);
}

}  // namespace
}  // namespace bl::repository
