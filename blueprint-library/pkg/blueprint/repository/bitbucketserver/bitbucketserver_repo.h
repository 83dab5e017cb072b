#pragma once
// Blueprints kept in a repository of a Bitbucket Server instance.
#include <memory>
#include <optional>
#include <string>

#include "blueprint-library/pkg/blueprint/repository/bitbucketserver/bitbucketserver_client.h"
#include "blueprint-library/pkg/blueprint/repository/blueprint_repo.h"

namespace bl::repository {

class BitbucketServerBlueprintRepository : public BlueprintRepository {
 public:
  std::string GetFileContents(const std::string& path) override;
  std::string GetInfo() override;
  std::string GetName() override { return Name; }
  std::string GetProvider() override { return ProviderBitbucketServer; }
  void Initialize() override;
  BlueprintListing ListBlueprintsFromRepo() override;

  std::optional<BitbucketServerClient> Client;  // set by Initialize
  std::string Name;
  std::string Url;
  std::string RepoName;
  std::string ProjectKey;
  std::string Branch;
  std::string Username;
  std::string Token;

 private:
  std::string CommitOfBranch() const;
};

// From the entry's `name`, `url`, `repo-name`, `project-key`, `branch`, `user` and
// `token`; throws the first failed check's error. Sends nothing.
std::unique_ptr<BitbucketServerBlueprintRepository> NewBitbucketServerBlueprintRepository(const ConfMap& entry);

}  // namespace bl::repository
