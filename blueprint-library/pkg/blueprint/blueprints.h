#pragma once
// Running a blueprint: composing it with the blueprints it includes, resolving
// every parameter (default overrides, value fields, answers, defaults, questions),
// showing the summary, and writing the value files and the project files.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "blueprint-library/pkg/blueprint/blueprint_context.h"
#include "blueprint-library/pkg/blueprint/blueprint_doc.h"
#include "blueprint-library/pkg/blueprint/blueprint_expressions.h"
#include "blueprint-library/pkg/blueprint/blueprint_generated.h"
#include "platform/prompt/prompt.h"

namespace bl::blueprint {

using TextMap = std::map<std::string, std::string>;

// The result of a run: what templates and expressions see, the summary rows (by
// label), and the entries of the two value files.
struct PreparedData {
  DataMap TemplateData;
  DataMap SummaryData;
  DataMap Values;
  DataMap Secrets;
};

// What a caller asks of a run.
struct BlueprintRunOptions {
  std::string BlueprintName;  // empty: the user chooses
  std::string AnswersFile;    // empty: none
  bool StrictAnswers = false;
  bool UseDefaults = false;
  bool InstallerMode = false;
  bool PrintSummary = false;
  std::optional<PreparedData> PreviousData;
  std::optional<TextMap> DefaultOverrides;
  std::optional<TextMap> AnswersMap;  // wins over AnswersFile
};

// Process-wide switches, all off at start: skip the final confirmation, skip the
// deployment question, never ask a parameter question.
extern bool SkipFinalConfirmation;
extern bool SkipDeploymentConfirmation;
extern bool NeverAskQuestions;

struct BlueprintResult {
  PreparedData Data;
  BlueprintConfig Config;  // the merged configuration
};

// Runs one blueprint of the active repository end to end in the working folder.
// Throws; what was written before the failure stays until `generated.Cleanup`.
BlueprintResult InstantiateBlueprint(BlueprintContext& ctx, GeneratedBlueprint& generated,
                                     const ExprFunctionProvider& provider,
                                     const std::vector<platform::prompt::AskOpt>& promptOpts,
                                     BlueprintRunOptions options);

// An answers file: parameter name to the text each value is written with.
TextMap GetValuesFromAnswersFile(const std::string& path);

// ---- the steps, for callers and tests ----

// One blueprint in composition order.
struct ComposedBlueprint {
  std::string Name;                         // its path in the repository
  std::shared_ptr<BlueprintConfig> Config;  // shared with the overrides that change it
  std::vector<VarField> DependsOn;          // the includeIf chain down to it
  std::string Parent;                       // the including blueprint's path
};

// The blueprint's "override-defaults.yaml" with the caller's entries laid over it.
std::optional<TextMap> getBlueprintDefaults(const std::string& blueprintPath, const std::string& fileName,
                                            const std::optional<TextMap>& overrides, BlueprintContext& ctx);

struct ComposedList {
  std::vector<ComposedBlueprint> List;
  std::shared_ptr<BlueprintConfig> Config;
};
ComposedList getBlueprintConfig(BlueprintContext& ctx, const Blueprints& blueprints, const std::string& path,
                                const std::vector<VarField>& dependsOn, const std::string& parent,
                                const std::vector<std::string>& includeChain = {});
std::vector<ComposedBlueprint> composeBlueprints(const std::string& path,
                                                 const std::shared_ptr<BlueprintConfig>& config, BlueprintContext& ctx,
                                                 const Blueprints& blueprints, const std::vector<VarField>& dependsOn,
                                                 const std::string& parent,
                                                 const std::vector<std::string>& includeChain);
bool evaluateAndSkipIfDependsOnIsFalse(const std::vector<VarField>& dependsOn, PreparedData& data,
                                       const ExprFunctionProvider& provider);
BlueprintResult prepareMergedTemplateData(BlueprintContext& ctx, const Blueprints& blueprints,
                                          const ExprFunctionProvider& provider,
                                          const std::vector<platform::prompt::AskOpt>& promptOpts,
                                          const BlueprintRunOptions& options);

// Resolves the parameters of one blueprint into `data`.
void prepareTemplateData(BlueprintConfig& config, PreparedData& data, const ExprFunctionProvider& provider,
                         const std::vector<platform::prompt::AskOpt>& promptOpts, const BlueprintRunOptions& options);
bool skipQuestionOnCondition(Variable& variable, const std::string& condition, bool truth, PreparedData& data,
                             const yaml::Value& defaultValue, bool invert);
void saveItemToTemplateDataMap(const Variable& variable, PreparedData& data, const yaml::Value& value);

bool shouldSkipFile(const DataMap& templateData, const TemplateConfig& file);

// "%#v" of the prepared data.
platform::gofmt::Arg GoValue(const PreparedData& data);

}  // namespace bl::blueprint
