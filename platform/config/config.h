#pragma once
// The configuration registry: values by dotted key ("qz-deploy.url"), read from, in
// this order, what the program set, a bound flag the user gave, the key's environment
// variable, the configuration file, and the bound flag's default. Keys are matched
// without regard to case.
#include <string>
#include <utility>
#include <vector>

#include "platform/cli/flags.h"
#include "platform/errors/errors.h"
#include "yaml/yaml.h"

namespace platform::config {

// No configuration file was named, so none could be read.
class ConfigFileNotFound : public platform::errors::Error {
 public:
  using platform::errors::Error::Error;
};

class Registry {
 public:
  void SetConfigFile(const std::string& path) { configFile_ = path; }
  const std::string& ConfigFileUsed() const { return configFile_; }
  // Only "yaml" is understood; the setting exists so that callers state it.
  void SetConfigType(const std::string& type) { configType_ = type; }
  // Pairs of texts replaced in a key to make its environment variable name.
  void SetEnvKeyReplacer(std::vector<std::pair<std::string, std::string>> pairs) { replacer_ = std::move(pairs); }
  void AutomaticEnv() { automaticEnv_ = true; }

  // Reads the configuration file. Throws ConfigFileNotFound when none was named,
  // platform::errors::Error for a file that cannot be read or parsed.
  void ReadInConfig();
  // Reads configuration text in place of a file.
  void ReadConfig(std::string_view text);

  void BindFlag(const std::string& key, platform::cli::Flag* flag);
  // Puts a value above every other source; nothing is written to the file.
  void Set(const std::string& key, yaml::Value value);

  // The value of a key: a scalar, or a whole section as a map; null when absent.
  yaml::Value Get(const std::string& key) const;
  std::string GetString(const std::string& key) const;
  // Whether any source but a flag's default gives the key.
  bool IsSet(const std::string& key) const;
  // Every key of every source with the value Get gives, as nested maps.
  yaml::Value AllSettings() const;
  // Decodes the value of a key (a section, usually) into a record, map or list; an
  // absent key leaves `out` unchanged. Throws the codec's errors.
  template <class T>
  void UnmarshalKey(const std::string& key, T& out) const {
    if (std::string text = KeyText(key); !text.empty()) yaml::Unmarshal(text, out);
  }

  // The environment variable of a key: upper case, replacer applied.
  std::string EnvName(const std::string& key) const;

 private:
  yaml::Value Find(const std::string& key, bool flagDefault) const;
  // The value of a key as YAML text; "" when absent.
  std::string KeyText(const std::string& key) const;

  std::string configFile_;
  std::string configType_ = "yaml";
  std::vector<std::pair<std::string, std::string>> replacer_;
  bool automaticEnv_ = false;
  yaml::Value override_;
  yaml::Value file_;
  std::vector<std::pair<std::string, platform::cli::Flag*>> flags_;
};

// The process-wide registry of the user configuration.
Registry& Global();

// The text form of a configuration value: integers in decimal, floating numbers in
// their shortest form without exponent, booleans "true"/"false", texts as they are;
// anything else gives "".
std::string ToString(const yaml::Value& v);

}  // namespace platform::config
