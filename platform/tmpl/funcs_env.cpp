// Environment: env, expandenv; network: getHostByName; paths (slash rules):
// base, dir, clean, ext, isAbs.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>

#include "platform/tmpl/internal.h"
#include "platform/url/url.h"

namespace platform::tmpl::detail {

namespace {

using Args = std::vector<Value>;

// Upper-cases only the tail of s before comparing, so suffix must already be uppercase, as every
// literal passed here is.
bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
  return true;
}

}  // namespace

// True for names that begin with q or Q, then z or Z, then an underscore, and end
// case-insensitively in _PASSWORD, _TOKEN, _PAT or _CREDENTIALS. For example "qz_api_token"
// matches but "QZTOKEN" does not.
bool IsCredentialVariable(std::string_view name) {
  if (name.size() < 3 || std::toupper(static_cast<unsigned char>(name[0])) != 'Q' ||
      std::toupper(static_cast<unsigned char>(name[1])) != 'Z' || name[2] != '_')
    return false;
  for (const char* suffix : {"_PASSWORD", "_TOKEN", "_PAT", "_CREDENTIALS"})
    if (EndsWithNoCase(name, suffix)) return true;
  return false;
}

namespace {

// The program's own credentials never reach a template: a blueprint from a
// remote repository could otherwise copy them into project files.
std::string Getenv(const std::string& name) {
  // A credential name reads as unset, giving the same empty string as a missing variable.
  if (IsCredentialVariable(name)) return "";
  const char* v = std::getenv(name.c_str());
  return v != nullptr ? v : "";
}

// Characters that form a one-character parameter such as $1, $? or $*.
bool IsShellSpecial(char c) {
  return c == '*' || c == '#' || c == '$' || c == '@' || c == '!' || c == '?' || c == '-' || (c >= '0' && c <= '9');
}
bool IsNameChar(char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Sets w to the bytes consumed after '$'. "{x}" with a special x takes 3, "{name}" runs through
// the brace, "{}" gives empty with w 2, an unclosed "{" gives empty with w 1, and a plain name may
// be empty with w 0.
std::string ShellName(std::string_view s, size_t& w) {
  if (s[0] == '{') {
    if (s.size() > 2 && IsShellSpecial(s[1]) && s[2] == '}') {
      w = 3;
      return std::string(s.substr(1, 1));
    }
    for (size_t i = 1; i < s.size(); ++i) {
      if (s[i] == '}') {
        w = i + 1;
        return i == 1 ? std::string() : std::string(s.substr(1, i - 1));
      }
    }
    w = 1;
    return "";
  }
  if (IsShellSpecial(s[0])) {
    w = 1;
    return std::string(s.substr(0, 1));
  }
  size_t i = 0;
  while (i < s.size() && IsNameChar(s[i])) ++i;
  w = i;
  return std::string(s.substr(0, i));
}

// i marks the start of text not yet copied. A '$' as the last character is kept as literal text.
std::string ExpandEnv(const std::string& s) {
  std::string out;
  size_t i = 0;
  for (size_t j = 0; j < s.size(); ++j) {
    if (s[j] == '$' && j + 1 < s.size()) {
      out.append(s, i, j - i);
      size_t w = 0;
      std::string name = ShellName(std::string_view(s).substr(j + 1), w);
      if (name.empty() && w > 0) {
        // Bad syntax such as "${}": eaten.
      } else if (name.empty()) {
        // With w 0 no name follows, as in "$/", so the '$' is kept.
        out += '$';
      } else {
        out += Getenv(name);
      }
      // Skips the consumed name, so i = j + 1 points just past it for the next copy.
      j += w;
      i = j + 1;
      // Checked after each substitution, so a value repeated many times stops at the result limit.
      CheckResultBytes(out.size());
    }
  }
  if (i < s.size()) out.append(s, i);
  return out;
}

// Scans back and stops at the last '/', so only the final element's last dot counts: "a.b/c" gives
// "" and "x.tar.gz" gives ".gz".
std::string Ext(std::string_view path) {
  for (size_t i = path.size(); i-- > 0 && path[i] != '/';)
    if (path[i] == '.') return std::string(path.substr(i));
  return "";
}

}  // namespace

void AddEnvFunctions(FuncMap& m) {
  Def(m, "env", 1, 1, [](Args& a) { return Value(Getenv(Str(a[0]))); });
  Def(m, "expandenv", 1, 1, [](Args& a) { return Value(ExpandEnv(Str(a[0]))); });
  Def(m, "getHostByName", 1, 1, [](Args& a) {
    std::string name = Str(a[0]);
    addrinfo hints{};
    // Only IPv4 addresses are requested, and the first one returned is formatted as dotted text.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || res == nullptr)
      throw FuncError("lookup " + name + ": no such host");
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, buf, sizeof buf);
    freeaddrinfo(res);
    return Value(std::string(buf));
  });
  Def(m, "base", 1, 1, [](Args& a) { return Value(url::Base(Str(a[0]))); });
  Def(m, "dir", 1, 1, [](Args& a) { return Value(url::Dir(Str(a[0]))); });
  Def(m, "clean", 1, 1, [](Args& a) { return Value(url::Clean(Str(a[0]))); });
  Def(m, "ext", 1, 1, [](Args& a) { return Value(Ext(Str(a[0]))); });
  // Only a leading '/' counts as absolute.
  Def(m, "isAbs", 1, 1, [](Args& a) { return Value(Str(a[0]).starts_with("/")); });
}

}  // namespace platform::tmpl::detail
