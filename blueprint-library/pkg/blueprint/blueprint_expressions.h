#pragma once
// Expressions ("!expr") and function references ("!fn") of blueprint attributes:
// the entry points the engine calls, the typed view of the parameters, the table
// of built-in expression functions and the seams through which the Kubernetes
// cluster access supplies its functions.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blueprint-library/pkg/models/models.h"
#include "platform/expr/expr.h"
#include "platform/regex/regex.h"
#include "yaml/yaml.h"

namespace bl::blueprint {

// Parameter values by name (the template data of a run, which expressions see, and
// the summary and value-file maps), with the names whose values are secret. The
// mark is set where a value is filed, travels with the map, and makes every
// message and dump show those values as the mask; expressions carry it into what
// they compute from them.
struct DataMap : std::map<std::string, yaml::Value> {
  using std::map<std::string, yaml::Value>::map;
  DataMap() = default;
  DataMap(std::map<std::string, yaml::Value> values) : map(std::move(values)) {}  // NOLINT: a plain map has no secrets

  std::set<std::string, std::less<>> Secret;

  // Files the value under the name, marked secret or not.
  void Set(const std::string& name, yaml::Value value, bool secret);
  bool IsSecret(std::string_view name) const { return Secret.contains(name); }
};

// A function callable from blueprint expressions. It throws to fail; its error
// ends the evaluation unchanged.
using ExprFunction = platform::expr::Function;

// The parameters prepared so far as one evaluation sees them (typed as
// FixValueTypes says), each typed when it is first asked for: an expression that
// reads two of a thousand parameters types two. Refers to the map it was made
// from, which must outlive it and stay unchanged.
class TypedParameters {
 public:
  explicit TypedParameters(const DataMap& parameters) : parameters_(parameters) {}
  // The view keeps a reference: a temporary map would be gone before it is read.
  explicit TypedParameters(DataMap&&) = delete;
  TypedParameters(const TypedParameters&) = delete;
  TypedParameters& operator=(const TypedParameters&) = delete;

  // The parameter of that name, or nullptr.
  const platform::expr::Value* Find(std::string_view name) const;
  // Every parameter.
  const platform::expr::Params& All() const;

 private:
  const DataMap& parameters_;
  mutable platform::expr::Params typed_;
  mutable bool complete_ = false;
};

// Adds functions by name for one evaluation, given the typed parameters of that
// moment; the functions may keep the reference and read the parameters when they
// are called, during that evaluation. Called once per evaluation; its functions
// replace built-ins of the same name for that evaluation only. May be empty.
using ExprFunctionProvider = std::function<platform::expr::FunctionTable(const TypedParameters&)>;

// Compiles and evaluates one expression against the parameters prepared so far
// (the map is not changed) and gives the value as it is. Prints
// "[expression] Evaluating expression [<text>]" in verbose mode. Throws
// platform::expr::Error with the language's message, or a function's error.
platform::expr::Value ProcessCustomExpression(const std::string& expression, const DataMap& parameters,
                                              const ExprFunctionProvider& provider = {});

// A new map in which texts that read as numbers (1.10 -> 1.1, +5, 1e3, inf) are
// numbers, texts that are boolean words (t, TRUE, False, ...) are booleans, whole
// numbers are numbers and sequences are lists; other texts stay texts, and maps or
// tagged values pass through as their text form. Secret entries stay marked.
platform::expr::Params FixValueTypes(const DataMap& parameters);

// The 23 built-in functions, then the provider's functions over them.
platform::expr::FunctionTable getExpressionFunctions(const platform::expr::Params& parameters,
                                                     const platform::expr::FunctionTable* providerFunctions);

// Whether the Perl-style pattern matches anywhere in the text, within
// RegexMatchBudget. Throws "invalid pattern in regex expression, <engine message>"
// or "error while matching regex expression <pattern>, <engine message>" (the
// pattern masked when it is secret).
bool regexMatch(const std::string& pattern, const std::string& text, bool secretPattern = false);

// How long one regexMatch may run.
extern std::chrono::nanoseconds RegexMatchBudget;

// The value at the "."-separated key path of a YAML text, or "" for a missing key
// when emptyIfMissing is set. Throws with the yamlPath function's messages; the
// verbose lines it prints show what the caller handed it as `secrets` masked.
yaml::Value getValueFromYamlPath(const std::string& yamlText, const std::string& path, bool emptyIfMissing,
                                 std::span<const platform::expr::Value> secrets = {});

// The entry of a mapping whose key is the text, else whose key's text form is it
// (so numeric and boolean keys are reachable); nothing for other values.
std::optional<yaml::Value> getMapValueByKey(const yaml::Value& value, const std::string& key);

// domain "." module "(" arguments ")" then any number of ".attribute" or "[index]".
extern const platform::regex::Regexp functionReferencePattern;

// Resolves a function reference found anywhere in the text through the "k8s"
// domain's function modules (CallK8SFuncByName) and gives the module's result.
// Throws "invalid syntax in function reference: <text>", "unknown function type:
// <domain>", or the module's error unchanged.
std::vector<std::string> ProcessCustomFunction(const std::string& reference);

// ---------------------------------------------------------------------------
// Kubernetes cluster access, bound to the cluster-access module; a test may
// replace these seams.
//
// The five expression functions, called with the arguments as written; the
// built-in table calls whatever each holds at the time of the call.
extern ExprFunction k8sResourcesFunction;     // "k8sResources"
extern ExprFunction k8sResourceFunction;      // "k8sResource"
extern ExprFunction k8sResourceYamlFunction;  // "k8sResourceYaml"
extern ExprFunction k8sConfigFunction;        // "k8sConfig"
extern ExprFunction osFunction;               // "os"

// The function module of a "!fn" reference (module name as written, arguments
// trimmed); ProcessCustomFunction then asks its result for the attribute and index.
extern std::function<std::unique_ptr<models::FnResult>(const std::string& module, const std::vector<std::string>& args)>
    CallK8SFuncByName;

// What k8sResourceYaml gives for namespace, type and name (after the names are
// checked): by default the captured output of "kubectl get <type> <name> -n <ns> -o yaml".
extern std::function<std::string(const std::string& ns, const std::string& type, const std::string& name)>
    fetchResourceYaml;

// The text of the failure of a function module that gives no result.
std::string ClusterAccessMissing(const std::string& name);

}  // namespace bl::blueprint
