#pragma once
// Blueprints kept in a repository on GitHub, read through its public REST API.
#include <memory>
#include <optional>
#include <string>

#include "blueprint-library/pkg/blueprint/repository/blueprint_repo.h"
#include "blueprint-library/pkg/blueprint/repository/github/github_client.h"

namespace bl::repository {

class GitHubBlueprintRepository : public BlueprintRepository {
 public:
  std::string GetFileContents(const std::string& path) override;
  std::string GetInfo() override;
  std::string GetName() override { return Name; }
  std::string GetProvider() override { return ProviderGitHub; }
  void Initialize() override;
  BlueprintListing ListBlueprintsFromRepo() override;
  // The bytes of a file over the contents size limit, through its folder's listing.
  std::string GetLargeFileContents(const std::string& path);

  std::optional<GithubClient> Client;  // set by Initialize
  std::string Name;
  std::string RepoName;
  std::string Owner;
  std::string Branch;
  std::string Token;
  // Always the public endpoint in the program; tests point it at a local fake.
  std::string ApiEndpoint = GithubApiEndpoint;
};

// From the entry's `name`, `repo-name`, `owner`, `branch` and `token`; throws the
// first missing required key's error. Sends nothing.
std::unique_ptr<GitHubBlueprintRepository> NewGitHubBlueprintRepository(const ConfMap& entry);

}  // namespace bl::repository
