#include "pkg/qz/qz_vals.h"

#include <algorithm>
#include <filesystem>

#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "platform/proc/env.h"
#include "platform/props/props.h"
#include "platform/text/secret.h"

namespace qz {

namespace fs = std::filesystem;

namespace {

bool IsValueName(const std::string& name) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (name.empty() || !letter(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

}  // namespace

std::vector<std::string> ListHomeQzValsFiles() {
  std::string folder = (fs::path(platform::proc::HomeDir()) / ".nuvemtra").string();
  try {
    return bl::util::FindByExtInDirSorted(folder, ".qzvals");
  } catch (const platform::errors::NotExist&) {
    return {};
  }
}

std::map<std::string, std::string> LoadValuesFiles(const std::vector<std::string>& files) {
  std::map<std::string, std::string> out;
  try {
    std::vector<fs::path> paths(files.begin(), files.end());
    platform::props::Properties props = platform::props::LoadFiles(paths);
    for (const auto& [key, value] : props.Pairs()) out[key] = value;
  } catch (const std::exception& e) {
    throw bl::util::RunEnd::Log(e.what());
  }
  return out;
}

void ValidateValueNames(const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    if (!IsValueName(name)) {
      throw platform::errors::Errorf(
          "the name of the value %s is invalid. It must start with an alphabetical character or an underscore "
          "and be followed by zero or more alphanumerical characters or underscores",
          name);
    }
  }
}

std::map<std::string, std::string> mergeValues(const std::string& prefix,
                                               const std::map<std::string, std::string>* values,
                                               const std::vector<std::string>& files,
                                               const std::map<std::string, std::string>& serverSettings) {
  for (const auto& file : files) bl::util::Verbose("Using value file %s\n", file);
  std::map<std::string, std::string> merged = LoadValuesFiles(files);

  for (const std::string& entry : platform::proc::Environ()) {
    auto eq = entry.find('=');
    if (eq == std::string::npos || eq < prefix.size() || !entry.starts_with(prefix)) continue;
    merged[entry.substr(prefix.size(), eq - prefix.size())] = entry.substr(eq + 1);
  }
  if (values != nullptr) {
    for (const auto& [name, value] : *values) merged[name] = value;
  }

  ValidateValueNames(merged);
  printValues(merged);

  std::map<std::string, std::string> result = serverSettings;
  for (const auto& [name, value] : merged) result[name] = value;
  return result;
}

void printValues(const std::map<std::string, std::string>& values) {
  using bl::util::Verbose;
  Verbose("%sValues:\n", std::string(4, ' '));
  if (values.empty()) Verbose("%sEMPTY\n", std::string(8, ' '));
  for (const auto& [name, value] : values) Verbose("%s%s: %s\n", std::string(8, ' '), name, platform::text::SecretMask);
  Verbose("\n");
}

}  // namespace qz
