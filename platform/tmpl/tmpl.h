#pragma once
// The template language: text with actions between "{{" and "}}" rendered over a
// data value, with a table of named functions.
//
//   auto t = platform::tmpl::Template::Parse("config/app.yaml.tmpl", text, platform::tmpl::GenericFunctions());
//   std::string out;
//   t.Execute(out, data);  // data: a yaml::Value, a tmpl::Value or RecordView(record)
//
// Language: actions, "{{-"/"-}}" trimming, comments, fields (.a.b), "$", variables
// (":=", "="), pipelines, parentheses, if/else if/else, range (else, "$i, $v :=",
// break, continue), with, define, template, block; string, raw-string, character,
// integer (hex, octal, binary, "_"), float, true, false and nil literals. The 19
// language functions (and, call, html, index, slice, js, len, not, or, print,
// printf, println, urlquery, eq, ge, gt, le, lt, ne) are always there; a function
// of the same name in the table given to Parse replaces one of them.
//
// A key the data lacks prints "<no value>", a present null "<nil>". Every name a
// template calls must be in the table when it is parsed, even in a branch never
// taken. Failures: `ParseError` ("template: NAME:LINE: MSG") and `ExecError`
// ("template: NAME:LINE:COL: executing \"NAME\" at <NODE>: MSG"); a function's own
// failure reads "error calling FN: MSG".
//
// Runaway templates end with an ExecError, never a crash: template calls nest at
// most 1,000 deep (and the stack all nesting takes is held to 4 MiB), output is
// held to 64 MiB, values nest at most 1,000 levels when printed or walked, and
// results of repeat, until, rand* and friends to 16 MiB or 1,000,000 elements.
// A list, map or record is refused (FuncError) when it would hold values nested
// more than 1,000 levels; a map changed with `set` may still grow deeper, and any
// value however deep is destroyed without recursion. Times are formatted only
// within the years 0 to 9999.
//
// A caller's own functions go into the table by name, replacing any of the same
// name: funcs["kebabcase"] = Function{fn, 1, 1}. They receive the evaluated
// arguments (a missing key as nil, a piped value last) and report a failure by
// throwing; its what() becomes the MSG of "error calling FN: MSG", with the text
// of every secret argument masked (Value::MarkSecret).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "yaml/encode.h"
#include "yaml/yaml.h"

namespace platform::tmpl {

class Value;
using List = std::vector<Value>;
using Map = std::map<std::string, Value>;  // keys in byte order, as range and printing walk them

// A point in time with the zone it is shown in.
struct Time {
  int64_t sec = 0;  // seconds since 1970 UTC
  int32_t nsec = 0;
  int32_t offset = 0;  // seconds east of UTC
  std::string zone;    // abbreviation ("UTC", "CET"); empty: shown as the offset
  friend bool operator==(const Time&, const Time&) = default;
};

// A record seen by member name: `.CliBaseUrl`.
struct Record {
  std::string type;  // Go-style type name for typeOf and messages ("cmd.WrapperConfig")
  std::string text;  // when set, what printing shows instead of the fields ("1.2.3" for a version)
  std::vector<std::pair<std::string, Value>> fields;
  const Value* find(std::string_view name) const;
};

// A function value for `call`.
using Callable = std::function<Value(std::vector<Value>& args)>;

// The runtime value. Lists and records are shared and never changed in place;
// maps are shared and changeable (`set` is seen by every holder).
class Value {
 public:
  enum class Kind : uint8_t { Missing, Nil, Bool, Int, Float, String, Time, List, Map, Record, Func };
  // The Go type a value stands for, where one kind has several: `int` constants
  // and `int64` results (lists: `[]int`), `[]string` and `map[string]string`.
  enum class Sub : uint8_t { Plain, Int64, Strings };

  Value() = default;  // nil
  static Value Missing();
  Value(std::nullptr_t) {}                                    // NOLINT
  Value(bool b);                                              // NOLINT
  Value(int v) : Value(static_cast<int64_t>(v)) {}            // NOLINT
  Value(int64_t v, Sub sub = Sub::Plain);                     // NOLINT
  Value(double v);                                            // NOLINT
  Value(std::string s);                                       // NOLINT
  Value(std::string_view s) : Value(std::string(s)) {}        // NOLINT
  Value(const char* s) : Value(std::string(s)) {}             // NOLINT
  Value(tmpl::Time t);                                        // NOLINT
  Value(List l, Sub sub = Sub::Plain);                        // NOLINT
  Value(std::shared_ptr<tmpl::Map> m, Sub sub = Sub::Plain);  // NOLINT
  Value(tmpl::Record r);                                      // NOLINT
  Value(Callable f);                                          // NOLINT
  static Value NewMap(tmpl::Map m = {}, Sub sub = Sub::Plain);
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  ~Value();

  Kind kind() const { return kind_; }
  Sub sub() const { return sub_; }
  bool isMissing() const { return kind_ == Kind::Missing; }
  bool isNil() const { return kind_ == Kind::Nil || kind_ == Kind::Missing; }

  bool boolean() const { return i_ != 0; }
  int64_t integer() const { return i_; }
  double floating() const { return f_; }
  const std::string& str() const;
  const tmpl::Time& time() const;
  const List& list() const;
  tmpl::Map& map() const;
  std::shared_ptr<tmpl::Map> mapPtr() const;
  const tmpl::Record& record() const;
  const Callable& func() const;

  // Go's names: "string", "int", "int64", "float64", "bool", "[]interface {}",
  // "[]string", "map[string]interface {}", "time.Time", the record's type; "<nil>".
  std::string TypeName() const;
  // reflect kinds: "string", "int", "int64", "float64", "bool", "slice", "map",
  // "struct", "func", "invalid".
  std::string KindName() const;
  // The language's truth: false, 0, "", nil and empty collections are false.
  bool Truth() const;
  // As %v prints it ("<nil>" for nil and missing); throws past 1,000 levels.
  std::string String() const;

  // Same kind and content (maps and lists element by element); the secret mark
  // does not count.
  friend bool DeepEqual(const Value& a, const Value& b);

  // A value of the data that is secret, or one got from it (a function's result,
  // a field, an element): its content renders as it is, while a failure never
  // shows it.
  bool secret() const { return secret_; }
  Value& MarkSecret(bool secret = true) {
    secret_ = secret_ || secret;
    return *this;
  }

 private:
  Kind kind_ = Kind::Nil;
  Sub sub_ = Sub::Plain;
  bool secret_ = false;
  uint16_t levels_ = 0;  // lists, maps and records nested in this value, itself included
  int64_t i_ = 0;
  double f_ = 0;
  std::shared_ptr<const void> p_;

  // A collection over parts nested `inner` levels deep; throws past the limit.
  void SetLevels(int inner);
};

// The data form of a decoded YAML value: maps keyed by text, ints as `int`.
Value FromYaml(const yaml::Value& v);

// A record with a codec field table, seen by its members' names.
template <class T>
requires yaml::IsRecord<T> Value RecordView(const T& rec) {
  tmpl::Record r;
  r.type = std::string(yaml::Record<T>::name);
  std::apply(
      [&](const auto&... spec) {
        (r.fields.emplace_back(std::string(spec.name),
                               FromYaml(yaml::toValue(rec.*(std::remove_cvref_t<decltype(spec)>::member)))),
         ...);
      },
      yaml::Record<T>::fields);
  return Value(std::move(r));
}

// A function's failure; the template reports "error calling NAME: <text>".
class FuncError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Function {
  using Fn = std::function<Value(std::vector<Value>& args)>;
  Fn fn;
  int minArgs = 0;
  int maxArgs = -1;  // -1: any number from minArgs up
};
using FuncMap = std::map<std::string, Function, std::less<>>;

// The 150-name general library (names as blueprint templates use them).
FuncMap GenericFunctions();
// The 19 language functions.
const FuncMap& LanguageFunctions();

class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ExecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TemplateSet;

class Template {
 public:
  // Parses `text` as the template `name`, with its {{define}}s and {{block}}s.
  static Template Parse(const std::string& name, std::string_view text, FuncMap funcs = {});

  // Appends the rendering to `out`; on failure `out` holds what was written
  // before it.
  void Execute(std::string& out, const Value& data) const;
  void Execute(std::string& out, const yaml::Value& data) const { Execute(out, FromYaml(data)); }
  // Runs the named template of this set ({{define "x"}}).
  void ExecuteTemplate(std::string& out, const std::string& name, const Value& data) const;

  const std::string& Name() const;

 private:
  std::shared_ptr<const TemplateSet> set_;
};

}  // namespace platform::tmpl
