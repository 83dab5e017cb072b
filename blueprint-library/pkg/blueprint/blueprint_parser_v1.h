/*
 * Raw records of a v1 definition, as the strict decoder fills them, along with the yaml::Record
 * specializations that bind each member to its YAML key and give the type name used in decode
 * errors. The v1 reader turns these records into the current config.
 */
#pragma once
// The deprecated definition version ("qz/v1"): its raw records and their turn into
// the current form.
#include <optional>
#include <string>
#include <vector>

#include "blueprint-library/pkg/blueprint/blueprint_doc.h"
#include "yaml/yaml.h"

namespace bl::blueprint {

struct BlueprintContext;

// projectName becomes the config's name; the other four fields are copied over unchanged.
struct MetadataV1 {
  std::string ProjectName;
  std::string Description;
  std::string Author;
  std::string Version;
  std::string Instructions;
};

// Every attribute may be a boolean, a number, a text or a scalar tagged "!fn" or
// "!expression".
struct ParameterV1 {
  // Held as undecoded YAML values, so that the shared setters decide how each is read; Secret is
  // read as either a boolean or a text.
  yaml::Value Name, Type, Secret, Value, Description, Default, DependsOnTrue, DependsOnFalse, Options, Pattern,
      SaveInQzVals, UseRawValue, ShowValueOnSummary;
};

struct FileV1 {
  yaml::Value Path, DependsOnTrue, DependsOnFalse;
};

// Present lists, even empty ones, win over the top-level lists.
struct SpecV1 {
  // nullopt means the key is absent, which is different from a present list with no entries.
  std::optional<std::vector<ParameterV1>> Parameters;
  std::optional<std::vector<FileV1>> Files;
};

// Both layouts are accepted: the lists at the top level, or under spec.
struct BlueprintYamlV1 {
  std::string ApiVersion;
  std::string Kind;
  MetadataV1 Metadata;
  std::optional<std::vector<ParameterV1>> Parameters;
  std::optional<std::vector<FileV1>> Files;
  SpecV1 Spec;
};

BlueprintConfig parseTemplateMetadataV1(const std::string& bytes, const std::string& blueprintPath,
                                        BlueprintContext& ctx);
// Copies the fields, turns the parameter into its current form, then runs validateV1; it throws on
// the first failure.
Variable parseParameterV1(const ParameterV1& raw);
void parseFieldsFromStructV1(const ParameterV1& raw, Variable& out);
void parseFieldsFromStructV1(const FileV1& raw, TemplateConfig& out);
// The parameter in current form: prompt and label, secret types, the pattern check.
Variable transformToV2(const ParameterV1& raw, Variable v);

}  // namespace bl::blueprint

// The name strings are what strict decode errors print, as in "field prompt not found in type
// blueprint.ParameterV1".
template <>
struct yaml::Record<bl::blueprint::MetadataV1> {
  using T = bl::blueprint::MetadataV1;
  static constexpr std::string_view name = "blueprint.MetadataV1";
  static constexpr auto fields = std::make_tuple(
      YAML_FIELD(T, ProjectName, "projectName"), YAML_FIELD(T, Description, "description"),
      YAML_FIELD(T, Author, "author"), YAML_FIELD(T, Version, "version"), YAML_FIELD(T, Instructions, "instructions"));
};
template <>
struct yaml::Record<bl::blueprint::ParameterV1> {
  using T = bl::blueprint::ParameterV1;
  static constexpr std::string_view name = "blueprint.ParameterV1";
  static constexpr auto fields = std::make_tuple(
      YAML_FIELD(T, Name, "name"), YAML_FIELD(T, Type, "type"), YAML_FIELD(T, Secret, "secret"),
      YAML_FIELD(T, Value, "value"), YAML_FIELD(T, Description, "description"), YAML_FIELD(T, Default, "default"),
      YAML_FIELD(T, DependsOnTrue, "dependsOnTrue"), YAML_FIELD(T, DependsOnFalse, "dependsOnFalse"),
      YAML_FIELD(T, Options, "options"), YAML_FIELD(T, Pattern, "pattern"), YAML_FIELD(T, SaveInQzVals, "saveInQzVals"),
      YAML_FIELD(T, UseRawValue, "useRawValue"), YAML_FIELD(T, ShowValueOnSummary, "showValueOnSummary"));
};
template <>
struct yaml::Record<bl::blueprint::FileV1> {
  using T = bl::blueprint::FileV1;
  static constexpr std::string_view name = "blueprint.FileV1";
  static constexpr auto fields =
      std::make_tuple(YAML_FIELD(T, Path, "path"), YAML_FIELD(T, DependsOnTrue, "dependsOnTrue"),
                      YAML_FIELD(T, DependsOnFalse, "dependsOnFalse"));
};
template <>
struct yaml::Record<bl::blueprint::SpecV1> {
  using T = bl::blueprint::SpecV1;
  static constexpr std::string_view name = "blueprint.SpecV1";
  static constexpr auto fields =
      std::make_tuple(YAML_FIELD(T, Parameters, "parameters"), YAML_FIELD(T, Files, "files"));
};
template <>
struct yaml::Record<bl::blueprint::BlueprintYamlV1> {
  using T = bl::blueprint::BlueprintYamlV1;
  static constexpr std::string_view name = "blueprint.BlueprintYamlV1";
  // Both the top-level lists and spec are registered, so strict decoding accepts either layout
  // without an unknown-field error.
  static constexpr auto fields = std::make_tuple(
      YAML_FIELD(T, ApiVersion, "apiVersion"), YAML_FIELD(T, Kind, "kind"), YAML_FIELD(T, Metadata, "metadata"),
      YAML_FIELD(T, Parameters, "parameters"), YAML_FIELD(T, Files, "files"), YAML_FIELD(T, Spec, "spec"));
};
