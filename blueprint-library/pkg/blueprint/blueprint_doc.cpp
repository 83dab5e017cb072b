#include "blueprint-library/pkg/blueprint/blueprint_doc.h"

#include <algorithm>
#include <array>
#include <set>

#include "blueprint-library/pkg/util/status.h"

namespace bl::blueprint {

using platform::errors::Errorf;

namespace {

constexpr std::array<std::string_view, 8> kTypes = {TypeInput,  TypeEditor,      TypeFile,         TypeSelect,
                                                    TypeConfirm, TypeSecretInput, TypeSecretEditor, TypeSecretFile};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool Empty(std::string_view s) {
  return std::all_of(s.begin(), s.end(), IsBlank);
}

}  // namespace

bool IsValidType(std::string_view type) { return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end(); }

bool IsSecretType(std::string_view type) {
  return type == TypeSecretInput || type == TypeSecretEditor || type == TypeSecretFile;
}

platform::errors::Error parameterValidationErrorMsg(const std::vector<std::string>& words) {
  switch (words.size()) {
    case 1: return Errorf("parameter must have a '%s' field", words[0]);
    case 2: return Errorf("parameter %s must have a '%s' field", words[0], words[1]);
    case 3: return Errorf("parameter %s must not have a '%s' field when field '%s' is set", words[0], words[1], words[2]);
    default: return platform::errors::Error("validation error");
  }
}

void Variable::validate() const {
  const std::string& name = Name.Value;
  if (Empty(name)) throw parameterValidationErrorMsg({"name"});
  if (Value.unset()) {
    if (Empty(Prompt.Value)) throw parameterValidationErrorMsg({name, "prompt"});
    if (Empty(Type.Value)) throw parameterValidationErrorMsg({name, "type"});
    if (!IsValidType(Type.Value)) throw Errorf("type [%s] is not valid for parameter [%s]", Type.Value, name);
  }
  if (!Value.unset() && !DependsOn.unset()) throw parameterValidationErrorMsg({name, "promptIf", "value"});
  if (IsSecretType(Type.Value)) return;
  if (!ReplaceAsIs.unset()) throw parameterValidationErrorMsg({name, "replaceAsIs", "type=SecretInput"});
  if (!RevealOnSummary.unset()) throw parameterValidationErrorMsg({name, "revealOnSummary", "type=SecretInput"});
}

void Variable::validateV1() const {
  if (Empty(Name.Value) || Empty(Type.Value)) throw Errorf("parameter [%s] is missing required fields: [type]", Name.Value);
  if (!IsValidType(Type.Value)) throw Errorf("type [%s] is not valid for parameter [%s]", Type.Value, Name.Value);
}

void BlueprintConfig::validate() const {
  if (ApiVersion != ApiVersionV2 && ApiVersion != ApiVersionV1)
    throw Errorf("api version needs to be %s or %s", ApiVersionV2, ApiVersionV1);
  if (ApiVersion != ApiVersionV2)
    util::Info("This blueprint uses a deprecated blueprint.yaml schema for apiVersion %s\n", ApiVersionV1);
  if (Kind != KindBlueprint) throw Errorf("yaml document kind needs to be %s", KindBlueprint);
  validateVariables();
  validateFiles();
}

void BlueprintConfig::validateVariables() const {
  std::set<std::string> names;
  bool duplicate = false;
  for (const auto& v : Variables) {
    if (v.Type.Value == TypeSelect && v.Options.empty())
      throw Errorf("at least one option field is need to be set for parameter [%s]", v.Name.Value);
    if (v.Type.Value == TypeFile && !v.Value.Value.empty())
      throw platform::errors::Error("'value' field is not allowed for file input type");
    if (!names.insert(v.Name.Value).second) duplicate = true;
  }
  if (duplicate) throw platform::errors::Error("variable names must be unique within blueprint 'parameters' definition");
}

void BlueprintConfig::validateFiles() const {
  for (const auto& f : TemplateConfigs) {
    if (Empty(f.Path)) throw platform::errors::Error("path is missing for file specification in files");
    if (f.Path.starts_with("/") || f.Path.starts_with("..") || f.Path.starts_with("./"))
      throw platform::errors::Error("path for file specification cannot start with /, .. or ./");
  }
}

}  // namespace bl::blueprint
