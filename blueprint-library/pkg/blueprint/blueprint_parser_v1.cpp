/*
 * Reads the deprecated v1 definition. The whole document is decoded strictly into the raw v1
 * records, and the spec lists are chosen over the top-level ones. Each raw attribute is copied
 * through the shared setters in v1 mode, and each parameter is then turned into its current form
 * and checked with validateV1. The assembled config is checked as a whole last, so a parameter
 * error surfaces before any config-level one.
 */
#include "blueprint-library/pkg/blueprint/blueprint_parser_v1.h"

#include "blueprint-library/pkg/blueprint/blueprint_parser_v2.h"
#include "platform/gofmt/gofmt.h"

namespace bl::blueprint {

using detail::setOptionsField;
using detail::setTextField;
using detail::setVariableField;
using detail::Version;

// Every attribute passes through the shared setter in v1 mode, which accepts the v1 tags
// !expression and !fn.
void parseFieldsFromStructV1(const ParameterV1& raw, Variable& out) {
  constexpr Version v = Version::V1;
  setVariableField(out.Name, raw.Name, v);
  setVariableField(out.Type, raw.Type, v);
  setVariableField(out.Value, raw.Value, v);
  setVariableField(out.Description, raw.Description, v);
  setVariableField(out.Default, raw.Default, v);
  // Both conditions land in one place; with both written the later one stays.
  setVariableField(out.DependsOn, raw.DependsOnTrue, v);
  // The final true marks the condition as inverted: dependsOnFalse b gives value "b" with the
  // invert flag set.
  setVariableField(out.DependsOn, raw.DependsOnFalse, v, true);
  setOptionsField(out.Options, raw.Options, v);
  setVariableField(out.SaveInQzvals, raw.SaveInQzVals, v);
  setVariableField(out.ReplaceAsIs, raw.UseRawValue, v);
  setVariableField(out.RevealOnSummary, raw.ShowValueOnSummary, v);
}

// File entries carry only a path and the same pair of conditions, with the same later-wins,
// inverting rule.
void parseFieldsFromStructV1(const FileV1& raw, TemplateConfig& out) {
  constexpr Version v = Version::V1;
  setTextField(out.Path, raw.Path, v);
  setVariableField(out.DependsOn, raw.DependsOnTrue, v);
  setVariableField(out.DependsOn, raw.DependsOnFalse, v, true);
}

Variable transformToV2(const ParameterV1& raw, Variable v) {
  v.Prompt = v.Description;
  v.Label = v.Name;
  const auto* secretText = raw.Secret.get<std::string>();
  const auto* secretBool = raw.Secret.get<bool>();
  // A secret is the boolean true or the exact text "true"; "True", false and an absent key leave
  // the type alone.
  bool secret = (secretBool != nullptr && *secretBool) || (secretText != nullptr && *secretText == "true");
  // The type is changed only when it was written as text; Select and other types have no secret
  // counterpart and stay as they are.
  if (secret && raw.Type.is<std::string>()) {
    if (v.Type.Value == TypeInput)
      v.Type.Value = TypeSecretInput;
    else if (v.Type.Value == TypeEditor)
      v.Type.Value = TypeSecretEditor;
    else if (v.Type.Value == TypeFile)
      v.Type.Value = TypeSecretFile;
  }
  if (const auto* pattern = raw.Pattern.get<std::string>(); pattern != nullptr && !pattern->empty()) {
    std::string escaped;
    // Backslashes are doubled so that they survive inside the quoted expression: ^\d+$ becomes
    // ^\\d+$.
    for (char c : *pattern) {
      if (c == '\\') escaped += '\\';
      escaped += c;
    }
    // A fresh field replaces whatever validate held, so the pattern check always carries the
    // !expression tag.
    v.Validate = VarField{};
    v.Validate.Tag = TagExpression;
    // The parameter's own name is the checked operand, for example regex('^\\d+$', port).
    v.Validate.Value = platform::gofmt::Sprintf("regex('%s', %s)", escaped, v.Name.Value);
  }
  return v;
}

// The order matters: validateV1 sees the prompt, label and secret type that transformToV2 has set.
Variable parseParameterV1(const ParameterV1& raw) {
  Variable v;
  parseFieldsFromStructV1(raw, v);
  v = transformToV2(raw, std::move(v));
  v.validateV1();
  return v;
}

BlueprintConfig parseTemplateMetadataV1(const std::string& bytes, const std::string&, BlueprintContext&) {
  BlueprintYamlV1 doc;
  yaml::Decoder decoder{std::string_view(bytes)};
  decoder.SetStrict(true);
  // Strict decoding makes any unknown key an error that names its line and the v1 record type.
  decoder.Decode(doc);

  // A spec list that is present wins even when it is empty; the top-level list is used only when
  // the spec lacks that key.
  const auto& params = doc.Spec.Parameters ? doc.Spec.Parameters : doc.Parameters;
  const auto& files = doc.Spec.Files ? doc.Spec.Files : doc.Files;
  BlueprintConfig config;
  if (params)
    for (const auto& p : *params) config.Variables.push_back(parseParameterV1(p));
  if (files) {
    for (const auto& f : *files) {
      TemplateConfig t;
      parseFieldsFromStructV1(f, t);
      config.TemplateConfigs.push_back(std::move(t));
    }
  }
  config.ApiVersion = doc.ApiVersion;
  config.Kind = doc.Kind;
  // The v1 projectName becomes the config's name; the other metadata fields keep their names.
  config.Metadata.Name = doc.Metadata.ProjectName;
  config.Metadata.Description = doc.Metadata.Description;
  config.Metadata.Author = doc.Metadata.Author;
  config.Metadata.Version = doc.Metadata.Version;
  config.Metadata.Instructions = doc.Metadata.Instructions;
  // Runs after all parameters are built, so each parameter's own checks have already passed.
  config.validate();
  return config;
}

}  // namespace bl::blueprint
