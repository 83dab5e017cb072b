/*
 * Builds compact JSON text one value at a time. Each value call first asks BeforeValue whether a
 * value may come here, renders its own text, and hands it to AfterValue. AfterValue files that
 * text in the innermost open Level or, when no Level is open, makes it the finished output.
 * BeginObject and BeginArray push a Level; the matching End pops it, wraps its members in brackets
 * and passes the result up as one value, so nesting is assembled bottom-up as strings. Quote and
 * FormatFloat can also be called on their own.
 */
#include "platform/json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace platform::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there do not
// form one (bad lead byte, bad or missing continuation, overlong form, surrogate,
// beyond U+10FFFF).
std::size_t ValidSequence(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t n;
  // Every continuation byte must lie in 0x80..0xBF. lo and hi narrow that range for the second
  // byte only, the byte where overlong forms, surrogates and values past U+10FFFF show.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    // After E0 a second byte below A0 would encode a code point that fits in two bytes, an
    // overlong form. After ED a second byte above 9F would encode a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    // After F0 a second byte below 90 is overlong; after F4 one above 8F goes past U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5..FF and stray continuation bytes (80..BF) can never start a sequence.
    return 0;
  }
  // This also keeps the reads below inside s: "\xe2\x82" at the end of the text yields 0.
  if (i + n > s.size()) return 0;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return n;
}

// ASCII is handled byte by byte; anything from 0x80 up is checked as a whole UTF-8 sequence.
void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          // Control characters and the characters that matter to HTML are
          // escaped, so the text can be embedded in a page unchanged.
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xf]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    const std::size_t n = ValidSequence(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript source.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out += (static_cast<unsigned char>(s[i + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
    } else {
      // Every other valid sequence, a real U+FFFD included, is copied unchanged.
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

}  // namespace

UnsupportedValueError::UnsupportedValueError(const std::string& value)
    : std::runtime_error(value + " cannot be written as JSON") {}

UnsupportedTypeError::UnsupportedTypeError(const std::string& type)
    : std::runtime_error("a value of type " + type + " cannot be written as JSON") {}

std::string Quote(std::string_view s) {
  std::string out;
  // Two extra bytes hold the quotes; escapes can still make the string grow.
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

// Starts from the shortest scientific form that to_chars gives, which reads back exactly. It
// returns that form for very small or very large magnitudes and otherwise spreads its digits into
// plain notation.
std::string FormatFloat(double v) {
  if (std::isnan(v)) throw UnsupportedValueError("NaN");
  if (std::isinf(v)) throw UnsupportedValueError(v > 0 ? "+Inf" : "-Inf");
  // Zero is handled apart and keeps the sign of negative zero, where the scientific form would be
  // 0e+00.
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  const double a = std::fabs(v);
  // This is the switch point: 1e-6 is written 0.000001, but 1e-7 keeps the exponent form, and so
  // does 1e21 (1e+21).
  if (a < 1e-6 || a >= 1e21) {
    // A one-digit negative exponent is written with one digit: 1e-7, not 1e-07.
    const std::size_t n = sci.size();
    // to_chars writes at least two exponent digits. In "1e-07" (n = 5), sci[1..3] are 'e', '-' and
    // '0', so erasing at index 3 gives "1e-7".
    if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') sci.erase(n - 2, 1);
    return sci;
  }
  // Plain notation with the shortest digits that read back exactly; the library's
  // own fixed form would print every digit of the binary value instead.
  const std::size_t e = sci.find('e');
  std::string out = sci[0] == '-' ? "-" : "";
  std::string digits;
  for (std::size_t i = out.size(); i < e; ++i) {
    if (sci[i] != '.') digits.push_back(sci[i]);
  }
  int exp = 0;
  // from_chars does not accept a leading '+', so it is skipped.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  // -2.5e-5 has digits "25" and exp -5: "0.", then four zeros, then "25" gives -0.000025.
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  } else if (digits.size() <= static_cast<std::size_t>(exp) + 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exp) + 1 - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(exp) + 1);
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(exp) + 1);
  }
  return out;
}

// After the top-level value is finished no value is allowed, and none is allowed where an object
// waits for a key. In an array, or at the top level before any value, every value passes.
void Writer::BeforeValue() {
  if (done_) throw WriterError("json writer: a second top-level value");
  if (!stack_.empty()) {
    Level& l = stack_.back();
    if (l.object && l.expectKey) throw WriterError("json writer: a value where a key is due");
  }
}

// A sorted object keeps each key and its rendered value in members until EndObject. Arrays and
// AsWritten objects append straight to out, with a comma before every member but the first.
void Writer::AfterValue(std::string text) {
  if (stack_.empty()) {
    out_ = std::move(text);
    done_ = true;
    return;
  }
  Level& l = stack_.back();
  if (l.object && l.order == KeyOrder::Sorted) {
    l.members.emplace_back(std::move(l.pendingKey), std::move(text));
  } else {
    if (l.count > 0) l.out.push_back(',');
    if (l.object) {
      AppendQuoted(l.out, l.pendingKey);
      l.out.push_back(':');
    }
    l.out += text;
  }
  ++l.count;
  // After each member the object waits for a key again. EndObject requires that state, so an
  // object whose last key has no value cannot be closed.
  if (l.object) l.expectKey = true;
}

void Writer::Null() {
  BeforeValue();
  AfterValue("null");
}

void Writer::Bool(bool v) {
  BeforeValue();
  AfterValue(v ? "true" : "false");
}

void Writer::Int(std::int64_t v) {
  BeforeValue();
  AfterValue(std::to_string(v));
}

// std::to_string covers the whole unsigned range, up to 18446744073709551615.
void Writer::Uint(std::uint64_t v) {
  BeforeValue();
  AfterValue(std::to_string(v));
}

// FormatFloat throws for NaN and infinities before AfterValue runs, so nothing is recorded.
void Writer::Float(double v) {
  BeforeValue();
  AfterValue(FormatFloat(v));
}

void Writer::String(std::string_view v) {
  BeforeValue();
  AfterValue(Quote(v));
}

// The parent records the object only when EndObject hands up its finished text.
void Writer::BeginObject(KeyOrder order) {
  BeforeValue();
  Level l;
  l.object = true;
  l.order = order;
  l.expectKey = true;
  stack_.push_back(std::move(l));
}

// Accepted only in an open object that waits for a key, so two Keys in a row throw.
void Writer::Key(std::string_view key) {
  if (stack_.empty() || !stack_.back().object || !stack_.back().expectKey) {
    throw WriterError("json writer: a key outside an object");
  }
  stack_.back().pendingKey.assign(key);
  stack_.back().expectKey = false;
}

void Writer::EndObject() {
  if (stack_.empty() || !stack_.back().object || !stack_.back().expectKey) {
    throw WriterError("json writer: unbalanced end of object");
  }
  // The Level comes off the stack first, so AfterValue files the finished text in the parent, or
  // as the output.
  Level l = std::move(stack_.back());
  stack_.pop_back();
  std::string text = "{";
  if (l.order == KeyOrder::Sorted) {
    // std::string compares bytes as unsigned, so "<k>" sorts before "a", "Z" before "z", and
    // multibyte keys after ASCII. A stable sort keeps duplicate keys in the order written.
    std::stable_sort(l.members.begin(), l.members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    bool first = true;
    for (const auto& [k, v] : l.members) {
      if (!first) text.push_back(',');
      first = false;
      AppendQuoted(text, k);
      text.push_back(':');
      text += v;
    }
  } else {
    text += l.out;
  }
  text.push_back('}');
  AfterValue(std::move(text));
}

void Writer::BeginArray() {
  BeforeValue();
  // A default Level has object false, so it never expects a key.
  stack_.emplace_back();
}

void Writer::EndArray() {
  if (stack_.empty() || stack_.back().object) throw WriterError("json writer: unbalanced end of array");
  // out is copied before the Level is popped.
  std::string text = "[" + stack_.back().out + "]";
  stack_.pop_back();
  AfterValue(std::move(text));
}

// Partial nesting never reaches out_, so a writer left unfinished gives empty text.
const std::string& Writer::str() const { return out_; }

bool Writer::Complete() const { return done_; }

}  // namespace platform::json
