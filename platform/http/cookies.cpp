/*
 * Parses Set-Cookie header lines into Cookie records and joins name/value pairs into one Cookie
 * request header. ParseSetCookies splits each line on ";" into a leading name=value pair and its
 * attributes. IsTokenName checks the name and ParseValue checks each value. A bad leading pair
 * drops the whole line, while a bad attribute is only ignored.
 */
#include "platform/http/cookies.h"

#include <algorithm>
#include <cstdlib>

#include "platform/text/ascii.h"

namespace platform::http {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsTokenName(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// Accepts printable ASCII except the double quote, semicolon and backslash; bytes 0x7f and above
// fail whether char is signed or not.
bool ValidValueByte(char c) { return 0x20 <= c && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

// A cookie value with its optional quotes removed; false when it holds a bad byte.
bool ParseValue(std::string_view raw, bool allowQuotes, std::string& out) {
  // Quotes are stripped only when both ends hold one, so `"abc"` gives abc and `""` an empty
  // value, while a lone `"` stays and then fails the byte check.
  if (allowQuotes && raw.size() > 1 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
  if (!std::all_of(raw.begin(), raw.end(), ValidValueByte)) return false;
  out = std::string(raw);
  return true;
}

}  // namespace

std::vector<Cookie> ParseSetCookies(const Headers& headers) {
  std::vector<Cookie> cookies;
  for (const auto& line : headers.Values("Set-Cookie")) {
    std::vector<std::string_view> parts;
    std::string_view rest = Trim(line);
    while (true) {
      auto semi = rest.find(';');
      // The loop pushes at least one part, even for an empty line, so parts[0] below always
      // exists.
      parts.push_back(Trim(rest.substr(0, semi)));
      if (semi == std::string_view::npos) break;
      rest = rest.substr(semi + 1);
    }
    auto eq = parts[0].find('=');
    if (eq == std::string_view::npos) continue;
    Cookie c;
    c.name = std::string(Trim(parts[0].substr(0, eq)));
    if (!IsTokenName(c.name) || !ParseValue(parts[0].substr(eq + 1), true, c.value)) continue;
    c.raw = line;
    for (size_t i = 1; i < parts.size(); ++i) {
      if (parts[i].empty()) continue;
      auto aeq = parts[i].find('=');
      std::string attr = text::ToLowerASCII(Trim(parts[i].substr(0, aeq)));
      std::string val;
      // A bad attribute value skips only that attribute; an attribute written without "=" gets an
      // empty value, so a bare "Domain" sets domain to "".
      if (aeq != std::string_view::npos && !ParseValue(parts[i].substr(aeq + 1), false, val)) continue;
      if (attr == "secure") {
        c.secure = true;
      } else if (attr == "httponly") {
        c.httpOnly = true;
      } else if (attr == "domain") {
        c.domain = val;
      } else if (attr == "path") {
        c.path = val;
      } else if (attr == "expires") {
        c.expires = val;
      } else if (attr == "samesite") {
        c.sameSite = val;
      } else if (attr == "max-age") {
        char* end = nullptr;
        long secs = std::strtol(val.c_str(), &end, 10);
        // Empty, non-numeric and zero-padded values are skipped, so "05" is ignored while "0" and
        // "-3" both become -1, keeping 0 free to mean not given.
        if (val.empty() || *end != '\0' || (val[0] == '0' && val.size() > 1)) continue;
        c.maxAge = secs <= 0 ? -1 : static_cast<int>(secs);
      }
    }
    cookies.push_back(std::move(c));
  }
  return cookies;
}

std::string CookieHeader(const std::vector<std::pair<std::string, std::string>>& cookies) {
  std::string out;
  for (const auto& [name, value] : cookies) {
    if (!out.empty()) out += "; ";
    // {("a","1"),("b","x y")} becomes a=1; b="x y", and an empty list gives "".
    bool quote = value.find_first_of(" ,") != std::string::npos;
    out += name + "=" + (quote ? "\"" + value + "\"" : value);
  }
  return out;
}

}  // namespace platform::http
