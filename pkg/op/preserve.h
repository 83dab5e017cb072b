#pragma once
// What survives an upgrade: the values of the running installation (the live
// custom resource of an operator installation, or the helm values of a chart
// installation wrapped into one), the running operator's version, and the merge
// of the values a rule set names from the old CR into the new default CR, through
// yq. Every failure ends the run (some with the plain log line).
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/op/answers.h"
#include "pkg/op/params.h"
#include "platform/json/decode.h"
#include "platform/semver/semver.h"

namespace op {

// One preserved value: `existance` (a yq path whose presence in the old CR says
// the value is carried over) or, when not empty, `condition` (a yq expression
// that must be true instead), and `expression`, which yields the value.
struct preservedRef {
  std::string existance;
  std::string condition;
  std::string expression;

  // The yq test of the rule: "(<condition>) == true" or "<existance> != null".
  std::string checkExpression() const;
};

// The running installation's values as a JSON object. UpgradeType
// "operatorToOperator": the live CR from kubectl, without cluster bookkeeping
// unless keepMetadata; "helmToOperator": the helm values, with the message
// broker's values moved to their new place; anything else: an empty object.
platform::json::Value GetValues(const Answers& answers, bool keepMetadata);
// GetValues as a YAML document (keys sorted).
std::string GetValuesForOperator(const Answers& answers, bool keepMetadata);
// The helm values wrapped into a custom resource of the server type's operator,
// as a YAML document.
std::string GetValuesForHelm(const Answers& answers, bool keepMetadata);

// The version of the running operator (or chart).
platform::semver::Version getCurrentOperatorVersion(const Answers& answers);

// The full rule of a map value; throws RunEnd without an expression or
// without both existance and condition.
preservedRef preservedRefFromMap(const std::string& key, const platform::json::Value& map);
// The rule of a version-keyed map for the running version, or none.
std::optional<preservedRef> resolveVersionLine(const platform::semver::Version& running,
                                               const platform::json::Value& map);
// -1, 0 or 1 by major, minor and patch only.
int versionCompare(const platform::semver::Version& a, const platform::semver::Version& b);

// Merges the values the rule set names from the old CR file into the default CR
// file and writes the result as the run folder's CR file.
void mergeYamlStructures(const std::string& serverType, const std::string& ns, const std::string& timeStamp,
                         const platform::json::Value& ruleSet, const platform::semver::Version& running,
                         const std::string& oldFile, const std::string& defaultFile);

// A value read back from yq as a yq literal. A value of the running installation
// may be a secret, and secrets never stand in a command line: each text is
// appended to `texts` and written as "strenv(QZ_YQ_VALUE_<index>)", for the
// caller to hand to yq in its environment (same string node as a literal). Map
// keys are JSON string literals, so no value can change the expression.
std::string yqResultToYamlValue(const platform::json::Value& value, const std::string& path,
                                std::vector<std::string>& texts);
std::string mapToString(const platform::json::Value& map, const std::string& path, std::vector<std::string>& texts);
// The variable through which yq reads texts[index].
std::string YqTextVariable(std::size_t index);
// Whether the map has text members, and their keys.
std::pair<bool, std::vector<std::string>> shouldAddStyle(const platform::json::Value& map);

// The rule set of the answers, "PreserveCrValues" followed by namePart, as a JSON
// object (empty for an empty or missing answer). Throws RunEnd.
platform::json::Value readPreservedRules(const Answers& answers, const std::string& namePart);

}  // namespace op
