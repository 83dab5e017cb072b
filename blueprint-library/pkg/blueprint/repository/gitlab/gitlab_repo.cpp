/*
 * Builds a blueprint repository backed by a GitLab project named "owner/repo-name" and reads it
 * through GitLabClient. The factory only checks keys and copies values. Initialize must run before
 * listing or reading, because it creates the client and later calls dereference it without
 * checking. Every listing and every file read first resolves the configured branch to a commit id,
 * then reads the recursive tree page by page, or the raw file, at that commit.
 */
#include "blueprint-library/pkg/blueprint/repository/gitlab/gitlab_repo.h"

#include <set>

#include "blueprint-library/pkg/blueprint/repository/hosted/hosted_listing.h"
#include "platform/errors/errors.h"
#include "platform/gofmt/gofmt.h"

namespace bl::repository {

namespace {
constexpr int kTreePageSize = 100;
}

std::unique_ptr<GitLabBlueprintRepository> NewGitLabBlueprintRepository(const ConfMap& entry) {
  // Keys are checked in this order and the first unset one throws. The tests show that an empty
  // value counts as unset.
  for (const char* key : {"repo-name", "owner", "url"}) {
    if (!IsSet(entry, key))
      throw platform::errors::Errorf("'%s' config field must be set for GitLab repository type", key);
  }
  auto repo = std::make_unique<GitLabBlueprintRepository>();
  repo->Name = Value(entry, "name");
  repo->Url = Value(entry, "url");
  repo->RepoName = Value(entry, "repo-name");
  repo->Owner = Value(entry, "owner");
  repo->Branch = IsSet(entry, "branch") ? Value(entry, "branch") : "master";
  repo->Token = Value(entry, "token");
  return repo;
}

// ListBlueprintsFromRepo and GetFileContents use `Client->` without a check, so this call is
// required first.
void GitLabBlueprintRepository::Initialize() { Client.emplace(Token, Url); }

std::string GitLabBlueprintRepository::GetInfo() {
  return platform::gofmt::Sprintf("Provider: %s\n  Name: %s\n  Repository name: %s\n  Owner: %s\n  Branch: %s",
                                  ProviderGitLab, Name, RepoName, Owner, Branch);
}

std::string GitLabBlueprintRepository::CommitOfBranch() const {
  GitLabBranch branch = Client->GetBranch(Project(), Branch);
  // A branch answer without a commit object, or with an empty id, fails here before any tree or
  // file request.
  if (!branch.Commit || branch.Commit->ID.empty()) {
    throw platform::errors::Errorf("branch %s of project %s has no commit id", Branch, Project());
  }
  return branch.Commit->ID;
}

BlueprintListing GitLabBlueprintRepository::ListBlueprintsFromRepo() {
  // Pinning every page to one commit makes all pages read the same snapshot, even if the branch
  // moves while paging.
  std::string commit = CommitOfBranch();
  std::vector<ListingEntry> entries;
  std::set<int> read;
  for (int page = 1;;) {
    GitLabTreePage answer = Client->ListTree(Project(), page, kTreePageSize, true, commit);
    read.insert(page);
    for (auto& node : answer.Nodes) entries.push_back({node.Path, std::move(node.Type), node.Path});
    // When the paging headers are absent, Page and TotalPages are both 0, so a single page is
    // read.
    if (answer.Page >= answer.TotalPages) break;
    // A next page that is missing or already read would never end the loop.
    if (answer.NextPage <= 0 || read.count(answer.NextPage)) break;
    page = answer.NextPage;
  }
  return ListBlueprintsFromEntries(entries, "tree");
}

std::string GitLabBlueprintRepository::GetFileContents(const std::string& path) {
  std::string commit = CommitOfBranch();
  return Client->GetRawFile(Project(), path, commit);
}

}  // namespace bl::repository
