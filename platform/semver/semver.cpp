/*
 * Parses semantic version strings into Version, orders them, and checks them against constraint
 * expressions. Constraints::Parse splits the text on "||" into groups and each group into
 * operator-version pairs. ParseOne turns each pair into a One whose version has zeros where parts
 * are missing or wild, with flags recording which part first went wild. ParseOne feeds the rebuilt
 * text back through Parse, so constraint versions obey the same rules as plain versions. Check
 * accepts a version when every One of some group passes Matches, which picks Compare, Tilde or
 * Caret by operator.
 */
#include "platform/semver/semver.h"

#include <cctype>

namespace platform::semver {

namespace {

bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'; }
bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Always yields at least one piece, with empty pieces where dots are adjacent or at an end: ""
// gives [""], and "1..2" gives ["1","","2"]. Callers reject the empty ones.
std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

bool ValidIdents(std::string_view s) {
  for (auto part : SplitDots(s)) {
    if (part.empty()) return false;
    for (char c : part)
      if (!IsIdentChar(c)) return false;
  }
  return true;
}

bool ParseUint(std::string_view s, uint64_t& out) {
  if (!IsDigits(s)) return false;
  out = 0;
  for (char c : s) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    // The test is out*10+d <= UINT64_MAX rearranged so it cannot overflow itself; a number too
    // large fails the parse instead of wrapping.
    if (out > (UINT64_MAX - d) / 10) return false;
    out = out * 10 + d;
  }
  return true;
}

// An empty side stands for an identifier the shorter list lacks and sorts first, so "alpha" <
// "alpha.1".
int ComparePart(std::string_view s, std::string_view o) {
  if (s == o) return 0;
  if (s.empty()) return -1;
  if (o.empty()) return 1;
  uint64_t si = 0, oi = 0;
  bool sn = ParseUint(s, si), on = ParseUint(o, oi);
  // Two non-numeric identifiers compare as bytes, a numeric one sorts before any non-numeric one,
  // and two numbers compare by value, so "beta.2" < "beta.11" and "alpha.1" < "alpha.beta".
  if (!sn && !on) return s > o ? 1 : -1;
  if (!on) return -1;
  if (!sn) return 1;
  return si > oi ? 1 : -1;
}

int ComparePrerelease(std::string_view a, std::string_view b) {
  auto pa = SplitDots(a), pb = SplitDots(b);
  // The shorter list is padded with empty views, which ComparePart ranks lowest.
  size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    std::string_view x = i < pa.size() ? pa[i] : std::string_view();
    std::string_view y = i < pb.size() ? pb[i] : std::string_view();
    if (int c = ComparePart(x, y); c != 0) return c;
  }
  return 0;
}

bool IsX(std::string_view s) { return s == "x" || s == "X" || s == "*"; }

[[noreturn]] void Improper(std::string_view text) { throw Error("improper constraint: " + std::string(text)); }

// One version of a constraint, wildcards and missing parts noted.
Constraints::One ParseOne(std::string op, std::string_view ver, std::string_view whole) {
  Constraints::One c;
  c.op = std::move(op);
  std::string_view body = ver;
  // Both cases of the leading v are dropped here, while Parse strips only a lowercase one.
  if (!body.empty() && (body[0] == 'v' || body[0] == 'V')) body.remove_prefix(1);
  std::string_view rest;
  // The prerelease and metadata tail is set aside so the wildcard handling sees only the numeric
  // parts; it is appended back unchanged for Parse.
  size_t cut = body.find_first_of("-+");
  if (cut != std::string_view::npos) {
    rest = body.substr(cut);
    body = body.substr(0, cut);
  }
  auto parts = SplitDots(body);
  if (parts.empty() || parts.size() > 3) Improper(whole);
  // A missing part is a wildcard for the range operators, a zero for the others.
  bool range = c.op.empty() || c.op == "=" || c.op == "!=" || c.op == "~" || c.op == "~>" || c.op == "^";
  std::string text;
  bool anyWild = false;
  for (size_t i = 0; i < 3; ++i) {
    bool missing = i >= parts.size();
    bool wild = !missing && IsX(parts[i]);
    if (!missing && !wild && !IsDigits(parts[i])) Improper(whole);
    // Only the first wild position sets a flag. For "~1", i=1 sets minorDirty, and the missing
    // patch at i=2 sets nothing because anyWild is already true. A wild major sets only dirty.
    if (wild || (missing && range)) {
      if (i == 0) c.dirty = true;
      if (i == 1 && !anyWild) c.dirty = c.minorDirty = true;
      if (i == 2 && !anyWild) c.dirty = c.patchDirty = true;
    }
    anyWild = anyWild || wild || (missing && range);
    if (i) text += '.';
    // From the first wild part on, every part is written as 0, so "1.2.x" becomes "1.2.0" and "*"
    // becomes "0.0.0".
    text += (missing || anyWild) ? "0" : std::string(parts[i]);
  }
  // A wildcard must not be followed by a fixed part ("1.x.3").
  for (size_t i = 1; i < parts.size(); ++i)
    if (IsX(parts[i - 1]) && !IsX(parts[i])) Improper(whole);
  try {
    // Any Error from Parse is replaced by one that quotes the whole constraint text.
    c.version = Parse(text + std::string(rest));
  } catch (const Error&) {
    Improper(whole);
  }
  // The stored original is the constraint's own version token, not the rebuilt text.
  c.version.original = std::string(ver);
  return c;
}

bool Tilde(const Version& v, const Constraints::One& c) {
  if (Compare(v, c.version) < 0) return false;
  // A base of 0.0.0 with no minor or patch wildcard admits every version at or above it; this is
  // how "*" (dirty only, base 0.0.0) matches 5.0.0.
  if (c.version.major == 0 && c.version.minor == 0 && c.version.patch == 0 && !c.minorDirty && !c.patchDirty)
    return true;
  if (v.major != c.version.major) return false;
  // "~1" is minorDirty, so 1.9.0 passes; "~2.3" fixes the minor, so 2.3.5 passes and 2.4.0 fails.
  if (v.minor != c.version.minor && !c.minorDirty) return false;
  return true;
}

bool Caret(const Version& v, const Constraints::One& c) {
  if (Compare(v, c.version) < 0) return false;
  // The leftmost nonzero or wild part is pinned: "^1.2.3" admits 1.9.9 but not 2.0.0, "^0.2.3"
  // admits 0.2.9 but not 0.3.0, "^0.0.3" admits only 0.0.3, and "^0" (minorDirty) admits any
  // 0.y.z.
  if (c.version.major > 0 || c.minorDirty) return v.major == c.version.major;
  if (v.major > 0) return false;
  if (c.version.minor > 0 || c.patchDirty) return v.minor == c.version.minor;
  if (v.minor > 0) return false;
  return v.patch == c.version.patch;
}

bool Matches(const Version& v, const Constraints::One& c) {
  // A prerelease version passes only when the constraint's version carries a prerelease, so
  // ">=1.0" rejects 1.5.0-beta while ">=1.5.0-alpha" accepts it.
  if (!v.prerelease.empty() && c.version.prerelease.empty()) return false;
  const std::string& op = c.op;
  const Version& cv = c.version;
  // A bare or "=" constraint with a wildcard behaves like tilde: "1.2.x" has base 1.2.0 and
  // patchDirty, so 1.2.7 passes and 1.3.0 fails.
  if (op.empty() || op == "=") return c.dirty ? Tilde(v, c) : Compare(v, cv) == 0;
  if (op == "!=") {
    if (c.dirty) {
      if (cv.major != v.major) return true;
      if (c.minorDirty) return false;
      if (cv.minor != v.minor) return true;
      return false;
    }
    return Compare(v, cv) != 0;
  }
  if (op == ">") {
    // A wild part widens the bound to its whole range: "> 1.x" has base 1.0.0 and minorDirty, so
    // 1.5.0 fails and only majors above 1 pass.
    if (c.minorDirty) return v.major > cv.major;
    if (c.patchDirty) return v.major > cv.major || (v.major == cv.major && v.minor > cv.minor);
    return Compare(v, cv) > 0;
  }
  if (op == "<") return Compare(v, cv) < 0;
  if (op == ">=" || op == "=>") return Compare(v, cv) >= 0;
  if (op == "<=" || op == "=<") {
    // "<= 2.x" admits every 2.y.z, so 2.9.0 passes and 3.0.0 fails.
    if (c.minorDirty) return v.major <= cv.major;
    if (c.patchDirty) return v.major < cv.major || (v.major == cv.major && v.minor <= cv.minor);
    return Compare(v, cv) <= 0;
  }
  if (op == "~" || op == "~>") return Tilde(v, c);
  if (op == "^") return Caret(v, c);
  return false;
}

bool IsOpChar(char c) { return c == '=' || c == '!' || c == '<' || c == '>' || c == '~' || c == '^'; }
bool IsVerChar(char c) {
  // '-' and '*' count as version characters, so "1.2.3-beta" and "*" are read as one token, while
  // a space ends the token.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '+' || c == '*';
}

}  // namespace

std::string Version::String() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!prerelease.empty()) s += "-" + prerelease;
  if (!metadata.empty()) s += "+" + metadata;
  return s;
}

Version Parse(std::string_view text) {
  static const Error invalid("Invalid Semantic Version");
  Version v;
  v.original = std::string(text);
  std::string_view s = text;
  // The original text, 'v' included, is stored before any stripping.
  if (!s.empty() && s[0] == 'v') s.remove_prefix(1);
  // Metadata is cut off first, so a dash inside it, as in "1.2.3+b-1", stays metadata.
  size_t plus = s.find('+');
  if (plus != std::string_view::npos) {
    v.metadata = std::string(s.substr(plus + 1));
    s = s.substr(0, plus);
    if (!ValidIdents(v.metadata)) throw invalid;
  }
  // The prerelease starts at the first dash, so "10.20.30-rc-1" has prerelease "rc-1"; an empty
  // tail such as "1.2.3-" fails ValidIdents.
  size_t dash = s.find('-');
  if (dash != std::string_view::npos) {
    v.prerelease = std::string(s.substr(dash + 1));
    s = s.substr(0, dash);
    if (!ValidIdents(v.prerelease)) throw invalid;
  }
  auto parts = SplitDots(s);
  // Absent minor and patch stay 0, so "1" is 1.0.0; "-1.2" leaves an empty major and throws.
  if (parts.empty() || parts.size() > 3) throw invalid;
  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < parts.size(); ++i)
    if (!ParseUint(parts[i], *fields[i])) throw invalid;
  // Runs only after the numeric parts are valid, and rejects a numeric identifier with a leading
  // zero, such as "01".
  for (auto part : SplitDots(v.prerelease))
    if (!v.prerelease.empty() && IsDigits(part) && part.size() > 1 && part[0] == '0')
      throw Error("Version segment starts with 0");
  return v;
}

int Compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // Metadata is never compared, and a release sorts after any prerelease with the same numbers.
  if (a.prerelease.empty() && b.prerelease.empty()) return 0;
  if (a.prerelease.empty()) return 1;
  if (b.prerelease.empty()) return -1;
  return ComparePrerelease(a.prerelease, b.prerelease);
}

Constraints Constraints::Parse(std::string_view text) {
  Constraints out;
  size_t start = 0;
  while (true) {
    // Each "||" starts another group. Every group must hold a constraint, so "" and ">= 1 ||"
    // throw.
    size_t bar = text.find("||", start);
    std::string_view group = text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    std::vector<One> all;
    size_t i = 0;
    auto skipSpace = [&] {
      while (i < group.size() && (group[i] == ' ' || group[i] == '\t')) ++i;
    };
    skipSpace();
    if (i == group.size()) Improper(text);
    while (i < group.size()) {
      skipSpace();
      // The comma is optional, so ">= 1.2 < 3" and ">= 1.2, < 3.0.0" each give two ANDed
      // constraints.
      if (i < group.size() && group[i] == ',') {
        ++i;
        skipSpace();
      }
      size_t opStart = i;
      while (i < group.size() && IsOpChar(group[i])) ++i;
      std::string op(group.substr(opStart, i - opStart));
      static const char* ops[] = {"", "=", "!=", ">", "<", ">=", "=>", "<=", "=<", "~", "~>", "^"};
      bool known = false;
      for (const char* o : ops) known = known || op == o;
      if (!known) Improper(text);
      skipSpace();
      size_t verStart = i;
      while (i < group.size() && IsVerChar(group[i])) ++i;
      std::string_view ver = group.substr(verStart, i - verStart);
      if (ver.empty()) Improper(text);
      skipSpace();
      // "1.2 - 1.4.5": a range, both ends inclusive.
      if (op.empty() && i + 1 < group.size() && group[i] == '-' && (group[i + 1] == ' ' || group[i + 1] == '\t')) {
        ++i;
        skipSpace();
        size_t endStart = i;
        while (i < group.size() && IsVerChar(group[i])) ++i;
        std::string_view upper = group.substr(endStart, i - endStart);
        if (upper.empty()) Improper(text);
        all.push_back(ParseOne(">=", ver, text));
        // "<=" fills a short upper end with zeros rather than wildcards, so "1.2 - 1.4" ends at
        // 1.4.0.
        all.push_back(ParseOne("<=", upper, text));
        skipSpace();
        continue;
      }
      all.push_back(ParseOne(op, ver, text));
      // Any other character right after a version makes the whole text improper.
      if (i < group.size() && group[i] != ',' && !IsOpChar(group[i]) && !IsVerChar(group[i])) Improper(text);
    }
    out.any_.push_back(std::move(all));
    if (bar == std::string_view::npos) break;
    start = bar + 2;
  }
  return out;
}

bool Constraints::Check(const Version& v) const {
  for (const auto& all : any_) {
    bool ok = true;
    // Once one member fails, the rest of that group is not evaluated.
    for (const auto& c : all) ok = ok && Matches(v, c);
    if (ok) return true;
  }
  return false;
}

}  // namespace platform::semver
