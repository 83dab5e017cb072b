/*
 * Declares the raw records a version 2 blueprint decodes into, and the functions that map them
 * onto the shared Variable and TemplateConfig types. Attributes that may be tagged or of several
 * kinds stay yaml::Value until the detail setters turn them into VarFields. Metadata and included
 * blueprint names are plain strings taken as decoded. The yaml::Record specialisations at the end
 * bind each member to its document key, and that binding is how the decoder fills these structs.
 */
#pragma once
// Reading a blueprint definition file: the version probe, the raw records of the
// current version ("qz/v2") that the document decodes into strictly, and the mapping
// of every raw attribute onto a VarField. The deprecated version is in
// blueprint_parser_v1.h.
#include <string>
#include <string_view>
#include <vector>

#include "blueprint-library/pkg/blueprint/blueprint_doc.h"
#include "yaml/yaml.h"

namespace bl::blueprint {

struct BlueprintContext;

// Copied field by field into the config's Metadata after decoding; the flag starts false.
struct MetadataV2 {
  std::string Name;
  std::string Description;
  std::string Author;
  std::string Version;
  std::string Instructions;
  bool SuppressNuvemtraFolder = false;
};

// Every attribute may be a boolean, a number, a text or a scalar tagged "!expr".
struct ParameterV2 {
  // PromptIf is stored into the Variable's DependsOn. Options may instead be a list, which
  // setOptionsField handles.
  yaml::Value Name, Type, Default, Value, PromptIf, Options, SaveInQzvals, ReplaceAsIs, RevealOnSummary, Validate,
      Prompt, Description, Label, IgnoreIfSkipped, OverrideDefault, AllowEmpty;
};

// Path is read as plain text, and WriteIf becomes the file's DependsOn condition.
struct FileV2 {
  yaml::Value Path, WriteIf, RenameTo;
};

// Blueprint is the path looked up when composing. IncludeIf becomes a condition that every entry
// composed from this include must pass.
struct IncludedBlueprintV2 {
  std::string Blueprint;
  yaml::Value IncludeIf;
  // Overrides are matched by name or by path against the included blueprint and merged into it;
  // unmatched ones are only logged.
  std::vector<ParameterV2> ParameterOverrides;
  std::vector<FileV2> FileOverrides;
};

// The before and after lists decide where an included blueprint's entries go, relative to this
// one, when composed.
struct SpecV2 {
  std::vector<ParameterV2> Parameters;
  std::vector<FileV2> Files;
  std::vector<IncludedBlueprintV2> IncludeBefore;
  std::vector<IncludedBlueprintV2> IncludeAfter;
};

struct BlueprintYamlV2 {
  std::string ApiVersion;
  std::string Kind;
  MetadataV2 Metadata;
  SpecV2 Spec;
};

// Decodes bytes strictly and returns the validated config. Errors from decoding, mapping or
// validation propagate as exceptions.
BlueprintConfig parseTemplateMetadataV2(const std::string& bytes, const std::string& blueprintPath,
                                        BlueprintContext& ctx);

// One parameter: its attributes, the label default and the parameter rules.
Variable parseParameterV2(const ParameterV2& raw);
// Maps attributes only, without the label default or validation that parseParameterV2 adds;
// include overrides use it directly.
void parseFieldsFromStructV2(const ParameterV2& raw, Variable& out);
void parseFieldsFromStructV2(const FileV2& raw, TemplateConfig& out);

namespace detail {

// Chooses the tag rules in CheckTag: V2 allows one tag and V1 allows two.
enum class Version { V1, V2 };

// How one raw attribute is stored: into a VarField, an option list or a text.
// Null and absent values store nothing. Throws the mapping's messages.
void setVariableField(VarField& target, const yaml::Value& raw, Version version, bool invert = false);
// A non-list is checked but never stored, and a list must be non-empty to replace target.
void setOptionsField(std::vector<VarField>& target, const yaml::Value& raw, Version version);
// Keeps only the text of a scalar and drops its tag.
void setTextField(std::string& target, const yaml::Value& raw, Version version);

}  // namespace detail

}  // namespace bl::blueprint

// Each Record gives the decoder a type name and a tuple of fields that links each member to its
// document key.
template <>
struct yaml::Record<bl::blueprint::MetadataV2> {
  using T = bl::blueprint::MetadataV2;
  static constexpr std::string_view name = "blueprint.MetadataV2";
  static constexpr auto fields = std::make_tuple(YAML_FIELD(T, Name, "name"), YAML_FIELD(T, Description, "description"),
                                                 YAML_FIELD(T, Author, "author"), YAML_FIELD(T, Version, "version"),
                                                 YAML_FIELD(T, Instructions, "instructions"),
                                                 YAML_FIELD(T, SuppressNuvemtraFolder, "suppressNuvemtraFolder"));
};
template <>
struct yaml::Record<bl::blueprint::ParameterV2> {
  using T = bl::blueprint::ParameterV2;
  static constexpr std::string_view name = "blueprint.ParameterV2";
  // Keys are camelCase, and promptIf is the document's name for what becomes DependsOn.
  static constexpr auto fields = std::make_tuple(
      YAML_FIELD(T, Name, "name"), YAML_FIELD(T, Type, "type"), YAML_FIELD(T, Default, "default"),
      YAML_FIELD(T, Value, "value"), YAML_FIELD(T, PromptIf, "promptIf"), YAML_FIELD(T, Options, "options"),
      YAML_FIELD(T, SaveInQzvals, "saveInQzvals"), YAML_FIELD(T, ReplaceAsIs, "replaceAsIs"),
      YAML_FIELD(T, RevealOnSummary, "revealOnSummary"), YAML_FIELD(T, Validate, "validate"),
      YAML_FIELD(T, Prompt, "prompt"), YAML_FIELD(T, Description, "description"), YAML_FIELD(T, Label, "label"),
      YAML_FIELD(T, IgnoreIfSkipped, "ignoreIfSkipped"), YAML_FIELD(T, OverrideDefault, "overrideDefault"),
      YAML_FIELD(T, AllowEmpty, "allowEmpty"));
};
template <>
struct yaml::Record<bl::blueprint::FileV2> {
  using T = bl::blueprint::FileV2;
  static constexpr std::string_view name = "blueprint.FileV2";
  static constexpr auto fields = std::make_tuple(YAML_FIELD(T, Path, "path"), YAML_FIELD(T, WriteIf, "writeIf"),
                                                 YAML_FIELD(T, RenameTo, "renameTo"));
};
template <>
struct yaml::Record<bl::blueprint::IncludedBlueprintV2> {
  using T = bl::blueprint::IncludedBlueprintV2;
  static constexpr std::string_view name = "blueprint.IncludedBlueprintV2";
  static constexpr auto fields = std::make_tuple(
      YAML_FIELD(T, Blueprint, "blueprint"), YAML_FIELD(T, IncludeIf, "includeIf"),
      YAML_FIELD(T, ParameterOverrides, "parameterOverrides"), YAML_FIELD(T, FileOverrides, "fileOverrides"));
};
template <>
struct yaml::Record<bl::blueprint::SpecV2> {
  using T = bl::blueprint::SpecV2;
  static constexpr std::string_view name = "blueprint.SpecV2";
  static constexpr auto fields =
      std::make_tuple(YAML_FIELD(T, Parameters, "parameters"), YAML_FIELD(T, Files, "files"),
                      YAML_FIELD(T, IncludeBefore, "includeBefore"), YAML_FIELD(T, IncludeAfter, "includeAfter"));
};
template <>
struct yaml::Record<bl::blueprint::BlueprintYamlV2> {
  using T = bl::blueprint::BlueprintYamlV2;
  static constexpr std::string_view name = "blueprint.BlueprintYamlV2";
  static constexpr auto fields = std::make_tuple(YAML_FIELD(T, ApiVersion, "apiVersion"), YAML_FIELD(T, Kind, "kind"),
                                                 YAML_FIELD(T, Metadata, "metadata"), YAML_FIELD(T, Spec, "spec"));
};
