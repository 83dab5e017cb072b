/*
 * Keeps an ordered list of name/value pairs whose names are stored in canonical form by Add. Set,
 * Del, Get, Values and Has do not canonicalize the name they are asked for; they match it against
 * the stored names with text::EqualFoldASCII. BasicAuth builds an Authorization value from a user
 * and password.
 */
#include "platform/http/headers.h"

#include <algorithm>

#include "platform/text/ascii.h"
#include "platform/text/base64.h"

namespace platform::http {

namespace {

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  // An empty name passes all_of and comes back empty.
  if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (auto& c : out) {
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                : std::tolower(static_cast<unsigned char>(c)));
    // Only the character right after a "-" is upper-cased, so "content-TYPE" becomes Content-Type.
    upper = c == '-';
  }
  return out;
}

void Headers::Add(std::string_view name, std::string_view value) {
  entries_.emplace_back(CanonicalHeaderKey(name), std::string(value));
}

void Headers::Set(std::string_view name, std::string_view value) {
  // Del then Add puts the new value at the end of the list, so a replaced header moves behind the
  // others.
  Del(name);
  Add(name, value);
}

void Headers::Del(std::string_view name) {
  std::erase_if(entries_, [&](const auto& e) { return text::EqualFoldASCII(e.first, name); });
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& [n, v] : entries_) {
    if (text::EqualFoldASCII(n, name)) return v;
  }
  // An absent header and one with an empty value both give ""; Has tells them apart.
  return "";
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : entries_) {
    if (text::EqualFoldASCII(n, name)) out.push_back(v);
  }
  return out;
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const auto& e) { return text::EqualFoldASCII(e.first, name); });
}

std::string BasicAuth(std::string_view user, std::string_view password) {
  std::string pair(user);
  pair += ':';
  pair += password;
  return "Basic " + text::Base64Encode(pair);
}

}  // namespace platform::http
