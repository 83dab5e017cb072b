#include "blueprint-library/pkg/blueprint/repository/mock/mock_repo.h"

#include "platform/errors/errors.h"
#include "platform/gofmt/gofmt.h"

namespace bl::repository {
namespace {

constexpr const char* BlueprintPath = "qz/test";

constexpr const char* DefinitionText =
    "apiVersion: qz/v2\n"
    "kind: Blueprint\n"
    "metadata:\n"
    "  name: Test Project\n"
    "  description: Is just a test blueprint project\n"
    "  author: Nuvemtra\n"
    "  version: 1.0\n"
    "spec:\n"
    "  parameters:\n"
    "  - name: Test\n"
    "    type: Input\n"
    "\n"
    "  files:\n"
    "  - path: test.yaml.tmpl\n"
    "  - path: readme.md";

}  // namespace

std::string MockBlueprintRepository::GetFileContents(const std::string& path) {
  if (path == "qz/test/blueprint.yaml") return DefinitionText;
  if (path == "qz/test/test.yaml.tmpl") return "template";
  if (path == "qz/test/readme.md") return "readme";
  throw platform::errors::Errorf("file %s not found in mock repo", path);
}

std::string MockBlueprintRepository::GetInfo() {
  return platform::gofmt::Sprintf("Provider: %s\n  Repository name: %s\n  Owner: %s\n  Branch: %s", ProviderMock, Name,
                                  Owner, Branch);
}

BlueprintListing MockBlueprintRepository::ListBlueprintsFromRepo() {
  models::BlueprintRemote remote;
  remote.Name = BlueprintPath;
  remote.Path = BlueprintPath;
  remote.DefinitionFile = {"blueprint.yaml", "qz/test/blueprint.yaml", std::nullopt};
  remote.AddFile({"test.yaml.tmpl", "qz/test/test.yaml.tmpl", std::nullopt});
  remote.AddFile({"readme.md", "qz/test/readme.md", std::nullopt});
  BlueprintListing listing;
  listing.Blueprints.emplace(BlueprintPath, std::move(remote));
  listing.Folders = {BlueprintPath};
  return listing;
}

}  // namespace bl::repository
