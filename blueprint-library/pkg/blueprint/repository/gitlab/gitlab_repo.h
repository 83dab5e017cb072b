#pragma once
// Blueprints kept in a project of a GitLab instance, read through its REST API.
#include <memory>
#include <optional>
#include <string>

#include "blueprint-library/pkg/blueprint/repository/blueprint_repo.h"
#include "blueprint-library/pkg/blueprint/repository/gitlab/gitlab_client.h"

namespace bl::repository {

class GitLabBlueprintRepository : public BlueprintRepository {
 public:
  std::string GetFileContents(const std::string& path) override;
  std::string GetInfo() override;
  std::string GetName() override { return Name; }
  std::string GetProvider() override { return ProviderGitLab; }
  void Initialize() override;
  BlueprintListing ListBlueprintsFromRepo() override;

  std::optional<GitLabClient> Client;  // set by Initialize
  std::string Name;
  std::string Url;
  std::string RepoName;
  std::string Owner;
  std::string Branch;
  std::string Token;

 private:
  std::string Project() const { return Owner + "/" + RepoName; }
  std::string CommitOfBranch() const;
};

// From the entry's `name`, `url`, `repo-name`, `owner`, `branch` and `token`;
// throws the first missing required key's error. Sends nothing.
std::unique_ptr<GitLabBlueprintRepository> NewGitLabBlueprintRepository(const ConfMap& entry);

}  // namespace bl::repository
