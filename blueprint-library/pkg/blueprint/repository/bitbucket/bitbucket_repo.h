#pragma once
// Blueprints kept in a repository on Bitbucket Cloud, read through its REST API.
#include <memory>
#include <optional>
#include <string>

#include "blueprint-library/pkg/blueprint/repository/bitbucket/bitbucket_client.h"
#include "blueprint-library/pkg/blueprint/repository/blueprint_repo.h"

namespace bl::repository {

class BitbucketBlueprintRepository : public BlueprintRepository {
 public:
  std::string GetFileContents(const std::string& path) override;
  std::string GetInfo() override;
  std::string GetName() override { return Name; }
  std::string GetProvider() override { return ProviderBitbucket; }
  void Initialize() override;
  BlueprintListing ListBlueprintsFromRepo() override;

  std::optional<BitbucketClient> Client;  // set by Initialize
  std::string Name;
  std::string RepoName;  // the repository's slug
  std::string Owner;     // the workspace
  std::string Branch;
  std::string Token;
};

// From the entry's `name`, `repo-name`, `owner`, `branch` and `token`; throws the
// first missing required key's error. Sends nothing.
std::unique_ptr<BitbucketBlueprintRepository> NewBitbucketBlueprintRepository(const ConfMap& entry);

}  // namespace bl::repository
