#pragma once
// URLs as the servers and repositories see them: parsing keeps the raw path and
// query next to their decoded forms, so a URL prints back exactly as it came in.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"

namespace platform::url {

// A parse failure: `parse "<text>": <reason>`.
class Error : public errors::Error {
 public:
  Error(std::string op, std::string url, std::string reason);
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

struct Userinfo {
  std::string username;
  std::string password;
  bool passwordSet = false;
  std::string String() const;  // escaped "user[:password]"
};

struct Url {
  std::string scheme;
  std::string opaque;  // text after "scheme:" when it does not start with "/"
  std::optional<Userinfo> user;
  std::string host;         // "host" or "host:port"
  std::string path;         // decoded
  std::string rawPath;      // as written, kept only when it differs from the default escaping
  bool forceQuery = false;  // a "?" with nothing after it
  std::string rawQuery;     // without the "?"
  std::string fragment;     // decoded
  std::string rawFragment;

  std::string String() const;
  std::string Redacted() const;  // the password (or a user name alone, often a token) shown as "xxxxx"
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  std::string Hostname() const;  // host without port and brackets
  std::string Port() const;
  std::string RequestURI() const;  // path and query as sent on the request line
  bool IsAbs() const { return !scheme.empty(); }
  Url ResolveReference(const Url& ref) const;
  void SetPath(const std::string& escaped);  // throws on a bad escape
};

// A location as it may be shown: a URL's password, or a user name alone (often a
// token), as "xxxxx"; a text without user information as written.
std::string RedactText(std::string_view text);
// The same by text alone, for texts that may not parse as URLs: the user
// information before the host (everything after "://" up to the last "@" before
// the host, or ahead of the "@" of a short remote "user@host:path") shown as
// "user:xxxxx", or as "xxxxx" when it holds no ":"; or removed with its "@".
std::string RedactByText(std::string_view text);
std::string WithoutUserinfoText(std::string_view text);

Url Parse(std::string_view text);            // a URL reference, fragment included
Url ParseRequestURI(std::string_view text);  // an absolute URL or an absolute path

std::string QueryEscape(std::string_view s);
std::string QueryUnescape(std::string_view s);  // throws Error("", "", ...) on a bad escape
std::string PathEscape(std::string_view segment);
std::string PathUnescape(std::string_view s);

// Query parameters; Encode sorts by key and keeps each key's values in order.
using Values = std::map<std::string, std::vector<std::string>>;
std::string Encode(const Values& values);
Values ParseQuery(std::string_view query);  // lenient: bad pairs are skipped

// Slash-separated paths, independent of the platform's separator.
std::string Clean(std::string_view path);
std::string Join(const std::vector<std::string>& elems);
std::string Base(std::string_view path);
std::string Dir(std::string_view path);

}  // namespace platform::url
