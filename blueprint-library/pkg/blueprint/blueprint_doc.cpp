/*
 * Checks a parsed blueprint document, resolves the `!expr` and `!fn` attributes of its parameters
 * and files, and collects or verifies each parameter's answer. BlueprintConfig::validate checks
 * the header, parameters and file paths before any answer is gathered. Variable::ProcessExpression
 * rewrites each expression-tagged field in place from the current DataMap, and later calls such as
 * ParseDependsOnValue rely on the Bool flags it leaves. GetUserInput prompts by parameter type,
 * while VerifyVariableValue checks a value given without prompting. Both use the same CheckAnswer
 * path, which stores the candidate answer in the shared DataMap under the parameter name before
 * evaluating the validate expression.
 */
#include "blueprint-library/pkg/blueprint/blueprint_doc.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>

#include "blueprint-library/pkg/util/status.h"
#include "platform/fs/fs.h"
#include "platform/text/ascii.h"
#include "platform/text/secret.h"

namespace bl::blueprint {

using platform::errors::Errorf;
using platform::text::SecretMask;
using platform::text::Shown;

namespace {

// The eight accepted parameter types, searched by IsValidType. The last three are also the ones
// IsSecretType accepts.
constexpr std::array<std::string_view, 8> kTypes = {TypeInput,   TypeEditor,      TypeFile,         TypeSelect,
                                                    TypeConfirm, TypeSecretInput, TypeSecretEditor, TypeSecretFile};

// Whitespace-only text counts as empty, so a name of "  " fails the required-field checks.
bool Empty(std::string_view s) { return platform::text::TrimSpaceASCII(s).empty(); }

}  // namespace

bool IsValidType(std::string_view type) { return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end(); }

bool IsSecretType(std::string_view type) {
  return type == TypeSecretInput || type == TypeSecretEditor || type == TypeSecretFile;
}

// Used whenever a confirm-type parameter gets text that ParseBool rejects, whether it comes from a
// `!fn` result or from a supplied value.
platform::errors::Error NotABoolean(const std::string& text, const std::string& name) {
  return Errorf(
      "value %q of [%s] is not a boolean: use true or false (or one of 1, t, T, TRUE, True, 0, f, F, FALSE, "
      "False)",
      text, name);
}

// The word count picks the message. One word means an unnamed parameter lacks that field. Two
// words name the parameter and the missing field. Three mean the second field is forbidden when
// the third is set, e.g. {"db","promptIf","value"} gives "parameter db must not have a 'promptIf'
// field when field 'value' is set". Any other count gives a generic error.
platform::errors::Error parameterValidationErrorMsg(const std::vector<std::string>& words) {
  switch (words.size()) {
    case 1: return Errorf("parameter must have a '%s' field", words[0]);
    case 2: return Errorf("parameter %s must have a '%s' field", words[0], words[1]);
    case 3:
      return Errorf("parameter %s must not have a '%s' field when field '%s' is set", words[0], words[1], words[2]);
    default: return platform::errors::Error("validation error");
  }
}

// Prompt and type are required only when no fixed value is given, so a parameter with a value may
// have no type at all. A fixed value and a promptIf condition cannot be combined.
void Variable::validate() const {
  const std::string& name = Name.Value;
  if (Empty(name)) throw parameterValidationErrorMsg({"name"});
  if (Value.unset()) {
    if (Empty(Prompt.Value)) throw parameterValidationErrorMsg({name, "prompt"});
    if (Empty(Type.Value)) throw parameterValidationErrorMsg({name, "type"});
    if (!IsValidType(Type.Value)) throw Errorf("type [%s] is not valid for parameter [%s]", Type.Value, name);
  }
  if (!Value.unset() && !DependsOn.unset()) throw parameterValidationErrorMsg({name, "promptIf", "value"});
  // The early return means the replaceAsIs and revealOnSummary checks below apply only to
  // non-secret types, where either field is an error.
  if (IsSecretType(Type.Value)) return;
  if (!ReplaceAsIs.unset()) throw parameterValidationErrorMsg({name, "replaceAsIs", "type=SecretInput"});
  if (!RevealOnSummary.unset()) throw parameterValidationErrorMsg({name, "revealOnSummary", "type=SecretInput"});
}

// Rules for the older schema: name and type are both required, and the type must be known. The
// message mentions only the type even when the name is the empty one.
void Variable::validateV1() const {
  if (Empty(Name.Value) || Empty(Type.Value))
    throw Errorf("parameter [%s] is missing required fields: [type]", Name.Value);
  if (!IsValidType(Type.Value)) throw Errorf("type [%s] is not valid for parameter [%s]", Type.Value, Name.Value);
}

// Checks run in a fixed order: api version, then kind, then parameters, then files. The first
// failure is the one reported. A V1 document passes here with only an informational message.
void BlueprintConfig::validate() const {
  if (ApiVersion != ApiVersionV2 && ApiVersion != ApiVersionV1)
    throw Errorf("api version needs to be %s or %s", ApiVersionV2, ApiVersionV1);
  if (ApiVersion != ApiVersionV2)
    util::Info("This blueprint uses a deprecated blueprint.yaml schema for apiVersion %s\n", ApiVersionV1);
  if (Kind != KindBlueprint) throw Errorf("yaml document kind needs to be %s", KindBlueprint);
  validateVariables();
  validateFiles();
}

// Duplicate names are only noted during the loop and reported after it, so a per-parameter error
// on any entry wins. For example, if a second "port" is a select with no options, the options
// error is thrown, not the duplicate one.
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
  if (duplicate)
    throw platform::errors::Error("variable names must be unique within blueprint 'parameters' definition");
}

// File paths must be relative to the blueprint. Because this is a prefix test, any path starting
// with ".." is rejected, including "..data".
void BlueprintConfig::validateFiles() const {
  for (const auto& f : TemplateConfigs) {
    if (Empty(f.Path)) throw platform::errors::Error("path is missing for file specification in files");
    if (f.Path.starts_with("/") || f.Path.starts_with("..") || f.Path.starts_with("./"))
      throw platform::errors::Error("path for file specification cannot start with /, .. or ./");
  }
}

// ---- attribute values and expression fields ----

namespace {

// Both expression tag spellings are treated alike everywhere in this file.
bool IsExprTag(std::string_view tag) { return tag == TagExpr || tag == TagExpression; }

std::string Trim(std::string_view s) { return std::string(platform::text::TrimSpaceASCII(s)); }

// The stored text of an expression result: numbers keep a point.
std::string NumberText(const platform::expr::Value& v) {
  // Number results are stored with a decimal point: a result printed as "3" is stored as "3.0",
  // while "2.5" stays as it is.
  std::string text = v.String();
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// Yields no value for text that is not a recognised boolean word, which callers turn into a
// NotABoolean error.
std::optional<bool> BoolWord(std::string_view text) { return platform::expr::ParseBool(text); }

std::string ErrorText(const std::exception& e) { return e.what(); }

// Pairs a field's display name with a pointer to member, so ProcessExpression can loop over fields
// and still name the failing one in its error.
struct FieldRef {
  const char* name;
  VarField Variable::*member;
};

// The expression attributes of a parameter, in declaration order.
constexpr FieldRef kVariableFields[] = {
    {"Name", &Variable::Name},
    {"Type", &Variable::Type},
    {"Value", &Variable::Value},
    {"Prompt", &Variable::Prompt},
    {"Default", &Variable::Default},
    {"DependsOn", &Variable::DependsOn},
    {"SaveInQzvals", &Variable::SaveInQzvals},
    {"ReplaceAsIs", &Variable::ReplaceAsIs},
    {"RevealOnSummary", &Variable::RevealOnSummary},
    {"Validate", &Variable::Validate},
    {"Description", &Variable::Description},
    {"Label", &Variable::Label},
    {"IgnoreIfSkipped", &Variable::IgnoreIfSkipped},
    {"OverrideDefault", &Variable::OverrideDefault},
    {"AllowEmpty", &Variable::AllowEmpty},
};

// Wraps the cause with the expression text, the field name and the owner, which is a parameter
// name or a file path.
platform::errors::Error FieldError(const VarField& field, const char* name, const std::string& owner,
                                   const std::exception& cause) {
  return Errorf("error while processing !expr [%s] for [%s] of [%s]. %s", field.Value, name, owner, ErrorText(cause));
}

}  // namespace

// Null becomes empty text and strings pass through verbatim. Any other scalar, such as a bool or a
// number, is rendered with the YAML formatter.
std::string ValueText(const yaml::Value& value) {
  if (value.isNull()) return "";
  if (const auto* s = value.get<std::string>()) return *s;
  return yaml::FormatValue(value);
}

// Fields without an expression tag come back unchanged. Otherwise a copy gets its Value replaced
// according to the result kind. Only a Bool result sets the Bool flag, and list results leave the
// expression text in place. The log line masks the result when the caller says the field is secret
// or the result itself is marked secret.
VarField GetProcessedExpressionValue(const VarField& field, const DataMap& params, const ExprFunctionProvider& provider,
                                     bool secret) {
  if (!IsExprTag(field.Tag)) return field;
  platform::expr::Value result = ProcessCustomExpression(field.Value, params, provider);
  VarField out = field;
  switch (result.kind()) {
    case platform::expr::Value::Kind::Bool:
      // Both the flag and the text are set, because ParseDependsOnValue reads only the flag for
      // expression conditions.
      out.Bool = result.boolean();
      out.Value = out.Bool ? "true" : "false";
      break;
    case platform::expr::Value::Kind::Number: out.Value = NumberText(result); break;
    case platform::expr::Value::Kind::Text: out.Value = result.text(); break;
    case platform::expr::Value::Kind::Nil: out.Value = ""; break;
    default: break;  // lists and the like keep the expression text
  }
  util::Verbose("[expression] Processed value of expression [%s] is: %s\n", field.Value,
                Shown(result.String(), secret || result.secret()));
  return out;
}

// The owner name is captured before the loop, so errors name the parameter as written even if Name
// itself is an expression. Fields are rewritten one by one in table order, and a failure leaves
// the earlier ones already replaced.
void Variable::ProcessExpression(const DataMap& params, const ExprFunctionProvider& provider) {
  const std::string owner = Name.Value;
  for (const auto& f : kVariableFields) {
    // Validate is skipped because its expression is evaluated later against each candidate answer
    // through GetValidateExpr and CheckAnswer.
    if (std::string_view(f.name) == "Validate") continue;
    VarField& field = this->*f.member;
    try {
      field = GetProcessedExpressionValue(field, params, provider, IsSecret());
    } catch (const std::exception& e) {
      throw FieldError(field, f.name, owner, e);
    }
  }
}

// Only RenameTo and DependsOn of a file entry are evaluated, and their results are logged
// unmasked. Errors are attributed to the file's path.
void ProcessExpression(TemplateConfig& file, const DataMap& params, const ExprFunctionProvider& provider) {
  struct Ref {
    const char* name;
    VarField TemplateConfig::*member;
  };
  for (const auto& f : {Ref{"RenameTo", &TemplateConfig::RenameTo}, Ref{"DependsOn", &TemplateConfig::DependsOn}}) {
    VarField& field = file.*f.member;
    try {
      field = GetProcessedExpressionValue(field, params, provider);
    } catch (const std::exception& e) {
      throw FieldError(field, f.name, file.Path, e);
    }
  }
}

// Untagged defaults are returned as text. For a `!fn` default, only the first result is used, and
// an empty result list gives empty text. A failing function is logged and yields an empty string
// instead of an error.
yaml::Value Variable::GetDefaultVal() {
  if (Default.Tag != TagFn) return yaml::Value(Default.Value);
  const std::string& ref = Default.Value;
  std::string text;
  try {
    auto results = ProcessCustomFunction(ref);
    if (!results.empty()) text = results.front();
  } catch (const std::exception& e) {
    util::Info("Error while processing default value !fn [%s] for [%s]. %s", ref, Name.Value, ErrorText(e));
    return yaml::Value(std::string());
  }
  util::Verbose("[fn] Processed value of function [%s] is: %s\n", ref, Shown(text, IsSecret()));
  // For a confirm parameter, the text must be a boolean word. It is then stored in Default.Bool
  // and returned as a bool. A word that does not parse is logged and treated as false.
  if (Type.Value != TypeConfirm) return yaml::Value(text);
  auto b = BoolWord(text);
  if (!b) {
    util::Info("Error while processing default value !fn [%s] for [%s]. %s", ref, Name.Value,
               std::string(NotABoolean(text, Name.Value).what()));
    return yaml::Value(false);
  }
  Default.Bool = *b;
  return yaml::Value(*b);
}

// Same flow as GetDefaultVal for the value field, but any failure, including a non-boolean confirm
// result, returns empty text so that the user updates the value by hand. A valid confirm result is
// also stored in Value.Bool.
std::string Variable::GetValueFieldVal() {
  if (Value.Tag != TagFn) return Value.Value;
  const std::string& ref = Value.Value;
  std::string text;
  try {
    auto results = ProcessCustomFunction(ref);
    if (!results.empty()) text = results.front();
  } catch (const std::exception& e) {
    util::Info("Error while processing !fn [%s]. Please update the value for [%s] manually. %s", ref, Name.Value,
               ErrorText(e));
    return "";
  }
  util::Verbose("[fn] Processed value of function [%s] is: %s\n", ref, Shown(text, IsSecret()));
  if (Type.Value == TypeConfirm) {
    auto b = BoolWord(text);
    if (!b) {
      util::Info("Error while processing !fn [%s]. Please update the value for [%s] manually. %s", ref, Name.Value,
                 std::string(NotABoolean(text, Name.Value).what()));
      return "";
    }
    Value.Bool = *b;
  }
  return text;
}

// Flattens all option sources in order: `!fn` items contribute every result, `!expr` items must
// yield a string list or a list, and plain items contribute their value, labelled on request. For
// example, {eu, label Europe} followed by a function returning [x,y] gives ["eu
// [Europe]","x","y"].
std::vector<std::string> Variable::GetOptions(const DataMap& params, bool withLabels,
                                              const ExprFunctionProvider& provider) const {
  std::vector<std::string> out;
  for (const auto& item : Options) {
    if (item.Tag == TagFn) {
      try {
        auto results = ProcessCustomFunction(item.Value);
        util::Verbose("[fn] Processed value of function [%s] is: %s\n", item.Value, results);
        out.insert(out.end(), results.begin(), results.end());
      } catch (const std::exception& e) {
        util::Info("Error while processing !fn [%s]. Please update the value for [%s] manually. %s\n", item.Value,
                   Name.Value, ErrorText(e));
        // An error stops the whole loop, so options after a failing item are dropped and only
        // those gathered so far are returned.
        return out;
      }
    } else if (IsExprTag(item.Tag)) {
      platform::expr::Value result;
      try {
        result = ProcessCustomExpression(item.Value, params, provider);
      } catch (const std::exception& e) {
        util::Info("Error while processing !expr [%s]. Please update the value for [%s] manually. %s\n", item.Value,
                   Name.Value, ErrorText(e));
        return out;
      }
      std::vector<std::string> texts;
      if (result.kind() == platform::expr::Value::Kind::TextList) {
        texts = result.textList();
      } else if (result.kind() == platform::expr::Value::Kind::List) {
        // Items of a generic list are turned into text one by one through their String form.
        for (const auto& v : result.list()) texts.push_back(v.String());
      } else {
        util::Info("Error while processing !expr [%s]. Please update the value for [%s] manually. %s\n", item.Value,
                   Name.Value, "Return type should be a string array.");
        return out;
      }
      util::Verbose("[expression] Processed value of expression [%s] is: %v\n", item.Value, texts);
      // An empty list is only reported; processing continues with the next option.
      if (texts.empty())
        util::Info("Empty response while processing !expr [%s]. Please update the value for [%s] manually. %s\n",
                   item.Value, Name.Value, "Empty array returned.");
      out.insert(out.end(), texts.begin(), texts.end());
    } else {
      out.push_back(withLabels ? getOptionTextWithLabel(item) : item.Value);
    }
  }
  return out;
}

// An option "eu" labelled "Europe" is shown as "eu [Europe]". Unlabelled options show their bare
// value.
std::string getOptionTextWithLabel(const VarField& option) {
  if (option.Label.empty()) return option.Value;
  return platform::gofmt::Sprintf("%s [%s]", option.Value, option.Label);
}

// Turns a raw default into the exact text shown in a select list. With an empty default, the first
// option is chosen. A default matching a labelled option becomes its labelled text, but only if
// that text really is in optionTexts; otherwise the raw default is kept.
std::string getDefaultTextWithLabel(const std::string& defaultText, const std::vector<VarField>& options,
                                    const std::vector<std::string>& optionTexts) {
  if (options.empty() || optionTexts.empty()) return defaultText;
  if (defaultText.empty()) return optionTexts.front();
  std::string candidate = defaultText;
  for (const auto& o : options) {
    if (!o.Label.empty() && o.Value == defaultText) {
      candidate = getOptionTextWithLabel(o);
      break;
    }
  }
  if (std::find(optionTexts.begin(), optionTexts.end(), candidate) != optionTexts.end()) return candidate;
  return defaultText;
}

// An empty validate field means no validation. Any tag other than an expression tag is an error,
// and callers wrap it before prompting.
std::string Variable::GetValidateExpr() const {
  if (Validate.Value.empty()) return "";
  if (IsExprTag(Validate.Tag)) return Validate.Value;
  throw platform::errors::Error("only '!expr' tag is supported for validate attribute");
}

// A description identical to the prompt is dropped so that the same text is not shown twice.
std::string Variable::GetHelpText() const {
  if (!Description.Value.empty() && Description.Value != Prompt.Value) return Description.Value;
  return "";
}

// A missing key, a null value and an empty string are all reported as "not found".
yaml::Value findVariableByName(const DataMap& data, const std::string& name) {
  auto it = data.find(name);
  if (it == data.end() || it->second.isNull() ||
      (it->second.is<std::string>() && it->second.get<std::string>()->empty()))
    throw Errorf("no variable found in list by name [%s]", name);
  return it->second;
}

// A condition takes one of three forms. A `!fn` condition uses its first result parsed as a
// boolean. An expression condition reads the Bool flag, so ProcessExpression must have run first.
// Any other condition names another parameter whose stored value must be a real bool.
bool ParseDependsOnValue(const VarField& condition, const DataMap& data) {
  if (condition.Tag == TagFn) {
    auto results = ProcessCustomFunction(condition.Value);
    if (results.empty()) throw Errorf("function [%s] results is empty", condition.Value);
    util::Verbose("[fn] Processed value of function [%s] is: %s\n", condition.Value, results.front());
    auto b = BoolWord(results.front());
    if (!b) throw Errorf("function [%s] result [%s] is not a boolean", condition.Value, results.front());
    return *b;
  }
  if (IsExprTag(condition.Tag)) return condition.Bool;
  yaml::Value value = findVariableByName(data, condition.Value);
  const auto* b = value.get<bool>();
  // The offending value is masked in the error when the referenced parameter is secret.
  if (b == nullptr)
    throw Errorf("value [%v] of [%s] is not a boolean", platform::gofmt::Masked(value, data.IsSecret(condition.Value)),
                 condition.Value);
  return *b;
}

// ---- questions and value checks ----

namespace {

// A choice's label part goes, texts are trimmed, yes/no answers stay. Only an
// option text has a label part: a typed text keeps its "[".
yaml::Value Normalise(const platform::prompt::Answer& answer, bool choice = false) {
  if (const auto* b = std::get_if<bool>(&answer)) return yaml::Value(*b);
  std::string text = std::get<std::string>(answer);
  // Only for choices: "eu [Europe]" is cut to "eu " and then trimmed to "eu".
  if (auto bracket = text.find('['); choice && bracket != std::string::npos) text = text.substr(0, bracket);
  return yaml::Value(Trim(text));
}

// Converts a stored value back into the prompt answer shape, so the required rule sees bools and
// texts as it would from a prompt.
platform::prompt::Answer AsAnswer(const yaml::Value& value) {
  if (const auto* b = value.get<bool>()) return *b;
  return ValueText(value);
}

// The required rule and the validation expression over a normalised answer.
void CheckAnswer(const std::string& name, const std::string& expression, bool allowEmpty, DataMap& params,
                 const ExprFunctionProvider& provider, const yaml::Value& normalised, bool secret) {
  // The required check runs before the expression. The answer is written into params so that the
  // expression can refer to it by name, and it stays there even when validation fails. An empty
  // name skips the write.
  if (!allowEmpty) platform::prompt::Required(AsAnswer(normalised));
  if (expression.empty()) return;
  if (!name.empty()) params.Set(name, normalised, secret);
  platform::expr::Value result = ProcessCustomExpression(expression, params, provider);
  // A validate expression must produce a boolean; any other result kind is an error, not a pass.
  if (!result.isBool()) throw Errorf("validation [%s] did not give a boolean: %v", expression, result);
  if (!result.boolean())
    throw Errorf("validation [%s] failed with value [%s]", expression, Shown(ValueText(normalised), secret));
}

std::string AnswerText(const yaml::Value& value, bool secret) {
  return Shown(platform::gofmt::Sprintf("%v", value), secret);
}

}  // namespace

// params is captured by reference and must outlive the returned validator. The other arguments are
// captured by value.
platform::prompt::Validator validatePrompt(const std::string& name, const std::string& expression, bool allowEmpty,
                                           DataMap& params, const ExprFunctionProvider& provider, bool secret) {
  return [name, expression, allowEmpty, &params, provider, secret](const platform::prompt::Answer& answer) {
    CheckAnswer(name, expression, allowEmpty, params, provider, Normalise(answer), secret);
  };
}

// Choices are normalised with the label part removed, and an empty choice is never allowed.
platform::prompt::Validator validateChoice(const std::string& name, const std::string& expression, DataMap& params,
                                           const ExprFunctionProvider& provider, bool secret) {
  return [name, expression, &params, provider, secret](const platform::prompt::Answer& answer) {
    CheckAnswer(name, expression, false, params, provider, Normalise(answer, true), secret);
  };
}

// Checks run in order: the answer must be present, the validate expression must pass (its error is
// reworded with the masked answer), and then the trimmed path must exist and must not be a
// directory. A non-text answer leaves the path empty and skips the file checks.
platform::prompt::Validator validateFilePath(const std::string& name, const std::string& expression, DataMap& params,
                                             const ExprFunctionProvider& provider, bool secret) {
  return [name, expression, &params, provider, secret](const platform::prompt::Answer& answer) {
    platform::prompt::Required(answer);
    try {
      CheckAnswer(name, expression, false, params, provider, Normalise(answer), secret);
    } catch (const std::exception& e) {
      throw Errorf("validation error for answer value [%v] for variable [%s]: %s",
                   AnswerText(yaml::Value(ValueText(Normalise(answer))), secret), name, ErrorText(e));
    }
    const auto* typed = std::get_if<std::string>(&answer);
    std::string path = typed != nullptr ? Trim(*typed) : "";
    if (path.empty()) return;
    struct stat st {};
    // The stat error details go only to the verbose log, and the user sees a plain "not found"
    // message.
    if (::stat(path.c_str(), &st) != 0) {
      util::Verbose("[input] error in file stat: %s\n", platform::fs::Error::Path("stat", path, errno));
      throw Errorf("file not found on path %s", path);
    }
    if (S_ISDIR(st.st_mode)) throw platform::errors::Error("given path is a directory, file path is needed");
  };
}

// Used for values supplied without prompting. With no expression, it returns before even the
// required rule. Secret parameters are always allowed to be empty.
void validateField(const std::string& expression, const Variable& variable, DataMap& params, const yaml::Value& value,
                   const ExprFunctionProvider& provider) {
  if (expression.empty()) return;
  bool secret = variable.IsSecret();
  bool allowEmpty = secret || variable.AllowEmpty.Bool;
  try {
    CheckAnswer(variable.Name.Value, expression, allowEmpty, params, provider, Normalise(AsAnswer(value)), secret);
  } catch (const std::exception& e) {
    throw Errorf("validation error for answer value [%v] for variable [%s]: %s", AnswerText(value, secret),
                 variable.Name.Value, ErrorText(e));
  }
}

std::string getFileContents(const std::string& path) { return platform::fs::ReadFile(path); }

// The validation expression is fetched before any prompt, so a wrongly tagged validate field fails
// without asking anything. Each type gets its own prompt with the caller's options plus a
// validator. Input honours AllowEmpty, editors and choices never allow empty, and secret input
// always does. Confirm returns a bool, file types return the file's contents, unknown types return
// empty text, and every other result is trimmed text.
yaml::Value Variable::GetUserInput(const yaml::Value& defaultValue, DataMap& params,
                                   const ExprFunctionProvider& provider,
                                   const std::vector<platform::prompt::AskOpt>& opts) {
  namespace prompt = platform::prompt;
  const std::string& name = Name.Value;
  const std::string& type = Type.Value;
  std::string defaultText = ValueText(defaultValue);
  std::string expression;
  try {
    expression = GetValidateExpr();
  } catch (const std::exception& e) {
    throw Errorf("error getting validation expression: %s", ErrorText(e));
  }
  // The prompt text is used when it is set; otherwise the fallback format is filled with the
  // parameter name.
  auto message = [&](const char* fallback) {
    return Prompt.Value.empty() ? platform::gofmt::Sprintf(fallback, name) : Prompt.Value;
  };
  // Copies the caller's options so that each prompt adds its own validator without changing opts.
  auto with = [&](prompt::Validator v) {
    std::vector<prompt::AskOpt> all = opts;
    all.push_back(prompt::WithValidator(std::move(v)));
    return all;
  };
  std::string help = GetHelpText();
  bool secret = IsSecret();

  std::string answer;
  if (type == TypeInput) {
    answer = prompt::AskInput(prompt::Input{message("What is the value of %s?"), defaultText, help},
                              with(validatePrompt(name, expression, AllowEmpty.Bool, params, provider, secret)));
  } else if (type == TypeEditor || type == TypeSecretEditor) {
    answer = prompt::AskEditor(prompt::Editor{message("What is the value of %s?"), defaultText, help, true, true},
                               with(validatePrompt(name, expression, false, params, provider, secret)));
  } else if (type == TypeSelect) {
    std::vector<std::string> options = GetOptions(params, true, provider);
    std::string shown = getDefaultTextWithLabel(defaultText, Options, options);
    util::Verbose("[input] Select options prompt for %s with default value '%s' \n%+v\n", name, shown, options);
    try {
      answer = prompt::AskOne(prompt::Select{message("Select value for %s?"), options, shown, help, 10},
                              with(validateChoice(name, expression, params, provider, secret)));
    } catch (const std::exception& e) {
      throw Errorf("error rendering '%s', for the field %s: %s", Prompt.Value, name, ErrorText(e));
    }
    // Maps the chosen labelled text back to the raw value, e.g. "eu [Europe]" becomes "eu".
    // Options that came from `!fn` or `!expr` have no entry in Options and stay as chosen.
    for (const auto& item : Options) {
      if (getOptionTextWithLabel(item) == answer) {
        answer = item.Value;
        break;
      }
    }
  } else if (type == TypeConfirm) {
    // The confirm prompt starts from Default.Bool, which GetDefaultVal sets for `!fn` defaults,
    // and skips the trimming below.
    bool yes = prompt::AskConfirm(prompt::Confirm{message("%s?"), Default.Bool, help},
                                  with(validatePrompt(name, expression, false, params, provider, secret)));
    Value.Bool = yes;
    return yaml::Value(yes);
  } else if (type == TypeFile || type == TypeSecretFile) {
    std::string path = Trim(
        prompt::AskInput(prompt::Input{message("What is the file path (relative/absolute) for %s?"), defaultText, help},
                         with(validateFilePath(name, expression, params, provider, secret))));
    util::Verbose("[input] Reading file contents from path: %s\n", path);
    answer = getFileContents(path);
  } else if (type == TypeSecretInput) {
    std::string msg = message("What is the value of %s?");
    // The mask is shown only to signal that a default exists, without revealing it.
    if (!defaultText.empty()) msg += platform::gofmt::Sprintf(" (%s)", SecretMask);
    answer = prompt::AskPassword(prompt::Password{msg, help},
                                 with(validatePrompt(name, expression, true, params, provider, secret)));
    // An empty secret answer falls back to the default, which is why this prompt's validator
    // allows empty input.
    if (answer.empty()) {
      answer = defaultText;
      util::Verbose("[input] Got empty response for secret field '%s', replacing with default value: %s\n", name,
                    SecretMask);
    }
  } else {
    return yaml::Value(std::string());
  }
  // Trimming also applies to the file contents read for file types.
  answer = Trim(answer);
  return yaml::Value(answer);
}

// The non-interactive counterpart of GetUserInput. File types validate the path, then return the
// file's contents untrimmed. Select values must match an unlabelled option exactly. Confirm values
// must be a bool or a boolean word. Neither select nor confirm runs the validate expression. Any
// other type is validated and returned unchanged.
yaml::Value Variable::VerifyVariableValue(const yaml::Value& value, DataMap& params,
                                          const ExprFunctionProvider& provider) {
  std::string expression;
  try {
    expression = GetValidateExpr();
  } catch (const std::exception& e) {
    throw Errorf("error getting validation expression: %s", ErrorText(e));
  }
  const std::string& type = Type.Value;
  if (type == TypeFile || type == TypeSecretFile) {
    validateField(expression, *this, params, value, provider);
    std::string path = ValueText(value);
    util::Verbose("[input] File path %s\n", path);
    std::string content;
    try {
      content = getFileContents(path);
    } catch (const std::exception& e) {
      throw Errorf("error reading input file [%s]: %s", path, ErrorText(e));
    }
    return yaml::Value(content);
  }
  if (type == TypeSelect) {
    std::vector<std::string> options = GetOptions(params, false, provider);
    util::Verbose("[input] Select options verify for %s: \n%+v\n", Name.Value, options);
    std::string text = ValueText(value);
    // Labels are not accepted here: with option {eu, Europe}, "eu" passes but "eu [Europe]" fails.
    if (std::find(options.begin(), options.end(), text) == options.end())
      throw Errorf("answer [%s] is not one of the available options %v for variable [%s]", text, options, Name.Value);
    return yaml::Value(text);
  }
  if (type == TypeConfirm) {
    // A real bool is recorded in Value.Bool and returned unchanged, while a boolean word is parsed
    // and returned as a bool.
    if (const auto* b = value.get<bool>()) {
      Value.Bool = *b;
      return value;
    }
    if (const auto* text = value.get<std::string>()) {
      auto b = BoolWord(*text);
      if (!b) throw NotABoolean(*text, Name.Value);
      Value.Bool = *b;
      return yaml::Value(*b);
    }
    throw Errorf("type of value [%v] is not supported", value);
  }
  validateField(expression, *this, params, value, provider);
  return value;
}

}  // namespace bl::blueprint
