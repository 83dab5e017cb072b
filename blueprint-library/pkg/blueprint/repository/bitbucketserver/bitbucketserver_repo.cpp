/*
 * Turns a config entry into a Bitbucket Server blueprint repository. The entry is checked before
 * anything is sent. Initialize builds the client from Url, Username and Token, and must run before
 * listing or reading. Listing and every file read first ask for the commit at Branch, then work at
 * that commit's id. A file read therefore costs two requests.
 */
#include "blueprint-library/pkg/blueprint/repository/bitbucketserver/bitbucketserver_repo.h"

#include "blueprint-library/pkg/blueprint/repository/hosted/hosted_listing.h"
#include "platform/errors/errors.h"
#include "platform/gofmt/gofmt.h"

namespace bl::repository {

std::unique_ptr<BitbucketServerBlueprintRepository> NewBitbucketServerBlueprintRepository(const ConfMap& entry) {
  // Checked in this order; an empty value counts as missing, so the first key that is missing or
  // empty is reported.
  for (const char* key : {"repo-name", "url", "project-key"}) {
    if (!IsSet(entry, key)) {
      throw platform::errors::Errorf("'%s' config field must be set for Bitbucket server repository type", key);
    }
  }
  // User and token must be given together or not at all; a token without a user is reported first.
  if (IsSet(entry, "token") && !IsSet(entry, "user")) {
    throw platform::errors::Error(
        "'user' config field must be set if the 'token' field is set for Bitbucket server repository type");
  }
  if (IsSet(entry, "user") && !IsSet(entry, "token")) {
    throw platform::errors::Error(
        "'token' config field must be set if the 'user' field is set for Bitbucket server repository type");
  }
  auto repo = std::make_unique<BitbucketServerBlueprintRepository>();
  repo->Name = Value(entry, "name");
  repo->Url = Value(entry, "url");
  repo->RepoName = Value(entry, "repo-name");
  repo->ProjectKey = Value(entry, "project-key");
  // Without a branch key the default is "master".
  repo->Branch = IsSet(entry, "branch") ? Value(entry, "branch") : "master";
  repo->Username = Value(entry, "user");
  repo->Token = Value(entry, "token");
  return repo;
}

void BitbucketServerBlueprintRepository::Initialize() { Client.emplace(Url, Username, Token); }

std::string BitbucketServerBlueprintRepository::GetInfo() {
  return platform::gofmt::Sprintf("Provider: %s\n  Name: %s\n  Repository name: %s\n  ProjectKey: %s\n  Branch: %s",
                                  ProviderBitbucketServer, Name, RepoName, ProjectKey, Branch);
}

std::string BitbucketServerBlueprintRepository::CommitOfBranch() const {
  auto commit = Client->GetCommit(ProjectKey, RepoName, Branch);
  auto id = commit.find("id");
  // An id that is missing or not a string fails, e.g. {"displayId":"x"}.
  if (id == commit.end() || id->second.kind != platform::json::Value::Kind::String) {
    throw platform::errors::Errorf("commit %s of %s/%s has no id", Branch, ProjectKey, RepoName);
  }
  return id->second.text;
}

BlueprintListing BitbucketServerBlueprintRepository::ListBlueprintsFromRepo() {
  RepositoryFiles files = Client->ListFiles(ProjectKey, RepoName, CommitOfBranch());
  std::vector<ListingEntry> entries;
  // The listed path serves as both the entry's path and its link, so the definition file's URL is
  // the relative path.
  for (const auto& path : files.Values) entries.push_back({path, "", path});
  return ListBlueprintsFromEntries(entries, "");
}

std::string BitbucketServerBlueprintRepository::GetFileContents(const std::string& path) {
  // The commit is resolved again on each read, so a branch that moves between reads gives the
  // newer content.
  std::string commit = CommitOfBranch();
  return Client->GetFileContents(ProjectKey, RepoName, path, commit);
}

}  // namespace bl::repository
