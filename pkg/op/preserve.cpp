/*
 * Gathers the values of an installed release for an upgrade and carries chosen values of the old
 * custom resource into the new one. GetValues reads the live CR with kubectl or the release values
 * with helm, depending on the UpgradeType answer, and the two GetValuesFor functions render the
 * result as YAML. getCurrentOperatorVersion finds the running version from the helm chart name or
 * from the operator image. mergeYamlStructures takes the rules from readPreservedRules and picks
 * each key's rule for the running version. It runs yq on the old CR to find which values exist and
 * read them, then writes them into the new default CR before CreateCRFile saves it.
 */
#include "pkg/op/preserve.h"

#include <algorithm>
#include <map>

#include "blueprint-library/pkg/cloud/k8s/k8s_resource.h"
#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "pkg/op/run_folder.h"
#include "pkg/op/settings.h"
#include "pkg/op/yaml_file.h"
#include "pkg/version/version.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/proc/command.h"
#include "platform/proc/runner.h"
#include "platform/yamljson/yamljson.h"

namespace op {

using platform::gofmt::Sprintf;
using platform::json::Value;

namespace {

// The kind has to be set to Object explicitly; callers use this as the empty result for null or
// absent input.
Value Object() {
  Value v;
  v.kind = Value::Kind::Object;
  return v;
}

// Removes every member with the key, so duplicates disappear together.
void Erase(Value& object, std::string_view key) {
  std::erase_if(object.members, [&](const platform::json::Member& m) { return m.key == key; });
}

// Erasing first keeps one member per key, and the new member always goes to the end, even when the
// key already existed.
void Set(Value& object, const std::string& key, Value value) {
  Erase(object, key);
  object.members.push_back({key, std::move(value)});
}

// Searches from the end so that, among duplicate keys, the last member is the one found.
Value* FindMutable(Value& object, std::string_view key) {
  for (auto it = object.members.rbegin(); it != object.members.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

// The object as YAML; the two fatal texts name the failing step.
std::string ToYaml(const Value& object, const std::string& lineEnd) {
  std::string json;
  try {
    json = platform::json::Encode(object);
  } catch (const std::exception&) {
    // lineEnd is "\n" when called from GetValuesForHelm and "" when called from
    // GetValuesForOperator.
    throw RunEnd::Log("error while marshalling the json custom resource file" + lineEnd);
  }
  try {
    return platform::yamljson::JsonToYaml(json);
  } catch (const std::exception&) {
    throw RunEnd::Log("error while converting json cr file in yaml format" + lineEnd);
  }
}

Value ParseObject(const std::string& output) {
  Value v;
  try {
    v = platform::json::Parse(output);
  } catch (const std::exception& e) {
    throw RunEnd::Log(e.what());
  }
  // A JSON null, such as the output "null", becomes an empty object. Any other non-object, such as
  // a list, ends the run with a type error.
  if (v.IsNull()) return Object();
  if (!v.IsObject()) throw RunEnd::Log(platform::json::UnmarshalTypeError::NotAnObject(v).what());
  return v;
}

// Names that reach kubectl or helm must be Kubernetes names.
void CheckNames(const Answers& answers) {
  try {
    CheckAnswerNames(answers);
  } catch (const AnswerError& e) {
    throw RunEnd(std::string(e.what()) + "\n");
  }
}

// A missing member, or one that is not a string, gives "", which the rule checks treat as absent.
std::string RuleText(const Value& map, std::string_view key) {
  const Value* v = map.Find(key);
  return v && v->kind == Value::Kind::String ? v->text : std::string();
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

std::string RunYq(const std::string& expression, const std::string& file, const std::vector<std::string>& texts = {}) {
  auto cmd = platform::proc::Command::New("yq", {"eval", expression, file});
  // Each text is handed over as its own numbered environment variable, which the expression reads
  // through strenv(...). No value text is ever written into the expression itself.
  for (std::size_t i = 0; i < texts.size(); ++i) cmd.SetEnv(YqTextVariable(i), texts[i]);
  return platform::proc::Execute(cmd);
}

// The first line of an outside program's failure: its command and output follow
// in the full text.
std::string ErrorText(const std::exception& e) { return e.what(); }

}  // namespace

std::string preservedRef::checkExpression() const {
  // A condition takes precedence over the existence path. Example: the condition ".spec.a > 1"
  // gives "(.spec.a > 1) == true"; with only existance ".spec.a" the check is ".spec.a != null".
  if (!condition.empty()) return Sprintf("(%s) == true", condition);
  return Sprintf("%s != null", existance);
}

Value GetValues(const Answers& answers, bool keepMetadata) {
  const std::string& type = Answer(answers, "UpgradeType");
  // The answers are checked before kubectl runs, because these answers become its arguments.
  if (type == "operatorToOperator") {
    CheckNames(answers);
    std::string output;
    try {
      output = platform::proc::Execute(bl::k8s::Kubectl({"get", Answer(answers, "CrdName"), Answer(answers, "CrName"),
                                                         "-n", Answer(answers, "Namespace"), "-o", "json"})
                                           .Command());
    } catch (const std::exception&) {
      // Any kubectl failure, not only a missing resource, ends the run with this guidance.
      throw RunEnd(
          "Failed to upgrade. Specified CR and CRD resources are not found in kubernetes cluster.\n"
          "They are required to be able to fetch existing data to a new version of product.\n"
          "Verify CR and CRD names on typos.\n"
          "Run the following command to generate the crd file `kubectl get <crd name> <cr name> -n <namespace> -o yaml "
          "> ozm-deploy_cr_<version>.yaml`\n"
          "If they were deleted and you can't recreate it back, you have to follow a installation procedure instead.\n"
          "Refer Documentation " +
          DocumentationHost() + "/search?q=Troubleshooting Operator Based Installer");
    }
    Value values = ParseObject(output);
    if (!keepMetadata) {
      // Unless keepMetadata is set, the metadata fields the cluster fills in are dropped along
      // with the whole status. Metadata that is not an object is left as it is.
      if (Value* metadata = FindMutable(values, "metadata"); metadata && metadata->IsObject()) {
        for (const char* key : {"annotations", "resourceVersion", "generation", "namespace", "selfLink",
                                "creationTimestamp", "finalizers", "uid"})
          Erase(*metadata, key);
      }
      Erase(values, "status");
    }
    return values;
  }
  if (type == "helmToOperator") {
    CheckNames(answers);
    std::string output;
    try {
      output = platform::proc::Execute(platform::proc::Command::New(
          "helm",
          {"get", "values", Answer(answers, "ReleaseName"), "-n", Answer(answers, "Namespace"), "-a", "-o", "json"}));
    } catch (const std::exception&) {
      throw RunEnd(
          "Failed to upgrade. Specified ReleaseName not found.\n"
          "They are required to be able to fetch existing data to a new version of product.\n"
          "Verify helm 'ReleaseName' names on typos.\n"
          "If they were deleted and you can't recreate it back, you have to follow a installation procedure "
          "instead.\n");
    }
    Value values = ParseObject(output);
    // The message broker's chart moved: its values go to "rabbitmq", and the
    // ingress controller the old chart did not install stays off.
    const Value* broker = values.Find("rabbitmq-ha");
    if (broker && broker->IsObject()) {
      // The broker is copied before values changes, because the Set and Erase calls below reshape
      // the member list that broker points into. The copy ends up under "rabbitmq" with
      // persistentVolume renamed to persistence, and "rabbitmq-ha" is removed.
      Value rabbit = *broker;
      const Value* volume = rabbit.Find("persistentVolume");
      // When persistentVolume is absent, the new persistence member is a default Value.
      Value persistence = volume ? *volume : Value();
      Erase(rabbit, "persistentVolume");
      Set(rabbit, "persistence", std::move(persistence));
      Value ingress = Object();
      Value off;
      off.kind = Value::Kind::Bool;
      ingress.members.push_back({"install", off});
      Set(values, "nginx-ingress-controller", std::move(ingress));
      Set(values, "rabbitmq", std::move(rabbit));
      Erase(values, "rabbitmq-ha");
    }
    return values;
  }
  // Any other UpgradeType, including none at all, gives an empty object.
  return Object();
}

std::string GetValuesForOperator(const Answers& answers, bool keepMetadata) {
  return ToYaml(GetValues(answers, keepMetadata), "");
}

std::string GetValuesForHelm(const Answers& answers, bool keepMetadata) {
  const bool deploy = Answer(answers, "ServerType") == "ozm-deploy";
  // The values become the spec of a CR document. Its apiVersion is the server's group plus
  // /v1alpha1, its kind follows ServerType, and its metadata carries ReleaseName and Namespace.
  // Any ServerType other than ozm-deploy is treated as release.
  Value load = Object();
  Value text;
  // text is reused for each string member; push_back copies it before the next assignment changes
  // it.
  text.kind = Value::Kind::String;
  text.text = (deploy ? DeployApiGroup() : ReleaseApiGroup()) + "/v1alpha1";
  load.members.push_back({"apiVersion", text});
  text.text = deploy ? "OrmivoDeploy" : "OrmivoRelease";
  load.members.push_back({"kind", text});
  load.members.push_back({"spec", GetValues(answers, keepMetadata)});
  Value metadata = Object();
  text.text = Answer(answers, "ReleaseName");
  metadata.members.push_back({"name", text});
  text.text = Answer(answers, "Namespace");
  metadata.members.push_back({"namespace", text});
  load.members.push_back({"metadata", std::move(metadata)});
  return ToYaml(load, "\n");
}

platform::semver::Version getCurrentOperatorVersion(const Answers& answers) {
  const std::string& ns = Answer(answers, "Namespace");
  // A release still managed by helm is read from helm list; any other upgrade type is read from
  // the operator's deployment.
  if (Answer(answers, "UpgradeType") == "helmToOperator") {
    CheckNames(answers);
    const std::string& release = Answer(answers, "ReleaseName");
    std::string output;
    try {
      // -f filters the releases by name, so the result must hold exactly one entry that has a
      // string chart.
      output = platform::proc::Execute(
          platform::proc::Command::New("helm", {"list", "-n", ns, "-o", "yaml", "-f", release}));
    } catch (const std::exception& e) {
      throw RunEnd(Sprintf("Failed to get chart version from the helm release %s in the namespace %s: %s\n", release,
                           ns, ErrorText(e)));
    }
    Value list;
    try {
      list = platform::json::Parse(platform::yamljson::YamlToJson(output));
    } catch (const std::exception& e) {
      throw RunEnd(Sprintf("Failed to parse chart version from the helm release %s in the namespace %s: %s\n", release,
                           ns, ErrorText(e)));
    }
    const Value* chartValue = nullptr;
    if (list.kind == Value::Kind::Array && list.items.size() == 1 && list.items[0].IsObject())
      chartValue = list.items[0].Find("chart");
    if (!chartValue || chartValue->kind != Value::Kind::String)
      throw RunEnd(Sprintf("Failed to get chart version from the helm release yaml %s in the namespace %s: %s\n",
                           release, ns, ""));
    std::string chart = chartValue->text;
    const std::string prefix = Answer(answers, "ServerType") == "ozm-deploy" ? "ormivo-deploy-" : "ormivo-release-";
    // Every occurrence of the server's chart prefix is removed, leaving the version part: a chart
    // "<prefix>1.2.3" becomes "1.2.3" before parsing.
    for (std::size_t at; (at = chart.find(prefix)) != std::string::npos;) chart.erase(at, prefix.size());
    try {
      return version::GetVersionFromImageTagWithNightly(chart);
    } catch (const std::exception& e) {
      throw RunEnd(
          Sprintf("Failed to parse current version from the helm release %s with chart %s in the namespace %s: %s\n",
                  release, chart, ns, ErrorText(e)));
    }
  }
  CheckNames(answers);
  // The deployment name depends on ServerType and on K8sSetup being exactly OpenshiftCertified.
  // That test is case-sensitive and, unlike the stateful-set names, not a prefix test.
  const std::string deployment =
      std::string(Answer(answers, "ServerType") == "ozm-deploy" ? "qzd" : "qzr") +
      (Answer(answers, "K8sSetup") == "OpenshiftCertified" ? "-controller-manager" : "-operator-controller-manager");
  try {
    std::string image = platform::proc::Execute(
        bl::k8s::Kubectl({"get", "deployments", deployment, "-n", ns,
                          "-o=jsonpath=\"{.spec.template.spec.containers[?(@.name=='manager')].image}\""})
            .Command());
    // The template's quotes come back around the image reference.
    while (!image.empty() && (image.back() == '\n' || image.back() == '\r' || image.back() == ' ')) image.pop_back();
    // A quoted reference followed by a newline first loses the newline and then its two quotes, so
    // the version parser sees the bare image reference. Text without both quotes is kept as it is.
    if (image.size() >= 2 && image.front() == '"' && image.back() == '"') image = image.substr(1, image.size() - 2);
    return version::GetVersionFromImageTagWithNightly(image);
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Failed to get current version from the deployment resource %s in the namespace %s: %s\n",
                         deployment, ns, ErrorText(e)));
  }
}

preservedRef preservedRefFromMap(const std::string& key, const Value& map) {
  // All three rule fields are read as text. expression is required, together with at least one of
  // existance and condition.
  preservedRef ref{RuleText(map, "existance"), RuleText(map, "condition"), RuleText(map, "expression")};
  if (ref.expression.empty() || (ref.existance.empty() && ref.condition.empty()))
    throw RunEnd(
        Sprintf("Preserved CR value under key %s needs 'expression' and either 'existance' or 'condition'\n", key));
  return ref;
}

// Only major, minor and patch are compared, so versions equal in these three count as equal.
// Returns -1, 0 or 1.
int versionCompare(const platform::semver::Version& a, const platform::semver::Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  return 0;
}

namespace {

std::optional<preservedRef> RuleOfVersionValue(const std::string& key, const Value& value) {
  // A plain string serves as both the existence path and the expression, and an object must be a
  // full rule. Any other kind gives no rule, which drops the key.
  if (value.kind == Value::Kind::String) return preservedRef{value.text, "", value.text};
  if (value.IsObject()) return preservedRefFromMap(key, value);
  return std::nullopt;
}

}  // namespace

std::optional<preservedRef> resolveVersionLine(const platform::semver::Version& running, const Value& map) {
  const std::string runningText = running.String();
  // An exact textual match of the running version wins before any key is parsed, so in that case
  // the other keys need not be valid versions.
  if (const Value* exact = map.Find(runningText)) return RuleOfVersionValue(runningText, *exact);

  struct Keyed {
    std::string key;
    platform::semver::Version version;
    const Value* value;
  };
  std::vector<Keyed> keys;
  for (const auto& m : map.members) {
    try {
      // Otherwise every key must parse as a version, and a single bad key ends the run.
      keys.push_back({m.key, platform::semver::Parse(m.key), &m.value});
    } catch (const std::exception&) {
      throw RunEnd(
          Sprintf("Not supported value in the preserved CR values, under key %s, the version is not valid\n", m.key));
    }
  }
  // Sorted newest first; stable_sort keeps the map's order among keys of equal version.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const Keyed& a, const Keyed& b) { return versionCompare(a.version, b.version) > 0; });
  for (const auto& k : keys) {
    // The first key that is not newer than the running version is used. Example: keys 1.0.0, 2.0.0
    // and 3.0.0 with 2.5.0 running pick 2.0.0. With 0.9.0 running, none fits and the key gets no
    // rule.
    if (versionCompare(k.version, running) > 0) continue;
    if (bl::util::VerboseMode) {
      std::vector<std::string> sorted;
      for (const auto& s : keys) sorted.push_back(s.key);
      bl::util::Verbose("Using key %s for old: %s to new %s, from keys: %s\n", k.key, runningText, k.version.String(),
                        "[" + Join(sorted, " ") + "]");
    }
    return RuleOfVersionValue(k.key, *k.value);
  }
  return std::nullopt;
}

std::pair<bool, std::vector<std::string>> shouldAddStyle(const Value& map) {
  std::vector<std::string> keys;
  for (const auto& m : map.members)
    if (m.value.kind == Value::Kind::String) keys.push_back(m.key);
  // The flag is true when at least one member holds a string; the keys come in member order.
  return {!keys.empty(), keys};
}

// Example: index 0 gives kYqValueVariable followed by "_0", the same name RunYq sets for the first
// text.
std::string YqTextVariable(std::size_t index) { return std::string(kYqValueVariable) + "_" + std::to_string(index); }

std::string mapToString(const Value& map, const std::string& path, std::vector<std::string>& texts) {
  std::vector<std::string> members;
  for (const auto& m : map.members)
    members.push_back(YqStringLiteral(m.key) + ":" + yqResultToYamlValue(m.value, path, texts));
  // Keys are written as yq string literals and values are written recursively, each pair as
  // key:value.
  std::string out = "{" + Join(members, ", ") + "}";
  if (const auto [style, keys] = shouldAddStyle(map); style) {
    std::vector<std::string> quoted;
    for (const auto& k : keys) quoted.push_back(YqStringLiteral(k));
    // String members are then given double-quoted style at the rule's path, so their text is
    // written in double quotes in the new CR.
    out += "| " + path + "[" + Join(quoted, ", ") + "] style=\"double\"";
  }
  return out;
}

std::string yqResultToYamlValue(const Value& value, const std::string& path, std::vector<std::string>& texts) {
  switch (value.kind) {
    case Value::Kind::Null: return "null";
    // Strings are never written into the expression. The text is appended to texts and referenced
    // through the variable of its index.
    case Value::Kind::String: texts.push_back(value.text); return "strenv(" + YqTextVariable(texts.size() - 1) + ")";
    case Value::Kind::Bool: return value.boolean ? "true" : "false";
    // %f always gives six decimals, so 3 becomes 3.000000.
    case Value::Kind::Number: return Sprintf("%f", value.number);
    case Value::Kind::Array: {
      std::vector<std::string> items;
      for (const auto& item : value.items) items.push_back(yqResultToYamlValue(item, path, texts));
      // Arrays keep their order; nested objects and strings recurse with the same path and the
      // same texts list.
      return "[" + Join(items, ",") + "]";
    }
    case Value::Kind::Object: return mapToString(value, path, texts);
  }
  // Reached only for a kind outside the cases of the switch.
  return "null";
}

Value readPreservedRules(const Answers& answers, const std::string& namePart) {
  // The rules come, as YAML, from the answer named PreserveCrValues followed by namePart.
  const std::string& text = Answer(answers, "PreserveCrValues" + namePart);
  if (text.empty()) return Object();
  Value rules;
  try {
    rules = platform::json::Parse(platform::yamljson::YamlToJson(text));
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Error while processing preserved CR values: %s", ErrorText(e)));
  }
  // An empty answer or a YAML null means there are no rules, while a list or a scalar ends the
  // run.
  if (rules.IsNull()) return Object();
  if (!rules.IsObject())
    throw RunEnd(Sprintf("Error while processing preserved CR values: %s",
                         "the rules are " + rules.Described() + " where a map was expected"));
  return rules;
}

void mergeYamlStructures(const std::string& serverType, const std::string& ns, const std::string& timeStamp,
                         const Value& ruleSet, const platform::semver::Version& running, const std::string& oldFile,
                         const std::string& defaultFile) {
  bl::util::Info("Upgrading from old version %s\n", running.String());

  // A std::map keeps the rules in key order. The yq checks, the returned flags and the found list
  // are all paired by position in this single order.
  std::map<std::string, preservedRef> rules;
  for (const auto& m : ruleSet.members) {
    const Value& v = m.value;
    if (v.kind == Value::Kind::String) {
      // An empty string removes a rule that an earlier member with the same key had set.
      if (v.text.empty()) {
        rules.erase(m.key);
        continue;
      }
      rules[m.key] = preservedRef{v.text, "", v.text};
    } else if (v.IsObject() && v.Find("expression")) {
      rules[m.key] = preservedRefFromMap(m.key, v);
    } else if (v.IsObject()) {
      if (auto rule = resolveVersionLine(running, v))
        rules[m.key] = *rule;
      else
        rules.erase(m.key);
    } else {
      throw RunEnd(Sprintf("Not supported value in the preserved CR values, under key %s\n", m.key));
    }
  }
  for (auto& [key, rule] : rules) {
    // "." stands for the key itself: key .spec.a with existance "." checks .spec.a != null. The
    // condition is never replaced this way.
    if (rule.existance == ".") rule.existance = key;
    if (rule.expression == ".") rule.expression = key;
  }
  if (bl::util::VerboseMode) {
    std::vector<std::string> shown;
    for (const auto& [key, rule] : rules)
      shown.push_back(key + ":{" + rule.existance + " " + rule.condition + " " + rule.expression + "}");
    bl::util::Verbose("Using preserved CR values: %s\n", "map[" + Join(shown, " ") + "]");
  }

  std::vector<std::string> checks;
  for (const auto& [key, rule] : rules) checks.push_back(rule.checkExpression());
  std::string existence;
  try {
    // A single yq run evaluates every check on the old CR and prints a list of booleans, one per
    // rule. With no rules the expression is "[]".
    existence = RunYq("[" + Join(checks, ", ") + "]", oldFile);
  } catch (const std::exception& e) {
    throw RunEnd(
        Sprintf("Error while extracting existence of the cluster values from %s: %s\n", oldFile, ErrorText(e)));
  }
  Value flags;
  try {
    flags = platform::json::Parse(platform::yamljson::YamlToJson(existence));
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Error while processing existence of the cluster values: %s\n", ErrorText(e)));
  }
  // A null output counts as an empty list, which fits only when there are no rules.
  if (flags.IsNull()) flags.kind = Value::Kind::Array;
  const bool flagsFit =
      flags.kind == Value::Kind::Array && flags.items.size() == rules.size() &&
      std::all_of(flags.items.begin(), flags.items.end(), [](const Value& f) { return f.kind == Value::Kind::Bool; });
  if (!flagsFit)
    throw RunEnd(Sprintf("Error while processing existence of the cluster values: %s\n",
                         "yq gave no list of one boolean per preserved value"));

  std::vector<std::pair<std::string, const preservedRef*>> found;
  std::size_t index = 0;
  for (const auto& [key, rule] : rules) {
    // index walks the flags in the same key order in which the checks were built.
    if (flags.items[index++].boolean) found.emplace_back(key, &rule);
  }
  std::vector<std::string> expressions;
  for (const auto& [key, rule] : found) expressions.push_back(rule->expression);
  std::string extracted;
  try {
    // The second run reads, in found's order, the values of the keys that exist in the old CR. It
    // runs even when nothing was found.
    extracted = RunYq("[" + Join(expressions, ", ") + "]", oldFile);
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Error while extracting current cluster values from %s: %s\n", oldFile, ErrorText(e)));
  }

  std::string result;
  // With nothing to carry over, the new default CR is used unchanged.
  if (found.empty()) {
    try {
      result = platform::fs::ReadFile(defaultFile);
    } catch (const std::exception& e) {
      throw RunEnd(Sprintf("Error while generating custom resource from new version: %s\n", ErrorText(e)));
    }
  } else {
    Value values;
    try {
      values = platform::json::Parse(platform::yamljson::YamlToJson(extracted));
    } catch (const std::exception& e) {
      throw RunEnd(Sprintf("Error while processing current cluster values: %s\n", ErrorText(e)));
    }
    if (values.kind != Value::Kind::Array || values.items.size() != found.size())
      throw RunEnd(Sprintf("Error while processing current cluster values: %s\n",
                           "yq gave no list of one value per preserved value"));
    std::vector<std::string> assignments;
    std::vector<std::string> texts;
    // Each key serves as the yq path to assign, and the rule's expression is the path given for
    // string styling. Example: key .spec.a with the string x gives ".spec.a =
    // strenv(<variable>_0)" and texts [x].
    for (std::size_t j = 0; j < found.size(); ++j)
      assignments.push_back(
          Sprintf("%s = %s", found[j].first, yqResultToYamlValue(values.items[j], found[j].second->expression, texts)));
    try {
      // The assignments are piped one after another over the default CR, with texts supplied as
      // the variables.
      result = RunYq(Join(assignments, " | "), defaultFile, texts);
    } catch (const std::exception& e) {
      throw RunEnd(Sprintf("Error while generating custom resource from new version: %s\n", ErrorText(e)));
    }
  }
  try {
    // CreateCRFile writes the merged YAML for the server type, namespace and time stamp, and any
    // failure there ends the run.
    CreateCRFile(serverType, ns, timeStamp, result);
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Error while generating custom resource file from new version: %s\n", ErrorText(e)));
  }
}

}  // namespace op
