#pragma once
// The parsed form of a blueprint definition: the attribute value every parameter and
// file entry is made of, the parameter, file, include and metadata records, and the
// rules a definition must meet before the engine uses it.
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "blueprint-library/pkg/blueprint/blueprint_expressions.h"
#include "platform/errors/errors.h"
#include "platform/prompt/prompt.h"
#include "yaml/yaml.h"

namespace bl::blueprint {

inline constexpr std::string_view ApiVersionV2 = "qz/v2";
inline constexpr std::string_view ApiVersionV1 = "qz/v1";
inline constexpr std::string_view KindBlueprint = "Blueprint";

inline constexpr std::string_view TagExpr = "!expr";
inline constexpr std::string_view TagExpression = "!expression";
inline constexpr std::string_view TagFn = "!fn";

// Parameter types, in this order; the last three are the secret ones.
inline constexpr std::string_view TypeInput = "Input";
inline constexpr std::string_view TypeEditor = "Editor";
inline constexpr std::string_view TypeFile = "File";
inline constexpr std::string_view TypeSelect = "Select";
inline constexpr std::string_view TypeConfirm = "Confirm";
inline constexpr std::string_view TypeSecretInput = "SecretInput";
inline constexpr std::string_view TypeSecretEditor = "SecretEditor";
inline constexpr std::string_view TypeSecretFile = "SecretFile";
bool IsValidType(std::string_view type);
bool IsSecretType(std::string_view type);

// The value of one attribute of a parameter or file entry.
struct VarField {
  std::string Label;        // set only for an option written as a label/value pair
  std::string Value;        // the text; for a tagged scalar its text; after evaluation the result
  bool Bool = false;        // the truth of a boolean literal or of a boolean expression result
  std::string Tag;          // "!expr", "!expression", "!fn", an option's own tag; "" for plain values
  bool InvertBool = false;  // the condition is inverted (the deprecated dependsOnFalse)

  // Every field empty or false: the attribute was not written.
  bool unset() const { return *this == VarField{}; }
  friend bool operator==(const VarField&, const VarField&) = default;
};

struct VariableMeta {
  bool PromptSkipped = false;  // the question was skipped by its condition
  friend bool operator==(const VariableMeta&, const VariableMeta&) = default;
};

// One blueprint parameter.
struct Variable {
  VarField Name;
  VarField Type;
  VarField Value;
  VarField Prompt;
  VarField Default;
  VarField DependsOn;  // promptIf, or the deprecated dependsOnTrue/dependsOnFalse
  std::vector<VarField> Options;
  VarField SaveInQzvals;
  VarField ReplaceAsIs;
  VarField RevealOnSummary;
  VarField Validate;
  VarField Description;
  VarField Label;
  VarField IgnoreIfSkipped;
  VarField OverrideDefault;
  VarField AllowEmpty;
  VariableMeta Meta;

  friend bool operator==(const Variable&, const Variable&) = default;

  // Definition rules of a current parameter, and of a deprecated one in current form.
  void validate() const;
  void validateV1() const;

  bool IsSecret() const { return IsSecretType(Type.Value); }

  // Evaluates every expression attribute but Validate and Options. Throws
  // "error while processing !expr [...] for [<field>] of [<name>]. <cause>".
  void ProcessExpression(const DataMap& params, const ExprFunctionProvider& provider);
  // The default: a "!fn" default resolved (failures reported, not thrown); a
  // boolean for a Confirm "!fn" default, else the text.
  yaml::Value GetDefaultVal();
  // The value field's text; a "!fn" value resolved (failures reported).
  std::string GetValueFieldVal();
  // The option texts, with "value [label]" texts when withLabels. Never throws.
  std::vector<std::string> GetOptions(const DataMap& params, bool withLabels,
                                      const ExprFunctionProvider& provider) const;
  // The validation expression, or "" for none. Throws for a tag other than "!expr".
  std::string GetValidateExpr() const;
  // The description when it says more than the prompt.
  std::string GetHelpText() const;

  // Asks the parameter's question. The validators see `params`, the run's template
  // data, and leave the answer under validation in it.
  yaml::Value GetUserInput(const yaml::Value& defaultValue, DataMap& params, const ExprFunctionProvider& provider,
                           const std::vector<platform::prompt::AskOpt>& opts);
  // Checks and converts a value that was not asked for (an answer or a default).
  yaml::Value VerifyVariableValue(const yaml::Value& value, DataMap& params, const ExprFunctionProvider& provider);
};

// One file entry.
struct TemplateConfig {
  std::string Path;      // relative to the blueprint folder, as the definition lists it
  std::string FullPath;  // the path inside the repository: blueprint path joined with Path
  VarField RenameTo;
  VarField DependsOn;  // writeIf

  friend bool operator==(const TemplateConfig&, const TemplateConfig&) = default;
};

inline constexpr std::string_view StageBefore = "before";
inline constexpr std::string_view StageAfter = "after";

// One included blueprint.
struct IncludedBlueprintProcessed {
  std::string Blueprint;  // its path in the repository
  std::string Stage;      // "before" or "after"
  std::vector<Variable> ParameterOverrides;
  std::vector<TemplateConfig> FileOverrides;
  VarField DependsOn;  // includeIf
};

struct Metadata {
  std::string Name;
  std::string Description;
  std::string Author;
  std::string Version;
  std::string Instructions;
  bool SuppressNuvemtraFolder = false;
};

struct BlueprintConfig {
  std::string ApiVersion;
  std::string Kind;
  bl::blueprint::Metadata Metadata;
  std::vector<IncludedBlueprintProcessed> Include;  // before-includes first, then after-includes
  std::vector<TemplateConfig> TemplateConfigs;
  std::vector<Variable> Variables;

  // The rules of the whole definition; prints the deprecation notice for qz/v1.
  void validate() const;
  void validateVariables() const;
  void validateFiles() const;
};

// One attribute evaluated when it is tagged "!expr" or "!expression": the result as
// text (numbers in their short form with ".0" when they have no point), Bool set for
// a boolean result; the attribute unchanged for other tags, or when the result is a
// list. Throws the evaluation's error. `secret` masks the result in verbose lines.
VarField GetProcessedExpressionValue(const VarField& field, const DataMap& params, const ExprFunctionProvider& provider,
                                     bool secret = false);
// The expression attributes of a file entry (RenameTo, DependsOn), named by Path.
void ProcessExpression(TemplateConfig& file, const DataMap& params, const ExprFunctionProvider& provider);

// The truth of a condition attribute whose expressions are evaluated: a "!fn"
// result, an expression's Bool, or the prepared boolean a bare name refers to.
bool ParseDependsOnValue(const VarField& condition, const DataMap& data);
// The prepared value of a parameter; throws "no variable found in list by name [...]"
// when it is missing, null or empty.
yaml::Value findVariableByName(const DataMap& data, const std::string& name);

std::string getOptionTextWithLabel(const VarField& option);
std::string getDefaultTextWithLabel(const std::string& defaultText, const std::vector<VarField>& options,
                                    const std::vector<std::string>& optionTexts);

// The default text form of a value: texts as they are, true/false, numbers short.
std::string ValueText(const yaml::Value& value);

// Question validators of a parameter: the answer normalised, the required rule
// unless empty is allowed, then the validation expression with the answer stored
// in `params` under the name. `secret` masks the answer in messages.
platform::prompt::Validator validatePrompt(const std::string& name, const std::string& expression, bool allowEmpty,
                                           DataMap& params, const ExprFunctionProvider& provider, bool secret);
// The same for a choice, whose option text loses its label part "value [label]".
platform::prompt::Validator validateChoice(const std::string& name, const std::string& expression, DataMap& params,
                                           const ExprFunctionProvider& provider, bool secret);
platform::prompt::Validator validateFilePath(const std::string& name, const std::string& expression, DataMap& params,
                                             const ExprFunctionProvider& provider, bool secret);
// The check of a value that was not asked for; nothing without an expression.
void validateField(const std::string& expression, const Variable& variable, DataMap& params, const yaml::Value& value,
                   const ExprFunctionProvider& provider);
// A local file's whole content.
std::string getFileContents(const std::string& path);

// A Confirm parameter's text that is no boolean word, naming the parameter and the
// words that are.
platform::errors::Error NotABoolean(const std::string& text, const std::string& name);

// "parameter must have a 'name' field" and its two- and three-word forms.
platform::errors::Error parameterValidationErrorMsg(const std::vector<std::string>& words);

}  // namespace bl::blueprint

// Field tables, so that records merge field by field by name.
template <>
struct yaml::Record<bl::blueprint::VarField> {
  using T = bl::blueprint::VarField;
  static constexpr std::string_view name = "blueprint.VarField";
  static constexpr auto fields =
      std::make_tuple(YAML_FIELD(T, Label, "-"), YAML_FIELD(T, Value, "-"), YAML_FIELD(T, Bool, "-"),
                      YAML_FIELD(T, Tag, "-"), YAML_FIELD(T, InvertBool, "-"));
};
template <>
struct yaml::Record<bl::blueprint::VariableMeta> {
  using T = bl::blueprint::VariableMeta;
  static constexpr std::string_view name = "blueprint.VariableMeta";
  static constexpr auto fields = std::make_tuple(YAML_FIELD(T, PromptSkipped, "-"));
};
template <>
struct yaml::Record<bl::blueprint::Variable> {
  using T = bl::blueprint::Variable;
  static constexpr std::string_view name = "blueprint.Variable";
  static constexpr auto fields =
      std::make_tuple(YAML_FIELD(T, Name, "-"), YAML_FIELD(T, Type, "-"), YAML_FIELD(T, Value, "-"),
                      YAML_FIELD(T, Prompt, "-"), YAML_FIELD(T, Default, "-"), YAML_FIELD(T, DependsOn, "-"),
                      YAML_FIELD(T, Options, "-"), YAML_FIELD(T, SaveInQzvals, "-"), YAML_FIELD(T, ReplaceAsIs, "-"),
                      YAML_FIELD(T, RevealOnSummary, "-"), YAML_FIELD(T, Validate, "-"),
                      YAML_FIELD(T, Description, "-"), YAML_FIELD(T, Label, "-"), YAML_FIELD(T, IgnoreIfSkipped, "-"),
                      YAML_FIELD(T, OverrideDefault, "-"), YAML_FIELD(T, AllowEmpty, "-"), YAML_FIELD(T, Meta, "-"));
};
template <>
struct yaml::Record<bl::blueprint::TemplateConfig> {
  using T = bl::blueprint::TemplateConfig;
  static constexpr std::string_view name = "blueprint.TemplateConfig";
  static constexpr auto fields = std::make_tuple(YAML_FIELD(T, Path, "-"), YAML_FIELD(T, FullPath, "-"),
                                                 YAML_FIELD(T, RenameTo, "-"), YAML_FIELD(T, DependsOn, "-"));
};
