#pragma once
// Tests only: sets the proxy variables for one test, clearing the others, and puts
// every one of them back afterwards.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace platform::http {

class ProxyVars {
 public:
  explicit ProxyVars(const std::map<std::string, std::string>& vars) {
    for (const char* name :
         {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy", "ALL_PROXY", "all_proxy"}) {
      const char* v = std::getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
      unsetenv(name);
    }
    for (const auto& [k, v] : vars) setenv(k.c_str(), v.c_str(), 1);
  }
  ~ProxyVars() {
    for (const auto& [k, v] : saved_) {
      if (v) {
        setenv(k.c_str(), v->c_str(), 1);
      } else {
        unsetenv(k.c_str());
      }
    }
  }
  ProxyVars(const ProxyVars&) = delete;
  ProxyVars& operator=(const ProxyVars&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace platform::http
