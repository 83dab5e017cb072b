/*
 * Runs a blueprint from choice to written files. InstantiateBlueprint picks the blueprint and
 * merges its defaults file with the caller's overrides. prepareMergedTemplateData then composes
 * the include tree into one ordered list through getBlueprintConfig and composeBlueprints. For
 * each listed blueprint whose conditions hold, prepareTemplateData resolves the parameters and
 * files every value through saveItemToTemplateDataMap into the four maps of PreparedData. The
 * values and secrets files are written from those maps, each file entry is copied or rendered with
 * the template data, and the three global flags are shared state across all of this.
 */
#include "blueprint-library/pkg/blueprint/blueprints.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "blueprint-library/pkg/util/maps.h"
#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/string_utils.h"
#include "blueprint-library/pkg/util/util.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/term/term.h"
#include "platform/text/ascii.h"
#include "platform/text/secret.h"
#include "platform/tmpl/tmpl.h"
#include "platform/url/url.h"

namespace bl::blueprint {

using platform::errors::Errorf;
using platform::text::SecretMask;

// A run with strict answers sets SkipFinalConfirmation to true, and nothing here resets it, so it
// stays set for later runs in the same process.
bool SkipFinalConfirmation = false;
bool SkipDeploymentConfirmation = false;
bool NeverAskQuestions = false;

namespace {

// Looked up directly under the chosen blueprint's path; a missing file is not an error.
constexpr const char* kDefaultsFile = "override-defaults.yaml";
constexpr const char* kValuesHeader =
    "# This file includes all non-secret values, you can add variables here and then refer them with '!value' tag in "
    "YAML files";
constexpr const char* kSecretsHeader =
    "# This file includes all secret values, and will be excluded from GIT. You can add new values and/or edit them "
    "and then refer to them using '!value' YAML tag";
// Marks a file as a template. The first occurrence is then cut from its output name, so
// "main.go.tmpl" is written as "main.go".
constexpr const char* kTemplateSuffix = ".tmpl";
// A plain file whose immediate parent folder has this name is not copied, but templates in it are
// still rendered.
constexpr const char* kIgnoredFolder = "__test__";

std::string Trim(std::string_view s) { return std::string(platform::text::TrimSpaceASCII(s)); }

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A condition that names a parameter of a blueprint not resolved yet.
bool IsUnresolvedCondition(const std::string& message) {
  // Recognised only by the text of the message, and both parts must appear; any other error is
  // rethrown by the callers.
  return Contains(message, " for [DependsOn] ") && Contains(message, "No parameter '");
}

// A null value, or one whose ValueText is empty; the IgnoreIfSkipped and UseDefaults checks rely
// on it.
bool IsEmptyValue(const yaml::Value& v) { return v.isNull() || ValueText(v).empty(); }

// A value as it is printed: a location's credentials hidden.
yaml::Value Shown(const yaml::Value& value) {
  // Only text is redacted; numbers, booleans and other kinds are shown unchanged.
  const auto* text = value.get<std::string>();
  return text == nullptr ? value : yaml::Value(platform::url::RedactText(*text));
}

// A parameter's value as it is printed: a secret's as the mask.
std::string Shown(const Variable& v, const std::string& text) {
  return platform::text::Shown(platform::url::RedactText(text), v.IsSecret());
}
platform::gofmt::Arg Shown(const Variable& v, const yaml::Value& value) {
  return platform::gofmt::Masked(Shown(value), v.IsSecret());
}

// A lexically cleaned relative path; nothing when it leaves its root.
std::optional<std::string> Inside(const std::string& path) {
  // The path is normalised without touching the disk. It is rejected if absolute, if it climbs
  // out, or if it reduces to the root itself. For example, "a/../b" gives "b", while "x/../../y"
  // normalises to "../y" and "a/.." to ".", and both give nothing.
  if (path.empty()) return std::nullopt;
  std::filesystem::path p = std::filesystem::path(path).lexically_normal();
  std::string s = p.generic_string();
  if (p.is_absolute() || s == ".." || s.starts_with("../") || s.empty() || s == "." || s == "./") return std::nullopt;
  return s;
}

// Erases only the first occurrence of part, wherever it is, and returns text unchanged when part
// is absent.
std::string RemoveFirst(std::string text, std::string_view part) {
  if (auto pos = text.find(part); pos != std::string::npos) text.erase(pos, part.size());
  return text;
}

// The parameters as template data. Converting them is most of the work of a small
// template, so one conversion serves every file of the run; `data` is left empty
// when a template may have changed it (maps are changeable through functions), so
// that the next file starts from the parameters again.
std::string Render(const std::string& name, const std::string& text, const DataMap& parameters,
                   std::optional<platform::tmpl::Value>& data) {
  using platform::tmpl::Value;
  // Every call builds a fresh function map: the generic functions plus kebabcase. kebabcase takes
  // exactly one argument and converts a non-text value through its String form first.
  platform::tmpl::FuncMap funcs = platform::tmpl::GenericFunctions();
  funcs["kebabcase"] = platform::tmpl::Function{
      [](std::vector<Value>& args) {
        const auto& a = args.at(0);
        return Value(util::ToKebabCase(a.kind() == Value::Kind::String ? a.str() : a.String()));
      },
      1, 1};
  // The wrapper below sets this whenever any function receives a map or list. Such a call may
  // change the shared data, so the data is dropped after the run and rebuilt for the next file.
  bool handedOn = false;
  // Wrapping runs after kebabcase is added, so kebabcase is watched too. Each original function is
  // moved into its wrapper and still called with the same arguments.
  for (auto& [_, function] : funcs) {
    function.fn = [inner = std::move(function.fn), &handedOn](std::vector<Value>& args) {
      for (const auto& a : args) {
        if (a.kind() == Value::Kind::Map || a.kind() == Value::Kind::List) handedOn = true;
      }
      return inner(args);
    };
  }
  auto tmpl = platform::tmpl::Template::Parse(name, text, std::move(funcs));
  // Built from the parameters only when no cached data is left. Secret entries are marked, so the
  // template value carries that flag.
  if (!data) {
    yaml::Mapping root;
    for (const auto& [key, value] : parameters) root.set(yaml::Value(key), value);
    data = platform::tmpl::FromYaml(yaml::Value(std::move(root)));
    for (const auto& name : parameters.Secret) {
      if (auto it = data->map().find(name); it != data->map().end()) it->second.MarkSecret();
    }
  }
  std::string out;
  try {
    tmpl.Execute(out, *data);
  } catch (...) {
    // A failed run may have changed the data part way, so the cache is dropped before the error
    // propagates.
    data.reset();
    throw;
  }
  if (handedOn) data.reset();
  return out;
}

// Every value is shown redacted, and masked where the map marks its key secret; the type label
// gives the dump a string-keyed map form.
platform::gofmt::Arg MapArg(const DataMap& map) {
  std::vector<std::pair<platform::gofmt::Arg, platform::gofmt::Arg>> entries;
  for (const auto& [key, value] : map)
    entries.emplace_back(platform::gofmt::Arg::String(key), platform::gofmt::Masked(Shown(value), map.IsSecret(key)));
  return platform::gofmt::Arg::Map(std::move(entries), "map[string]interface {}");
}

}  // namespace

// Gives the prepared data a struct form for the verbose dump. All four maps are printed through
// MapArg, so secret values appear masked.
platform::gofmt::Arg GoValue(const PreparedData& data) {
  return platform::gofmt::Arg::Struct({{"TemplateData", MapArg(data.TemplateData)},
                                       {"SummaryData", MapArg(data.SummaryData)},
                                       {"Values", MapArg(data.Values)},
                                       {"Secrets", MapArg(data.Secrets)}},
                                      "blueprint.PreparedData");
}

// ---- answers and parameter resolution ----

TextMap GetValuesFromAnswersFile(const std::string& path) {
  // A missing file throws before anything is read; the text is decoded as a flat map of names to
  // answer text.
  if (!util::PathExists(path, false)) throw Errorf("blueprint answers file not found in path %s", path);
  std::string text = platform::fs::ReadFile(path);
  TextMap answers;
  yaml::Unmarshal(text, answers);
  return answers;
}

// Files one resolved value under a parameter. TemplateData always gets an entry. SummaryData,
// Values and Secrets are left out when IgnoreIfSkipped is set and either the prompt was skipped or
// the value is empty. The third argument of Set is true only for a secret's real value in Secrets,
// a revealed summary entry and a ReplaceAsIs template entry.
void saveItemToTemplateDataMap(const Variable& variable, PreparedData& data, const yaml::Value& value) {
  const std::string& name = variable.Name.Value;
  bool secret = variable.IsSecret();
  bool leftOut = variable.IgnoreIfSkipped.Bool && (variable.Meta.PromptSkipped || IsEmptyValue(value));
  if (leftOut) {
    if (secret)
      util::Verbose(
          "[dataPrep] Skipping secret parameter [%s] from summary-table/value-files because IgnoreIfSkipped is true "
          "and PromptIf is false\n",
          name);
    else
      util::Verbose(
          "[dataPrep] Skipping parameter [%s] from summary-table/value-files because IgnoreIfSkipped is true and "
          "PromptIf is false\n",
          name);
  }
  yaml::Value normal = value;
  // A confirm is stored as a boolean: it is true only for boolean true or the exact text "true",
  // so "True", "yes" or null give false. Other null values become empty text.
  if (variable.Type.Value == TypeConfirm) {
    const auto* b = value.get<bool>();
    const auto* s = value.get<std::string>();
    normal = yaml::Value((b != nullptr && *b) || (s != nullptr && *s == "true"));
  } else if (value.isNull()) {
    normal = yaml::Value(std::string());
  }
  const std::string& label = variable.Label.Value;
  if (!secret) {
    if (!leftOut) {
      data.SummaryData.Set(label, Shown(normal), false);
      if (variable.SaveInQzvals.Bool) data.Values.Set(name, normal, false);
    }
    // Non-secret template data is the value itself, even when the value is left out of the
    // summary.
    data.TemplateData.Set(name, normal, false);
    return;
  }
  // The summary table shows a revealed secret on purpose; every other print of
  // these entries shows the mask.
  const bool reveal = variable.RevealOnSummary.Bool;
  if (!leftOut) {
    data.SummaryData.Set(label, reveal ? normal : yaml::Value(std::string(SecretMask)), reveal);
    data.Secrets.Set(name, normal, true);
  }
  // Without ReplaceAsIs, a template gets reference text instead of the secret: for the name
  // "dbPass" it sees "!value dbPass". Only the Secrets map, and so the secrets file, holds the
  // real value.
  if (variable.ReplaceAsIs.Bool)
    data.TemplateData.Set(name, normal, true);
  else
    data.TemplateData.Set(name, yaml::Value("!value " + name), false);
}

// Skips when the condition is false and not inverted, or true and inverted; otherwise it returns
// false and saves nothing. A skipped parameter is filed with its default, or as false for a
// confirm with an empty default. It is marked PromptSkipped before saving, so IgnoreIfSkipped can
// leave it out.
bool skipQuestionOnCondition(Variable& variable, const std::string& condition, bool truth, PreparedData& data,
                             const yaml::Value& defaultValue, bool invert) {
  if (truth != invert) return false;
  yaml::Value value = defaultValue;
  if (variable.Type.Value == TypeConfirm && ValueText(defaultValue).empty()) value = yaml::Value(false);
  variable.Meta.PromptSkipped = true;
  saveItemToTemplateDataMap(variable, data, value);
  util::Verbose("[dataPrep] Skipping question for parameter [%s] because PromptIf [%s] value is %t\n",
                variable.Name.Value, condition, truth);
  return true;
}

// Resolves one blueprint's parameters in order. For each one, the first source that yields a value
// files it and moves on: a false condition, a fixed value, an answer, a default under UseDefaults,
// then a question.
void prepareTemplateData(BlueprintConfig& config, PreparedData& data, const ExprFunctionProvider& provider,
                         const std::vector<platform::prompt::AskOpt>& promptOpts, const BlueprintRunOptions& options) {
  // Answers come from AnswersMap when given, otherwise from AnswersFile. Either way they are
  // copied into this local map, so erasing from it below changes nothing the caller holds.
  std::optional<TextMap> answers;
  if (options.AnswersMap) {
    util::Verbose("[dataPrep] Using answers map (strict: %t) instead of asking questions from console\n",
                  options.StrictAnswers);
    answers = options.AnswersMap;
  } else if (!options.AnswersFile.empty()) {
    util::Verbose("[dataPrep] Using answers file [%s] (strict: %t) instead of asking questions from console\n",
                  options.AnswersFile, options.StrictAnswers);
    answers = GetValuesFromAnswersFile(options.AnswersFile);
  }
  // Strict answers also turn off the final confirmation, through the global flag, for the rest of
  // the process.
  if (answers && options.StrictAnswers) SkipFinalConfirmation = true;
  // An answer that is present but empty counts as no answer.
  auto answerFor = [&](const std::string& name) -> std::optional<std::string> {
    if (!answers) return std::nullopt;
    auto it = answers->find(name);
    if (it == answers->end() || it->second.empty()) return std::nullopt;
    return it->second;
  };

  for (std::size_t i = 0; i < config.Variables.size(); ++i) {
    // Each parameter is worked on as a copy. writeBack copies it back into config only for confirm
    // parameters, and only on the answer, default and question paths.
    Variable v = config.Variables[i];
    const std::string name = v.Name.Value;
    auto writeBack = [&] {
      if (v.Type.Value == TypeConfirm) config.Variables[i] = v;
    };

    // 1. expressions
    try {
      // Expressions are processed against the data filed so far, so they see parameters filed
      // before this one, in this or earlier blueprints. An unresolved DependsOn reference is
      // logged and tolerated; every other error propagates.
      v.ProcessExpression(data.TemplateData, provider);
    } catch (const std::exception& e) {
      if (!IsUnresolvedCondition(e.what())) throw;
      util::Verbose("[expression] Skipping unresolved dependsOn expression for variable [%s]. %s\n", name,
                    std::string(e.what()));
    }

    // 2. default
    yaml::Value defaultValue;
    std::string overridden;
    // The caller's override is used only when the parameter opts in with OverrideDefault and the
    // override map holds a non-empty text for its name.
    if (v.OverrideDefault.Bool && options.DefaultOverrides) {
      auto it = options.DefaultOverrides->find(name);
      if (it != options.DefaultOverrides->end()) overridden = it->second;
    }
    if (!overridden.empty()) {
      defaultValue = yaml::Value(overridden);
      // A confirm override must parse as a boolean; text that does not is logged and thrown.
      if (v.Type.Value == TypeConfirm) {
        auto b = platform::expr::ParseBool(overridden);
        if (!b) {
          auto err = NotABoolean(overridden, name);
          util::Info("Error while processing default value !fn [%s] for [%s]. %s", overridden, name,
                     std::string(err.what()));
          throw err;
        }
        v.Default.Bool = *b;
      }
      // In installer mode an overridden default also beats an answer, because the answer for this
      // name is dropped so step 5 cannot use it.
      if (options.InstallerMode && answers) answers->erase(name);
    } else {
      defaultValue = v.GetDefaultVal();
    }

    // 3. condition
    bool skipped = false;
    // A blank condition is no condition. A skipped parameter already has its default filed, and it
    // goes on only when an answer exists.
    if (!Trim(v.DependsOn.Value).empty()) {
      bool truth = ParseDependsOnValue(v.DependsOn, data.TemplateData);
      skipped = skipQuestionOnCondition(v, v.DependsOn.Value, truth, data, defaultValue, v.DependsOn.InvertBool);
      if (skipped && !answerFor(name)) continue;
    }

    // 4. value field
    if (!v.Value.Value.empty()) {
      // A fixed value, once processed, replaces the question, and a confirm files Value.Bool
      // rather than the text. An empty processed result falls through to the later steps.
      std::string value = v.GetValueFieldVal();
      if (!value.empty()) {
        saveItemToTemplateDataMap(v, data,
                                  v.Type.Value == TypeConfirm ? yaml::Value(v.Value.Bool) : yaml::Value(value));
        util::Verbose("[dataPrep] Skipping question for parameter [%s] because value [%s] is present\n", name,
                      Shown(v, v.Value.Value));
        continue;
      }
      util::Verbose("[dataPrep] Parsed value for parameter [%s] is empty, therefore not being skipped\n", name);
    }

    // 5. answers
    if (auto answer = answerFor(name)) {
      // A parameter skipped by its condition takes the answer as given; others have it verified
      // against the data filed so far.
      yaml::Value value =
          skipped ? yaml::Value(*answer) : v.VerifyVariableValue(yaml::Value(*answer), data.TemplateData, provider);
      writeBack();
      saveItemToTemplateDataMap(v, data, value);
      util::Info("[dataPrep] Using answer file value [%v] for variable [%s]\n", Shown(v, value), name);
      continue;
    }

    // 6. defaults as values
    if (options.UseDefaults && !IsEmptyValue(defaultValue)) {
      // With UseDefaults, a non-empty default is verified like an answer and filed without asking.
      yaml::Value value = v.VerifyVariableValue(defaultValue, data.TemplateData, provider);
      util::Verbose(
          "[dataPrep] Use Defaults as Value mode: Skipping question for parameter [%s] because default value [%v] "
          "is present\n",
          name, Shown(v, value));
      writeBack();
      saveItemToTemplateDataMap(v, data, value);
      continue;
    }

    // 7. question
    if (answers && options.StrictAnswers && !v.IgnoreIfSkipped.Bool)
      throw Errorf("variable with name [%s] could not be found in answers file", name);
    util::Verbose("[dataPrep] Processing template variable [Name: %s, Type: %s]\n", name, v.Type.Value);
    yaml::Value value;
    // Strict answers have already thrown above for any parameter without IgnoreIfSkipped. No
    // question is asked when questions are globally off, or when IgnoreIfSkipped is set and there
    // is no prompt text. The null value is then filed as empty text, or as false for a confirm.
    if (!NeverAskQuestions && (!v.IgnoreIfSkipped.Bool || !v.Prompt.Value.empty()))
      value = v.GetUserInput(defaultValue, data.TemplateData, provider, promptOpts);
    writeBack();
    saveItemToTemplateDataMap(v, data, value);
  }
}

// ---- composition ----

std::optional<TextMap> getBlueprintDefaults(const std::string& blueprintPath, const std::string& fileName,
                                            const std::optional<TextMap>& overrides, BlueprintContext& ctx) {
  util::Verbose("[defaults] Parsing Blueprint defaults from file %s\n", blueprintPath);
  std::string path = blueprintPath + "/" + fileName;
  std::string bytes;
  // Any error fetching the file counts as no defaults file, and overrides are returned as given,
  // possibly empty.
  try {
    bytes = ctx.fetchFileContents(path, false);
  } catch (const std::exception&) {
    util::Verbose("[defaults] Using Blueprint defaults file skipped - no %s file\n", path);
    return overrides;
  }
  TextMap defaults;
  yaml::Unmarshal(bytes, defaults);
  // Overrides win key by key: file {region: a, size: s} with overrides {region: b} gives {region:
  // b, size: s}.
  if (overrides)
    for (const auto& [key, value] : *overrides) defaults[key] = value;
  TextMap shown;
  // The log shows only the keys, with every value masked.
  for (const auto& [key, value] : defaults) shown[key] = std::string(SecretMask);
  util::Verbose("[defaults] Using Blueprint defaults \n%+v\n", shown);
  return defaults;
}

ComposedList getBlueprintConfig(BlueprintContext& ctx, const Blueprints& blueprints, const std::string& path,
                                const std::vector<VarField>& dependsOn, const std::string& parent,
                                const std::vector<std::string>& includeChain) {
  // A path already on the include chain is a cycle. The message lists the chain from its first
  // visit: chain [root, a] with path root gives "root -> a -> root".
  if (auto seen = std::find(includeChain.begin(), includeChain.end(), path); seen != includeChain.end()) {
    std::string cycle;
    for (auto it = seen; it != includeChain.end(); ++it) cycle += *it + " -> ";
    throw Errorf("blueprint include cycle: %s%s", cycle, path);
  }
  util::Verbose("[cmd] Parsing Blueprint from %s\n", path);
  auto found = blueprints.find(path);
  // The blueprint's entry from the list is handed over when the path is found there, and nullptr
  // otherwise.
  auto config = std::make_shared<BlueprintConfig>(
      ctx.parseDefinitionFile(found == blueprints.end() ? nullptr : &found->second, path));
  // Every file's source path must stay inside, checked the same way as output paths, before any
  // include is followed.
  for (const auto& file : config->TemplateConfigs) {
    if (!Inside(file.FullPath))
      throw Errorf("file [%s] of blueprint [%s] is outside the repository: %s", file.Path, path, file.FullPath);
  }
  util::Verbose("[compose] Found %d included blueprints\n", config->Include.size());
  // The chain is copied, so sibling includes each see only their own ancestors, and the same
  // blueprint may appear along different branches.
  std::vector<std::string> chain = includeChain;
  chain.push_back(path);
  return ComposedList{composeBlueprints(path, config, ctx, blueprints, dependsOn, parent, chain), config};
}

// Orders a blueprint together with everything it includes. includeBefore lists go ahead of it and
// the rest after, each in include order, so root with A before and B after gives [A's list, root,
// B's list], recursively. Each entry carries the conditions of all its including ancestors plus
// its own include condition.
std::vector<ComposedBlueprint> composeBlueprints(const std::string& path,
                                                 const std::shared_ptr<BlueprintConfig>& config, BlueprintContext& ctx,
                                                 const Blueprints& blueprints, const std::vector<VarField>& dependsOn,
                                                 const std::string& parent,
                                                 const std::vector<std::string>& includeChain) {
  std::vector<ComposedBlueprint> before;
  std::vector<ComposedBlueprint> after = {ComposedBlueprint{path, config, dependsOn, parent}};
  for (const auto& include : config->Include) {
    util::Verbose("[compose] Fetch included blueprint %s\n", include.Blueprint);
    std::vector<VarField> chain = dependsOn;
    // A condition equal to one already on the chain is not added twice; the root starts the chain
    // with one empty condition.
    if (std::find(chain.begin(), chain.end(), include.DependsOn) == chain.end()) chain.push_back(include.DependsOn);
    ComposedList sub = getBlueprintConfig(ctx, blueprints, include.Blueprint, chain, path, includeChain);

    // Overrides change the included blueprint's config object, which its own composed entry
    // shares, so the change reaches the list.
    for (const auto& override : include.ParameterOverrides) {
      auto it = std::find_if(sub.Config->Variables.begin(), sub.Config->Variables.end(),
                             [&](const Variable& v) { return v.Name.Value == override.Name.Value; });
      if (it == sub.Config->Variables.end()) {
        util::Verbose("[compose] Could not find parameterOverride for %s\n", override.Name.Value);
        continue;
      }
      // Every field except Name, Type and Options is merged from the override. Options are
      // replaced as a whole, and only by a non-empty list.
      util::MergeStructFields(*it, override, {"Name", "Type", "Options"});
      if (!override.Options.empty()) it->Options = override.Options;
    }
    for (const auto& override : include.FileOverrides) {
      auto it = std::find_if(sub.Config->TemplateConfigs.begin(), sub.Config->TemplateConfigs.end(),
                             [&](const TemplateConfig& t) { return t.Path == override.Path; });
      if (it == sub.Config->TemplateConfigs.end()) {
        util::Verbose("[compose] Could not find fileOverride for %s\n", override.Path);
        continue;
      }
      // Path and FullPath are kept, so the file is still read from its own blueprint.
      util::MergeStructFields(*it, override, {"Path", "FullPath"});
    }
    auto& target = include.Stage == StageBefore ? before : after;
    target.insert(target.end(), sub.List.begin(), sub.List.end());
  }
  before.insert(before.end(), after.begin(), after.end());
  return before;
}

// Returns true, meaning keep, when every condition holds. Each condition is processed as an
// expression first, and one that is blank afterwards, like the root's empty condition, is ignored.
bool evaluateAndSkipIfDependsOnIsFalse(const std::vector<VarField>& dependsOn, PreparedData& data,
                                       const ExprFunctionProvider& provider) {
  for (const auto& condition : dependsOn) {
    VarField evaluated = GetProcessedExpressionValue(condition, data.TemplateData, provider);
    if (Trim(evaluated.Value).empty()) continue;
    if (!ParseDependsOnValue(evaluated, data.TemplateData)) return false;
  }
  return true;
}

BlueprintResult prepareMergedTemplateData(BlueprintContext& ctx, const Blueprints& blueprints,
                                          const ExprFunctionProvider& provider,
                                          const std::vector<platform::prompt::AskOpt>& promptOpts,
                                          const BlueprintRunOptions& options) {
  // The root starts with one empty condition and no parent.
  ComposedList composed = getBlueprintConfig(ctx, blueprints, options.BlueprintName, {VarField{}}, "");
  BlueprintResult result;
  // Data from a previous run is the starting point, so its parameters are visible to expressions
  // and conditions.
  if (options.PreviousData) result.Data = *options.PreviousData;
  BlueprintConfig& merged = result.Config;
  merged.ApiVersion = composed.Config->ApiVersion;
  merged.Kind = composed.Config->Kind;
  merged.Metadata = composed.Config->Metadata;
  // Metadata and includes come from the root only; variables and files are gathered from every
  // blueprint that is not skipped.
  merged.Include = composed.Config->Include;

  std::vector<std::string> skipped;
  for (const auto& blueprint : composed.List) {
    // An entry is skipped when its Parent is a blueprint already skipped, or when its own
    // condition chain fails. Its name is then recorded, so entries it included that come later in
    // the list are skipped too.
    bool skip = std::find(skipped.begin(), skipped.end(), blueprint.Parent) != skipped.end() ||
                !evaluateAndSkipIfDependsOnIsFalse(blueprint.DependsOn, result.Data, provider);
    if (skip) {
      skipped.push_back(blueprint.Name);
      continue;
    }
    // Parameters are resolved blueprint by blueprint in list order, all into the one shared data
    // set.
    prepareTemplateData(*blueprint.Config, result.Data, provider, promptOpts, options);
    merged.Variables.insert(merged.Variables.end(), blueprint.Config->Variables.begin(),
                            blueprint.Config->Variables.end());
    merged.TemplateConfigs.insert(merged.TemplateConfigs.end(), blueprint.Config->TemplateConfigs.begin(),
                                  blueprint.Config->TemplateConfigs.end());
  }

  if (options.PrintSummary) {
    // The note about defaults is printed only when no answers source is given.
    if (options.UseDefaults && options.AnswersFile.empty() && !options.AnswersMap)
      util::WriteOut(STDOUT_FILENO, "Using default values:\n");
    util::WriteOut(STDOUT_FILENO,
                   util::DataMapTable(result.Data.SummaryData, "left", 30, 50, "\t", 1, options.InstallerMode));
  }
  // Declining this confirmation throws before any file is written.
  if (!SkipFinalConfirmation) {
    bool yes = platform::prompt::AskConfirm(platform::prompt::Confirm{"Confirm to generate blueprint files?", true, ""},
                                            promptOpts);
    if (!yes) throw platform::errors::Error("blueprint generation cancelled");
  }
  return result;
}

// ---- the run ----

bool shouldSkipFile(const DataMap& templateData, const TemplateConfig& file) {
  // A blank condition never skips. Otherwise the file is skipped when the result equals
  // InvertBool, so writeIf false skips, and so does an inverted writeIf true.
  if (Trim(file.DependsOn.Value).empty()) return false;
  return ParseDependsOnValue(file.DependsOn, templateData) == file.DependsOn.InvertBool;
}

// options is a copy, so the chosen name and merged defaults set below stay local to this run.
BlueprintResult InstantiateBlueprint(BlueprintContext& ctx, GeneratedBlueprint& generated,
                                     const ExprFunctionProvider& provider,
                                     const std::vector<platform::prompt::AskOpt>& promptOpts,
                                     BlueprintRunOptions options) {
  util::Verbose("[cmd] Reading blueprints from provider: %s\n", ctx.ActiveRepo->GetProvider());
  Blueprints blueprints = ctx.initCurrentRepoClient();
  options.BlueprintName = ctx.askUserToChooseBlueprint(blueprints, options.BlueprintName, promptOpts);
  options.DefaultOverrides = getBlueprintDefaults(options.BlueprintName, kDefaultsFile, options.DefaultOverrides, ctx);
  BlueprintResult result = prepareMergedTemplateData(ctx, blueprints, provider, promptOpts, options);
  PreparedData& data = result.Data;
  util::Verbose("[dataPrep] Prepared data: %#v\n", GoValue(data));

  bool cancelled = false;
  // Declining here does not stop the run. Every file is still written, and the cancellation is
  // thrown only at the end, after the instructions.
  if (options.InstallerMode && options.PrintSummary && !SkipDeploymentConfirmation) {
    bool yes = platform::prompt::AskConfirm(
        platform::prompt::Confirm{"Do you want to proceed to the deployment with these values?", true, ""}, promptOpts);
    if (!yes) {
      cancelled = true;
      bool quiet = util::QuietMode;
      // Quiet mode is lifted just for this message and then restored.
      util::QuietMode = false;
      util::Info("%s", util::GreenColor("Generating all files and exiting...\n"));
      util::QuietMode = quiet;
    }
  }

  const bool suppress = result.Config.Metadata.SuppressNuvemtraFolder;
  const std::string folder = generated.OutputFolder;
  // Output names are joined under OutputFolder when one is set.
  auto inOutput = [&](const char* name) { return folder.empty() ? std::string(name) : folder + "/" + name; };
  // With SuppressNuvemtraFolder, an empty values or secrets map writes no file; without it, both
  // files are written even when empty. The secrets file gets mode 0600, plus a gitignore file
  // whose content is its name.
  if (!(suppress && data.Values.empty()))
    writeConfigToFile(kValuesHeader, data.Values, generated, inOutput(ValuesFileName));
  if (!(suppress && data.Secrets.empty())) {
    writeConfigToFile(kSecretsHeader, data.Secrets, generated, inOutput(SecretsFileName), 0600, true);
    writeDataToFile(generated, inOutput(GitignoreFileName), SecretsFileName);
  }

  // The parameters stay as they are while the files are written.
  std::optional<platform::tmpl::Value> templateData;
  // Each entry is copied because processing its expressions rewrites it.
  for (TemplateConfig file : result.Config.TemplateConfigs) {
    bool skip = false;
    try {
      // Conditions are evaluated against the final template data.
      ProcessExpression(file, data.TemplateData, provider);
      skip = shouldSkipFile(data.TemplateData, file);
    } catch (const std::exception& e) {
      // A condition naming a parameter no blueprint resolved skips the file.
      if (!IsUnresolvedCondition(e.what())) throw;
      skip = true;
    }
    if (skip) {
      util::Verbose("[file] skipping file [%s] since it has writeIf value set or is skipped by composed blueprint\n",
                    file.Path);
      continue;
    }
    util::Verbose("[file] Fetching template file %s from %s\n", file.Path, file.FullPath);
    bool isTemplate = file.Path.ends_with(kTemplateSuffix);
    std::string target = file.Path;
    // A rename replaces the whole output path, and the template suffix is then cut from the
    // renamed name too.
    if (!file.RenameTo.Value.empty()) {
      target = file.RenameTo.Value;
      util::Verbose("[file] Renaming template file %s to %s as it is overridden by composed blueprint\n", file.Path,
                    target);
    }
    if (isTemplate) target = RemoveFirst(target, kTemplateSuffix);
    // The output path must stay inside the output root; the error names both the source path and
    // the requested target.
    auto safe = Inside(target);
    if (!safe) throw OutsideWorkingFolder::File(file.Path, target);
    // An out-of-folder error from writing is rethrown in the same file form.
    auto write = [&](const std::string& text) {
      try {
        writeDataToFile(generated, *safe, text);
      } catch (const OutsideWorkingFolder&) {
        throw OutsideWorkingFolder::File(file.Path, target);
      }
    };
    std::string content = ctx.fetchFileContents(file.FullPath, isTemplate);
    if (isTemplate) {
      util::Verbose("[file] Processing template file %s\n", file.FullPath);
      // Rendered output has leading and trailing whitespace trimmed; plain files are written as
      // fetched.
      write(Trim(Render(file.Path, content, data.TemplateData, templateData)));
    } else if (std::filesystem::path(file.FullPath).parent_path().filename() == kIgnoredFolder) {
      util::Verbose("[file] Skipping file %s because path is under ignored list\n", file.FullPath);
    } else {
      util::Verbose("[file] Copying file %s\n", file.FullPath);
      write(content);
    }
  }

  util::Info("Please refer to file 'nuvemtra/secrets.qzvals' for the default secrets\n");
  if (!result.Config.Metadata.Instructions.empty()) {
    // Colour depends on NO_COLOR, TERM and whether standard output is a terminal.
    bool colour = platform::term::ColourEnabledFor(std::getenv("NO_COLOR"), std::getenv("TERM"),
                                                   platform::term::IsTerminal(STDOUT_FILENO));
    util::Info("\n\n%s\n\n",
               platform::term::Paint(platform::term::Colour::Green, result.Config.Metadata.Instructions, colour));
  }
  // Thrown after every file and message. A cancelled deployment therefore still leaves the
  // generated files, and the undo journal is not cleared.
  if (cancelled) throw platform::errors::Error("qz execution cancelled");
  // Written in full: an ending signal from here on leaves the files in place.
  platform::fs::ClearUndoJournal();
  return result;
}

}  // namespace bl::blueprint
