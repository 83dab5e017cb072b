#pragma once
// The values of the expression language: nothing, a text, a number (64-bit
// floating point), a boolean, a list, a text list or bytes, plus values of other
// shapes that callers hand in and that only pass through (a map, a record), kept
// as their text form.
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::gofmt {
class Arg;
}

namespace platform::expr {

class Value {
 public:
  enum class Kind { Nil, Text, Number, Bool, List, TextList, Bytes, Other };

  // A value of another shape: its default text form and its type name.
  struct Other {
    std::string text;
    std::string type;
    friend bool operator==(const Other&, const Other&) = default;
  };

  Value() = default;
  Value(std::nullptr_t) {}                           // NOLINT
  Value(std::string s) : v_(std::move(s)) {}         // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT
  Value(const char* s) : v_(std::string(s)) {}       // NOLINT
  template <std::floating_point F>
  Value(F f) : v_(static_cast<double>(f)) {}  // NOLINT
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I i) : v_(static_cast<double>(i)) {}  // NOLINT
  template <std::same_as<bool> B>
  Value(B b) : v_(b) {}                                    // NOLINT
  Value(std::vector<Value> list) : v_(std::move(list)) {}  // NOLINT

  static Value TextList(std::vector<std::string> texts);
  static Value Bytes(std::vector<std::uint8_t> bytes);
  static Value OtherValue(std::string text, std::string type);

  Kind kind() const;
  bool isNil() const { return v_.index() == 0; }
  bool isText() const { return kind() == Kind::Text; }
  bool isNumber() const { return kind() == Kind::Number; }
  bool isBool() const { return kind() == Kind::Bool; }

  // The content; calling the accessor of another kind is a programming error
  // (std::bad_variant_access).
  const std::string& text() const { return std::get<std::string>(v_); }
  double number() const { return std::get<double>(v_); }
  bool boolean() const { return std::get<bool>(v_); }
  const std::vector<Value>& list() const { return std::get<std::vector<Value>>(v_); }
  const std::vector<std::string>& textList() const { return std::get<TextListBox>(v_).texts; }
  const std::vector<std::uint8_t>& bytes() const { return std::get<std::vector<std::uint8_t>>(v_); }
  const Other& other() const { return std::get<Other>(v_); }

  // A value read from a secret, or computed from one: messages show it as the
  // mask (GoValue), while its content stays usable. Equality ignores the mark.
  bool secret() const { return secret_; }
  Value& MarkSecret(bool secret = true) {
    secret_ = secret_ || secret;
    return *this;
  }

  // The default text form, the content even of a secret: a text as it is, a number in its shortest form (1e+06),
  // true/false, <nil>, lists as [a b], bytes as [104 105].
  std::string String() const;
  // The type name that "%T" prints: string, float64, bool, <nil>, []interface {},
  // []string, []uint8, or the other value's own.
  std::string TypeName() const;

  // The same kind and value; lists element by element; not-a-number equals nothing.
  friend bool operator==(const Value& a, const Value& b);

 private:
  struct TextListBox {
    std::vector<std::string> texts;
    friend bool operator==(const TextListBox&, const TextListBox&) = default;
  };
  std::variant<std::monostate, std::string, double, bool, std::vector<Value>, TextListBox, std::vector<std::uint8_t>,
               Other>
      v_;
  bool secret_ = false;
};

// "%v" prints the default text form, "%T" the type name; a secret value, and a
// secret element of a list, prints as the mask.
platform::gofmt::Arg GoValue(const Value& v);

using Params = std::map<std::string, Value, std::less<>>;
// A function of the language; it throws to fail, and its error ends the evaluation
// unchanged.
using Function = std::function<Value(std::span<const Value>)>;
using FunctionTable = std::map<std::string, Function, std::less<>>;

// A 64-bit floating-point number in the usual decimal notation: an optional sign,
// digits with an optional fraction and exponent, or inf, infinity (signed or not)
// and nan in any letter case. Nothing for anything else, for hexadecimal forms and
// for a magnitude too large for the type (one too small reads as 0).
std::optional<double> ParseFloat(std::string_view text);
// 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False.
std::optional<bool> ParseBool(std::string_view text);

}  // namespace platform::expr
