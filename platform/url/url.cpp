/*
 * Parses URL text into a Url, keeping a raw path and fragment only when they differ from the
 * default escaping, and prints it back through String, EscapedPath and EscapedFragment. Internal
 * helpers throw a bare Reason; Parse, ParseRequestURI and the unescape wrappers catch it and
 * rethrow an Error whose message carries the input with its user information masked. A second
 * group masks or strips credentials in URLs and source-control remotes, trying Parse first and
 * falling back to a text scan when the input is not a plain URL. Query-string encoding and
 * slash-path helpers built on Clean follow.
 */
#include "platform/url/url.h"

#include <optional>
#include <utility>

#include "platform/gofmt/gofmt.h"
#include "platform/text/ascii.h"

namespace platform::url {

namespace {

// The mode picks which characters ShouldEscape leaves alone and, for Host and Zone, which raw
// characters and escapes Unescape rejects.
enum class Mode { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

// A failure inside the parts of a URL; Parse wraps it with the whole text.
struct Reason {
  std::string text;
};

// Error messages quote the offending text through this helper.
std::string Quote(std::string_view s) { return gofmt::Sprintf("%q", s); }

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Assumes IsHex already held; any other character falls to the uppercase branch and yields a
// meaningless value.
int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Letters and digits are never escaped, and every mode keeps '-', '_', '.' and '~'. Host and Zone
// also keep sub-delimiters, ':', brackets, '<', '>' and '"'. Anything no rule keeps, including
// space and bytes of 0x80 and above, is escaped.
bool ShouldEscape(unsigned char c, Mode mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  if (mode == Mode::Host || mode == Mode::Zone) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"': return false;
      default: break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~': return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      // Path escapes only '?' and keeps '/', while QueryComponent escapes the whole set. Host and
      // Zone reach this switch only for '/', '?' and '@', and fall through to escaping them.
      switch (mode) {
        case Mode::Path: return c == '?';
        case Mode::PathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::QueryComponent: return true;
        case Mode::Fragment: return false;
        default: break;
      }
      break;
    default: break;
  }
  // Fragment additionally keeps '!', '(', ')' and '*'.
  if (mode == Mode::Fragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

// Each escaped byte becomes '%' plus two uppercase hex digits of its unsigned value, e.g. 0xE9
// becomes "%E9"; only QueryComponent writes a space as '+'.
std::string Escape(std::string_view s, Mode mode) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (!ShouldEscape(c, mode)) {
      out += ch;
    } else if (c == ' ' && mode == Mode::QueryComponent) {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The whole input is validated before any output is built, so the decode loop can read the two
// digits after each '%' without bounds checks and a failure never returns partial text.
std::string Unescape(std::string_view s, Mode mode) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // A '%' needs two hex digits after it; "%4" at the end or "%zz" throws with up to three
      // characters quoted.
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        throw Reason{"invalid URL escape " + Quote(s.substr(i, 3))};
      }
      // In a host, escapes of ASCII bytes (first digit below 8) are refused except "%25", which
      // introduces a zone; escapes of bytes 0x80 and above pass.
      if (mode == Mode::Host && Unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        throw Reason{"invalid URL escape " + Quote(s.substr(i, 3))};
      }
      i += 2;
    } else if ((mode == Mode::Host || mode == Mode::Zone) && static_cast<unsigned char>(c) < 0x80 &&
               ShouldEscape(static_cast<unsigned char>(c), mode)) {
      // Raw ASCII characters that Host or Zone mode would escape, such as a space or '/', are
      // rejected rather than kept; non-ASCII bytes pass unchanged.
      throw Reason{"invalid character " + Quote(s.substr(i, 1)) + " in host name"};
    }
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // The two digits combine high nibble first: "%41" gives 0x41.
      out += static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
      i += 2;
    } else if (c == '+' && mode == Mode::QueryComponent) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Whether a raw path or fragment may be kept as written.
bool ValidEncoded(std::string_view s, Mode mode) {
  // Sub-delimiters, ':', '@', brackets and '%' are accepted even where ShouldEscape would escape
  // them; the callers check '%' sequences afterwards with Unescape.
  for (char ch : s) {
    switch (ch) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '@':
      case '[':
      case ']':
      case '%': break;
      default:
        if (ShouldEscape(static_cast<unsigned char>(ch), mode)) return false;
    }
  }
  return true;
}

// An empty text or ':' followed only by digits, including a bare ':', is accepted; the digit count
// and value are not checked.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// For a bracketed address the last ']' ends it, and anything after must be an optional port. A
// "%25" inside the brackets starts a zone decoded in Zone mode, with the address and the "]..."
// tail in Host mode: "[fe80::1%25en0]:8080" becomes "[fe80::1%en0]:8080", and Escape in Host mode
// restores the "%25" when printing.
std::string ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    auto close = host.rfind(']');
    if (close == std::string_view::npos) throw Reason{"missing ']' in host"};
    auto colonPort = host.substr(close + 1);
    if (!ValidOptionalPort(colonPort)) throw Reason{"invalid port " + Quote(colonPort) + " after host"};
    auto zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      return Unescape(host.substr(0, zone), Mode::Host) + Unescape(host.substr(zone, close - zone), Mode::Zone) +
             Unescape(host.substr(close), Mode::Host);
    }
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    // Unbracketed, the text after the last ':' must be a port, so "host:abc" fails while "host:"
    // passes.
    auto colonPort = host.substr(colon);
    if (!ValidOptionalPort(colonPort)) throw Reason{"invalid port " + Quote(colonPort) + " after host"};
  }
  return Unescape(host, Mode::Host);
}

// Escapes are only allowed through here; Unescape decodes them later and throws on a malformed
// one.
bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@': continue;
      default: return false;
    }
  }
  return true;
}

// The last '@' separates user information from the host, so an '@' in a password stays in the user
// part; the host is parsed first, so its errors take precedence. The first ':' divides name from
// password, and passwordSet tells "user:" from "user".
void ParseAuthority(std::string_view authority, Url& u) {
  auto at = authority.rfind('@');
  u.host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (at == std::string_view::npos) return;
  auto info = authority.substr(0, at);
  if (!ValidUserinfo(info)) throw Reason{"net/url: invalid userinfo"};
  Userinfo user;
  auto colon = info.find(':');
  if (colon == std::string_view::npos) {
    user.username = Unescape(info, Mode::UserPassword);
  } else {
    user.username = Unescape(info.substr(0, colon), Mode::UserPassword);
    user.password = Unescape(info.substr(colon + 1), Mode::UserPassword);
    user.passwordSet = true;
  }
  u.user = user;
}

// Splits "scheme:" off; an empty scheme means the text has none.
std::pair<std::string, std::string_view> GetScheme(std::string_view raw) {
  // A scheme is a letter followed by letters, digits, '+', '-' or '.' up to a ':'. A leading
  // digit, any other character, or no ':' at all returns the text whole, so "1a:b" and "a/b:c"
  // have no scheme, while a leading ':' throws.
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return {"", raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) throw Reason{"missing protocol scheme"};
      return {std::string(raw.substr(0, i)), raw.substr(i + 1)};
    }
    return {"", raw};
  }
  return {"", raw};
}

// With viaRequest, empty text and relative references are refused and "//host" stays a path.
// Control bytes are rejected first, a lone "*" becomes the path, then the scheme (lowercased),
// query and authority are split off in turn, leaving the path for SetPath.
Url ParseParts(std::string_view raw, bool viaRequest) {
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) throw Reason{"net/url: invalid control character in URL"};
  }
  if (raw.empty() && viaRequest) throw Reason{"empty url"};
  Url u;
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  auto [scheme, rest] = GetScheme(raw);
  u.scheme = text::ToLowerASCII(scheme);
  // A single '?' as the last character sets forceQuery so "x?" prints back with it; otherwise the
  // first '?' splits off rawQuery, which keeps any later '?'.
  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    u.forceQuery = true;
    rest.remove_suffix(1);
  } else if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // After a scheme, text not starting with '/' is opaque, as in "mailto:a@b". Without a scheme, a
  // colon in the first segment is refused, as in "1a:b".
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return u;
    }
    if (viaRequest) throw Reason{"invalid URI for request"};
    auto segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) throw Reason{"first path segment in URL cannot contain colon"};
  }
  // "//" starts an authority after a scheme, or in a plain reference unless it starts with "///":
  // "//h/p" gives host "h" and path "/p", while "///p" stays a path.
  if ((!u.scheme.empty() || (!viaRequest && rest.substr(0, 3) != "///")) && rest.substr(0, 2) == "//") {
    auto authority = rest.substr(2);
    auto slash = authority.find('/');
    std::string_view after;
    if (slash != std::string_view::npos) {
      after = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    ParseAuthority(authority, u);
    rest = after;
  }
  u.SetPath(std::string(rest));
  return u;
}

// Merges ref onto base (a relative ref replaces what follows base's last '/', or all of a base
// without one) and removes "." and ".." segments; the result is rooted or empty. E.g. base
// "/a/b/c", ref "../d": full "/a/b/../d", dst grows "/", "//a", "//a/b", back to "//a" at "..",
// then "//a/d", trimmed to "/a/d".
std::string ResolvePath(const std::string& base, const std::string& ref) {
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    auto i = base.rfind('/');
    full = (i == std::string::npos ? std::string() : base.substr(0, i + 1)) + ref;
  } else {
    full = ref;
  }
  if (full.empty()) return "";
  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    auto slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    // ".." drops dst's last segment; above the root dst stays "/" and first resets so the next
    // segment gets no extra '/'.
    if (elem == "..") {
      std::string str = dst.substr(1);
      auto index = str.rfind('/');
      dst = "/";
      if (index == std::string::npos) {
        first = true;
      } else {
        dst += str.substr(0, index);
      }
    } else {
      if (!first) dst += '/';
      dst += elem;
      first = false;
    }
  }
  // A path ending in "." or ".." keeps a trailing slash, so "/a/b/.." resolves to "/a/".
  if (elem == "." || elem == "..") dst += '/';
  // A rooted path's leading empty element is appended after the initial "/", doubling it; this
  // trims that back to one slash.
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

}  // namespace

// With an empty op the message is the reason alone; otherwise it is op, the URL quoted after
// RedactByText masks its user information, and the reason, while Reason() returns the bare reason.
Error::Error(std::string op, std::string url, std::string reason)
    : errors::Error(op.empty() ? reason : op + " " + Quote(RedactByText(url)) + ": " + reason),
      reason_(std::move(reason)) {}

namespace {

// Whether the host part of a short remote is followed by a ":" (brackets of an
// address skipped).
bool ColonAfterHost(std::string_view host) {
  // Colons between brackets belong to an address, so "[::1]" has no colon after the host but
  // "[::1]:p" has one.
  bool bracketed = false;
  for (const char c : host) {
    if (c == '[') bracketed = true;
    if (c == ']') bracketed = false;
    if (c == ':' && !bracketed) return true;
  }
  return false;
}

// The user information of a text without "://": ahead of the last "@" of its
// first word, as "user:pw@host[/path]" or the short remote "user@host:path" has
// it. A "/" or a blank ends the word, so a path or prose holds none; a remote of
// that form cannot carry a "/" in its password either, as it would then read as
// the host.
std::optional<std::pair<size_t, size_t>> BareUserinfoSpan(std::string_view text) {
  size_t end = 0;
  while (end < text.size()) {
    const auto c = static_cast<unsigned char>(text[end]);
    if (c == '/' || c <= ' ' || c == 0x7f) break;
    ++end;
  }
  const std::string_view word = text.substr(0, end);
  const auto at = word.rfind('@');
  if (at == std::string_view::npos || at + 1 == word.size()) return std::nullopt;
  if (word.substr(0, at).find(':') == std::string_view::npos && !ColonAfterHost(word.substr(at + 1))) {
    return std::nullopt;
  }
  return std::make_pair(size_t{0}, at);
}

// Where the user information of a URL-like text lies: [first, last) after "://"
// or a leading "//", else at the front of the text.
std::optional<std::pair<size_t, size_t>> UserinfoSpan(std::string_view text) {
  size_t begin = 0;
  if (const auto scheme = text.find("://"); scheme != std::string_view::npos) {
    begin = scheme + 3;
  } else if (text.starts_with("//")) {
    begin = 2;
  } else {
    return BareUserinfoSpan(text);
  }
  std::string_view rest = text.substr(begin);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  auto at = authority.rfind('@');
  // A "/" in a password hides the host's start: then everything up to the last "@"
  // counts, which may take too much but never shows too much.
  if (at == std::string_view::npos) at = rest.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return std::make_pair(begin, begin + at);
}

// Whether the text is a URL without user information, which an "@" in its path
// does not change; "user:pw@host" parses too, as a scheme and an opaque text.
bool PlainUrl(std::string_view text) {
  // Parse turns every internal parse failure into Error, so malformed text returns false and
  // callers fall back to the text scan.
  try {
    const Url u = Parse(text);
    // Opaque results count as not plain, since "user:pw@host" parses as scheme "user" with opaque
    // text.
    return !u.user && u.opaque.empty();
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

std::string RedactText(std::string_view text) { return PlainUrl(text) ? std::string(text) : RedactByText(text); }

std::string RedactByText(std::string_view text) {
  auto span = UserinfoSpan(text);
  // An empty user information ("http://@host") hides nothing.
  if (!span || span->first == span->second) return std::string(text);
  std::string_view info = text.substr(span->first, span->second - span->first);
  auto colon = info.find(':');
  // A ':' keeps the user name: "u:p" becomes "u:xxxxx" and "tok" becomes "xxxxx"; the '@' and all
  // after it stay.
  std::string shown = colon == std::string_view::npos ? "xxxxx" : std::string(info.substr(0, colon)) + ":xxxxx";
  return std::string(text.substr(0, span->first)) + shown + std::string(text.substr(span->second));
}

std::string WithoutUserinfoText(std::string_view text) {
  auto span = PlainUrl(text) ? std::nullopt : UserinfoSpan(text);
  if (!span) return std::string(text);
  return std::string(text.substr(0, span->first)) + std::string(text.substr(span->second + 1));
}

bool IsHttpLocation(std::string_view location) {
  if (location.starts_with("http")) return true;
  const std::string head = text::ToLowerASCII(location.substr(0, 8));
  return head.starts_with("http://") || head.starts_with("https://");
}

// Name and password escape in UserPassword mode, so '@', '/', '?' and ':' become escapes; ":" is
// written whenever passwordSet, even for an empty password.
std::string Userinfo::String() const {
  std::string s = Escape(username, Mode::UserPassword);
  if (passwordSet) s += ":" + Escape(password, Mode::UserPassword);
  return s;
}

// The input is kept as rawPath only when re-escaping the decoded path would not reproduce it:
// "/a%2Fb" decodes to "/a/b", which escapes back to "/a/b", so "/a%2Fb" is kept.
void Url::SetPath(const std::string& escaped) {
  path = Unescape(escaped, Mode::Path);
  rawPath = Escape(path, Mode::Path) == escaped ? "" : escaped;
}

std::string Url::EscapedPath() const {
  // The raw form wins only if ValidEncoded accepts it and it still decodes to path, so a path
  // changed after parsing falls back to escaping; a bad escape in rawPath is swallowed for the
  // same fallback.
  if (!rawPath.empty() && ValidEncoded(rawPath, Mode::Path)) {
    try {
      if (Unescape(rawPath, Mode::Path) == path) return rawPath;
    } catch (const Reason&) {}
  }
  // Otherwise '*' would escape to "%2A".
  if (path == "*") return "*";
  return Escape(path, Mode::Path);
}

std::string Url::EscapedFragment() const {
  // Same rule as EscapedPath, in Fragment mode.
  if (!rawFragment.empty() && ValidEncoded(rawFragment, Mode::Fragment)) {
    try {
      if (Unescape(rawFragment, Mode::Fragment) == fragment) return rawFragment;
    } catch (const Reason&) {}
  }
  return Escape(fragment, Mode::Fragment);
}

std::string Url::String() const {
  std::string buf;
  if (!scheme.empty()) buf += scheme + ":";
  if (!opaque.empty()) {
    buf += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || user) {
      if (!host.empty() || !path.empty() || user) buf += "//";
      if (user) buf += user->String() + "@";
      if (!host.empty()) buf += Escape(host, Mode::Host);
    }
    std::string p = EscapedPath();
    // A relative path after a host gets a '/' so it does not run into the host name.
    if (!p.empty() && p[0] != '/' && !host.empty()) buf += '/';
    // With nothing before it, a colon in the first segment would reparse as a scheme, so path
    // "a:b" prints as "./a:b".
    if (buf.empty()) {
      auto segment = p.substr(0, p.find('/'));
      if (segment.find(':') != std::string::npos) buf += "./";
    }
    buf += p;
  }
  // forceQuery keeps a lone '?'; rawQuery is written as stored, without re-escaping.
  if (forceQuery || !rawQuery.empty()) buf += "?" + rawQuery;
  if (!fragment.empty()) buf += "#" + EscapedFragment();
  return buf;
}

std::string Url::Redacted() const {
  // Written without "//", "user:pw@host" reads as a scheme and an opaque text.
  if (!user) return opaque.empty() ? String() : RedactByText(String());
  if (!user->passwordSet && user->username.empty()) return String();
  // A copy is masked so this Url keeps its credentials; the password when set, else the user name.
  Url copy = *this;
  if (user->passwordSet) {
    copy.user->password = "xxxxx";
  } else {
    copy.user->username = "xxxxx";
  }
  return copy.String();
}

// For "[::1]:80" the text between the brackets, "::1", is returned; an unclosed '[' returns
// everything after it. Otherwise the part before the last ':' is the name, so "h:80" gives "h".
std::string Url::Hostname() const {
  std::string_view h = host;
  if (!h.empty() && h[0] == '[') {
    auto close = h.find(']');
    return std::string(h.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  auto colon = h.rfind(':');
  return std::string(colon == std::string_view::npos ? h : h.substr(0, colon));
}

// A ':' counts only after the last ']', so "[::1]" has no port and "[::1]:80" has "80"; "h:" gives
// an empty port.
std::string Url::Port() const {
  std::string_view h = host;
  auto close = h.rfind(']');
  auto colon = h.rfind(':');
  if (colon == std::string_view::npos || (close != std::string_view::npos && colon < close)) return "";
  return std::string(h.substr(colon + 1));
}

// Opaque text is sent as is, with the scheme restored when it begins with "//"; an empty path
// becomes "/".
std::string Url::RequestURI() const {
  std::string result = opaque;
  if (result.empty()) {
    result = EscapedPath();
    if (result.empty()) result = "/";
  } else if (result.substr(0, 2) == "//") {
    result = scheme + ":" + result;
  }
  if (forceQuery || !rawQuery.empty()) result += "?" + rawQuery;
  return result;
}

// The scheme is inherited when ref has none. A ref with its own scheme, host or user keeps its
// authority and only loses dot segments; an opaque ref stands alone; an empty ref inherits the
// base query and, lacking its own fragment, the base fragment; an opaque base with an empty ref
// path keeps its opaque text; otherwise ref's path merges onto the base path under the base host
// and user.
Url Url::ResolveReference(const Url& ref) const {
  Url u = ref;
  if (ref.scheme.empty()) u.scheme = scheme;
  if (!ref.scheme.empty() || !ref.host.empty() || ref.user) {
    u.SetPath(ResolvePath(ref.EscapedPath(), ""));
    return u;
  }
  if (!ref.opaque.empty()) {
    u.user.reset();
    u.host.clear();
    u.path.clear();
    return u;
  }
  if (ref.path.empty() && !ref.forceQuery && ref.rawQuery.empty()) {
    u.rawQuery = rawQuery;
    if (ref.fragment.empty()) {
      u.fragment = fragment;
      u.rawFragment = rawFragment;
    }
  }
  if (ref.path.empty() && !opaque.empty()) {
    u.opaque = opaque;
    u.user.reset();
    u.host.clear();
    u.path.clear();
    return u;
  }
  u.host = host;
  u.user = user;
  u.SetPath(ResolvePath(EscapedPath(), ref.EscapedPath()));
  return u;
}

// Only the first '#' splits off the fragment; later ones stay in it. An error quotes the text
// without its fragment.
Url Parse(std::string_view text) {
  auto hash = text.find('#');
  auto main = text.substr(0, hash);
  try {
    Url u = ParseParts(main, false);
    if (hash != std::string_view::npos) {
      std::string frag(text.substr(hash + 1));
      u.fragment = Unescape(frag, Mode::Fragment);
      // As in SetPath, the fragment as written is kept only when default escaping would not
      // reproduce it.
      u.rawFragment = Escape(u.fragment, Mode::Fragment) == frag ? "" : frag;
    }
    return u;
  } catch (const Reason& r) {
    throw Error("parse", std::string(hash == std::string_view::npos ? text : main), r.text);
  }
}

Url ParseRequestURI(std::string_view text) {
  try {
    return ParseParts(text, true);
  } catch (const Reason& r) {
    throw Error("parse", std::string(text), r.text);
  }
}

std::string QueryEscape(std::string_view s) { return Escape(s, Mode::QueryComponent); }
std::string PathEscape(std::string_view segment) { return Escape(segment, Mode::PathSegment); }

// The Error carries no op or URL, so its message is the reason alone.
std::string QueryUnescape(std::string_view s) {
  try {
    return Unescape(s, Mode::QueryComponent);
  } catch (const Reason& r) {
    throw Error("", "", r.text);
  }
}

std::string PathUnescape(std::string_view s) {
  try {
    return Unescape(s, Mode::PathSegment);
  } catch (const Reason& r) {
    throw Error("", "", r.text);
  }
}

// Keys come out in the map's sorted order, once per value: {"a":["1","2"],"b":["x y"]} gives
// "a=1&a=2&b=x+y"; a key with an empty list writes nothing.
std::string Encode(const Values& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    for (const auto& v : list) {
      if (!out.empty()) out += '&';
      out += QueryEscape(key) + "=" + QueryEscape(v);
    }
  }
  return out;
}

// A pair that is empty, contains ';' or holds a bad escape is dropped without error. A key without
// '=' gets an empty value, and repeated keys collect values in order.
Values ParseQuery(std::string_view query) {
  Values values;
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    auto eq = pair.find('=');
    try {
      auto key = Unescape(pair.substr(0, eq), Mode::QueryComponent);
      auto value = eq == std::string_view::npos ? std::string() : Unescape(pair.substr(eq + 1), Mode::QueryComponent);
      values[key].push_back(value);
    } catch (const Reason&) {}
  }
  return values;
}

// Empty elements and "." vanish; ".." removes the previous element, and only a relative path keeps
// an unmatched one: "a/../../b" gives "../b", "/../a" gives "/a". The loop runs to path.size()
// inclusive so the element after the last '/' is read; an empty result becomes ".".
std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    auto slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    auto elem = path.substr(i, slash - i);
    i = slash + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

// Leading empty elements are skipped, so {"", "a", "b"} gives "a/b" and an all-empty list gives ""
// rather than "."; later empty elements add a '/' that Clean removes.
std::string Join(const std::vector<std::string>& elems) {
  std::string joined;
  bool any = false;
  for (const auto& e : elems) {
    if (e.empty() && !any) continue;
    if (any) joined += '/';
    joined += e;
    any = true;
  }
  return any ? Clean(joined) : "";
}

// Trailing slashes go first: "a/b/" gives "b", "///" gives "/", and "" gives ".".
std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Everything up to and including the last '/' is cleaned: "a/b" gives "a", "/a" gives "/", and
// text without '/' gives ".".
std::string Dir(std::string_view path) {
  auto slash = path.rfind('/');
  return Clean(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

}  // namespace platform::url
