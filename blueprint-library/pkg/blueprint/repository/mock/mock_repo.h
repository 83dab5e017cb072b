#pragma once
// The built-in test repository: one fixed blueprint in memory, no network, no disk.
#include <string>
#include <utility>

#include "blueprint-library/pkg/blueprint/repository/blueprint_repo.h"

namespace bl::repository {

class MockBlueprintRepository : public BlueprintRepository {
 public:
  MockBlueprintRepository(std::string name, std::string owner, std::string branch)
      : Name(std::move(name)), Owner(std::move(owner)), Branch(std::move(branch)) {}

  std::string GetFileContents(const std::string& path) override;
  std::string GetInfo() override;
  std::string GetName() override { return Name; }
  std::string GetProvider() override { return ProviderMock; }
  void Initialize() override {}
  BlueprintListing ListBlueprintsFromRepo() override;

  std::string Name;
  std::string Owner;
  std::string Branch;
};

}  // namespace bl::repository
