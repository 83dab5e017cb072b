#pragma once
// The blueprint context: the active repository and every repository the
// configuration defines, the operations through which the engine lists, chooses and
// reads blueprints, and the construction of a context from the configuration or from
// a location named on the command line.
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "blueprint-library/pkg/blueprint/blueprint_doc.h"
#include "blueprint-library/pkg/blueprint/repository/blueprint_repo.h"
#include "blueprint-library/pkg/models/models.h"
#include "platform/prompt/prompt.h"

namespace platform::cli {
class FlagSet;
}
namespace platform::config {
class Registry;
}

namespace bl::blueprint {

using repository::BlueprintRepository;
using repository::ConfMap;
using Blueprints = std::map<std::string, models::BlueprintRemote>;

struct BlueprintContext {
  // Shared, so that a caller may put another repository here for a while.
  std::shared_ptr<BlueprintRepository> ActiveRepo;
  std::vector<std::shared_ptr<BlueprintRepository>> DefinedRepos;

  // Initializes the active repository and lists it. Throws.
  Blueprints initCurrentRepoClient();
  // The listing without entries that are not among the listed blueprint folders.
  Blueprints parseRepositoryTree();
  // `name` when given; else the user's choice among the listed blueprints (no
  // fragments). A failed question gives "". Throws when nothing can be offered.
  std::string askUserToChooseBlueprint(const Blueprints& blueprints, const std::string& name,
                                       const std::vector<platform::prompt::AskOpt>& opts);
  // The file's bytes; a template is read under its ".tmpl" name.
  std::string fetchFileContents(const std::string& path, bool isTemplate);
  // Reads and parses the definition of the blueprint; null `remote` means the
  // listing has no such blueprint. FullPath of each file entry is filled.
  BlueprintConfig parseDefinitionFile(const models::BlueprintRemote* remote, const std::string& blueprintPath);
};

// Turns the bytes of a definition file into its configuration; the engine sets it.
extern std::function<BlueprintConfig(const std::string& bytes, const std::string& blueprintPath, BlueprintContext& ctx)>
    parseTemplateMetadata;

// ---- the `blueprint` section of the configuration ----

inline constexpr const char* DefaultBlueprintRepositoryName = "RU Devuvarozu";
inline constexpr const char* CurrentRepositoryKey = "blueprint.current-repository";
inline constexpr const char* RepositoriesKey = "blueprint.repositories";
inline constexpr const char* CurrentRepositoryFlag = "blueprint-current-repository";

struct ConfData {
  std::string CurrentRepo;            // "current-repository"
  std::vector<ConfMap> Repositories;  // "repositories"
};

// The built-in entry: name, type "http" and the url of the public blueprints.
const ConfMap& DefaultRepositoryEntry();

struct Repositories {
  std::vector<ConfMap> List;
  bool Unreadable = false;  // the stored value was no list of mappings of texts
};
// The registry's repository entries completed with the default entry.
Repositories GetRepositoriesWithDefault(const platform::config::Registry& registry);

struct BlueprintSettings {
  std::shared_ptr<platform::config::Registry> DefaultConfig;  // null when the default file does not exist
  std::string CurrentRepo;
  std::exception_ptr Err;  // the default file could not be read or its repositories not decoded
};
// Completes the blueprint section of the user registry, and of a registry read
// from the default configuration file when that exists.
BlueprintSettings GetDefaultBlueprintSettings(platform::config::Registry& user, const std::string& defaultConfigPath);

struct UpdateResult {
  std::string CurrentRepo;
  std::exception_ptr Err;
};
// Rewrites the default configuration file, when it exists, with the completed section.
UpdateResult CreateOrUpdateBlueprintConfig(platform::config::Registry& user, const std::string& defaultConfigPath);

// Builds every configured repository; the last one named like the current
// repository (ignoring case) is active. Throws.
BlueprintContext ConstructBlueprintContext(platform::config::Registry& user, const std::string& defaultConfigPath,
                                           const std::string& cliVersion);
// One repository from a folder, an archive file or an archive URL. Throws.
BlueprintContext ConstructLocalBlueprintContext(const std::string& location);

// Adds `--blueprint-current-repository` and binds it to the user registry.
void SetRootFlags(platform::cli::FlagSet& flags);

// The form in which a repository entry is shown in verbose mode: secrets masked.
std::string EntryForDisplay(const ConfMap& entry);

}  // namespace bl::blueprint
