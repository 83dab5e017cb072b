#pragma once
// How the hosted git providers turn the paths of one commit into blueprints: each
// definition file opens a blueprint of its folder, and the entries after it join
// that blueprint until the next definition file.
#include <string>
#include <string_view>
#include <vector>

#include "blueprint-library/pkg/blueprint/repository/blueprint_repo.h"

namespace bl::repository {

// One path of a commit as the service lists it.
struct ListingEntry {
  std::string Path;  // relative to the repository root, "/" between folders
  std::string Kind;  // the service's word for the entry
  std::string Link;  // read as a URL reference; becomes the file's Url
};

// Entries in service order; entries of `folderKind` never join a blueprint (an
// empty kind skips nothing). Throws the URL reader's error for the first link that
// does not read, giving nothing of the listing.
BlueprintListing ListBlueprintsFromEntries(const std::vector<ListingEntry>& entries, std::string_view folderKind);

}  // namespace bl::repository
