#pragma once
// A blueprint repository kept in a folder on this machine: every sub-folder holding
// a definition file is a blueprint, and files are read straight from the disk.
#include <memory>
#include <string>
#include <vector>

#include "blueprint-library/pkg/blueprint/repository/blueprint_repo.h"

namespace bl::repository {

class LocalBlueprintRepository : public BlueprintRepository {
 public:
  // The file at `path` below the folder. Throws for a path that leaves the folder,
  // and the system's error for a file that cannot be read.
  std::string GetFileContents(const std::string& path) override;
  std::string GetInfo() override;
  std::string GetName() override { return Name; }
  std::string GetProvider() override { return ProviderLocal; }
  void Initialize() override {}
  // Walks the folder and gives every blueprint with its files. Throws only when a
  // file's folder cannot be related to the repository folder.
  BlueprintListing ListBlueprintsFromRepo() override;

  std::string Name;
  std::string Path;  // after home-folder expansion
  std::vector<std::string> IgnoredDirs;
  std::vector<std::string> IgnoredFiles;
  // Filled by the walk: every collected file, and the folders of the definition
  // files, as the repository folder joined with their relative paths.
  std::vector<std::string> LocalFiles;
  std::vector<std::string> BlueprintDirs;

 private:
  void traversePath();
  // The first blueprint folder whose path followed by a separator occurs in the
  // file's path; "" when none does.
  std::string findRelatedBlueprintDir(const std::string& file) const;
};

// A list as the repository descriptions print it: "[a b]", "[]" when empty.
std::string ListText(const std::vector<std::string>& items);

// The items of a comma-separated entry key (`ignored-dirs`, `ignored-files`), blanks
// trimmed; none when the key is unset.
std::vector<std::string> SplitList(const ConfMap& entry, const std::string& key);

// Builds the repository from its entry (`name`, `path`, `ignored-dirs`,
// `ignored-files`). Throws when `path` is unset or names no folder.
std::unique_ptr<LocalBlueprintRepository> NewLocalBlueprintRepository(const ConfMap& entry);

}  // namespace bl::repository
