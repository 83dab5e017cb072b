#pragma once
// Header tables as the servers see them: names compared without regard to case and
// kept in canonical form ("x-xsrf-token" -> "X-Xsrf-Token"), values in insertion order.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

// First letter and every letter after "-" upper case, the rest lower case; a name
// holding a blank or another character outside a header token is left as it is.
std::string CanonicalHeaderKey(std::string_view name);

class Headers {
 public:
  void Add(std::string_view name, std::string_view value);
  void Set(std::string_view name, std::string_view value);  // replaces every earlier value
  void Del(std::string_view name);
  std::string Get(std::string_view name) const;  // first value, "" when absent
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  bool Empty() const { return entries_.empty(); }
  const std::vector<std::pair<std::string, std::string>>& Entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// The value of an "Authorization" header for basic authentication.
std::string BasicAuth(std::string_view user, std::string_view password);

}  // namespace platform::http
