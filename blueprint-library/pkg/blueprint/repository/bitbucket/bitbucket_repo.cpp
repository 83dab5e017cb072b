/*
 * Turns a config entry into a Bitbucket Cloud blueprint repository and lists its blueprints.
 * Initialize must run before listing or reading, because both use Client. Listing first resolves
 * Branch to a commit hash and lists the tree at that hash. Each listed item must carry a string
 * path and a links.self.href; the pairs go to ListBlueprintsFromEntries.
 */
#include "blueprint-library/pkg/blueprint/repository/bitbucket/bitbucket_repo.h"

#include "blueprint-library/pkg/blueprint/repository/hosted/hosted_listing.h"
#include "platform/errors/errors.h"
#include "platform/gofmt/gofmt.h"
#include "platform/term/term.h"

namespace bl::repository {

namespace json = platform::json;

namespace {

// Walks the keys through nested objects. It returns null as soon as a level is not an object or
// lacks the key, and also when the leaf is not a string.
const json::Value* TextAt(const json::Value& v, std::initializer_list<const char*> keys) {
  const json::Value* at = &v;
  for (const char* key : keys) {
    if (!at->IsObject() || !(at = at->Find(key))) return nullptr;
  }
  return at->kind == json::Value::Kind::String ? at : nullptr;
}

}  // namespace

std::unique_ptr<BitbucketBlueprintRepository> NewBitbucketBlueprintRepository(const ConfMap& entry) {
  // Keys are checked in this order, so an entry missing both reports 'repo-name'; an empty value
  // counts as missing.
  for (const char* key : {"repo-name", "owner"}) {
    if (!IsSet(entry, key)) {
      throw platform::errors::Errorf("'%s' config field must be set for Bitbucket repository type", key);
    }
  }
  auto repo = std::make_unique<BitbucketBlueprintRepository>();
  repo->Name = Value(entry, "name");
  repo->RepoName = Value(entry, "repo-name");
  repo->Owner = Value(entry, "owner");
  // Without a branch key the default is "master".
  repo->Branch = IsSet(entry, "branch") ? Value(entry, "branch") : "master";
  repo->Token = Value(entry, "token");
  return repo;
}

void BitbucketBlueprintRepository::Initialize() { Client.emplace(NewBitbucketClient(Owner, Token)); }

std::string BitbucketBlueprintRepository::GetInfo() {
  return platform::gofmt::Sprintf("Provider: %s\n  Name: %s\n  Repository name: %s\n  Owner: %s\n  Branch: %s",
                                  ProviderBitbucket, Name, RepoName, Owner, Branch);
}

BlueprintListing BitbucketBlueprintRepository::ListBlueprintsFromRepo() {
  json::Value commit = Client->GetCommit(Owner, RepoName, Branch);
  // A hash that is missing or not a string fails here, e.g. {"hash":7} or a top-level array.
  const json::Value* hash = TextAt(commit, {"hash"});
  if (!hash) throw platform::errors::Errorf("commit %s of %s/%s has no hash", Branch, Owner, RepoName);
  std::vector<ListingEntry> entries;
  // All pages are listed at the hash rather than the branch, so every page comes from one commit.
  for (const auto& item : Client->ListFiles(Owner, RepoName, hash->text)) {
    const json::Value* path = TextAt(item, {"path"});
    if (!path) throw platform::errors::Error("a listed item has no path");
    const json::Value* href = TextAt(item, {"links", "self", "href"});
    if (!href) throw platform::errors::Errorf("listed item %s has no link", platform::term::Printable(path->text));
    entries.push_back({path->text, "", href->text});
  }
  return ListBlueprintsFromEntries(entries, "");
}

std::string BitbucketBlueprintRepository::GetFileContents(const std::string& path) {
  // Files are read at Branch itself, not at the hash the listing used.
  return Client->GetFileBlob(Owner, RepoName, Branch, path);
}

}  // namespace bl::repository
