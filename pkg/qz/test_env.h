#pragma once
// Test helpers of this folder: environment variables set for one test and put
// back after it, and a user registry set up as the start-up step sets it up.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cli/flags.h"
#include "platform/config/config.h"
#include "platform/proc/env.h"

namespace qz::testenv {

// A death-test pattern matching exactly `text`.
inline std::string Exactly(const std::string& text) {
  std::string out = "^";
  for (char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out + "$";
}

class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        platform::proc::Setenv(it->first, *it->second);
      } else {
        platform::proc::Unsetenv(it->first);
      }
    }
    platform::proc::ForgetHomeDir();
  }
  void Set(const std::string& name, const std::optional<std::string>& value) {
    saved_.emplace_back(name, platform::proc::LookupEnv(name));
    if (value) {
      platform::proc::Setenv(name, *value);
    } else {
      platform::proc::Unsetenv(name);
    }
    platform::proc::ForgetHomeDir();
  }
  // Removes every variable whose name starts with the prefix.
  void ClearPrefix(const std::string& prefix) {
    for (const std::string& entry : platform::proc::Environ()) {
      if (entry.starts_with(prefix)) Set(entry.substr(0, entry.find('=')), std::nullopt);
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The server flags with their defaults, bound to a registry that reads the
// environment and the given configuration file.
struct UserRegistry {
  platform::cli::FlagSet flags;
  platform::config::Registry registry;

  explicit UserRegistry(const std::string& configFile) {
    static const std::pair<const char*, const char*> serverFlags[] = {
        {"qz-deploy.url", "http://localhost:4516/"},
        {"qz-deploy.username", "admin"},
        {"qz-deploy.password", "pemko"},
        {"qz-deploy.token", ""},
        {"qz-deploy.authmethod", "http"},
        {"qz-release.url", "http://localhost:5516/"},
        {"qz-release.username", "admin"},
        {"qz-release.password", "pemko"},
        {"qz-release.token", ""},
        {"qz-release.authmethod", "http"},
    };
    for (const auto& [key, def] : serverFlags) {
      std::string name = key;
      name[name.find('.')] = '-';
      registry.BindFlag(key, &flags.String(nullptr, name, "", def, ""));
    }
    registry.SetConfigFile(configFile);
    registry.SetEnvKeyReplacer({{"-", "_"}, {".", "_"}});
    registry.AutomaticEnv();
    registry.SetConfigType("yaml");
    registry.ReadInConfig();
  }
};

}  // namespace qz::testenv
