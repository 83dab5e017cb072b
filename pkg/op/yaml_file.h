#pragma once
// Single values of the run folder's YAML files, read and written through yq
// (version 4 command line), and manifest files split into their documents.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace op {

// The variable through which a secret value reaches yq (strenv), so that it is
// never part of a command line.
inline constexpr const char* kYqValueVariable = "QZ_YQ_VALUE";

// The value as a JSON string literal: backslash, double quote and control
// characters escaped, so that any text stays one string in a yq expression.
std::string YqStringLiteral(std::string_view value);

// Sets the key path to the value, written as a string, rewriting the file in
// place: `yq -i '<key> = "<value>"' <file>`. With secret, the expression reads
// the value from the child's environment instead, and every message shows
// "*****". On failure the runner's error is printed and RunEnd is thrown.
void updateYamlFile(const std::string& file, const std::string& key, const std::string& value, bool secret = false);

// The value at the key path, without its last line end. A failing yq prints its
// error and throws RunEnd; an empty or null value throws
// platform::errors::Error ("no value for key '<key>' in the file <file>").
std::string getValue(const std::string& file, const std::string& key);

// The documents of the file, each as a text of its own (yaml::SplitDocuments).
// Throws the open or parse error.
std::vector<std::string> readYamlDocumentsAsStrings(const std::string& file);

// The kind (lower-cased) and metadata name of one document. Throws
// platform::errors::Error ("failed to decode YAML: <cause>", "failed to get
// resource values").
std::pair<std::string, std::string> findResourceNameByKinds(std::string_view document);

}  // namespace op
