// The language's own 19 functions.
#include <span>

#include "platform/gofmt/gofmt.h"
#include "platform/tmpl/internal.h"
#include "platform/url/url.h"

namespace platform::tmpl {

namespace {

using detail::Def;
using K = Value::Kind;

// Converts each template value with detail::GoArg, in order, for the gofmt printing calls.
std::vector<gofmt::Arg> GoArgs(std::span<const Value> args) {
  std::vector<gofmt::Arg> out;
  out.reserve(args.size());
  for (const auto& a : args) out.push_back(detail::GoArg(a));
  return out;
}

// The text the escaping functions work on: a lone text as it is, else as print makes it.
std::string EvalArgs(const std::vector<Value>& args) {
  // Only a String kind skips formatting; a lone number still goes through SprintArgs.
  if (args.size() == 1 && args[0].kind() == K::String) return args[0].str();
  auto list = GoArgs(args);
  return gofmt::SprintArgs(list);
}

// Escapes byte by byte, so multi-byte UTF-8 passes through untouched. Only the five markup
// characters and NUL change, with NUL becoming a fixed three-byte sequence.
std::string HTMLEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\0': out += "\xEF\xBF\xBD"; break;
      default: out += c;
    }
  }
  return out;
}

std::string JSEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '<': out += "\\u003C"; break;
        case '>': out += "\\u003E"; break;
        case '&': out += "\\u0026"; break;
        case '=': out += "\\u003D"; break;
        default:
          if (c < ' ') {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t w = 0;
    char32_t r = gofmt::DecodeRune(s.substr(i), w);
    if (gofmt::IsPrint(r))
      out.append(s.substr(i, w));
    else
      out += gofmt::Sprintf("\\u%04X", static_cast<uint32_t>(r));
    i += w;
  }
  return out;
}

// Coarse kinds that decide whether two values can be compared; Missing and Nil both fold into
// Invalid.
enum class Basic { Invalid, Bool, Int, Float, String, Other };

Basic BasicKind(const Value& v) {
  switch (v.kind()) {
    case K::Missing:
    case K::Nil: return Basic::Invalid;
    case K::Bool: return Basic::Bool;
    case K::Int: return Basic::Int;
    case K::Float: return Basic::Float;
    case K::String: return Basic::String;
    default: return Basic::Other;
  }
}

// Compares the first argument with each later one and returns true at the first match, so later
// arguments are neither compared nor type-checked. Thus eq 1 1 "a" is true while eq 1 "a" 1
// throws. Invalid operands equal only other invalid ones, without error.
bool Eq(const std::vector<Value>& args) {
  if (args.size() < 2) throw FuncError("missing argument for comparison");
  const Value& a = args[0];
  Basic k1 = BasicKind(a);
  for (size_t i = 1; i < args.size(); ++i) {
    const Value& b = args[i];
    Basic k2 = BasicKind(b);
    bool truth = false;
    if (k1 == Basic::Invalid || k2 == Basic::Invalid) {
      truth = k1 == k2;
    } else if (k1 != k2) {
      throw FuncError("incompatible types for comparison");
    } else {
      switch (k1) {
        case Basic::Bool:
        // Bool values are compared through integer(), as Int values are.
        case Basic::Int: truth = a.integer() == b.integer(); break;
        case Basic::Float: truth = a.floating() == b.floating(); break;
        case Basic::String: truth = a.str() == b.str(); break;
        default:
          if (a.kind() == K::List || a.kind() == K::Map || a.kind() == K::Func)
            throw FuncError("non-comparable type " + a.String() + ": " + a.TypeName());
          if (b.kind() == K::List || b.kind() == K::Map || b.kind() == K::Func)
            throw FuncError("non-comparable type " + b.String() + ": " + b.TypeName());
          // Other kinds must share a type name before DeepEqual is consulted.
          truth = a.TypeName() == b.TypeName() && DeepEqual(a, b);
      }
    }
    if (truth) return true;
  }
  return false;
}

// Only Int, Float and String are ordered, and both sides must be the same kind, so an Int is never
// compared with a Float.
bool Lt(const Value& a, const Value& b) {
  Basic k1 = BasicKind(a);
  Basic k2 = BasicKind(b);
  auto ordered = [](Basic k) { return k == Basic::Int || k == Basic::Float || k == Basic::String; };
  if (!ordered(k1) || !ordered(k2)) throw FuncError("invalid type for comparison");
  if (k1 != k2) throw FuncError("incompatible types for comparison");
  switch (k1) {
    case Basic::Int: return a.integer() < b.integer();
    case Basic::Float: return a.floating() < b.floating();
    default: return a.str() < b.str();
  }
}

// Lt runs first, so its type errors come before Eq's. gt and ge below are the negations of Le and
// Lt.
bool Le(const Value& a, const Value& b) { return Lt(a, b) || Eq({a, b}); }

// Accepts 0 through cap inclusive, the range slice bounds need; Index itself rejects an index
// equal to the length.
int64_t IndexArg(const Value& index, size_t cap) {
  if (index.isNil()) throw FuncError("cannot index slice/array with nil");
  if (index.kind() != K::Int) throw FuncError("cannot index slice/array with type " + index.TypeName());
  int64_t x = index.integer();
  if (x < 0 || static_cast<uint64_t>(x) > cap) throw FuncError("index out of range: " + std::to_string(x));
  return x;
}

// Applies each index to the result of the previous one: index .a 1 "k" takes the second element of
// .a, then its key k. A string index gives the byte value as an Int, and an absent map key gives
// nil, not a missing value.
Value Index(std::vector<Value>& args) {
  Value item = args[0];
  if (item.isNil()) throw FuncError("index of untyped nil");
  bool first = true;
  for (size_t i = 1; i < args.size(); ++i) {
    const Value& index = args[i];
    // Only an intermediate nil reaches this check; a nil first item was rejected above.
    if (!first && item.isNil()) throw FuncError("index of nil pointer");
    first = false;
    switch (item.kind()) {
      case K::List:
      case K::String: {
        size_t len = item.kind() == K::List ? item.list().size() : item.str().size();
        int64_t x = IndexArg(index, len);
        if (static_cast<size_t>(x) == len) throw FuncError("index out of range: " + std::to_string(x));
        item = item.kind() == K::List ? Value(item.list()[x])
                                      : Value(static_cast<int64_t>(static_cast<unsigned char>(item.str()[x])));
        break;
      }
      case K::Map: {
        if (index.isNil()) throw FuncError("value is nil; should be of type string");
        if (index.kind() != K::String) throw FuncError("value has type " + index.TypeName() + "; should be string");
        auto it = item.map().find(index.str());
        item = it == item.map().end() ? Value() : it->second;
        break;
      }
      default: throw FuncError("can't index item of type " + item.TypeName());
    }
  }
  return item;
}

// Defaults are 0 and the length, so slice on "abc" with 1 gives idx {1, 3} and returns "bc". With
// no indexes the whole item comes back.
Value Slice(std::vector<Value>& args) {
  const Value& item = args[0];
  if (item.isNil()) throw FuncError("slice of untyped nil");
  size_t nidx = args.size() - 1;
  if (nidx > 3) throw FuncError("too many slice indexes: " + std::to_string(nidx));
  size_t len = 0;
  if (item.kind() == K::String) {
    if (nidx == 3) throw FuncError("cannot 3-index slice a string");
    len = item.str().size();
  } else if (item.kind() == K::List) {
    len = item.list().size();
  } else {
    throw FuncError("can't slice item of type " + item.TypeName());
  }
  int64_t idx[3] = {0, static_cast<int64_t>(len), 0};
  for (size_t i = 0; i < nidx; ++i) idx[i] = IndexArg(args[i + 1], len);
  if (idx[0] > idx[1])
    throw FuncError("invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
  if (nidx == 3 && idx[1] > idx[2])
    throw FuncError("invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
  if (item.kind() == K::String) return Value(item.str().substr(idx[0], idx[1] - idx[0]));
  List l(item.list().begin() + idx[0], item.list().begin() + idx[1]);
  // Passes item.sub() on to the new list value.
  return Value(std::move(l), item.sub());
}

// Strings count bytes, not characters. Nil and missing values fail with the same message.
Value Len(std::vector<Value>& args) {
  const Value& v = args[0];
  switch (v.kind()) {
    case K::String: return Value(static_cast<int64_t>(v.str().size()));
    case K::List: return Value(static_cast<int64_t>(v.list().size()));
    case K::Map: return Value(static_cast<int64_t>(v.map().size()));
    case K::Missing:
    case K::Nil: throw FuncError("len of nil pointer");
    default: throw FuncError("len of type " + v.TypeName());
  }
}

Value Call(std::vector<Value>& args) {
  const Value& fn = args[0];
  if (fn.isNil()) throw FuncError("call of nil");
  if (fn.kind() != K::Func) throw FuncError("non-function of type " + fn.TypeName());
  // The function receives only the arguments after itself.
  std::vector<Value> rest(args.begin() + 1, args.end());
  return fn.func()(rest);
}

// Def takes the name, the least and the most argument counts, and the implementation. A most of -1
// means no upper limit, as EvalFunction's check shows.
FuncMap MakeLanguage() {
  FuncMap m;
  // and/or are evaluated by the executor itself, which stops at the deciding operand.
  Def(m, "and", 1, -1, [](std::vector<Value>& a) { return a.back(); });
  Def(m, "or", 1, -1, [](std::vector<Value>& a) { return a.back(); });
  Def(m, "call", 1, -1, Call);
  Def(m, "html", 0, -1, [](std::vector<Value>& a) { return Value(HTMLEscape(EvalArgs(a))); });
  Def(m, "index", 1, -1, Index);
  Def(m, "slice", 1, -1, Slice);
  Def(m, "js", 0, -1, [](std::vector<Value>& a) { return Value(JSEscape(EvalArgs(a))); });
  Def(m, "len", 1, 1, Len);
  Def(m, "not", 1, 1, [](std::vector<Value>& a) { return Value(!a[0].Truth()); });
  // print and the escaping functions share GoArgs, so values render the same way in each.
  Def(m, "print", 0, -1, [](std::vector<Value>& a) {
    auto list = GoArgs(a);
    return Value(gofmt::SprintArgs(list));
  });
  Def(m, "printf", 1, -1, [](std::vector<Value>& a) {
    auto list = GoArgs(std::span<const Value>(a).subspan(1));
    // The format is the first argument's text from detail::ToText; only the rest are formatted.
    return Value(gofmt::SprintfArgs(detail::ToText(a[0]), list));
  });
  // Each operand is printed alone and joined by one blank, then a line break closes the text.
  Def(m, "println", 0, -1, [](std::vector<Value>& a) {
    std::string s;
    for (size_t i = 0; i < a.size(); ++i) {
      if (i) s += ' ';
      s += gofmt::Sprint(detail::GoArg(a[i]));
    }
    return Value(s + "\n");
  });
  Def(m, "urlquery", 0, -1, [](std::vector<Value>& a) { return Value(url::QueryEscape(EvalArgs(a))); });
  // eq is registered with a least of 1, so a single operand reaches Eq and fails with its
  // missing-argument message.
  Def(m, "eq", 1, -1, [](std::vector<Value>& a) { return Value(Eq(a)); });
  Def(m, "ne", 2, 2, [](std::vector<Value>& a) { return Value(!Eq(a)); });
  Def(m, "lt", 2, 2, [](std::vector<Value>& a) { return Value(Lt(a[0], a[1])); });
  Def(m, "le", 2, 2, [](std::vector<Value>& a) { return Value(Le(a[0], a[1])); });
  Def(m, "gt", 2, 2, [](std::vector<Value>& a) { return Value(!Le(a[0], a[1])); });
  Def(m, "ge", 2, 2, [](std::vector<Value>& a) { return Value(!Lt(a[0], a[1])); });
  return m;
}

}  // namespace

// Built on the first call and shared after that; C++ initialises the static once, even with
// concurrent callers.
const FuncMap& LanguageFunctions() {
  static const FuncMap m = MakeLanguage();
  return m;
}

}  // namespace platform::tmpl
