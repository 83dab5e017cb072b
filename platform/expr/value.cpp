/*
 * Gives the expression values their constructors, their kind, their Go-style type name and default
 * text, and their equality. It also provides the strict parsers for numbers and booleans. All
 * printing goes through Formatted, which turns a value into a gofmt argument; String calls it
 * without masking, while GoValue masks every secret value and each secret item of a list.
 */
#include "platform/expr/value.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/gofmt/gofmt.h"

namespace platform::expr {

Value Value::TextList(std::vector<std::string> texts) {
  Value v;
  v.v_ = TextListBox{std::move(texts)};
  return v;
}

Value Value::Bytes(std::vector<std::uint8_t> bytes) {
  Value v;
  v.v_ = std::move(bytes);
  return v;
}

Value Value::OtherValue(std::string text, std::string type) {
  Value v;
  v.v_ = Other{std::move(text), std::move(type)};
  return v;
}

// The case numbers follow the order of v_'s alternatives, so they must change whenever that order
// does; index 0 and any unlisted index read as Nil.
Value::Kind Value::kind() const {
  switch (v_.index()) {
    case 1: return Kind::Text;
    case 2: return Kind::Number;
    case 3: return Kind::Bool;
    case 4: return Kind::List;
    case 5: return Kind::TextList;
    case 6: return Kind::Bytes;
    case 7: return Kind::Other;
    default: return Kind::Nil;
  }
}

namespace {

// Declared ahead so that String and GoValue can use it before its definition further down.
gofmt::Arg Formatted(const Value& v, bool masked);

}  // namespace

// Never masks: a secret value's String shows its real content, which is how the tests read what
// was computed from a secret.
std::string Value::String() const { return gofmt::Sprintf("%v", Formatted(*this, false)); }

std::string Value::TypeName() const {
  switch (kind()) {
    case Kind::Nil: return "<nil>";
    case Kind::Text: return "string";
    case Kind::Number: return "float64";
    case Kind::Bool: return "bool";
    case Kind::List: return "[]interface {}";
    case Kind::TextList: return "[]string";
    case Kind::Bytes: return "[]uint8";
    case Kind::Other: return other().type;
  }
  return "<nil>";
}

// Values of different alternatives are never equal, so the number 1 and the text "1" differ.
// Numbers compare with double "==", so NaN never equals NaN.
bool operator==(const Value& a, const Value& b) {
  if (a.v_.index() != b.v_.index()) return false;
  if (a.kind() == Value::Kind::Number) return a.number() == b.number();
  return a.v_ == b.v_;
}

gofmt::Arg GoValue(const Value& v) { return Formatted(v, true); }

namespace {

// A secret value is replaced whole by the mask. A list is formatted item by item, so only its
// secret items are masked. Text-list and byte items are never masked one by one.
gofmt::Arg Formatted(const Value& v, bool masked) {
  if (masked && v.secret()) return gofmt::Masked(gofmt::Arg(), true);
  switch (v.kind()) {
    case Value::Kind::Nil: return gofmt::Arg::Nil();
    case Value::Kind::Text: return gofmt::Arg::String(v.text());
    case Value::Kind::Number: return gofmt::Arg::Float(v.number());
    case Value::Kind::Bool: return gofmt::Arg::Bool(v.boolean());
    case Value::Kind::List: {
      std::vector<gofmt::Arg> items;
      items.reserve(v.list().size());
      for (const Value& item : v.list()) items.push_back(Formatted(item, masked));
      return gofmt::Arg::List(std::move(items), "[]interface {}");
    }
    case Value::Kind::TextList: {
      std::vector<gofmt::Arg> items;
      items.reserve(v.textList().size());
      for (const std::string& item : v.textList()) items.push_back(gofmt::Arg::String(item));
      return gofmt::Arg::List(std::move(items), "[]string");
    }
    case Value::Kind::Bytes: {
      std::vector<gofmt::Arg> items;
      items.reserve(v.bytes().size());
      for (std::uint8_t b : v.bytes()) items.push_back(gofmt::Arg::Uint(b, "uint8"));
      return gofmt::Arg::List(std::move(items), "[]uint8");
    }
    case Value::Kind::Other: return gofmt::Arg::String(v.other().text, v.other().type);
  }
  return gofmt::Arg::Nil();
}

// Only a is lowered, and only for ASCII letters, so b must already be lowercase; every call here
// passes a lowercase literal.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The sign is stripped first because from_chars does not accept a leading '+'. NaN is matched
// against the whole text, so "+nan" is rejected while "-inf" is accepted. For example, "1e" counts
// one digit but no exponent digits and returns nullopt, and "." has no digits at all.
std::optional<double> ParseFloat(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (EqualFold(body, "inf") || EqualFold(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (EqualFold(text, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Digits with an optional fraction and exponent; nothing else gets to the
  // converter, which would also take hexadecimal and "nan(...)" forms.
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < body.size() && IsDigit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && IsDigit(body[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < body.size() && IsDigit(body[i])) ++i, ++expDigits;
    if (expDigits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;

  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // strtod needs a null-terminated copy. It gives 0 or a subnormal value for "1e-400" and infinity
  // for "1e400", which is rejected.
  if (ec == std::errc::result_out_of_range) {
    // Too small reads as zero or a subnormal number; too large is no number.
    std::string copy(body);
    errno = 0;
    value = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(value)) return std::nullopt;
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  // The sign is applied last, so "-0" gives negative zero.
  return negative ? -value : value;
}

// Only these exact spellings count, so "yes" or "TRue" give nullopt.
std::optional<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") return true;
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") return false;
  return std::nullopt;
}

}  // namespace platform::expr
