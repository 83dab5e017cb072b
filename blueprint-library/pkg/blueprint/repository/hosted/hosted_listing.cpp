#include "blueprint-library/pkg/blueprint/repository/hosted/hosted_listing.h"

#include "platform/url/url.h"

namespace bl::repository {

BlueprintListing ListBlueprintsFromEntries(const std::vector<ListingEntry>& entries, std::string_view folderKind) {
  BlueprintListing out;
  std::string current = ".";
  for (const auto& entry : entries) {
    std::string base = platform::url::Base(entry.Path);
    models::RemoteFile file{base, entry.Path, platform::url::Parse(entry.Link)};
    std::string folder = platform::url::Dir(entry.Path);
    if (CheckIfBlueprintDefinitionFile(base)) {
      out.Folders.push_back(folder);
      current = folder;
      auto [it, added] = out.Blueprints.try_emplace(folder);
      if (added) it->second.Name = it->second.Path = folder;
      it->second.DefinitionFile = std::move(file);
      continue;
    }
    bool skippedKind = !folderKind.empty() && entry.Kind == folderKind;
    if (skippedKind || current == "." || folder == ".") continue;
    out.Blueprints[current].AddFile(std::move(file));
  }
  return out;
}

}  // namespace bl::repository
