/*
 * Turns scalar texts into typed values by YAML 1.1 rules. resolve first checks whether the tag is
 * one it handles, hands plain and standard-tagged texts to resolveResolvable, then checks that the
 * result fits the requested tag. resolveResolvable looks up the first byte in a constant table to
 * pick a path and tries the fixed word list. For texts starting with a digit or sign it then tries
 * a timestamp, then a signed, an unsigned and a float reading with underscores removed. Timestamps
 * are read by a small cursor into UTC seconds, nanoseconds and zone offset, while separate helpers
 * parse RFC 3339 times and durations, wrap base64 and spot base-60 floats.
 */
#include "yaml/resolve.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/text/base64.h"

namespace yaml {
namespace {

using detail::Resolved;

// One hint per first byte: most plain texts are decided by this lookup alone.
constexpr std::array<char, 256> makeResolveTable() {
  // Bytes left at zero have no hint, and resolveResolvable returns such texts as strings at once.
  // 'S' marks a sign, 'D' a digit, 'M' the first letters of the bool and null words and '~', and
  // '.' a possible dot float.
  std::array<char, 256> t{};
  t['+'] = 'S';
  t['-'] = 'S';
  for (char c = '0'; c <= '9'; ++c) t[static_cast<unsigned char>(c)] = 'D';
  for (char c : std::string_view("yYnNtTfFoO~")) t[static_cast<unsigned char>(c)] = 'M';
  t['.'] = '.';
  return t;
}
constexpr std::array<char, 256> resolveTable = makeResolveTable();

// Matching against these entries is exact and case-sensitive, so only the spellings listed in
// words() resolve; "yES" stays a string.
struct Word {
  std::string_view text;
  std::string_view tag;
  Resolved::Data value;
};

const std::vector<Word>& words() {
  // Built once on first call and never changed afterwards, so findWord can hand out pointers into
  // it.
  static const std::vector<Word> table = [] {
    std::vector<Word> w;
    for (auto t : {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})
      w.push_back({t, boolTag, true});
    for (auto t : {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})
      w.push_back({t, boolTag, false});
    // The empty text is listed so that an empty plain scalar resolves to null.
    for (auto t : {"", "~", "null", "Null", "NULL"}) w.push_back({t, nullTag, std::monostate{}});
    for (auto t : {".nan", ".NaN", ".NAN"}) w.push_back({t, floatTag, std::numeric_limits<double>::quiet_NaN()});
    for (auto t : {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})
      w.push_back({t, floatTag, std::numeric_limits<double>::infinity()});
    for (auto t : {"-.inf", "-.Inf", "-.INF"}) w.push_back({t, floatTag, -std::numeric_limits<double>::infinity()});
    w.push_back({"<<", mergeTag, std::string("<<")});
    return w;
  }();
  return table;
}

const Word* findWord(std::string_view text) {
  // No listed word is longer than six characters, so longer texts skip the linear scan.
  if (text.size() > 6) return nullptr;
  for (const auto& w : words())
    if (w.text == text) return &w;
  return nullptr;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Non-digits return 99, which is at least every base used here (2, 8, 10, 16), so parseBase
// rejects them with its d >= base test.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

bool parseBase(std::string_view s, int base, uint64_t& out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d = digitValue(c);
    if (d >= base) return false;
    // The overflow test runs before the multiply: v*base+d fits in 64 bits exactly when v <=
    // (max-d)/base. With base 10, v = 1844674407370955161 and d = 5 give exactly the maximum,
    // while d = 6 is refused.
    if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
      return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  out = v;
  return true;
}

// Unsigned magnitude with a base prefix (0x, 0o, 0b, leading 0 for octal).
bool parseMagnitude(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  int base = 10;
  // Prefixes are looked at only when at least two characters remain, so "0" alone is decimal zero.
  // Any other second character after a leading 0 means octal: "010" reads 8, while "08" fails
  // because 8 is not an octal digit, which later lets the float reading take it.
  if (s.size() >= 2 && s[0] == '0') {
    char p = s[1];
    if (p == 'x' || p == 'X') {
      base = 16;
      s.remove_prefix(2);
    } else if (p == 'o' || p == 'O') {
      base = 8;
      s.remove_prefix(2);
    } else if (p == 'b' || p == 'B') {
      base = 2;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  // An empty remainder such as "0x" is refused by parseBase.
  return parseBase(s, base, out);
}

bool parseSigned(std::string_view s, int64_t& out) {
  bool neg = false;
  // The sign is stripped before the magnitude, so a sign may precede a base prefix, as in "-0x10".
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t m = 0;
  if (!parseMagnitude(s, m)) return false;
  if (neg) {
    // The negative range reaches 2^63, one past int64 max; 2^63 itself maps straight to the
    // minimum, because negating it as int64 would overflow.
    if (m > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) return false;
    out = m == static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1 ? std::numeric_limits<int64_t>::min()
                                                                              : -static_cast<int64_t>(m);
  } else {
    // Positive magnitudes above int64 max are refused here, so resolveResolvable falls back to
    // parseMagnitude and returns them as uint64.
    if (m > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(m);
  }
  return true;
}

// Digits with an optional fraction and an optional exponent (sign optional),
// already checked for syntax; false only on overflow.
bool readFloat(std::string_view s, double& out) {
  bool neg = false;
  std::string_view body = s;
  // std::from_chars accepts a leading '-' but not '+', so both are stripped and the sign is
  // applied at the end.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  // from_chars gives no value when out of range, whether from overflow or underflow. strtod on a
  // terminated copy is asked instead, and only an infinite answer counts as failure, so "1.0e+400"
  // is refused.
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as zero (or a subnormal); only overflow is refused.
    std::string copy(body);
    errno = 0;
    v = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v)) return false;
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return false;
  }
  out = neg ? -v : v;
  return true;
}

// [-+]? digits* "."? digits+ ([eE][-+] digits+)?
bool matchesFloatPattern(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t d1 = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  size_t n1 = i - d1;
  // A fraction needs at least one digit after the dot, so "1." fails. Without a dot, the integer
  // part must be non-empty.
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t d2 = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == d2) return false;
  } else if (n1 == 0) {
    return false;
  }
  // The exponent sign is required here, so "1e3" and "1.5e3" stay strings while "1.5e+3" reads
  // 1500.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return false;
    ++i;
    size_t d3 = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == d3) return false;
  }
  return i == s.size();
}

// "." digits+ ([eE][-+]? digits+)?: the decimal reading of texts starting with ".".
bool matchesDotFloat(std::string_view s) {
  // Starts at 1 because the caller reaches here only for texts whose first byte is '.'. Unlike
  // matchesFloatPattern, the exponent sign is optional: ".5e3" reads 500.
  size_t i = 1;
  size_t d = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  if (i == d) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t e = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == e) return false;
  }
  return i == s.size();
}

Resolved resolveResolvable(std::string_view tag, std::string_view text) {
  // Empty text takes the 'N' hint, which sends it to findWord and so to null.
  char hint = text.empty() ? 'N' : resolveTable[static_cast<unsigned char>(text[0])];
  // A str tag or an unhinted first byte keeps the text as it is, before any word lookup; "<<" and
  // "_1" start with unhinted bytes and stay strings.
  if (hint == 0 || tag == strTag) return {strTag, std::string(text)};
  // Words are tried before the hint switch, so ".inf", "+.inf" and "-.Inf" resolve here although
  // their hints are '.' and 'S'.
  if (const Word* w = findWord(text)) return {w->tag, w->value};
  switch (hint) {
    case 'M':
    // An 'M' or 'N' start that is not a listed word, such as "Nope" or "tRUE", is a string.
    case 'N': return {strTag, std::string(text)};
    case '.': {
      double f = 0;
      if (matchesDotFloat(text) && readFloat(text, f)) return {floatTag, f};
      return {strTag, std::string(text)};
    }
    case 'D':
    case 'S': {
      // Timestamps are tried only with no tag or the timestamp tag, and on the raw text before
      // underscores are removed.
      if (tag.empty() || tag == timestampTag) {
        Time t;
        if (parseTimestamp(text, t)) return {timestampTag, t};
      }
      std::string plain;
      plain.reserve(text.size());
      // Underscores are dropped anywhere in the number: "1_000" reads 1000.
      for (char c : text)
        if (c != '_') plain.push_back(c);
      int64_t i = 0;
      // Order matters: int64 first, then uint64 for values only unsigned can hold, then float. So
      // "18446744073709551615" is uint64, and "18446744073709551616", too big for either, becomes
      // a float.
      if (parseSigned(plain, i)) return {intTag, i};
      uint64_t u = 0;
      if (parseMagnitude(plain, u)) return {intTag, u};
      double f = 0;
      if (matchesFloatPattern(plain) && readFloat(plain, f)) return {floatTag, f};
      std::string_view p = plain;
      if (p.starts_with("0b")) {
        if (parseSigned(p, i)) return {intTag, i};
        if (parseBase(p.substr(2), 2, u)) return {intTag, u};
      } else if (p.starts_with("-0b")) {
        if (parseBase(p.substr(3), 2, u) && u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1)
          return {intTag, u == static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1
                              ? std::numeric_limits<int64_t>::min()
                              : -static_cast<int64_t>(u)};
      }
      // The original text, underscores included, is kept when nothing reads it.
      return {strTag, std::string(text)};
    }
    default: break;
  }
  // Reached only for a table hint that has no case above.
  throw Fault(std::string("resolveTable item not yet handled: ") + hint + " (with " + std::string(text) + ")");
}

int daysInMonth(int64_t year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule: 2000 is a leap year (divisible by 400), 1900 and 2001 are not, so
  // "2001-02-29" fails readDate. month must already be in 1..12; readDate tests that before
  // calling.
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Counts years from March so the leap day ends the year. Each 400-year era has 146097 days, and
  // 719468 moves day zero from 0000-03-01 to 1970-01-01. Trace for 1970-01-01: y becomes 1969, era
  // 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Subtracting 399 for negative years makes the division round down instead of toward zero.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// A small cursor over the text for the layouts.
struct Cursor {
  std::string_view s;
  size_t i = 0;
  bool eat(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // Exactly n digits.
  bool fixed(int n, int& out) {
    // On failure the position is left unchanged, since i moves only after all n digits are read.
    if (i + static_cast<size_t>(n) > s.size()) return false;
    int v = 0;
    for (int k = 0; k < n; ++k) {
      char c = s[i + static_cast<size_t>(k)];
      if (!isDigit(c)) return false;
      v = v * 10 + (c - '0');
    }
    i += static_cast<size_t>(n);
    out = v;
    return true;
  }
  // One or two digits.
  bool num(int& out) {
    // Takes a second digit greedily, so "123" reads 12 and leaves the 3.
    if (i >= s.size() || !isDigit(s[i])) return false;
    int v = s[i++] - '0';
    if (i < s.size() && isDigit(s[i])) v = v * 10 + (s[i++] - '0');
    out = v;
    return true;
  }
  bool done() const { return i == s.size(); }
};

bool readDate(Cursor& c, int& y, int& m, int& d) {
  // The year is exactly four digits, month and day one or two, so "2001-1-2" is accepted.
  if (!c.fixed(4, y) || !c.eat('-') || !c.num(m) || !c.eat('-') || !c.num(d)) return false;
  // Short-circuiting keeps daysInMonth from seeing a month outside 1..12.
  return m >= 1 && m <= 12 && d >= 1 && d <= daysInMonth(y, m);
}

bool readClock(Cursor& c, int& h, int& mi, int& s, int32_t& nsec, bool fractionCommaToo) {
  if (!c.num(h) || !c.eat(':') || !c.num(mi) || !c.eat(':') || !c.num(s)) return false;
  // Fields are range-checked before the fraction, and a seconds value of 60 is refused.
  if (h > 23 || mi > 59 || s > 59) return false;
  nsec = 0;
  // ',' counts as a fraction separator only when the caller allows it; tryLayout always does.
  if (c.i < c.s.size() && (c.s[c.i] == '.' || (fractionCommaToo && c.s[c.i] == ','))) {
    ++c.i;
    size_t start = c.i;
    int32_t v = 0;
    int digits = 0;
    while (c.i < c.s.size() && isDigit(c.s[c.i])) {
      // Only the first nine digits count; further digits are read past and dropped.
      if (digits < 9) {
        v = v * 10 + (c.s[c.i] - '0');
        ++digits;
      }
      ++c.i;
    }
    // A separator with no digits after it fails the whole clock.
    if (c.i == start) return false;
    // Pads to nanoseconds: ".10" gives 10 with two digits, times 10^7 = 100000000.
    for (; digits < 9; ++digits) v *= 10;
    nsec = v;
  }
  return true;
}

bool readZone(Cursor& c, int32_t& offset) {
  if (c.eat('Z')) {
    offset = 0;
    return true;
  }
  // Only 'Z', or a sign with exactly two-digit hours and minutes joined by ':', is a zone; "-5"
  // and "+0100" are not.
  if (c.i >= c.s.size() || (c.s[c.i] != '+' && c.s[c.i] != '-')) return false;
  bool neg = c.s[c.i] == '-';
  ++c.i;
  int hh = 0, mm = 0;
  if (!c.fixed(2, hh) || !c.eat(':') || !c.fixed(2, mm)) return false;
  if (hh > 24 || mm > 60) return false;
  // The offset is in seconds east of UTC: "+01:00" gives 3600, "-05:00" gives -18000.
  offset = (hh * 3600 + mm * 60) * (neg ? -1 : 1);
  return true;
}

Time makeTime(int y, int m, int d, int h, int mi, int s, int32_t nsec, int32_t offset) {
  Time t;
  // sec is UTC seconds since 1970, the local time minus the offset: "2001-12-14T21:59:43+01:00"
  // gives 1008367183 - 3600 = 1008363583.
  t.sec = daysFromCivil(y, m, d) * 86400 + h * 3600 + mi * 60 + s - offset;
  t.nsec = nsec;
  t.offset = offset;
  return t;
}

// Layout with a date, a separator, a clock and (when zoned) a zone.
bool tryLayout(std::string_view text, char sep, bool zoned, Time& out) {
  // Each call starts a fresh cursor, so a failed layout leaves nothing for the next attempt to
  // undo.
  Cursor c{text};
  int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0;
  int32_t nsec = 0, offset = 0;
  if (!readDate(c, y, m, d) || !c.eat(sep) || !readClock(c, h, mi, s, nsec, true)) return false;
  // Unzoned layouts read no zone, so any trailing zone fails the done() check.
  if (zoned && !readZone(c, offset)) return false;
  if (!c.done()) return false;
  out = makeTime(y, m, d, h, mi, s, nsec, offset);
  return true;
}

}  // namespace

std::string_view resolvedTag(std::string_view text) {
  char hint = text.empty() ? 'N' : resolveTable[static_cast<unsigned char>(text[0])];
  // Unhinted texts, and 'M' or 'N' texts that are not listed words, are strings without copying
  // them into a value. Everything else goes through the full resolve with no tag.
  if (hint == 0 || ((hint == 'M' || hint == 'N') && findWord(text) == nullptr)) return strTag;
  return resolve("", text).tag;
}

bool resolvableTag(std::string_view tag) {
  // Tags whose values resolveResolvable can produce or check. Binary and merge are not listed, so
  // resolve keeps their text unchanged.
  return tag.empty() || tag == strTag || tag == boolTag || tag == nullTag || tag == intTag || tag == floatTag ||
         tag == timestampTag;
}

std::string shortTag(std::string_view tag) {
  // "tag:yaml.org,2002:int" becomes "!!int"; any other prefix, such as "tag:x.org,2000:", is kept
  // whole.
  if (tag.starts_with(tagPrefix)) return "!!" + std::string(tag.substr(tagPrefix.size()));
  return std::string(tag);
}

Resolved resolve(std::string_view tag, std::string_view text) {
  // Tags outside the resolvable set skip resolution. Non-yaml.org "tag:" URIs and local "!name"
  // tags give a CustomTag holding tag and text under the str tag. The bare "!" and any other tag,
  // yaml.org binary and merge included, keep the text as a string under that same tag.
  if (!resolvableTag(tag)) {
    if ((tag.starts_with("tag:") && !tag.starts_with(tagPrefix)) || (tag.starts_with("!") && tag.size() > 1))
      return {strTag, CustomTag{std::string(tag), std::string(text)}};
    return {tag, std::string(text)};
  }
  Resolved r = resolveResolvable(tag, text);
  // A result fits when no tag was asked or its tag matches the asked one.
  if (tag.empty() || tag == r.tag || tag == strTag || tag == binaryTag) return r;
  // The one widening allowed: a float tag over an int64 reading gives its double, so "7" under
  // !!float is 7.0. A uint64 result is not widened and reaches the error.
  if (tag == floatTag && r.tag == intTag) {
    if (auto* i = std::get_if<int64_t>(&r.value)) {
      return {floatTag, static_cast<double>(*i)};
    }
  }
  // Any other mismatch throws, naming both tags in short form: "1" under !!bool reads as !!int and
  // fails.
  throw Error("yaml: cannot decode " + shortTag(r.tag) + " `" + std::string(text) + "` as a " + shortTag(tag));
}

bool parseTimestamp(std::string_view text, Time& out) {
  // Every layout needs four digits and a '-' at index 4, so most numbers and signed texts are
  // turned down before any cursor work.
  if (text.size() < 5 || text[4] != '-') return false;
  for (int i = 0; i < 4; ++i)
    if (!isDigit(text[static_cast<size_t>(i)])) return false;
  // Layout order: 'T' and 't' need a zone after the clock, and the space layout takes none. The
  // date alone comes last and means midnight UTC.
  if (tryLayout(text, 'T', true, out) || tryLayout(text, 't', true, out) || tryLayout(text, ' ', false, out))
    return true;
  Cursor c{text};
  int y = 0, m = 0, d = 0;
  if (readDate(c, y, m, d) && c.done()) {
    out = makeTime(y, m, d, 0, 0, 0, 0, 0);
    return true;
  }
  return false;
}

bool parseRFC3339(std::string_view text, Time& out) {
  Cursor c{text};
  int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0;
  int32_t nsec = 0, offset = 0;
  // Stricter than the YAML layouts: every field has a fixed width (four digits for the year, two
  // for the rest), only 'T' or 't' separates, only '.' starts a fraction, and a zone is required.
  if (!c.fixed(4, y) || !c.eat('-') || !c.fixed(2, m) || !c.eat('-') || !c.fixed(2, d)) return false;
  if (m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) return false;
  if (!c.eat('T') && !c.eat('t')) return false;
  if (!c.fixed(2, h) || !c.eat(':') || !c.fixed(2, mi) || !c.eat(':') || !c.fixed(2, s)) return false;
  if (h > 23 || mi > 59 || s > 59) return false;
  if (c.i < text.size() && text[c.i] == '.') {
    ++c.i;
    size_t start = c.i;
    int32_t v = 0;
    int digits = 0;
    while (c.i < text.size() && isDigit(text[c.i])) {
      if (digits < 9) {
        v = v * 10 + (text[c.i] - '0');
        ++digits;
      }
      ++c.i;
    }
    if (c.i == start) return false;
    for (; digits < 9; ++digits) v *= 10;
    nsec = v;
  }
  // Lowercase 'z' is accepted here besides readZone's 'Z'.
  if (!c.eat('z') && !readZone(c, offset)) return false;
  if (!c.done()) return false;
  out = makeTime(y, m, d, h, mi, s, nsec, offset);
  return true;
}

bool parseDuration(std::string_view s, int64_t& ns) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0" is the only number allowed without a unit; any other part needs one, so "1" fails.
  if (s == "0") {
    ns = 0;
    return true;
  }
  if (s.empty()) return false;
  // Accumulate in unsigned nanoseconds; anything past 2^63 fails.
  constexpr uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
  uint64_t total = 0;
  while (!s.empty()) {
    uint64_t whole = 0;
    size_t i = 0;
    bool overflow = false;
    while (i < s.size() && isDigit(s[i])) {
      // Keeps whole*10+9 within 2^63. The flag only marks overflow, so the digit run is still
      // consumed and the failure is reported after the fraction.
      if (whole > (limit - 9) / 10) overflow = true;
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      ++i;
    }
    bool pre = i > 0;
    uint64_t frac = 0;
    double scale = 1;
    bool post = false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      size_t start = i;
      while (i < s.size() && isDigit(s[i])) {
        // Fraction digits stop counting once frac nears 2^62/10, with scale kept in step, and
        // later digits are skipped.
        if (frac < (uint64_t{1} << 62) / 10) {
          frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
          scale *= 10;
        }
        ++i;
      }
      post = i > start;
    }
    // A part needs digits before or after the dot: ".5m" is 30 s, and a lone "." fails.
    if (!pre && !post) return false;
    if (overflow) return false;
    size_t u = i;
    while (u < s.size() && s[u] != '.' && !isDigit(s[u])) ++u;
    std::string_view unit = s.substr(i, u - i);
    // Converts the unit to nanoseconds. An unknown or missing unit fails the whole text, as in
    // "1x", and both multibyte spellings count as microseconds like "us".
    uint64_t mult = 0;
    if (unit == "ns")
      mult = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs")
      mult = 1000;
    else if (unit == "ms")
      mult = 1000000;
    else if (unit == "s")
      mult = 1000000000;
    else if (unit == "m")
      mult = 60 * uint64_t{1000000000};
    else if (unit == "h")
      mult = 3600 * uint64_t{1000000000};
    else
      return false;
    // The whole part is checked before multiplying: 3000000h is over 2^63 ns and fails here.
    if (whole > limit / mult) return false;
    uint64_t v = whole * mult;
    if (post) {
      // The fraction is scaled in double and truncated: "1.5s" adds 5 * (1e9 / 10) = 500000000.
      v += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(mult) / scale));
      if (v > limit) return false;
    }
    // Checked before adding: two parts of 2^63 each would wrap round to 0.
    if (v > limit - total) return false;
    total += v;
    s.remove_prefix(u);
  }
  // Only a negative total may reach 2^63, which is int64 min; a positive one must stay at or below
  // int64 max, so "9223372036854775808ns" fails.
  if (!neg && total > limit - 1) return false;
  // 0 - total wraps in unsigned arithmetic to the two's-complement negation, so 2^63 converts to
  // int64 min without signed overflow.
  ns = neg ? static_cast<int64_t>(0 - total) : static_cast<int64_t>(total);
  return true;
}

std::string encodeBase64(std::string_view bytes) {
  std::string enc = platform::text::Base64Encode(bytes);
  constexpr size_t lineLen = 70;
  // Under 70 characters the text stays one line with no line feed. From 70 on, every line, the
  // last included, ends with '\n'. 52 bytes encode to 72 characters, giving 70 + '\n' + 2 + '\n' =
  // 74.
  if (enc.size() < lineLen) return enc;
  std::string out;
  out.reserve(enc.size() + enc.size() / lineLen + 1);
  for (size_t k = 0; k < enc.size(); k += lineLen) {
    out.append(enc, k, lineLen);
    out += '\n';
  }
  return out;
}

bool decodeBase64(std::string_view text, std::string& out) {
  auto bytes = platform::text::Base64Decode(text);
  // On failure out is left unchanged.
  if (!bytes) return false;
  out = std::move(*bytes);
  return true;
}

bool isBase60Float(std::string_view s) {
  // Quick rejects: a base-60 float starts with a sign or digit and has a ':' somewhere.
  if (s.empty()) return false;
  char c0 = s[0];
  if (!(c0 == '+' || c0 == '-' || isDigit(c0))) return false;
  if (s.find(':') == std::string_view::npos) return false;
  // [-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?
  size_t i = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  if (i >= s.size() || !isDigit(s[i])) return false;
  ++i;
  while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
  int groups = 0;
  while (i < s.size() && s[i] == ':') {
    ++i;
    // A group after ':' takes two digits when the first is 0-5, else a single digit. So "1:7"
    // passes, and "1:60" reads only "6" and then fails at the leftover "0".
    if (i < s.size() && s[i] >= '0' && s[i] <= '5' && i + 1 < s.size() && isDigit(s[i + 1])) {
      i += 2;
    } else if (i < s.size() && isDigit(s[i])) {
      ++i;
    } else {
      return false;
    }
    ++groups;
  }
  // At least one ':' group is required; the fraction after '.' may be empty or hold underscores.
  if (groups == 0) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == s.size();
}

}  // namespace yaml
