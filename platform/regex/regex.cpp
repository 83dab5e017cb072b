/*
 * Wraps RE2 behind the Regexp interface. Compile builds one shared RE2 object and turns its error
 * codes into the conventional failure texts. execute is the one search step: it turns RE2 submatch
 * pieces into byte-offset Locations, and the Find, All, Replace and Split operations are built on
 * it. allMatches and replaceAll call execute in a loop and step past an empty match by one UTF-8
 * character, so the loop always moves forward. Both drop an empty match that touches the end of
 * the previous match. Expand reads "$" references in a replacement template through
 * ExtractReference and a lazily fetched SubexpNames.
 */
#include "platform/regex/regex.h"

#include "platform/gofmt/gofmt.h"
#include "platform/text/utf8.h"
#include <re2/re2.h>

namespace platform::regex {

namespace {

// The conventional wording of each failure kind; RE2's own texts differ.
std::string_view CodeText(re2::RE2::ErrorCode code) {
  // Any error code not listed here gets the internal-error text, so every failure still produces a
  // message.
  switch (code) {
    case re2::RE2::ErrorBadEscape: return "invalid escape sequence";
    case re2::RE2::ErrorBadCharClass: return "invalid character class";
    case re2::RE2::ErrorBadCharRange: return "invalid character class range";
    case re2::RE2::ErrorMissingBracket: return "missing closing ]";
    case re2::RE2::ErrorMissingParen: return "missing closing )";
    case re2::RE2::ErrorUnexpectedParen: return "unexpected )";
    case re2::RE2::ErrorTrailingBackslash: return "trailing backslash at end of expression";
    case re2::RE2::ErrorRepeatArgument: return "missing argument to repetition operator";
    case re2::RE2::ErrorRepeatSize: return "invalid repeat count";
    case re2::RE2::ErrorRepeatOp: return "invalid nested repetition operator";
    case re2::RE2::ErrorBadPerlOp: return "invalid or unsupported Perl syntax";
    case re2::RE2::ErrorBadUTF8: return "invalid UTF-8";
    case re2::RE2::ErrorBadNamedCapture: return "invalid named capture";
    case re2::RE2::ErrorPatternTooLarge: return "expression too large";
    default: return "regexp/syntax: internal error";
  }
}

// RE2 cannot tell an empty group match from no match when the text has no address.
std::string_view Addressed(std::string_view s) { return s.data() == nullptr ? std::string_view("", 0) : s; }

// Gives the byte length of the character at pos: 0 at or past the end, else at least 1. A byte
// that DecodeRune cannot read (width 0) counts as one byte, so callers step over invalid UTF-8 a
// byte at a time. Example: "héllo" at pos 1 gives 2.
std::size_t RuneWidth(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  std::size_t width = 0;
  text::DecodeRune(s.substr(pos), width);
  return width == 0 ? 1 : width;
}

// Any byte of 0x80 or above counts, so every byte of a multibyte character extends a name.
bool IsNameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// A reference after "$": its name, its group number (-1 for a name) and the rest.
struct Reference {
  std::string_view name;
  long num = -1;
  std::string_view rest;
};

// Reads a name after "$", either bare or inside braces, and derives a group number when the name
// is all digits. Examples: "{12}x" gives name "12", num 12, rest "x". "1W" gives num -1, so it is
// looked up as a name. "01" gives -1 because of the leading zero.
std::optional<Reference> ExtractReference(std::string_view str) {
  if (str.empty()) return std::nullopt;
  bool brace = false;
  if (str[0] == '{') {
    brace = true;
    str.remove_prefix(1);
  }
  std::size_t i = 0;
  while (i < str.size() && IsNameChar(static_cast<unsigned char>(str[i]))) ++i;
  // An empty name, as in "$-" or "${}", starts no reference.
  if (i == 0) return std::nullopt;
  Reference ref;
  ref.name = str.substr(0, i);
  if (brace) {
    // Braces without a closing "}" make no reference, so "${1" stays literal text.
    if (i >= str.size() || str[i] != '}') return std::nullopt;
    ++i;
  }
  ref.num = 0;
  for (char c : ref.name) {
    // The loop stops once num reaches 100000000, before the next multiply, so the value cannot
    // overflow. A longer digit run becomes a name, which matches no group.
    if (c < '0' || c > '9' || ref.num >= 100000000) {
      ref.num = -1;
      break;
    }
    ref.num = ref.num * 10 + (c - '0');
  }
  if (ref.name[0] == '0' && ref.name.size() > 1) ref.num = -1;
  ref.rest = str.substr(i);
  return ref;
}

}  // namespace

Regexp::Regexp(std::string pattern) : pattern_(std::move(pattern)) {}

// The constructor and WithFragment share this one format, so a message with its fragment hidden
// has the same wording as the full one.
constexpr std::string_view kParseFailure = "error parsing regexp: %s: `%s`";

Error::Error(std::string_view reason, std::string fragment)
    : errors::Error(gofmt::Sprintf(kParseFailure, reason, fragment)), reason_(reason) {}

std::string Error::WithFragment(std::string_view shown) const { return gofmt::Sprintf(kParseFailure, reason_, shown); }

Regexp Regexp::Compile(std::string_view pattern) {
  Regexp r{std::string(pattern)};
  re2::RE2::Options options;
  // Keeps RE2 from logging failures itself; the failure reaches the caller only as the thrown
  // Error.
  options.set_log_errors(false);
  auto re = std::make_shared<re2::RE2>(re2::StringPiece(r.pattern_.data(), r.pattern_.size()), options);
  if (!re->ok()) {
    std::string arg = re->error_arg();
    // When RE2 gives no fragment, or the pattern is too large, the whole pattern is quoted. A
    // trailing backslash keeps its empty fragment, which gives "``" in the message.
    if (re->error_code() == re2::RE2::ErrorPatternTooLarge || arg.empty()) {
      if (re->error_code() != re2::RE2::ErrorTrailingBackslash) arg = r.pattern_;
    }
    throw Error(CodeText(re->error_code()), arg);
  }
  r.re_ = std::move(re);
  return r;
}

int Regexp::NumSubexp() const { return re_->NumberOfCapturingGroups(); }

std::vector<std::string> Regexp::SubexpNames() const {
  // Index 0 is the whole match. Each named group fills its own index, and the rest stay "".
  // Example: "(?P<year>\d+)-(x)" gives {"", "year", ""}.
  std::vector<std::string> names(static_cast<std::size_t>(NumSubexp()) + 1);
  for (const auto& [index, name] : re_->CapturingGroupNames()) names[static_cast<std::size_t>(index)] = name;
  return names;
}

// A search with startpos keeps the text before pos as context. So "^" does not match again at pos
// > 0, and "\b" sees the character before pos.
Locations Regexp::execute(std::string_view s, std::size_t pos, int ncap) const {
  s = Addressed(s);
  const int groups = ncap + 1;
  std::vector<re2::StringPiece> sub(static_cast<std::size_t>(groups));
  // A pos past the end gives no match. It is reached when the callers step one past the last
  // character.
  if (pos > s.size() ||
      !re_->Match(re2::StringPiece(s.data(), s.size()), pos, s.size(), re2::RE2::UNANCHORED, sub.data(), groups)) {
    return {};
  }
  // Every slot starts at -1, so a group that took no part keeps the pair -1, -1.
  Locations loc(static_cast<std::size_t>(groups) * 2, -1);
  for (int i = 0; i < groups; ++i) {
    const auto& piece = sub[static_cast<std::size_t>(i)];
    // RE2 leaves the piece null for a group that did not take part.
    if (piece.data() == nullptr) continue;
    // Offsets are measured from s.data(). Addressed makes sure that base is never null, even for
    // an empty view.
    loc[static_cast<std::size_t>(2 * i)] = piece.data() - s.data();
    loc[static_cast<std::size_t>(2 * i + 1)] = piece.data() - s.data() + static_cast<std::ptrdiff_t>(piece.size());
  }
  return loc;
}

bool Regexp::MatchString(std::string_view s) const {
  s = Addressed(s);
  // No groups are asked for; RE2 only has to decide whether any match exists.
  return re_->Match(re2::StringPiece(s.data(), s.size()), 0, s.size(), re2::RE2::UNANCHORED, nullptr, 0);
}

std::string Regexp::FindString(std::string_view s) const {
  Locations loc = execute(s, 0, 0);
  // No match and an empty match both give "". FindStringIndex tells the two apart.
  if (loc.empty()) return "";
  return std::string(s.substr(static_cast<std::size_t>(loc[0]), static_cast<std::size_t>(loc[1] - loc[0])));
}

std::optional<Span> Regexp::FindStringIndex(std::string_view s) const {
  Locations loc = execute(s, 0, 0);
  if (loc.empty()) return std::nullopt;
  return Span{static_cast<std::size_t>(loc[0]), static_cast<std::size_t>(loc[1])};
}

namespace {
std::vector<std::string> Texts(std::string_view s, const Locations& loc) {
  std::vector<std::string> out(loc.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // An unmatched group stays "" and is not read from s.
    if (loc[2 * i] < 0) continue;
    out[i] = std::string(
        s.substr(static_cast<std::size_t>(loc[2 * i]), static_cast<std::size_t>(loc[2 * i + 1] - loc[2 * i])));
  }
  return out;
}
}  // namespace

std::vector<std::string> Regexp::FindStringSubmatch(std::string_view s) const {
  Locations loc = execute(s, 0, NumSubexp());
  if (loc.empty()) return {};
  return Texts(s, loc);
}

Locations Regexp::FindStringSubmatchIndex(std::string_view s) const { return execute(s, 0, NumSubexp()); }

void Regexp::allMatches(std::string_view s, int n, int ncap, const Deliver& deliver) const {
  // A negative n becomes size + 1. That is the most matches possible, since each one either takes
  // at least a byte or is empty at one of the size + 1 positions.
  if (n < 0) n = static_cast<int>(s.size()) + 1;
  std::size_t pos = 0;
  std::ptrdiff_t prevMatchEnd = -1;
  for (int i = 0; i < n && pos <= s.size();) {
    Locations m = execute(s, pos, ncap);
    if (m.empty()) break;
    bool accept = true;
    // The match is empty at pos. Step one character to move on, or go past the end when pos is at
    // the end.
    if (m[1] == static_cast<std::ptrdiff_t>(pos)) {
      // An empty match right after the previous match is no new match.
      if (m[0] == prevMatchEnd) accept = false;
      std::size_t width = RuneWidth(s, pos);
      pos = width > 0 ? pos + width : s.size() + 1;
    } else {
      pos = static_cast<std::size_t>(m[1]);
    }
    prevMatchEnd = m[1];
    if (accept) {
      deliver(m);
      ++i;
    }
  }
}

std::vector<std::string> Regexp::FindAllString(std::string_view s, int n) const {
  std::vector<std::string> out;
  // Element 0 of Texts is the whole match.
  allMatches(s, n, 0, [&](const Locations& m) { out.push_back(Texts(s, m)[0]); });
  return out;
}

std::vector<Span> Regexp::FindAllStringIndex(std::string_view s, int n) const {
  std::vector<Span> out;
  allMatches(s, n, 0, [&](const Locations& m) {
    out.push_back(Span{static_cast<std::size_t>(m[0]), static_cast<std::size_t>(m[1])});
  });
  return out;
}

std::vector<std::vector<std::string>> Regexp::FindAllStringSubmatch(std::string_view s, int n) const {
  std::vector<std::vector<std::string>> out;
  allMatches(s, n, NumSubexp(), [&](const Locations& m) { out.push_back(Texts(s, m)); });
  return out;
}

std::vector<Locations> Regexp::FindAllStringSubmatchIndex(std::string_view s, int n) const {
  std::vector<Locations> out;
  allMatches(s, n, NumSubexp(), [&](const Locations& m) { out.push_back(m); });
  return out;
}

std::string Regexp::replaceAll(std::string_view src, int ncap,
                               const std::function<void(std::string&, const Locations&)>& repl) const {
  std::string buf;
  std::size_t lastMatchEnd = 0;
  std::size_t searchPos = 0;
  while (searchPos <= src.size()) {
    Locations a = execute(src, searchPos, ncap);
    if (a.empty()) break;
    const auto begin = static_cast<std::size_t>(a[0]);
    const auto end = static_cast<std::size_t>(a[1]);
    // The text between the previous match's end and this match's start is copied unchanged.
    buf.append(src.substr(lastMatchEnd, begin - lastMatchEnd));
    // An empty match right after another match is not replaced a second time.
    if (end > lastMatchEnd || begin == 0) repl(buf, a);
    lastMatchEnd = end;
    std::size_t width = RuneWidth(src, searchPos);
    // The match is empty at searchPos: step one character. At the end the width is 0, so the next
    // branch steps one past the end, and that ends the loop. Example: "a*" on "baaac" with "X"
    // gives "XbXcX".
    if (searchPos + width > end) {
      searchPos += width;
    } else if (searchPos + 1 > end) {
      ++searchPos;
    } else {
      searchPos = end;
    }
  }
  // Whatever follows the last match is copied unchanged.
  buf.append(src.substr(lastMatchEnd));
  return buf;
}

std::string Regexp::ReplaceAllString(std::string_view src, std::string_view repl) const {
  // Without a "$", Expand copies the template as it is, so no group offsets need to be found.
  const int ncap = repl.find('$') == std::string_view::npos ? 0 : NumSubexp();
  return replaceAll(src, ncap, [&](std::string& dst, const Locations& m) { Expand(dst, repl, src, m); });
}

std::string Regexp::ReplaceAllLiteralString(std::string_view src, std::string_view repl) const {
  return replaceAll(src, 0, [&](std::string& dst, const Locations&) { dst.append(repl); });
}

std::string Regexp::ReplaceAllStringFunc(std::string_view src,
                                         const std::function<std::string(std::string_view)>& fn) const {
  return replaceAll(src, 0, [&](std::string& dst, const Locations& m) {
    dst.append(fn(src.substr(static_cast<std::size_t>(m[0]), static_cast<std::size_t>(m[1] - m[0]))));
  });
}

void Regexp::Expand(std::string& dst, std::string_view templ, std::string_view src, const Locations& match) const {
  // Names are fetched only at the first named reference and then reused for the rest of the
  // template.
  std::vector<std::string> names;
  auto group = [&](std::size_t i) {
    // A group number beyond the match's Locations, or a group that did not match, adds nothing.
    if (2 * i + 1 < match.size() && match[2 * i] >= 0) {
      dst.append(src.substr(static_cast<std::size_t>(match[2 * i]),
                            static_cast<std::size_t>(match[2 * i + 1] - match[2 * i])));
    }
  };
  while (!templ.empty()) {
    std::size_t dollar = templ.find('$');
    if (dollar == std::string_view::npos) break;
    dst.append(templ.substr(0, dollar));
    templ.remove_prefix(dollar + 1);
    if (!templ.empty() && templ[0] == '$') {
      dst.push_back('$');
      templ.remove_prefix(1);
      continue;
    }
    auto ref = ExtractReference(templ);
    // Not a reference: the "$" is kept, and the text after it is handled as ordinary template
    // text.
    if (!ref) {
      dst.push_back('$');
      continue;
    }
    templ = ref->rest;
    if (ref->num >= 0) {
      group(static_cast<std::size_t>(ref->num));
      continue;
    }
    if (names.empty()) names = SubexpNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Takes the first group with this name that took part in the match. Example: "$1W" finds no
      // group named "1W" and adds nothing.
      if (names[i] == ref->name && 2 * i + 1 < match.size() && match[2 * i] >= 0) {
        group(i);
        break;
      }
    }
  }
  dst.append(templ);
}

std::vector<std::string> Regexp::Split(std::string_view s, int n) const {
  // n == 0 gives no pieces at all.
  if (n == 0) return {};
  // An empty s gives one empty piece, except with an empty pattern: there the only match is the
  // empty one at 0, and the loop adds nothing.
  if (!pattern_.empty() && s.empty()) return {""};
  std::vector<Span> matches = FindAllStringIndex(s, n);
  std::vector<std::string> out;
  std::size_t beg = 0;
  std::size_t end = 0;
  for (const Span& m : matches) {
    // Stops after n - 1 pieces, so the last piece holds the rest of s. Example: "a" on "banana"
    // with n = 2 gives "b", "nana".
    if (n > 0 && out.size() == static_cast<std::size_t>(n - 1)) break;
    end = m.begin;
    // A match ending at 0 adds no empty first piece. Example: "" on "abc" gives "a", "b", "c".
    if (m.end != 0) out.emplace_back(s.substr(beg, end - beg));
    beg = m.end;
  }
  // The tail is added unless the last match used started at the end of s. So "a" on "banana" ends
  // with "" after the final "a".
  if (end != s.size()) out.emplace_back(s.substr(beg));
  return out;
}

// The pattern is compiled again on every call.
bool MatchString(std::string_view pattern, std::string_view s) { return Regexp::Compile(pattern).MatchString(s); }

std::string QuoteMeta(std::string_view s) {
  static constexpr std::string_view kSpecial = "\\.+*?()|[]{}^$";
  std::string out;
  // Reserved for the worst case, where every byte is escaped.
  out.reserve(s.size() * 2);
  for (char c : s) {
    if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace platform::regex
