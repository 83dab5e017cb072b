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
  std::string Redacted() const;  // the password (or a user name alone, often a token) shown as "xxxxx", as RedactText
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  std::string Hostname() const;  // host without port and brackets
  std::string Port() const;
  std::string RequestURI() const;  // path and query as sent on the request line
  bool IsAbs() const { return !scheme.empty(); }
  Url ResolveReference(const Url& ref) const;
  void SetPath(const std::string& escaped);  // throws on a bad escape
};

// A URL or source-control remote as it may be shown: a URL that parses and holds
// no user information as written (an "@" in its path is no credential); any other
// text as RedactByText shows it.
std::string RedactText(std::string_view text);
// The same worked out from the text alone, so that what does not parse is masked
// too: the user information before the host shown as "user:xxxxx", or as "xxxxx"
// when it holds no ":" (a user name alone is often a token); any other text as
// written. User information is what stands after "://" (any scheme, any letter
// case) or a leading "//" up to the last "@" before the host. Without those it is
// what stands before the last "@" of the text's first word (up to a "/" or a
// blank), when that holds a ":" ("user:pw@host", "tok:pw@host:o/r.git") or a ":"
// follows the host ("git@host:o/r.git"); "runner@example.test" holds none.
std::string RedactByText(std::string_view text);
// The text with the user information that RedactText would mask and its "@" removed.
std::string WithoutUserinfoText(std::string_view text);
// Whether a location is fetched over HTTP rather than read from the disk: it
// begins with "http", or with "http://" or "https://" in any letter case.
bool IsHttpLocation(std::string_view location);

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
