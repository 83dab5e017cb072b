/*
 * Builds a GitHub-backed blueprint repository from a configuration entry and implements the
 * provider interface by delegating to GithubClient. Initialize creates the client, so listing and
 * reading must come after it. Listing reads the branch's head commit, fetches its recursive tree,
 * and hands the entries to the shared hosted listing. Reading falls back to a folder-listing
 * download when the contents answer carries the too_large code.
 */
#include "blueprint-library/pkg/blueprint/repository/github/github_repo.h"

#include <algorithm>

#include "blueprint-library/pkg/blueprint/repository/hosted/hosted_listing.h"
#include "blueprint-library/pkg/util/status.h"
#include "platform/errors/errors.h"
#include "platform/gofmt/gofmt.h"

namespace bl::repository {

std::unique_ptr<GitHubBlueprintRepository> NewGitHubBlueprintRepository(const ConfMap& entry) {
  // Checked in this order, and an empty value counts as missing. A missing repo-name is reported
  // even when owner is missing too.
  for (const char* key : {"repo-name", "owner"}) {
    if (!IsSet(entry, key))
      throw platform::errors::Errorf("'%s' config field must be set for GitHub repository type", key);
  }
  auto repo = std::make_unique<GitHubBlueprintRepository>();
  repo->Name = Value(entry, "name");
  repo->RepoName = Value(entry, "repo-name");
  repo->Owner = Value(entry, "owner");
  // An absent or empty branch falls back to "master".
  repo->Branch = IsSet(entry, "branch") ? Value(entry, "branch") : "master";
  repo->Token = Value(entry, "token");
  return repo;
}

// Reads ApiEndpoint here, so the endpoint must be set before this call. A second call replaces the
// client.
void GitHubBlueprintRepository::Initialize() { Client.emplace(Token, ApiEndpoint); }

std::string GitHubBlueprintRepository::GetInfo() {
  return platform::gofmt::Sprintf("Provider: %s\n  Name: %s\n  Repository name: %s\n  Owner: %s\n  Branch: %s",
                                  ProviderGitHub, Name, RepoName, Owner, Branch);
}

BlueprintListing GitHubBlueprintRepository::ListBlueprintsFromRepo() {
  GithubBranch branch = Client->GetBranch(Owner, RepoName, Branch);
  // A branch answer without a commit leaves the sha empty.
  std::string sha = branch.Commit ? branch.Commit->SHA : "";
  std::vector<GithubTreeEntry> tree;
  try {
    tree = Client->GetTree(Owner, RepoName, sha, true);
  } catch (const GithubRateLimitError& e) {
    throw platform::errors::Errorf("GitHub rate limit error: %s", e.what());
  } catch (const GithubAcceptedError& e) {
    throw platform::errors::Errorf("GitHub API error (scheduled on GitHub side): %s", e.what());
  }
  std::vector<ListingEntry> entries;
  for (auto& item : tree) entries.push_back({std::move(item.Path), std::move(item.Type), std::move(item.Url)});
  return ListBlueprintsFromEntries(entries, "tree");
}

std::string GitHubBlueprintRepository::GetFileContents(const std::string& path) {
  GithubContents contents;
  try {
    contents = Client->GetContents(Owner, RepoName, path, Branch);
  } catch (const ApiError& e) {
    auto codes = GithubErrorCodes(e);
    // Only the too_large code starts the fallback. Anything else, including a body without codes,
    // is rethrown as it came.
    if (std::find(codes.begin(), codes.end(), "too_large") == codes.end()) throw;
    util::Verbose("[github] File '%s' is larger than 1MB, retrying with blob API\n", path);
    return GetLargeFileContents(path);
  }
  // A folder listing at the path is an error, not an empty file.
  if (!contents.File) throw platform::errors::Errorf("%s is a folder, not a file", path);
  return contents.File->Decoded();
}

std::string GitHubBlueprintRepository::GetLargeFileContents(const std::string& path) {
  std::string bytes = Client->DownloadContents(Owner, RepoName, path, Branch);
  util::Verbose("[github] Read '%d' bytes of file '%s'\n", bytes.size(), path);
  return bytes;
}

}  // namespace bl::repository
