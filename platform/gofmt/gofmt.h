// Go-style formatting: Sprintf/Sprint with Go's verbs, flags, widths, precisions,
// quoting and the marked forms for bad calls ("%!d(MISSING)", "%!(EXTRA int=1)").
//
// Arguments are converted to a small value type (Arg) and formatted in gofmt.cpp.
// Accepted: texts (const char*, std::string, std::string_view), bool, every integer
// type (char and char32_t are runes), float, double, nullptr (Go's nil), std::exception
// and derived classes (their what(), as a Go error), std::filesystem::path (its text),
// std::vector<T> (of std::uint8_t: Go's []byte), std::map<K,T>, std::unordered_map<K,T>,
// std::chrono durations (Go duration text), Arg itself, and user types that opt in.
//
// Opting in, by ADL (a free function in the type's namespace):
//   platform::gofmt::Arg GoValue(const T&);
//     The value's Go form as an Arg (nil, bool, numbers, text, list, map, record).
//     Everything else (%v, %#v, %T, nesting, marked forms) then works as for Go values.
//   void GoFormat(platform::gofmt::Printer&, const T&, char32_t verb);
//     Full control: write the text for `verb` with the printer's current flags.
//     Optionally also `std::string GoTypeName(const T&)` for %T and the marked forms.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/text/secret.h"
#include "platform/text/utf8.h"

namespace platform::gofmt {

class Printer;

// Flags, width and precision of one directive, as parsed from the format.
struct Spec {
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  bool plusV = false;   // %+v
  bool sharpV = false;  // %#v
  bool widPresent = false;
  bool precPresent = false;
  int wid = 0;
  int prec = 0;
};

// One argument in Go terms.
class Arg {
 public:
  enum class Kind { Nil, Bool, Int, Uint, Float, String, Error, Duration, List, Map, Struct, Custom };
  using FormatFn = void (*)(Printer&, const void*, char32_t verb);

  Arg() = default;  // nil

  static Arg Nil() { return Arg(); }
  static Arg Bool(bool v);
  static Arg Int(std::int64_t v, std::string type = "int");
  static Arg Uint(std::uint64_t v, std::string type = "uint");
  static Arg Float(double v, int bits = 64);
  static Arg String(std::string v, std::string type = "string");
  static Arg Error(std::string message, std::string type = "*errors.errorString");
  static Arg Duration(std::int64_t nanoseconds);
  // Elements in order; type is the Go type for %T and %#v, e.g. "[]string".
  static Arg List(std::vector<Arg> items, std::string type = "[]interface {}");
  // Entries are printed in key order (texts by bytes, numbers by value).
  static Arg Map(std::vector<std::pair<Arg, Arg>> entries, std::string type = "map[string]interface {}");
  // A record: %v gives {a b}, %+v {A:a B:b}, %#v T{A:"a", B:"b"}.
  static Arg Struct(std::vector<std::pair<std::string, Arg>> fields, std::string type);
  static Arg Custom(FormatFn fn, const void* object, std::string type);

  Kind kind() const { return kind_; }
  const std::string& type() const { return type_; }
  bool boolean() const { return i_ != 0; }
  std::int64_t integer() const { return i_; }
  std::uint64_t unsignedInteger() const { return static_cast<std::uint64_t>(i_); }
  double floating() const { return f_; }
  int floatBits() const { return static_cast<int>(i_); }
  const std::string& text() const { return s_; }
  const std::vector<Arg>& items() const { return items_; }               // List; Map as key,value pairs
  const std::vector<std::string>& fieldNames() const { return names_; }  // Struct
  FormatFn customFn() const { return fn_; }
  const void* customObject() const { return obj_; }

 private:
  Kind kind_ = Kind::Nil;
  std::int64_t i_ = 0;
  double f_ = 0;
  std::string s_;
  std::string type_;
  std::vector<Arg> items_;
  std::vector<std::string> names_;
  FormatFn fn_ = nullptr;
  const void* obj_ = nullptr;
};

// Handed to GoFormat: writes into the text being built, with the directive's flags.
class Printer {
 public:
  Printer(std::string& out, Spec spec) : out_(out), spec_(spec) {}
  void Write(std::string_view text) { out_.append(text); }
  // Formats a value with the current flags, as the verb would.
  void Print(const Arg& value, char32_t verb);
  // Pads text to the width with the current flags (what %s does with a plain text).
  void Pad(std::string_view text);
  const Spec& spec() const { return spec_; }
  Spec& spec() { return spec_; }
  std::string& out() { return out_; }

 private:
  std::string& out_;
  Spec spec_;
};

namespace detail {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct IsMap<std::unordered_map<K, V, H, E, A>> : std::true_type {};

template <class T>
struct IsDuration : std::false_type {};
template <class R, class P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

template <class T>
concept HasGoValue = requires(const T& v) {
  { GoValue(v) } -> std::convertible_to<Arg>;
};
template <class T>
concept HasGoFormat = requires(Printer& p, const T& v, char32_t verb) {
  GoFormat(p, v, verb);
};
template <class T>
concept HasGoTypeName = requires(const T& v) {
  { GoTypeName(v) } -> std::convertible_to<std::string>;
};

template <class T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, char32_t>) {
    return "int32";
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1)
      return "int8";
    else if constexpr (sizeof(T) == 2)
      return "int16";
    else
      return "int";
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (sizeof(T) == 1)
      return "uint8";
    else if constexpr (sizeof(T) == 2)
      return "uint16";
    else
      return "uint";
  } else if constexpr (std::is_same_v<T, float>) {
    return "float32";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "float64";
  } else if constexpr (std::is_convertible_v<const T&, std::string_view> || std::is_same_v<T, std::filesystem::path>) {
    return "string";
  } else if constexpr (IsDuration<T>::value) {
    return "time.Duration";
  } else if constexpr (IsVector<T>::value) {
    return "[]" + TypeName<typename T::value_type>();
  } else if constexpr (IsMap<T>::value) {
    return "map[" + TypeName<typename T::key_type>() + "]" + TypeName<typename T::mapped_type>();
  } else if constexpr (std::is_base_of_v<std::exception, T>) {
    return "error";
  } else {
    return "interface {}";
  }
}

template <class T>
void CallGoFormat(Printer& p, const void* object, char32_t verb) {
  GoFormat(p, *static_cast<const T*>(object), verb);
}

}  // namespace detail

template <class T>
Arg MakeArg(const T& v) {
  if constexpr (std::is_same_v<T, Arg>) {
    return v;
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return Arg();
  } else if constexpr (std::is_same_v<T, bool>) {
    return Arg::Bool(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return Arg::Int(static_cast<std::int64_t>(v), detail::TypeName<T>());
  } else if constexpr (std::is_integral_v<T>) {
    return Arg::Uint(static_cast<std::uint64_t>(v), detail::TypeName<T>());
  } else if constexpr (std::is_enum_v<T>) {
    return MakeArg(static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_same_v<T, float>) {
    return Arg::Float(v, 32);
  } else if constexpr (std::is_floating_point_v<T>) {
    return Arg::Float(static_cast<double>(v), 64);
  } else if constexpr (std::is_pointer_v<T> && std::is_convertible_v<T, const char*>) {
    return Arg::String(v == nullptr ? std::string() : std::string(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return Arg::String(std::string(std::string_view(v)));
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return Arg::String(v.string());
  } else if constexpr (detail::HasGoValue<T>) {
    return GoValue(v);
  } else if constexpr (detail::HasGoFormat<T>) {
    std::string type = "interface {}";
    if constexpr (detail::HasGoTypeName<T>) type = GoTypeName(v);
    return Arg::Custom(&detail::CallGoFormat<T>, &v, std::move(type));
  } else if constexpr (std::is_base_of_v<std::exception, T>) {
    return Arg::Error(v.what());
  } else if constexpr (detail::IsDuration<T>::value) {
    return Arg::Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(v).count());
  } else if constexpr (detail::IsVector<T>::value) {
    std::vector<Arg> items;
    items.reserve(v.size());
    for (const auto& item : v) items.push_back(MakeArg(item));
    return Arg::List(std::move(items), detail::TypeName<T>());
  } else if constexpr (detail::IsMap<T>::value) {
    std::vector<std::pair<Arg, Arg>> entries;
    entries.reserve(v.size());
    for (const auto& [key, value] : v) entries.emplace_back(MakeArg(key), MakeArg(value));
    return Arg::Map(std::move(entries), detail::TypeName<T>());
  } else {
    static_assert(sizeof(T) == 0, "gofmt cannot format this type; give it GoValue or GoFormat");
  }
}

// A value as it may be printed: for a secret, the mask text in its place under
// every verb (so %q gives "*****" and %#v inside a map "*****" too).
template <class T>
Arg Masked(const T& v, bool secret) {
  if (secret) return Arg::String(std::string(text::SecretMask));
  return MakeArg(v);
}

// The workers behind the templates.
std::string SprintfArgs(std::string_view format, std::span<const Arg> args);
std::string SprintArgs(std::span<const Arg> args);

// Go's fmt.Sprintf.
template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return SprintfArgs(format, {});
  } else {
    const Arg list[] = {MakeArg(args)...};
    return SprintfArgs(format, list);
  }
}

// Go's fmt.Sprint: each value as %v, a blank between two neighbours when neither is a text.
template <class... A>
std::string Sprint(const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return std::string();
  } else {
    const Arg list[] = {MakeArg(args)...};
    return SprintArgs(list);
  }
}

// The UTF-8 codec lives in platform/text; formatting counts and quotes in its runes.
using text::AppendRune;
using text::DecodeRune;
using text::RuneCount;

// strconv.Quote and friends.
std::string Quote(std::string_view text);
std::string QuoteToASCII(std::string_view text);
std::string QuoteRune(char32_t rune);
// strconv.Unquote of a double-quoted or back-quoted literal; nullopt for invalid
// syntax (the text is never part of an error).
std::optional<std::string> Unquote(std::string_view literal);
bool IsPrint(char32_t rune);
// strconv.FormatFloat(v, 'g', -1, bits): the shortest text that reads back exactly.
std::string FormatFloatShortest(double v, int bits = 64);
// time.Duration's String.
std::string FormatDuration(std::int64_t nanoseconds);

}  // namespace platform::gofmt
