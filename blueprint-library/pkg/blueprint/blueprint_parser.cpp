/*
 * Reads a blueprint definition of either version: a first pass decodes only `apiVersion` into a
 * small probe record, and that value picks the reader, which parses the same bytes again in full.
 */
#include "blueprint-library/pkg/blueprint/blueprint_parser.h"

#include "blueprint-library/pkg/blueprint/blueprint_parser_v1.h"
#include "blueprint-library/pkg/blueprint/blueprint_parser_v2.h"
#include "yaml/yaml.h"

namespace bl::blueprint {
namespace {

struct VersionProbe {
  std::string ApiVersion;
};

}  // namespace
}  // namespace bl::blueprint

template <>
struct yaml::Record<bl::blueprint::VersionProbe> {
  static constexpr std::string_view name = "blueprint.VersionProbe";
  static constexpr auto fields = std::make_tuple(YAML_FIELD(bl::blueprint::VersionProbe, ApiVersion, "apiVersion"));
};

namespace bl::blueprint {

BlueprintConfig parseDefinitionBytes(const std::string& bytes, const std::string& blueprintPath,
                                     BlueprintContext& ctx) {
  VersionProbe probe;
  yaml::Decoder decoder{std::string_view(bytes)};
  decoder.Decode(probe);
  // Only the exact v1 string takes the old reader; any other value, a missing one included, goes
  // to the current reader, whose validation reports a wrong version.
  if (probe.ApiVersion == ApiVersionV1) return parseTemplateMetadataV1(bytes, blueprintPath, ctx);
  return parseTemplateMetadataV2(bytes, blueprintPath, ctx);
}

}  // namespace bl::blueprint
