#pragma once
// Reading JSON replies: a syntax check with the Go decoder's error texts, a small
// tree of values, and a binder that fills records from field tables, whose type
// errors say in plain words what was found where ("the JSON field "task.started"
// holds a text where a boolean was expected").
//
// Binding follows the Go decoder: an object key fills the field of the same name,
// exactly or else without regard to case; keys naming no field are ignored; a later
// duplicate wins; null or a missing key leaves the field as it was; a value of the
// wrong JSON type fails the whole decode.
//
// A record opts in with a table of its fields:
//   struct Plugin {
//     std::string GroupId;
//     std::optional<std::vector<std::string>> Errors;
//     static constexpr auto JsonFields() {
//       return std::make_tuple(platform::json::F("groupId", &Plugin::GroupId),
//                              platform::json::F("errors", &Plugin::Errors));
//     }
//   };
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/gofmt/gofmt.h"
#include "platform/text/ascii.h"

namespace platform::json {

// Malformed JSON, in the Go decoder's words ("unexpected end of JSON input",
// "invalid character '<' looking for beginning of value").
class SyntaxError : public std::runtime_error {
 public:
  SyntaxError(std::string message, std::size_t offset) : std::runtime_error(std::move(message)), offset_(offset) {}
  std::size_t Offset() const { return offset_; }

 private:
  std::size_t offset_;
};

struct Member;
class Value;

// A value of the wrong JSON type for its field.
class UnmarshalTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // "the JSON holds a list where an object was expected" when `where` is empty,
  // else "the JSON field "a.b[2]" holds a list where an object was expected".
  static UnmarshalTypeError Mismatch(std::string_view found, std::string_view expected, std::string_view where);
  // The value, which must be an object, is not one.
  static UnmarshalTypeError NotAnObject(const Value& v);
};

class Value {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;             // a string, or a number as written
  std::vector<Value> items;     // Array
  std::vector<Member> members;  // Object, in document order, duplicates kept

  bool IsNull() const { return kind == Kind::Null; }
  bool IsObject() const { return kind == Kind::Object; }
  // The last member of that exact key, or null.
  const Value* Find(std::string_view key) const;
  // What the value is, in the words of type errors: "an object", "a list", "a
  // text", "a number", "a boolean", "null".
  std::string Described() const;
};

struct Member {
  std::string key;
  Value value;
};

// Parses one JSON value; anything but white space after it is an error.
Value Parse(std::string_view text);
// The value written back as the Go encoder writes what a generic decode gave:
// objects with their keys sorted (a later duplicate wins), every number as a
// floating one. Throws UnsupportedValueError.
std::string Encode(const Value& v);

// The value as Go prints an interface{} holding it (maps sorted, numbers as float64).
inline gofmt::Arg GoValue(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: return gofmt::Arg::Nil();
    case Value::Kind::Bool: return gofmt::Arg::Bool(v.boolean);
    case Value::Kind::Number: return gofmt::Arg::Float(v.number);
    case Value::Kind::String: return gofmt::Arg::String(v.text);
    case Value::Kind::Array: {
      std::vector<gofmt::Arg> items;
      for (const auto& item : v.items) items.push_back(GoValue(item));
      return gofmt::Arg::List(std::move(items));
    }
    case Value::Kind::Object: {
      // A Go map keeps the last of duplicate keys.
      std::map<std::string, const Value*> last;
      for (const auto& m : v.members) last[m.key] = &m.value;
      std::vector<std::pair<gofmt::Arg, gofmt::Arg>> entries;
      for (const auto& [key, value] : last) entries.emplace_back(gofmt::Arg::String(key), GoValue(*value));
      return gofmt::Arg::Map(std::move(entries));
    }
  }
  return gofmt::Arg::Nil();
}

// ---- binding ----

template <class T, class M>
struct FieldDef {
  std::string_view key;
  M T::*member;
};

template <class T, class M>
constexpr FieldDef<T, M> F(std::string_view key, M T::*member) {
  return {key, member};
}

template <class T>
concept Record = requires {
  T::JsonFields();
};

namespace detail {

[[noreturn]] void TypeMismatch(std::string_view found, std::string_view expected, std::string_view where);

// The key path of a member below `where`: "key", "outer.key".
inline std::string Below(const std::string& where, std::string_view key) {
  return where.empty() ? std::string(key) : where + "." + std::string(key);
}

template <class T>
void Bind(const Value& v, T& out, const std::string& where);

template <class T>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class U>
struct IsVector<std::vector<U>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class U>
struct IsStringMap<std::map<std::string, U>> : std::true_type {};

template <class T>
void BindRecord(const Value& v, T& out, const std::string& where) {
  if (v.kind != Value::Kind::Object) TypeMismatch(v.Described(), "an object", where);
  auto fields = T::JsonFields();
  for (const auto& m : v.members) {
    bool done = false;
    // Failures name the key as the JSON wrote it.
    const std::string path = Below(where, m.key);
    // Exact key first, then the first field equal without regard to case.
    std::apply(
        [&](const auto&... f) {
          ((!done && f.key == m.key ? (Bind(m.value, out.*(f.member), path), done = true) : false), ...);
          ((!done && text::EqualFoldASCII(f.key, m.key) ? (Bind(m.value, out.*(f.member), path), done = true) : false),
           ...);
        },
        fields);
  }
}

template <class T>
void Bind(const Value& v, T& out, const std::string& where) {
  if constexpr (IsOptional<T>::value) {
    if (v.IsNull()) {
      out.reset();
      return;
    }
    typename T::value_type inner = out ? *out : typename T::value_type{};
    Bind(v, inner, where);
    out = std::move(inner);
  } else if constexpr (std::is_same_v<T, Value>) {
    out = v;
  } else if (v.IsNull()) {
    if constexpr (IsVector<T>::value || IsStringMap<T>::value) out = T{};
    return;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (v.kind != Value::Kind::String) TypeMismatch(v.Described(), "a text", where);
    out = v.text;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.kind != Value::Kind::Bool) TypeMismatch(v.Described(), "a boolean", where);
    out = v.boolean;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (v.kind != Value::Kind::Number) TypeMismatch(v.Described(), "a number", where);
    out = static_cast<T>(v.number);
  } else if constexpr (std::is_integral_v<T>) {
    if (v.kind != Value::Kind::Number || v.text.find_first_of(".eE") != std::string::npos) {
      TypeMismatch(v.kind == Value::Kind::Number ? "the number " + v.text : v.Described(), "a whole number", where);
    }
    out = static_cast<T>(v.number);
  } else if constexpr (IsVector<T>::value) {
    if (v.kind != Value::Kind::Array) TypeMismatch(v.Described(), "a list", where);
    T list;
    list.resize(v.items.size());
    for (std::size_t i = 0; i < v.items.size(); ++i) Bind(v.items[i], list[i], where + "[" + std::to_string(i) + "]");
    out = std::move(list);
  } else if constexpr (IsStringMap<T>::value) {
    if (v.kind != Value::Kind::Object) TypeMismatch(v.Described(), "an object", where);
    for (const auto& m : v.members) Bind(m.value, out[m.key], Below(where, m.key));
  } else if constexpr (Record<T>) {
    BindRecord(v, out, where);
  } else {
    static_assert(Record<T>, "no JSON binding for this type");
  }
}

}  // namespace detail

// Fills `out` from the value; throws UnmarshalTypeError.
template <class T>
void Bind(const Value& v, T& out) {
  detail::Bind(v, out, "");
}

// Parses and binds; throws SyntaxError or UnmarshalTypeError.
template <class T>
void Decode(std::string_view text, T& out) {
  Bind(Parse(text), out);
}

}  // namespace platform::json
