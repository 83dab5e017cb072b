#pragma once
// What a blueprint repository is to the rest of the program: the provider interface,
// a repository entry of the configuration, and the small tests shared by the
// context and the providers.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "blueprint-library/pkg/models/models.h"

namespace bl::repository {

// One repository entry of the configuration: keys in lower case, values as written.
using ConfMap = std::map<std::string, std::string>;

// A key counts as set when present with a non-empty value.
inline bool IsSet(const ConfMap& entry, const std::string& key) {
  auto it = entry.find(key);
  return it != entry.end() && !it->second.empty();
}
// The value of a key, "" when absent.
inline std::string Value(const ConfMap& entry, const std::string& key) {
  auto it = entry.find(key);
  return it == entry.end() ? std::string() : it->second;
}

// The blueprints of a repository: blueprint path to blueprint, and the blueprint
// folders as the provider found them.
struct BlueprintListing {
  std::map<std::string, models::BlueprintRemote> Blueprints;
  std::vector<std::string> Folders;
};

// A repository provider. Every operation reports failure by throwing; Initialize
// comes before ListBlueprintsFromRepo and GetFileContents.
class BlueprintRepository {
 public:
  virtual ~BlueprintRepository() = default;
  // The bytes of the file at a "/"-separated path inside the repository.
  virtual std::string GetFileContents(const std::string& path) = 0;
  // Several lines describing the repository (never a secret).
  virtual std::string GetInfo() = 0;
  virtual std::string GetName() = 0;
  virtual std::string GetProvider() = 0;
  virtual void Initialize() = 0;
  virtual BlueprintListing ListBlueprintsFromRepo() = 0;
};

// The provider keys, in the order GetRepoProvider compares them.
inline constexpr const char* ProviderMock = "mock";
inline constexpr const char* ProviderLocal = "local";
inline constexpr const char* ProviderGitHub = "github";
inline constexpr const char* ProviderBitbucket = "bitbucket";
inline constexpr const char* ProviderBitbucketServer = "bitbucketserver";
inline constexpr const char* ProviderGitLab = "gitlab";
inline constexpr const char* ProviderHttp = "http";
inline constexpr const char* ProviderZip = "zip";
const std::vector<std::string>& Providers();

// Definition files: base name and extensions in probing order.
inline constexpr const char* BlueprintFileName = "blueprint";
inline const std::vector<std::string> BlueprintFileExtensions = {".yaml", ".yml"};
// Blueprint paths with this prefix are never offered for choice.
inline constexpr const char* FragmentsPrefix = "fragments";
inline constexpr const char* TemplateSuffix = ".tmpl";

// The provider key of a repository type (any case); throws
// "<type> is not supported as repository provider".
std::string GetRepoProvider(const std::string& repoType);

// Whether a base name names a blueprint definition file ("blueprint.yaml",
// "Blueprint.YML", ...).
bool CheckIfBlueprintDefinitionFile(std::string_view fileName);

// The location with every "${CLIVersion}" replaced by the first version that
// exists: the whole version, then for each minor from the version's down to 0 the
// patches from the version's down to 0 and then major.minor. A location without the
// placeholder, or for which nothing exists, comes back unchanged.
std::string GetCLIVersionURL(const std::string& location, const std::string& version,
                             const std::function<bool(const std::string&)>& exists);

}  // namespace bl::repository
