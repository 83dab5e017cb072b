#include "pkg/op/yaml_file.h"

#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "pkg/op/params.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/proc/runner.h"
#include "platform/text/ascii.h"
#include "platform/text/secret.h"
#include "platform/url/url.h"
#include "yaml/split.h"
#include "yaml/yaml.h"

namespace op {

using platform::gofmt::Sprintf;

std::string YqStringLiteral(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

void updateYamlFile(const std::string& file, const std::string& key, const std::string& value, bool secret) {
  auto cmd = platform::proc::Command::New("yq");
  cmd.Arg("-i");
  if (secret) {
    // Only the variable name appears in the arguments; SetEnv hands the value to this one child.
    cmd.Arg(key + " = strenv(" + kYqValueVariable + ")");
    cmd.SetEnv(kYqValueVariable, value);
  } else {
    cmd.Arg(key + " = " + YqStringLiteral(value));
  }
  cmd.Arg(file);
  try {
    platform::proc::Execute(cmd);
  } catch (const std::exception& e) {
    bl::util::Error("%s", e.what());
    throw RunEnd(Sprintf(
        "Failed to update file.\nError while updating yaml entry with key '%s' and value '%s' in file '%s'.\nPlease "
        "check for typos or path of the key.\nCheck version of yq `yq --version`, use version above 4.18.1",
        key, platform::text::Shown(platform::url::RedactText(value), secret), file));
  }
}

std::string getValue(const std::string& file, const std::string& key) {
  std::string output;
  try {
    output = platform::proc::Execute(platform::proc::Command::New("yq", {key, file}));
  } catch (const std::exception& e) {
    bl::util::Error("%s", e.what());
    throw RunEnd(Sprintf("Failed to execute getting value '%s' from the %s.\n", key, file));
  }
  // yq prints a missing key as the text null and a newline, so that output counts as absent, just
  // like empty output.
  if (output.empty() || output == "null\n")
    throw platform::errors::Error(Sprintf("no value for key '%s' in the file %s", key, file));
  // Everything from the last newline on is erased. For yq's usual output that is only the trailing
  // line end, so "a\nb\n" becomes "a\nb".
  if (const auto last = output.rfind('\n'); last != std::string::npos) output.erase(last);
  return output;
}

std::vector<std::string> readYamlDocumentsAsStrings(const std::string& file) {
  return yaml::SplitDocuments(platform::fs::ReadFile(file));
}

std::pair<std::string, std::string> findResourceNameByKinds(std::string_view document) {
  yaml::Mapping doc;
  try {
    yaml::Unmarshal(document, doc);
  } catch (const std::exception& e) {
    throw platform::errors::Errorf("failed to decode YAML: %w", e);
  }
  const platform::errors::Error missing("failed to get resource values");
  const auto* kind = doc.find("kind");
  const auto* metadata = doc.find("metadata");
  // A kind that is present but not a string, or metadata that is not a mapping, fails the same way
  // as an absent one.
  if (kind == nullptr || !kind->is<std::string>() || metadata == nullptr || !metadata->is<yaml::Mapping>())
    throw missing;
  const auto* name = metadata->get<yaml::Mapping>()->find("name");
  if (name == nullptr || !name->is<std::string>()) throw missing;
  return {platform::text::ToLowerASCII(*kind->get<std::string>()), *name->get<std::string>()};
}

}  // namespace op
