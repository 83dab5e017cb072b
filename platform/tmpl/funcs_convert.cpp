// Conversion: toString, atoi, int64, int, float64, toDecimal, toJson, toPrettyJson.
// Split/join: split, splitList, splitn, join, sortAlpha, toStrings.
// Math: add1, add, sub, div, mod, mul, biggest, max, min, ceil, floor, round.
#include <algorithm>
#include <cmath>

#include "platform/json/writer.h"
#include "platform/tmpl/internal.h"

namespace platform::tmpl::detail {

namespace {

using Args = std::vector<Value>;
using K = Value::Kind;

// Serialises a template value into the JSON writer by recursing through lists, maps and records,
// passing depth + 1 to CheckDepth so nesting stays bounded.
void WriteJson(json::Writer& w, const Value& v, int depth) {
  CheckDepth(depth);
  switch (v.kind()) {
    // Missing and Nil both become JSON null, so an absent key and an explicit nil look the same in
    // the output.
    case K::Missing:
    case K::Nil: w.Null(); break;
    case K::Bool: w.Bool(v.boolean()); break;
    case K::Int: w.Int(v.integer()); break;
    case K::Float: w.Float(v.floating()); break;
    case K::String: w.String(v.str()); break;
    case K::Time: w.String(FormatTime(v.time(), "2006-01-02T15:04:05.999999999Z07:00")); break;
    case K::List:
      w.BeginArray();
      for (const auto& x : v.list()) WriteJson(w, x, depth + 1);
      w.EndArray();
      break;
    case K::Map:
      w.BeginObject();
      for (const auto& [k, x] : v.map()) {
        w.Key(k);
        WriteJson(w, x, depth + 1);
      }
      w.EndObject();
      break;
    // A record that carries text is written as that single string instead of as an object of its
    // fields.
    case K::Record:
      if (!v.record().text.empty()) {
        w.String(v.record().text);
        break;
      }
      // AsWritten keeps record fields in their declared order, while map keys use the writer's
      // default ordering.
      w.BeginObject(json::Writer::KeyOrder::AsWritten);
      for (const auto& [k, x] : v.record().fields) {
        w.Key(k);
        WriteJson(w, x, depth + 1);
      }
      w.EndObject();
      break;
    // Function values have no JSON form; toJson and toPrettyJson catch this exception and return
    // an empty string.
    case K::Func: throw json::UnsupportedTypeError(v.TypeName());
  }
}

// Go's json.Indent with an empty prefix and two blanks, over compact JSON.
std::string Indent(std::string_view compact) {
  std::string out;
  int level = 0;
  bool inString = false;
  // The newline and the deeper level after an opening bracket are postponed until the next
  // character, so an empty container stays compact: "[]" stays "[]", while {"a":[1]} becomes a
  // brace, then "a": [ on its own line, 1 four spaces in, and the closing ] and } each on their
  // own line.
  bool needIndent = false;
  auto newline = [&] {
    out += '\n';
    out.append(static_cast<size_t>(level) * 2, ' ');
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    char c = compact[i];
    // Inside a string literal every byte is copied unchanged, so commas, colons and brackets
    // within string values never trigger layout.
    if (inString) {
      out += c;
      // A backslash copies the following byte too, so an escaped quote does not end the string.
      if (c == '\\' && i + 1 < compact.size())
        out += compact[++i];
      else if (c == '"')
        inString = false;
      continue;
    }
    if (needIndent && c != ']' && c != '}') {
      needIndent = false;
      ++level;
      newline();
    }
    switch (c) {
      case '"':
        inString = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        needIndent = true;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':': out += ": "; break;
      case '}':
      case ']':
        // A close that comes right after its open cancels the postponed indent and writes no
        // newline, which keeps the level balanced.
        if (needIndent) {
          needIndent = false;
        } else {
          --level;
          newline();
        }
        out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

// Produces compact JSON; Indent later reformats this same output for toPrettyJson.
std::string ToJson(const Value& v) {
  json::Writer w;
  WriteJson(w, v, 0);
  return w.str();
}

// Splits s at each sep; n < 0 means no limit, n == 0 gives an empty list, and n > 0 caps the
// pieces so that the last one holds the rest, e.g. ("a,b,c", ",", 2) gives "a" and "b,c".
std::vector<std::string> Split(const std::string& s, const std::string& sep, int64_t n) {
  std::vector<std::string> out;
  if (n == 0) return out;
  // An empty separator splits into UTF-8 sequences, using the byte width that DecodeRune reports
  // for each.
  if (sep.empty()) {
    for (size_t i = 0; i < s.size();) {
      if (n > 0 && static_cast<int64_t>(out.size()) == n - 1) {
        out.push_back(s.substr(i));
        return out;
      }
      size_t w = 0;
      gofmt::DecodeRune(std::string_view(s).substr(i), w);
      out.push_back(s.substr(i, w));
      i += w;
    }
    return out;
  }
  size_t pos = 0;
  // With a limit n, at most n - 1 cuts are made; the push after the loop adds the final remainder,
  // so a string with no separator yields one piece.
  while (n < 0 || static_cast<int64_t>(out.size()) < n - 1) {
    size_t x = s.find(sep, pos);
    if (x == std::string::npos) break;
    out.push_back(s.substr(pos, x - pos));
    pos = x + sep.size();
  }
  out.push_back(s.substr(pos));
  return out;
}

// Keys the pieces as "_0", "_1", …, so "a b" split on a space gives _0 = "a" and _1 = "b".
Value SplitMap(const std::vector<std::string>& parts) {
  Map m;
  for (size_t i = 0; i < parts.size(); ++i) m["_" + std::to_string(i)] = Value(parts[i]);
  return Value::NewMap(std::move(m), Value::Sub::Strings);
}

Value StringList(const std::vector<std::string>& parts) {
  return Value(List(parts.begin(), parts.end()), Value::Sub::Strings);
}

// A list becomes the text of each element with nil elements dropped, a nil becomes an empty list,
// and any other value becomes a single string.
std::vector<std::string> StrSlice(const Value& v) {
  std::vector<std::string> out;
  if (v.kind() == K::List) {
    for (const auto& x : v.list())
      if (!x.isNil()) out.push_back(ToText(x));
  } else if (!v.isNil()) {
    out.push_back(ToText(v));
  }
  return out;
}

// Go's wrapping integer arithmetic.
int64_t Wrap(uint64_t v) { return static_cast<int64_t>(v); }
// Adding or multiplying as uint64_t and converting back wraps modulo 2^64 without signed overflow,
// so INT64_MAX + 1 gives INT64_MIN.
int64_t Add(int64_t a, int64_t b) { return Wrap(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t Mul(int64_t a, int64_t b) { return Wrap(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }

// Tags the result as an int64 subtype so the math functions return a typed 64-bit integer.
Value I64(int64_t v) { return Value(v, Value::Sub::Int64); }

}  // namespace

void AddConvertFunctions(FuncMap& m) {
  Def(m, "toString", 1, 1, [](Args& a) { return Value(ToText(a[0])); });
  Def(m, "atoi", 1, 1, [](Args& a) {
    std::string s = Str(a[0]);
    int64_t v = 0;
    // Only signs and decimal digits are accepted, and a sign may appear only in the first
    // position; anything else gives 0.
    bool ok = !s.empty() && s.find_first_not_of("+-0123456789") == std::string::npos &&
              s.find_first_of("+-", 1) == std::string::npos && ParseGoInt(s, v);
    // Leading zeros are stripped before reparsing, e.g. "-007" becomes "-7" and "000" becomes "0".
    if (ok && s.size() > 1 && (s[0] == '0' || ((s[0] == '+' || s[0] == '-') && s[1] == '0' && s.size() > 2))) {
      // Plain decimal only: "010" is ten.
      std::string digits = s;
      size_t sign = (s[0] == '+' || s[0] == '-') ? 1 : 0;
      size_t first = digits.find_first_not_of('0', sign);
      std::string trimmed = digits.substr(0, sign) + (first == std::string::npos ? "0" : digits.substr(first));
      ok = ParseGoInt(trimmed, v);
    }
    return Value(ok ? v : 0);
  });
  Def(m, "int64", 1, 1, [](Args& a) { return I64(ToInt64(a[0])); });
  Def(m, "int", 1, 1, [](Args& a) { return Value(ToInt64(a[0])); });
  Def(m, "float64", 1, 1, [](Args& a) { return Value(ToFloat64(a[0])); });
  // Reads the value's text as an octal number, e.g. "777" gives 511 and "-10" gives -8; nil
  // becomes "<nil>" and so gives 0.
  Def(m, "toDecimal", 1, 1, [](Args& a) {
    std::string s = a[0].isNil() ? std::string("<nil>") : ToText(a[0]);
    std::string_view body = s;
    bool neg = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
      neg = body[0] == '-';
      body.remove_prefix(1);
    }
    // Any digit outside 0–7, or an empty body after the sign, returns 0 without parsing.
    if (body.empty() || body.find_first_not_of("01234567") != std::string_view::npos) return I64(0);
    int64_t v = 0;
    if (!ParseGoInt(std::string(neg ? "-0o" : "0o") + std::string(body), v)) return I64(0);
    return I64(v);
  });
  Def(m, "toJson", 1, 1, [](Args& a) {
    try {
      return Value(ToJson(a[0]));
    } catch (const FuncError&) {
      throw;
    } catch (const std::exception&) {
      return Value("");
    }
  });
  Def(m, "toPrettyJson", 1, 1, [](Args& a) {
    try {
      return Value(Indent(ToJson(a[0])));
    } catch (const FuncError&) {
      throw;
    } catch (const std::exception&) {
      return Value("");
    }
  });

  // The separator comes first and the string second, so split " " "a b" cuts "a b".
  Def(m, "split", 2, 2, [](Args& a) { return SplitMap(Split(Str(a[1]), Str(a[0]), -1)); });
  Def(m, "splitList", 2, 2, [](Args& a) { return StringList(Split(Str(a[1]), Str(a[0]), -1)); });
  Def(m, "splitn", 3, 3, [](Args& a) { return SplitMap(Split(Str(a[2]), Str(a[0]), ToInt64(a[1]))); });
  Def(m, "join", 2, 2, [](Args& a) {
    std::string sep = Str(a[0]), out;
    auto parts = StrSlice(a[1]);
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) out += sep;
      out += parts[i];
      // The growing result is checked against the byte limit after each piece, so an oversized
      // join stops early.
      CheckResultBytes(out.size());
    }
    return Value(out);
  });
  Def(m, "sortAlpha", 1, 1, [](Args& a) {
    // A non-list argument gives a one-element list of its text; list elements are sorted bytewise
    // after nil elements are dropped.
    if (a[0].kind() != K::List) return StringList({ToText(a[0])});
    auto parts = StrSlice(a[0]);
    std::sort(parts.begin(), parts.end());
    return StringList(parts);
  });
  Def(m, "toStrings", 1, 1, [](Args& a) { return StringList(StrSlice(a[0])); });
}

void AddMathFunctions(FuncMap& m) {
  Def(m, "add1", 1, 1, [](Args& a) { return I64(Add(ToInt64(a[0]), 1)); });
  // Zero arguments are allowed and give 0.
  Def(m, "add", 0, -1, [](Args& a) {
    int64_t sum = 0;
    for (const auto& v : a) sum = Add(sum, ToInt64(v));
    return I64(sum);
  });
  Def(m, "sub", 2, 2,
      [](Args& a) { return I64(Wrap(static_cast<uint64_t>(ToInt64(a[0])) - static_cast<uint64_t>(ToInt64(a[1])))); });
  Def(m, "div", 2, 2, [](Args& a) {
    int64_t x = ToInt64(a[0]), y = ToInt64(a[1]);
    // Division by zero raises the same message Go's runtime uses.
    if (y == 0) throw FuncError("runtime error: integer divide by zero");
    // Dividing INT64_MIN by -1 overflows in C++, so -1 is handled as a wrapping negation, which
    // maps INT64_MIN back to itself.
    if (y == -1) return I64(Wrap(0 - static_cast<uint64_t>(x)));
    return I64(x / y);
  });
  Def(m, "mod", 2, 2, [](Args& a) {
    int64_t x = ToInt64(a[0]), y = ToInt64(a[1]);
    if (y == 0) throw FuncError("runtime error: integer divide by zero");
    // Any x mod -1 is 0; the special case avoids evaluating INT64_MIN % -1.
    if (y == -1) return I64(0);
    // C++ truncates toward zero, so -7 mod 2 is -1 and -7 div 2 is -3.
    return I64(x % y);
  });
  Def(m, "mul", 1, -1, [](Args& a) {
    int64_t p = ToInt64(a[0]);
    for (size_t i = 1; i < a.size(); ++i) p = Mul(p, ToInt64(a[i]));
    return I64(p);
  });
  // Both names register the same maximum function, and each needs at least one argument.
  for (const char* name : {"biggest", "max"})
    Def(m, name, 1, -1, [](Args& a) {
      int64_t best = ToInt64(a[0]);
      for (size_t i = 1; i < a.size(); ++i) best = std::max(best, ToInt64(a[i]));
      return I64(best);
    });
  Def(m, "min", 1, -1, [](Args& a) {
    int64_t best = ToInt64(a[0]);
    for (size_t i = 1; i < a.size(); ++i) best = std::min(best, ToInt64(a[i]));
    return I64(best);
  });
  Def(m, "ceil", 1, 1, [](Args& a) { return Value(std::ceil(ToFloat64(a[0]))); });
  Def(m, "floor", 1, 1, [](Args& a) { return Value(std::floor(ToFloat64(a[0]))); });
  // The optional third argument sets the fractional threshold for rounding up, e.g. round 3.14159
  // 2 scales to 314.159, whose fraction .159 is below .5, so it floors to 314 and returns 3.14.
  Def(m, "round", 2, 3, [](Args& a) {
    double roundOn = a.size() > 2 ? ToFloat64(a[2]) : 0.5;
    double val = ToFloat64(a[0]);
    double pow = std::pow(10.0, ToFloat64(a[1]));
    double digit = pow * val;
    double intPart = 0;
    double frac = std::modf(digit, &intPart);
    double r = frac >= roundOn ? std::ceil(digit) : std::floor(digit);
    return Value(r / pow);
  });
}

}  // namespace platform::tmpl::detail
