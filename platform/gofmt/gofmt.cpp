/*
 * Formats typed values the way Go's printf family does. A caller wraps each value in an Arg, a
 * tagged value that carries its Go type name. SprintfArgs walks the format string and parses
 * flags, width, precision and [n] indexes into a Spec, then hands each Arg and its verb to
 * Pp::PrintArg. PrintArg dispatches by kind to helpers that build digits, quoted text or bracketed
 * lists and send the result through Pad for width and justification. A thread-local flag, set
 * while a bad verb is reported, keeps errors and durations in their raw form. The quoting, float
 * and duration helpers are also exported on their own.
 */
#include "platform/gofmt/gofmt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace platform::gofmt {

// ---------------------------------------------------------------------------------------
// Arg

Arg Arg::Bool(bool v) {
  Arg a;
  a.kind_ = Kind::Bool;
  // Kept as 0 or 1 in the integer slot.
  a.i_ = v ? 1 : 0;
  a.type_ = "bool";
  return a;
}

Arg Arg::Int(std::int64_t v, std::string type) {
  Arg a;
  a.kind_ = Kind::Int;
  a.i_ = v;
  a.type_ = std::move(type);
  return a;
}

Arg Arg::Uint(std::uint64_t v, std::string type) {
  Arg a;
  a.kind_ = Kind::Uint;
  // The unsigned bit pattern is kept as is in the signed slot, e.g. the largest uint64 is stored
  // as -1 (the same 64 bits).
  a.i_ = static_cast<std::int64_t>(v);
  a.type_ = std::move(type);
  return a;
}

Arg Arg::Float(double v, int bits) {
  Arg a;
  a.kind_ = Kind::Float;
  a.f_ = v;
  // i_ records the float width: any bits value other than 32 counts as 64, e.g. 16 gives float64.
  a.i_ = bits == 32 ? 32 : 64;
  a.type_ = bits == 32 ? "float32" : "float64";
  return a;
}

Arg Arg::String(std::string v, std::string type) {
  Arg a;
  a.kind_ = Kind::String;
  a.s_ = std::move(v);
  a.type_ = std::move(type);
  return a;
}

Arg Arg::Error(std::string message, std::string type) {
  Arg a;
  a.kind_ = Kind::Error;
  a.s_ = std::move(message);
  a.type_ = std::move(type);
  return a;
}

Arg Arg::Duration(std::int64_t nanoseconds) {
  Arg a;
  a.kind_ = Kind::Duration;
  a.i_ = nanoseconds;
  a.type_ = "time.Duration";
  return a;
}

Arg Arg::List(std::vector<Arg> items, std::string type) {
  Arg a;
  a.kind_ = Kind::List;
  a.items_ = std::move(items);
  a.type_ = std::move(type);
  return a;
}

namespace {

// Go sorts map keys for printing: numbers by value, texts by bytes, false before true.
// Keys of different kinds (maps with interface keys) go by kind, so the order is total.
bool KeyLess(const Arg& a, const Arg& b) {
  using K = Arg::Kind;
  // Mixed kinds order by their position in the Kind enumeration.
  if (a.kind() != b.kind()) return a.kind() < b.kind();
  switch (a.kind()) {
    case K::Int:
    case K::Duration: return a.integer() < b.integer();
    case K::Uint: return a.unsignedInteger() < b.unsignedInteger();
    case K::Float:
      // NaN sorts before every other float and never before another NaN, which keeps the order
      // strict, e.g. [2, NaN, 1] becomes [NaN, 1, 2].
      if (std::isnan(a.floating())) return !std::isnan(b.floating());
      return a.floating() < b.floating();
    case K::String:
    case K::Error: return a.text() < b.text();
    // Only false before true counts as less.
    case K::Bool: return !a.boolean() && b.boolean();
    // Nil, lists, maps, structs and customs compare equal to one another, so stable_sort leaves
    // them where they were.
    default: return false;
  }
}

}  // namespace

// Keys are sorted once here, so printing order does not depend on insertion order; stable_sort
// keeps equal keys (two NaNs, or two lists) in the order given. Entries are flattened to key,
// value, key, value, and PrintMap reads them two at a time.
Arg Arg::Map(std::vector<std::pair<Arg, Arg>> entries, std::string type) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& x, const auto& y) { return KeyLess(x.first, y.first); });
  Arg a;
  a.kind_ = Kind::Map;
  a.type_ = std::move(type);
  a.items_.reserve(entries.size() * 2);
  for (auto& [k, v] : entries) {
    a.items_.push_back(std::move(k));
    a.items_.push_back(std::move(v));
  }
  return a;
}

Arg Arg::Struct(std::vector<std::pair<std::string, Arg>> fields, std::string type) {
  Arg a;
  a.kind_ = Kind::Struct;
  a.type_ = std::move(type);
  for (auto& [name, value] : fields) {
    // names_ runs parallel to items_; PrintStruct skips an empty name and prints only the value.
    a.names_.push_back(std::move(name));
    a.items_.push_back(std::move(value));
  }
  return a;
}

// Only the function and the object pointer are stored, so the object has to live until printing is
// done.
Arg Arg::Custom(FormatFn fn, const void* object, std::string type) {
  Arg a;
  a.kind_ = Kind::Custom;
  a.fn_ = fn;
  a.obj_ = object;
  a.type_ = std::move(type);
  return a;
}

// ---------------------------------------------------------------------------------------
// UTF-8 and quoting

namespace {

using text::kMaxRune;
using text::kRuneError;
using text::ValidRune;
// The trailing 'x'/'X' at index 16 lets digits[16] give the hex prefix letter in the matching
// case.
constexpr const char* kLowerDigits = "0123456789abcdefx";
constexpr const char* kUpperDigits = "0123456789ABCDEFX";

struct Range {
  char32_t lo, hi;
};
// Ranges must stay sorted by lo and must not overlap, because IsPrint finds them by binary search.
constexpr Range kPrintable[] = {
#include "platform/gofmt/printable_table.inc"
};

// Writes exactly `digits` hex digits, highest first, and drops higher bits, e.g. 7 with 2 digits
// gives "07".
void AppendHex(std::string& out, std::uint64_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerDigits[(v >> shift) & 0xF];
}

void AppendEscapedRune(std::string& out, char32_t r, char quote, bool asciiOnly) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (asciiOnly ? (r < 0x80 && IsPrint(r)) : IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  // Controls below space and DEL take two hex digits, e.g. 0x01 becomes \x01.
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    AppendHex(out, r, 2);
  } else if (!ValidRune(r)) {
    out += "\\u";
    AppendHex(out, kRuneError, 4);
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

std::string QuoteWith(std::string_view s, char quote, bool asciiOnly) {
  std::string out;
  out.reserve(s.size() + 2);
  out += quote;
  for (size_t i = 0; i < s.size();) {
    size_t w;
    char32_t r = DecodeRune(s.substr(i), w);
    // Only a RuneError of width 1 is taken as a raw invalid byte. It is written as \xNN of that
    // byte, so Unquote gives the same byte back.
    if (w == 1 && r == kRuneError) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else {
      AppendEscapedRune(out, r, quote, asciiOnly);
    }
    i += w;
  }
  out += quote;
  return out;
}

std::string QuoteRuneWith(char32_t r, bool asciiOnly) {
  // An invalid code point is replaced first, so the result is always a well-formed rune literal.
  if (!ValidRune(r)) r = kRuneError;
  std::string out = "'";
  AppendEscapedRune(out, r, '\'', asciiOnly);
  out += '\'';
  return out;
}

// A raw string has no escapes and ends at a backquote, so any invalid byte, control other than
// tab, DEL, backquote or byte-order mark forces double quotes instead.
bool CanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t w;
    char32_t r = DecodeRune(s.substr(i), w);
    i += w;
    if (w > 1) {
      if (r == 0xFEFF) return false;
      continue;
    }
    if (r == kRuneError) return false;
    if ((r < ' ' && r != '\t') || r == '`' || r == 0x7F) return false;
  }
  return true;
}

}  // namespace

bool IsPrint(char32_t r) {
  // Space is checked on its own before the table is searched.
  if (r == ' ') return true;
  // upper_bound finds the first range that starts above r; only the range before it can hold r,
  // e.g. when r equals a range's lo, --it lands on that range. A rune below the first range is not
  // printable.
  auto it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), r,
                             [](char32_t v, const Range& range) { return v < range.lo; });
  if (it == std::begin(kPrintable)) return false;
  --it;
  return r <= it->hi;
}

std::string Quote(std::string_view text) { return QuoteWith(text, '"', false); }

// Takes a backquoted or double-quoted literal; anything else, including a single-quoted rune or
// fewer than two bytes, gives nullopt.
std::optional<std::string> Unquote(std::string_view in) {
  if (in.size() < 2) return std::nullopt;
  if (in.front() == '`') {
    if (in.back() != '`') return std::nullopt;
    std::string_view body = in.substr(1, in.size() - 2);
    if (body.find('`') != std::string_view::npos) return std::nullopt;
    std::string out;
    // Carriage returns are dropped from raw strings.
    for (char c : body)
      if (c != '\r') out += c;
    return out;
  }
  if (in.front() != '"' || in.back() != '"') return std::nullopt;
  std::string_view body = in.substr(1, in.size() - 2);
  std::string out;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < body.size();) {
    const char c = body[i];
    // A bare quote or line end inside the body means the literal is malformed.
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // A backslash as the last byte has nothing to escape.
    if (++i >= body.size()) return std::nullopt;
    const char e = body[i++];
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x':
      case 'u':
      case 'U': {
        const size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (i + n > body.size()) return std::nullopt;
        uint32_t v = 0;
        for (size_t k = 0; k < n; ++k) {
          const int d = hex(body[i + k]);
          if (d < 0) return std::nullopt;
          v = v * 16 + static_cast<uint32_t>(d);
        }
        i += n;
        if (e == 'x') {
          // \x gives one raw byte even when that byte makes invalid UTF-8, e.g. \xff gives the
          // single byte 0xFF.
          out += static_cast<char>(v);
        } else {
          if (v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return std::nullopt;
          AppendRune(out, static_cast<char32_t>(v));
        }
        break;
      }
      default: {
        // An octal escape needs exactly three digits, e.g. \101 is 65 ('A'); \400 is 256 and is
        // refused below.
        if (e < '0' || e > '7' || i + 2 > body.size()) return std::nullopt;
        uint32_t v = static_cast<uint32_t>(e - '0');
        for (size_t k = 0; k < 2; ++k) {
          const char d = body[i + k];
          if (d < '0' || d > '7') return std::nullopt;
          v = v * 8 + static_cast<uint32_t>(d - '0');
        }
        if (v > 255) return std::nullopt;
        i += 2;
        out += static_cast<char>(v);
      }
    }
  }
  return out;
}
std::string QuoteToASCII(std::string_view text) { return QuoteWith(text, '"', true); }
std::string QuoteRune(char32_t rune) { return QuoteRuneWith(rune, false); }

// ---------------------------------------------------------------------------------------
// Numbers

namespace {

// The value is 0.d times 10^dp, e.g. 123.45 is d "12345", dp 3, and 0.05 is d "5", dp -1.
struct Digits {
  std::string d;  // significant digits, no trailing zeros ("" for zero)
  int dp = 0;     // decimal point position relative to d
};

// Decimal digits of |v| rounded to `significant` digits, or the shortest that read back
// when significant < 0.
Digits DecimalDigits(double v, int significant, int bits) {
  // Room for the requested digits plus the point, exponent and slack; shortest output needs far
  // fewer.
  std::string buf(static_cast<size_t>(std::max(significant, 0)) + 64, '\0');
  char* first = buf.data();
  char* last = first + buf.size();
  std::to_chars_result res;
  v = std::fabs(v);
  if (significant < 0) {
    // For float32 the value is narrowed first, so the shortest digits are those that read back as
    // a float, e.g. 0.1f gives "1" rather than the long double expansion.
    res = bits == 32 ? std::to_chars(first, last, static_cast<float>(v), std::chars_format::scientific)
                     : std::to_chars(first, last, v, std::chars_format::scientific);
  } else {
    // Scientific precision counts digits after the point, hence significant - 1; 0 is clamped to
    // one digit.
    res = std::to_chars(first, last, v, std::chars_format::scientific, std::max(significant - 1, 0));
  }
  std::string_view text(first, static_cast<size_t>(res.ptr - first));
  size_t e = text.find('e');
  Digits out;
  for (char c : text.substr(0, e)) {
    if (c != '.') out.d += c;
  }
  int exp = 0;
  // from_chars takes no leading '+', so it is skipped; a '-' stays and is parsed.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exp);
  while (!out.d.empty() && out.d.back() == '0') out.d.pop_back();
  // Scientific form puts the point after the first digit, so dp = exp + 1, e.g. "1.2345e+02" gives
  // dp 3. Zero stays at dp 0 with empty digits.
  out.dp = out.d.empty() ? 0 : exp + 1;
  return out;
}

// The exponent always has at least two digits: 5 gives "e+05", -12 gives "e-12", 123 gives
// "e+123".
void AppendExp(std::string& out, char e, int exp) {
  out += e;
  out += exp < 0 ? '-' : '+';
  exp = std::abs(exp);
  if (exp < 10) out += '0';
  out += std::to_string(exp);
}

// %e over digits: prec digits after the point, padding with zeros.
std::string FormatE(const Digits& dg, int prec, char e) {
  // Missing digits are filled with zeros; zero prints with exponent +00.
  std::string out;
  out += dg.d.empty() ? '0' : dg.d[0];
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; ++i) out += i < static_cast<int>(dg.d.size()) ? dg.d[static_cast<size_t>(i)] : '0';
  }
  AppendExp(out, e, dg.d.empty() ? 0 : dg.dp - 1);
  return out;
}

// %f over digits: prec digits after the point.
std::string FormatF(const Digits& dg, int prec) {
  std::string out;
  const int nd = static_cast<int>(dg.d.size());
  // Integer digits past the end of d are zeros, e.g. d "12", dp 4 gives "1200".
  if (dg.dp > 0) {
    for (int i = 0; i < dg.dp; ++i) out += i < nd ? dg.d[static_cast<size_t>(i)] : '0';
  } else {
    out += '0';
  }
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; ++i) {
      // Fraction digit i sits at d index dp + i - 1. For d "5", dp -1, prec 3 the indexes -1, 0, 1
      // give "050", so 0.05 prints as "0.050".
      int j = dg.dp + i - 1;
      out += (j >= 0 && j < nd) ? dg.d[static_cast<size_t>(j)] : '0';
    }
  }
  return out;
}

// %b: decimal mantissa "p" binary exponent.
std::string FormatB(double v, int bits) {
  std::uint64_t mant;
  int exp;
  if (bits == 32) {
    float f = static_cast<float>(v);
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    exp = static_cast<int>((b >> 23) & 0xFF);
    mant = b & ((1u << 23) - 1);
    if (exp == 0)
      ++exp;
    else
      mant |= 1u << 23;
    exp += -127 - 23;
  } else {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    exp = static_cast<int>((b >> 52) & 0x7FF);
    mant = b & ((std::uint64_t{1} << 52) - 1);
    if (exp == 0)
      ++exp;
    else
      mant |= std::uint64_t{1} << 52;
    exp += -1023 - 52;
  }
  return std::to_string(mant) + "p" + (exp >= 0 ? "+" : "-") + std::to_string(std::abs(exp));
}

// %x and %X: hexadecimal mantissa and binary exponent, "0x1.8p+01".
std::string FormatX(double v, int prec, char fmt, int bits) {
  std::uint64_t mant;
  int exp;
  int mantbits;
  if (bits == 32) {
    float f = static_cast<float>(std::fabs(v));
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    mantbits = 23;
    exp = static_cast<int>((b >> 23) & 0xFF);
    mant = b & ((1u << 23) - 1);
    if (exp == 0)
      ++exp;
    else
      mant |= 1u << 23;
    exp += -127;
  } else {
    double a = std::fabs(v);
    std::uint64_t b;
    std::memcpy(&b, &a, sizeof b);
    mantbits = 52;
    exp = static_cast<int>((b >> 52) & 0x7FF);
    mant = b & ((std::uint64_t{1} << 52) - 1);
    if (exp == 0)
      ++exp;
    else
      mant |= std::uint64_t{1} << 52;
    exp += -1023;
  }
  // Zero prints with exponent +00.
  if (mant == 0) exp = 0;
  // Normalizes so the leading 1 sits at bit 60 with 15 hex digits of fraction below it. A
  // subnormal shifts further left, lowering exp for each step.
  mant <<= 60 - mantbits;
  while (mant != 0 && (mant & (std::uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  // Rounds to prec hex digits, half to even: extra holds the dropped bits and is compared with
  // half (bit 59). OR-ing in the kept lowest bit makes an exact half round up only when that bit
  // is odd.
  if (prec >= 0 && prec < 15) {
    unsigned shift = static_cast<unsigned>(prec * 4);
    std::uint64_t extra = (mant << shift) & ((std::uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    if ((extra | (mant & 1)) > (std::uint64_t{1} << 59)) ++mant;
    mant <<= 60 - shift;
    // A carry into bit 61 (e.g. 0x1.f rounded to 0 digits) is shifted back and the exponent
    // raised, giving 0x1p+01.
    if (mant & (std::uint64_t{1} << 61)) {
      mant >>= 1;
      ++exp;
    }
  }
  const char* hex = fmt == 'X' ? kUpperDigits : kLowerDigits;
  std::string out = "0";
  out += fmt;
  out += static_cast<char>('0' + ((mant >> 60) & 1));
  mant <<= 4;
  // With no precision only the needed hex digits print, e.g. 1.5 gives "0x1.8p+00" and 1.0 gives
  // "0x1p+00".
  if (prec < 0 && mant != 0) {
    out += '.';
    while (mant != 0) {
      out += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  } else if (prec > 0) {
    out += '.';
    for (int i = 0; i < prec; ++i) {
      out += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  }
  out += fmt == 'X' ? 'P' : 'p';
  out += exp < 0 ? '-' : '+';
  exp = std::abs(exp);
  if (exp < 10) out += '0';
  out += std::to_string(exp);
  return out;
}

// strconv.FormatFloat without the sign; verb one of b e E f g G x X.
std::string FormatUnsigned(double v, char verb, int prec, int bits) {
  switch (verb) {
    case 'b': return FormatB(std::fabs(v), bits);
    case 'x':
    case 'X': return FormatX(v, prec, verb, bits);
    case 'f': {
      if (prec < 0) {
        Digits dg = DecimalDigits(v, -1, bits);
        // Shortest %f shows every digit past the point and none more, e.g. d "12345", dp 3 gives 2
        // decimals, "123.45".
        return FormatF(dg, std::max(static_cast<int>(dg.d.size()) - dg.dp, 0));
      }
      // The integer part of a double has at most 309 digits.
      std::string buf(static_cast<size_t>(prec) + 320, '\0');
      // Fixed notation with an explicit precision rounds the exact binary value.
      auto res = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(v), std::chars_format::fixed, prec);
      buf.resize(static_cast<size_t>(res.ptr - buf.data()));
      return buf;
    }
    case 'e':
    case 'E': {
      if (prec < 0) {
        Digits dg = DecimalDigits(v, -1, bits);
        // Shortest %e shows every digit after the first one.
        return FormatE(dg, std::max(static_cast<int>(dg.d.size()) - 1, 0), verb);
      }
      // prec digits after the point means prec + 1 significant digits.
      return FormatE(DecimalDigits(v, prec + 1, bits), prec, verb);
    }
    default: {  // g, G
      const char e = verb == 'G' ? 'E' : 'e';
      const bool shortest = prec < 0;
      // Precision 0 counts as one significant digit.
      if (!shortest && prec == 0) prec = 1;
      Digits dg = DecimalDigits(v, shortest ? -1 : prec, bits);
      int nd = static_cast<int>(dg.d.size());
      // Zero's empty digits become "0" at dp 1, so it prints "0" and takes the fixed branch.
      if (nd == 0) {  // zero
        dg.d = "0";
        dg.dp = 1;
        nd = 1;
      }
      if (shortest) prec = nd;
      int eprec = prec;
      // With an explicit precision above the digit count, and no zeros in the integer part beyond
      // the digits, the exponent threshold drops to the digit count.
      if (eprec > nd && nd >= dg.dp) eprec = nd;
      // Shortest output switches to exponent form from 10^6: 1234567.0 (exp 6) gives
      // "1.234567e+06", while 123456.0 prints as is.
      if (shortest) eprec = 6;
      int exp = dg.dp - 1;
      if (exp < -4 || exp >= eprec) {
        // Exponent form never adds trailing zeros beyond the digits that exist.
        if (prec > nd) prec = nd;
        return FormatE(dg, prec - 1, e);
      }
      // Fixed form: decimals = prec - dp, with prec capped to the digit count. E.g. 0.05 shortest
      // has nd 1, dp -1, so prec becomes 1 and 2 decimals give "0.05".
      if (prec > dg.dp) prec = nd;
      return FormatF(dg, std::max(prec - dg.dp, 0));
    }
  }
}

}  // namespace

std::string FormatFloatShortest(double v, int bits) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  std::string body = FormatUnsigned(v, 'g', -1, bits);
  // signbit keeps negative zero as "-0".
  return std::signbit(v) ? "-" + body : body;
}

std::string FormatDuration(std::int64_t d) {
  char buf[32];
  int w = sizeof buf;
  // Magnitude is taken by two's-complement negation in unsigned, so the most negative duration
  // still gets its full 2^63.
  std::uint64_t u = static_cast<std::uint64_t>(d);
  const bool neg = d < 0;
  // The text is built backwards from the end of buf, unit first.
  if (neg) u = ~u + 1;
  // Writes the fraction of v/10^prec (".12345", trailing zeros and a bare point omitted).
  auto fmtFrac = [&](std::uint64_t v, int prec) {
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      int digit = static_cast<int>(v % 10);
      print = print || digit != 0;
      if (print) buf[--w] = static_cast<char>('0' + digit);
      v /= 10;
    }
    if (print) buf[--w] = '.';
    return v;
  };
  auto fmtInt = [&](std::uint64_t v) {
    if (v == 0) {
      buf[--w] = '0';
    } else {
      while (v > 0) {
        buf[--w] = static_cast<char>('0' + v % 10);
        v /= 10;
      }
    }
  };
  constexpr std::uint64_t kSecond = 1000000000;
  // Below one second, the unit is chosen by size: under 1000 is ns, under 10^6 is µs, otherwise
  // ms.
  if (u < kSecond) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < 1000) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1000000) {
      prec = 3;
      buf[--w] = '\xB5';  // "µ" in UTF-8 is C2 B5
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    u = fmtFrac(u, prec);
    fmtInt(u);
  } else {
    buf[--w] = 's';
    u = fmtFrac(u, 9);
    fmtInt(u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      fmtInt(u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        fmtInt(u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, buf + sizeof buf);
}

// ---------------------------------------------------------------------------------------
// The formatter

namespace {

// Set while an argument is printed inside a marked form: methods (an error's text, a
// duration's text) are not called then, as in Go.
thread_local bool erroring = false;

// Borrows the caller's buffer and Spec without owning them. Several helpers clear the Spec's zero
// flag for one Pad call and put it back, so the Spec changes during a call.
class Pp {
 public:
  Pp(std::string& buf, Spec& f) : buf_(buf), f_(f) {}

  void PrintArg(const Arg& arg, char32_t verb, int depth);
  void BadVerb(const Arg& arg, char32_t verb);
  void Pad(std::string_view s);

 private:
  void WritePadding(int n) {
    if (n <= 0) return;
    // Zero padding is written only when the zero flag is set; callers clear it for right-side
    // padding.
    buf_.append(static_cast<size_t>(n), f_.zero ? '0' : ' ');
  }
  std::string_view Truncate(std::string_view s) const;
  void FmtBoolean(bool v) { Pad(v ? "true" : "false"); }
  void FmtInteger(std::uint64_t u, int base, bool isSigned, char32_t verb, const char* digits);
  void FmtUnicode(std::uint64_t u);
  void FmtC(std::uint64_t c);
  void FmtQc(std::uint64_t c);
  void FmtFloat(double v, int bits, char verb, int prec);
  void FmtS(std::string_view s) { Pad(Truncate(s)); }
  void FmtQ(std::string_view s);
  void FmtSbx(std::string_view s, const char* digits);

  void PrintInteger(const Arg& arg, std::uint64_t v, bool isSigned, char32_t verb);
  void PrintFloat(const Arg& arg, char32_t verb);
  void PrintString(const Arg& arg, std::string_view v, char32_t verb);
  void PrintError(const Arg& arg, char32_t verb, int depth);
  void PrintList(const Arg& arg, char32_t verb, int depth);
  void PrintMap(const Arg& arg, char32_t verb, int depth);
  void PrintStruct(const Arg& arg, char32_t verb, int depth);

  std::string& buf_;
  Spec& f_;
};

// Width counts runes, not bytes, e.g. "é" with width 3 gets two spaces. A missing or zero width
// writes the text unpadded.
void Pp::Pad(std::string_view s) {
  if (!f_.widPresent || f_.wid == 0) {
    buf_.append(s);
    return;
  }
  int width = f_.wid - static_cast<int>(RuneCount(s));
  if (!f_.minus) {
    WritePadding(width);
    buf_.append(s);
  } else {
    buf_.append(s);
    bool zero = f_.zero;
    // Padding on the right is always spaces.
    f_.zero = false;
    WritePadding(width);
    f_.zero = zero;
  }
}

// Precision caps the text at that many runes, e.g. "héllo" with .2 gives "hé"; .0 gives empty
// text.
std::string_view Pp::Truncate(std::string_view s) const {
  if (f_.precPresent) {
    int n = f_.prec;
    for (size_t i = 0; i < s.size();) {
      if (--n < 0) return s.substr(0, i);
      size_t w;
      DecodeRune(s.substr(i), w);
      i += w;
    }
  }
  return s;
}

void Pp::FmtInteger(std::uint64_t u, int base, bool isSigned, char32_t verb, const char* digits) {
  const bool negative = isSigned && static_cast<std::int64_t>(u) < 0;
  // Negating as unsigned also covers the most negative int64.
  if (negative) u = ~u + 1;
  int prec = 0;
  if (f_.precPresent) {
    prec = f_.prec;
    // An explicit precision of 0 on the value 0 prints no digits, only width spaces.
    if (prec == 0 && u == 0) {
      bool zero = f_.zero;
      f_.zero = false;
      WritePadding(f_.wid);
      f_.zero = zero;
      return;
    }
  } else if (f_.zero && f_.widPresent) {
    prec = f_.wid;
    if (negative || f_.plus || f_.space) --prec;
  }
  // Digits are built lowest first, prefixes and sign are appended, and the whole thing is reversed
  // once.
  std::string rev;  // digits from the right
  switch (base) {
    case 10:
      while (u >= 10) {
        rev += static_cast<char>('0' + u % 10);
        u /= 10;
      }
      break;
    case 16:
      while (u >= 16) {
        rev += digits[u & 0xF];
        u >>= 4;
      }
      break;
    case 8:
      while (u >= 8) {
        rev += static_cast<char>('0' + (u & 7));
        u >>= 3;
      }
      break;
    case 2:
      while (u >= 2) {
        rev += static_cast<char>('0' + (u & 1));
        u >>= 1;
      }
      break;
  }
  // The last digit is below the base, so it indexes digits directly.
  rev += digits[u];
  while (prec > static_cast<int>(rev.size())) rev += '0';
  // # adds 0b, a leading 0 for octal unless one is already there, or 0x/0X from digits[16].
  if (f_.sharp) {
    switch (base) {
      case 2:
        rev += 'b';
        rev += '0';
        break;
      case 8:
        if (rev.back() != '0') rev += '0';
        break;
      case 16:
        rev += digits[16];
        rev += '0';
        break;
    }
  }
  // %O always gets the 0o prefix.
  if (verb == 'O') {
    rev += 'o';
    rev += '0';
  }
  if (negative) {
    rev += '-';
  } else if (f_.plus) {
    rev += '+';
  } else if (f_.space) {
    rev += ' ';
  }
  std::reverse(rev.begin(), rev.end());
  // Zero padding was already done through the precision, so Pad only adds spaces.
  bool zero = f_.zero;
  f_.zero = false;
  Pad(rev);
  f_.zero = zero;
}

// Prints "U+" and at least 4 upper-case hex digits, more when precision asks for it, e.g. 0x41
// gives "U+0041". With # and a printable rune, " 'A'" follows.
void Pp::FmtUnicode(std::uint64_t u) {
  int prec = 4;
  if (f_.precPresent && f_.prec > 4) prec = f_.prec;
  std::string hex;
  std::uint64_t v = u;
  do {
    hex += kUpperDigits[v & 0xF];
    v >>= 4;
    --prec;
  } while (v != 0);
  while (prec-- > 0) hex += '0';
  hex += "+U";
  std::reverse(hex.begin(), hex.end());
  if (f_.sharp && u <= kMaxRune && IsPrint(static_cast<char32_t>(u))) {
    hex += " '";
    AppendRune(hex, static_cast<char32_t>(u));
    hex += '\'';
  }
  bool zero = f_.zero;
  f_.zero = false;
  Pad(hex);
  f_.zero = zero;
}

void Pp::FmtC(std::uint64_t c) {
  // Values above the largest rune become the replacement character.
  char32_t r = c > kMaxRune ? kRuneError : static_cast<char32_t>(c);
  std::string s;
  AppendRune(s, r);
  Pad(s);
}

void Pp::FmtQc(std::uint64_t c) {
  char32_t r = c > kMaxRune ? kRuneError : static_cast<char32_t>(c);
  // The + flag asks for ASCII-only quoting.
  Pad(QuoteRuneWith(r, f_.plus));
}

void Pp::FmtFloat(double v, int bits, char verb, int prec) {
  // An explicit precision overrides the verb's default.
  if (f_.precPresent) prec = f_.prec;
  std::string num;
  if (std::isnan(v)) {
    // NaN gets a '+' so the sign handling below is uniform; the sign is dropped again unless + or
    // space is set.
    num = "+NaN";
  } else if (std::isinf(v)) {
    num = v > 0 ? "+Inf" : "-Inf";
  } else {
    num = (std::signbit(v) ? "-" : "+") + FormatUnsigned(v, verb, prec, bits);
  }
  // The space flag puts a space where a plus would go.
  if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
  // Inf and NaN are never zero padded.
  if (num[1] == 'I' || num[1] == 'N') {
    bool zero = f_.zero;
    f_.zero = false;
    if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
    Pad(num);
    f_.zero = zero;
    return;
  }
  // # keeps a decimal point and, for g, G and x, trailing zeros up to the precision (6 by
  // default). E.g. %#g of 1.0 counts one digit of 6 and gives "1.00000".
  if (f_.sharp && verb != 'b') {
    int digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') {
      digits = prec;
      if (digits == -1) digits = 6;
    }
    std::string tail;
    bool hasDecimalPoint = false;
    bool sawNonzeroDigit = false;
    for (size_t i = 1; i < num.size(); ++i) {
      char c = num[i];
      if (c == '.') {
        hasDecimalPoint = true;
      } else if (c == 'p' || c == 'P') {
        tail = num.substr(i);
        num.resize(i);
        break;
      } else if ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X') {
        tail = num.substr(i);
        num.resize(i);
        break;
      } else {
        if (c != '0') sawNonzeroDigit = true;
        if (sawNonzeroDigit) --digits;
      }
    }
    if (!hasDecimalPoint) {
      // A value that is just "0" counts its own digit.
      if (num.size() == 2 && num[1] == '0') --digits;
      num += '.';
    }
    while (digits > 0) {
      num += '0';
      --digits;
    }
    num += tail;
  }
  // The sign shows when + is set or the value is negative, and zero padding goes after it, e.g.
  // %08.3f of -1.5 gives "-001.500". A sign the space flag turned into ' ' also takes this path.
  if (f_.plus || num[0] != '+') {
    if (f_.zero && f_.widPresent && f_.wid > static_cast<int>(num.size())) {
      buf_ += num[0];
      WritePadding(f_.wid - static_cast<int>(num.size()));
      buf_.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  // A positive value with no + flag loses its sign.
  Pad(std::string_view(num).substr(1));
}

void Pp::FmtQ(std::string_view s) {
  s = Truncate(s);
  // # prefers backquotes when the text allows them; otherwise double quotes, ASCII-only when + is
  // set.
  if (f_.sharp && CanBackquote(s)) {
    std::string q = "`";
    q.append(s);
    q += '`';
    Pad(q);
    return;
  }
  Pad(QuoteWith(s, '"', f_.plus));
}

void Pp::FmtSbx(std::string_view s, const char* digits) {
  // Precision limits the number of bytes shown.
  int length = static_cast<int>(s.size());
  if (f_.precPresent && f_.prec < length) length = f_.prec;
  // The output width is worked out first so padding can go before it. E.g. "ab" with "% #x" gives
  // 4 hex digits, doubled to 8 for prefixes, plus 1 separator: 9 characters, "0x61 0x62".
  int width = 2 * length;
  if (width > 0) {
    if (f_.space) {
      if (f_.sharp) width *= 2;
      width += length - 1;
    } else if (f_.sharp) {
      width += 2;
    }
  } else {
    // Empty input writes only the width padding.
    if (f_.widPresent) WritePadding(f_.wid);
    return;
  }
  if (f_.widPresent && f_.wid > width && !f_.minus) WritePadding(f_.wid - width);
  if (f_.sharp) {
    buf_ += '0';
    buf_ += digits[16];
  }
  for (int i = 0; i < length; ++i) {
    if (f_.space && i > 0) {
      buf_ += ' ';
      if (f_.sharp) {
        buf_ += '0';
        buf_ += digits[16];
      }
    }
    auto c = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    buf_ += digits[c >> 4];
    buf_ += digits[c & 0xF];
  }
  if (f_.widPresent && f_.wid > width && f_.minus) {
    bool zero = f_.zero;
    f_.zero = false;
    WritePadding(f_.wid - width);
    f_.zero = zero;
  }
}

// Writes "%!verb(type=value)", e.g. %d of "hi" gives "%!d(string=hi)". The erroring flag keeps a
// nested error or duration in raw form and is restored afterwards, so nested reports stay correct.
void Pp::BadVerb(const Arg& arg, char32_t verb) {
  bool was = erroring;
  erroring = true;
  buf_ += "%!";
  AppendRune(buf_, verb);
  buf_ += '(';
  if (arg.kind() == Arg::Kind::Nil) {
    buf_ += "<nil>";
  } else {
    buf_ += arg.type();
    buf_ += '=';
    PrintArg(arg, 'v', 0);
  }
  buf_ += ')';
  erroring = was;
}

void Pp::PrintInteger(const Arg& arg, std::uint64_t v, bool isSigned, char32_t verb) {
  switch (verb) {
    case 'v':
      // %#v prints unsigned values in 0x hex, e.g. 255 gives 0xff.
      if (f_.sharpV && !isSigned) {
        bool sharp = f_.sharp;
        f_.sharp = true;
        FmtInteger(v, 16, false, 'v', kLowerDigits);
        f_.sharp = sharp;
      } else {
        FmtInteger(v, 10, isSigned, verb, kLowerDigits);
      }
      break;
    case 'd': FmtInteger(v, 10, isSigned, verb, kLowerDigits); break;
    case 'b': FmtInteger(v, 2, isSigned, verb, kLowerDigits); break;
    case 'o':
    case 'O': FmtInteger(v, 8, isSigned, verb, kLowerDigits); break;
    case 'x': FmtInteger(v, 16, isSigned, verb, kLowerDigits); break;
    case 'X': FmtInteger(v, 16, isSigned, verb, kUpperDigits); break;
    // %c, %q and %U read the integer as a code point.
    case 'c': FmtC(v); break;
    case 'q': FmtQc(v); break;
    case 'U': FmtUnicode(v); break;
    default: BadVerb(arg, verb);
  }
}

void Pp::PrintFloat(const Arg& arg, char32_t verb) {
  const int bits = arg.floatBits();
  const double v = arg.floating();
  switch (verb) {
    // %v is shortest %g; f, e and E default to 6 digits, and %F is %f.
    case 'v': FmtFloat(v, bits, 'g', -1); break;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X': FmtFloat(v, bits, static_cast<char>(verb), -1); break;
    case 'f':
    case 'e':
    case 'E': FmtFloat(v, bits, static_cast<char>(verb), 6); break;
    case 'F': FmtFloat(v, bits, 'f', 6); break;
    default: BadVerb(arg, verb);
  }
}

void Pp::PrintString(const Arg& arg, std::string_view v, char32_t verb) {
  switch (verb) {
    case 'v':
      // %#v prints text quoted.
      if (f_.sharpV) {
        FmtQ(v);
      } else {
        FmtS(v);
      }
      break;
    case 's': FmtS(v); break;
    case 'x': FmtSbx(v, kLowerDigits); break;
    case 'X': FmtSbx(v, kUpperDigits); break;
    case 'q': FmtQ(v); break;
    default: BadVerb(arg, verb);
  }
}

void Pp::PrintError(const Arg& arg, char32_t verb, int depth) {
  // An error's own text is used only for textual verbs, outside a bad-verb report and not under
  // %#v.
  const bool method =
      !erroring && !f_.sharpV && (verb == 'v' || verb == 's' || verb == 'x' || verb == 'X' || verb == 'q');
  if (method) {
    PrintString(arg, arg.text(), verb);
    return;
  }
  // Without its method an error is the record behind it: &{text}.
  std::string_view type = arg.type();
  // %#v of a pointer-typed error prints the record, e.g. type "*pkg.E" with text "boom" gives
  // &pkg.E{s:"boom"}.
  if (f_.sharpV && !type.empty() && type[0] == '*') {
    buf_ += '&';
    buf_.append(type.substr(1));
    buf_ += "{s:";
    PrintString(Arg::String(arg.text()), arg.text(), verb);
    buf_ += '}';
    return;
  }
  // Otherwise the record prints as "&{text}" at the top level and "{text}" when nested.
  if (depth == 0) buf_ += '&';
  buf_ += '{';
  PrintString(Arg::String(arg.text()), arg.text(), verb);
  buf_ += '}';
}

void Pp::PrintList(const Arg& arg, char32_t verb, int depth) {
  const auto& items = arg.items();
  // A byte slice under s, q, x or X prints as the text it holds, e.g. [104 105] with %s gives
  // "hi".
  if ((verb == 's' || verb == 'q' || verb == 'x' || verb == 'X') && arg.type() == "[]uint8") {
    // Bytes print as the text they hold.
    std::string bytes;
    bytes.reserve(items.size());
    for (const Arg& b : items) bytes += static_cast<char>(b.unsignedInteger() & 0xFF);
    PrintString(Arg::String(bytes), bytes, verb);
    return;
  }
  // %#v gives "type{a, b}"; anything else gives "[a b]", with the verb applied to each item.
  if (f_.sharpV) {
    buf_ += arg.type();
    buf_ += '{';
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) buf_ += ", ";
      PrintArg(items[i], verb, depth + 1);
    }
    buf_ += '}';
    return;
  }
  buf_ += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) buf_ += ' ';
    PrintArg(items[i], verb, depth + 1);
  }
  buf_ += ']';
}

// Keys were sorted when the Arg was built, so output is "map[k:v k:v]", or "type{k:v, k:v}" under
// %#v. The loop reads only complete pairs.
void Pp::PrintMap(const Arg& arg, char32_t verb, int depth) {
  const auto& items = arg.items();
  if (f_.sharpV) {
    buf_ += arg.type();
    buf_ += '{';
  } else {
    buf_ += "map[";
  }
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    if (i > 0) buf_ += f_.sharpV ? ", " : " ";
    PrintArg(items[i], verb, depth + 1);
    buf_ += ':';
    PrintArg(items[i + 1], verb, depth + 1);
  }
  buf_ += f_.sharpV ? '}' : ']';
}

void Pp::PrintStruct(const Arg& arg, char32_t verb, int depth) {
  if (f_.sharpV) buf_ += arg.type();
  buf_ += '{';
  const auto& items = arg.items();
  const auto& names = arg.fieldNames();
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) buf_ += f_.sharpV ? ", " : " ";
    // Field names show under %+v or %#v, e.g. {a:1 b:2}; an unnamed field shows only its value.
    if ((f_.plusV || f_.sharpV) && i < names.size() && !names[i].empty()) {
      buf_ += names[i];
      buf_ += ':';
    }
    PrintArg(items[i], verb, depth + 1);
  }
  buf_ += '}';
}

void Pp::PrintArg(const Arg& arg, char32_t verb, int depth) {
  using K = Arg::Kind;
  if (arg.kind() == K::Nil) {
    // A nested nil ignores the verb and width: "<nil>", or "interface {}(nil)" under %#v.
    if (depth > 0) {
      buf_ += f_.sharpV ? "interface {}(nil)" : "<nil>";
      return;
    }
    // At the top level only %v and %T accept nil; any other verb reports it, e.g. "%!d(<nil>)".
    if (verb == 'T' || verb == 'v') {
      Pad("<nil>");
    } else {
      BadVerb(arg, verb);
    }
    return;
  }
  // %T prints the type name of any non-nil value, with width and precision applied.
  if (verb == 'T') {
    FmtS(arg.type());
    return;
  }
  if (verb == 'w') {
    // %w is "the error's text"; on anything else it is a bad verb.
    if (arg.kind() != K::Error) {
      BadVerb(arg, verb);
      return;
    }
    verb = 'v';
  }
  switch (arg.kind()) {
    case K::Nil: break;
    case K::Bool:
      if (verb == 't' || verb == 'v') {
        FmtBoolean(arg.boolean());
      } else {
        BadVerb(arg, verb);
      }
      break;
    case K::Int: PrintInteger(arg, static_cast<std::uint64_t>(arg.integer()), true, verb); break;
    case K::Uint: PrintInteger(arg, arg.unsignedInteger(), false, verb); break;
    case K::Float: PrintFloat(arg, verb); break;
    case K::String: PrintString(arg, arg.text(), verb); break;
    case K::Error: PrintError(arg, verb, depth); break;
    case K::Duration:
      // A duration prints its text only for textual verbs, outside a bad-verb report and not under
      // %#v; otherwise it is integer nanoseconds, e.g. %d of 1.5 s gives 1500000000.
      if (!erroring && !f_.sharpV && (verb == 'v' || verb == 's' || verb == 'x' || verb == 'X' || verb == 'q')) {
        std::string text = FormatDuration(arg.integer());
        PrintString(Arg::String(text), text, verb);
      } else {
        PrintInteger(arg, static_cast<std::uint64_t>(arg.integer()), true, verb);
      }
      break;
    case K::List: PrintList(arg, verb, depth); break;
    case K::Map: PrintMap(arg, verb, depth); break;
    case K::Struct: PrintStruct(arg, verb, depth); break;
    case K::Custom: {
      // The custom function gets the same buffer and Spec wrapped in a Printer, so anything it
      // prints picks up the current flags.
      Printer p(buf_, f_);
      arg.customFn()(p, arg.customObject(), verb);
      break;
    }
  }
}

// Bound on width, precision and index numbers, whether from the format or from an argument.
constexpr int kTooLarge = 1000000;

// A number at format[i...end); returns whether there was one and moves i past it.
bool ParseNum(std::string_view format, size_t& i, size_t end, int& num) {
  num = 0;
  bool isnum = false;
  while (i < end && format[i] >= '0' && format[i] <= '9') {
    // A number is dropped once it exceeds kTooLarge and another digit follows, e.g. after seven
    // digits of 12345678 the eighth digit ends parsing. The rest of the range is then skipped.
    if (num > kTooLarge) {
      i = end;
      num = 0;
      return false;
    }
    num = num * 10 + (format[i] - '0');
    isnum = true;
    ++i;
  }
  return isnum;
}

// An int argument for "*" width or precision.
bool IntFromArg(std::span<const Arg> a, size_t& argNum, int& num) {
  // The argument is used up even when it is not an int. Int, Duration and Uint are accepted within
  // int range and within ±kTooLarge.
  num = 0;
  bool isInt = false;
  if (argNum < a.size()) {
    const Arg& arg = a[argNum];
    if (arg.kind() == Arg::Kind::Int || arg.kind() == Arg::Kind::Duration) {
      std::int64_t n = arg.integer();
      if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max()) {
        num = static_cast<int>(n);
        isInt = true;
      }
    } else if (arg.kind() == Arg::Kind::Uint) {
      std::uint64_t n = arg.unsignedInteger();
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
        num = static_cast<int>(n);
        isInt = true;
      }
    }
    ++argNum;
    if (num > kTooLarge || num < -kTooLarge) {
      num = 0;
      isInt = false;
    }
  }
  return isInt;
}

// reordered is set by any [n] and turns off the EXTRA report; goodArgNum is reset for each
// directive and marks a bad index.
struct FormatState {
  bool reordered = false;
  bool goodArgNum = true;
};

// "[n]" at format[i]: moves argNum to n-1 when valid.
bool ArgNumber(FormatState& st, size_t& argNum, std::string_view format, size_t& i, size_t numArgs) {
  // "[3]" moves argNum to 2 and skips past ']'. A bad index ("[x]", "[0]" or one past the end)
  // clears goodArgNum but still skips the bracket; a '[' with no ']' skips just that one byte. The
  // return value says whether a number was parsed.
  if (format.size() <= i || format[i] != '[') return false;
  st.reordered = true;
  std::string_view rest = format.substr(i);
  size_t wid = 1;
  bool ok = false;
  int index = 0;
  if (rest.size() >= 3) {
    for (size_t k = 1; k < rest.size(); ++k) {
      if (rest[k] == ']') {
        size_t j = 1;
        int width = 0;
        bool isnum = ParseNum(rest, j, k, width);
        if (!isnum || j != k) {
          wid = k + 1;
          ok = false;
        } else {
          index = width - 1;
          wid = k + 1;
          ok = true;
        }
        break;
      }
    }
  }
  if (ok && index >= 0 && static_cast<size_t>(index) < numArgs) {
    argNum = static_cast<size_t>(index);
    i += wid;
    return true;
  }
  st.goodArgNum = false;
  i += wid;
  return ok;
}

}  // namespace

void Printer::Print(const Arg& value, char32_t verb) {
  // Lets a custom formatter print nested Args at depth 0 with the caller's current Spec.
  Pp pp(out_, spec_);
  pp.PrintArg(value, verb, 0);
}

void Printer::Pad(std::string_view text) {
  Pp pp(out_, spec_);
  pp.Pad(text);
}

std::string SprintfArgs(std::string_view format, std::span<const Arg> a) {
  // The caller's flag is saved and restored, so a call made while a bad verb is being reported
  // does not lose that state.
  const bool wasErroring = erroring;
  erroring = false;
  std::string buf;
  buf.reserve(format.size() + 16 * a.size());
  Spec f;
  Pp p(buf, f);
  FormatState st;
  size_t argNum = 0;
  bool afterIndex = false;
  const size_t end = format.size();
  for (size_t i = 0; i < end;) {
    st.goodArgNum = true;
    size_t lasti = i;
    while (i < end && format[i] != '%') ++i;
    if (i > lasti) buf.append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    ++i;
    // Flags, width and precision start afresh for each directive.
    f = Spec();
    bool simple = false;
    for (; i < end; ++i) {
      char c = format[i];
      if (c == '#') {
        f.sharp = true;
      } else if (c == '0') {
        // Zero is ignored once minus is set.
        f.zero = !f.minus;
      } else if (c == '+') {
        f.plus = true;
      } else if (c == '-') {
        f.minus = true;
        f.zero = false;
      } else if (c == ' ') {
        f.space = true;
      } else {
        // Fast path: a lower-case verb right after the flags, with an argument left, prints at
        // once with no width or precision.
        if (c >= 'a' && c <= 'z' && argNum < a.size()) {
          if (c == 'v') {
            f.sharpV = f.sharp;
            f.sharp = false;
            f.plusV = f.plus;
            f.plus = false;
          }
          p.PrintArg(a[argNum], static_cast<char32_t>(c), 0);
          ++argNum;
          ++i;
          simple = true;
        }
        break;
      }
    }
    if (simple) continue;

    afterIndex = ArgNumber(st, argNum, format, i, a.size());

    if (i < end && format[i] == '*') {
      ++i;
      // '*' takes an int argument for width; a negative one left-justifies, e.g. -5 gives width 5
      // with minus set.
      f.widPresent = IntFromArg(a, argNum, f.wid);
      if (!f.widPresent) buf += "%!(BADWIDTH)";
      if (f.wid < 0) {
        f.wid = -f.wid;
        f.minus = true;
        f.zero = false;
      }
      afterIndex = false;
    } else {
      f.widPresent = ParseNum(format, i, end, f.wid);
      // A digit width right after "[n]" makes the directive BADINDEX, e.g. "%[1]2d".
      if (afterIndex && f.widPresent) st.goodArgNum = false;
    }

    // A '.' must be followed by another byte. A '.' with no digits means precision 0, so "%.s"
    // prints empty text.
    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (afterIndex) st.goodArgNum = false;
      afterIndex = ArgNumber(st, argNum, format, i, a.size());
      if (i < end && format[i] == '*') {
        ++i;
        f.precPresent = IntFromArg(a, argNum, f.prec);
        // A negative argument precision is dropped and reported as BADPREC, the same as a
        // non-integer argument.
        if (f.prec < 0) {
          f.prec = 0;
          f.precPresent = false;
        }
        if (!f.precPresent) buf += "%!(BADPREC)";
        afterIndex = false;
      } else {
        f.precPresent = ParseNum(format, i, end, f.prec);
        if (!f.precPresent) {
          f.prec = 0;
          f.precPresent = true;
        }
      }
    }

    // An index may also come just before the verb.
    if (!afterIndex) afterIndex = ArgNumber(st, argNum, format, i, a.size());

    if (i >= end) {
      buf += "%!(NOVERB)";
      break;
    }

    size_t size = 1;
    char32_t verb = static_cast<unsigned char>(format[i]);
    // The verb may be a multi-byte UTF-8 rune.
    if (verb >= 0x80) verb = DecodeRune(format.substr(i), size);
    i += size;

    // "%%" uses no argument.
    if (verb == '%') {
      buf += '%';
    } else if (!st.goodArgNum) {
      buf += "%!";
      AppendRune(buf, verb);
      buf += "(BADINDEX)";
    } else if (argNum >= a.size()) {
      buf += "%!";
      AppendRune(buf, verb);
      buf += "(MISSING)";
    } else {
      if (verb == 'v') {
        f.sharpV = f.sharp;
        f.sharp = false;
        f.plusV = f.plus;
        f.plus = false;
      }
      p.PrintArg(a[argNum], verb, 0);
      ++argNum;
    }
  }

  // Leftover arguments are listed unless an [n] index appeared, e.g. "%d" with 1 and "x" gives
  // "1%!(EXTRA string=x)".
  if (!st.reordered && argNum < a.size()) {
    // The Spec is reset so flags from the last directive do not shape the listed values.
    f = Spec();
    buf += "%!(EXTRA ";
    for (size_t k = argNum; k < a.size(); ++k) {
      if (k > argNum) buf += ", ";
      if (a[k].kind() == Arg::Kind::Nil) {
        buf += "<nil>";
      } else {
        buf += a[k].type();
        buf += '=';
        p.PrintArg(a[k], 'v', 0);
      }
    }
    buf += ')';
  }
  erroring = wasErroring;
  return buf;
}

std::string SprintArgs(std::span<const Arg> a) {
  const bool wasErroring = erroring;
  erroring = false;
  std::string buf;
  Spec f;
  Pp p(buf, f);
  bool prevString = false;
  for (size_t k = 0; k < a.size(); ++k) {
    const bool isString = a[k].kind() == Arg::Kind::String;
    // A space goes between two operands only when neither is a string, e.g. 1, 2, "a", 3 gives "1
    // 2a3".
    if (k > 0 && !isString && !prevString) buf += ' ';
    p.PrintArg(a[k], 'v', 0);
    prevString = isString;
  }
  erroring = wasErroring;
  return buf;
}

}  // namespace platform::gofmt
