#pragma once
// The parsed form of a blueprint definition, as far as the blueprint context fills it;
// the engine's definition reader completes these records.
#include <string>
#include <vector>

namespace bl::blueprint {

// One file entry of a definition.
struct TemplateConfig {
  std::string Path;      // relative to the blueprint folder, as the definition lists it
  std::string FullPath;  // the path inside the repository: blueprint path joined with Path
};

struct Metadata {};
struct IncludedBlueprintProcessed {};
struct Variable {};

struct BlueprintConfig {
  std::string ApiVersion;
  std::string Kind;
  bl::blueprint::Metadata Metadata;
  std::vector<IncludedBlueprintProcessed> Include;
  std::vector<TemplateConfig> TemplateConfigs;
  std::vector<Variable> Variables;
};

}  // namespace bl::blueprint
