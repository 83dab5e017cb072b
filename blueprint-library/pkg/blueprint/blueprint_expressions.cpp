/*
 * Evaluates blueprint expressions and "!fn" function references. ProcessCustomExpression wraps the
 * DataMap in a TypedParameters view and lets the optional provider add functions over the built-in
 * table from getExpressionFunctions. It then compiles the expression and evaluates it, typing each
 * parameter the first time it is looked up. Built-ins check their arguments through the Arg
 * helpers, which throw Error naming the position and the expected type. The Kubernetes functions
 * go through replaceable global function objects. ProcessCustomFunction parses a reference with
 * functionReferencePattern and sends only the "k8s" domain on to CallK8SFuncByName.
 */
#include "blueprint-library/pkg/blueprint/blueprint_expressions.h"

#include <charconv>
#include <cmath>

#include "blueprint-library/pkg/cloud/k8s/k8s_connector.h"
#include "blueprint-library/pkg/cloud/k8s/k8s_functions.h"
#include "blueprint-library/pkg/util/password_generator.h"
#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/proc/env.h"
#include "platform/text/ascii.h"
#include "platform/text/base64.h"
#include "platform/url/url.h"
#include "yaml/resolve.h"

namespace bl::blueprint {

using platform::errors::Error;
using platform::expr::FunctionTable;
using platform::expr::Params;
using platform::expr::Value;
using platform::gofmt::Sprintf;
using Args = std::span<const Value>;

// A mutable global that regexMatch reads on every call, so changing it affects every later match
// in the process.
std::chrono::nanoseconds RegexMatchBudget = platform::regex::kDefaultMatchBudget;

// Groups are 1 domain, 2 module, 3 argument text (word characters, commas, slashes, dashes, colons
// and blanks only), 4 attribute and 5 index; the pattern is unanchored, so it is found anywhere in
// a longer text.
const platform::regex::Regexp functionReferencePattern =
    platform::regex::Regexp::Compile(R"(([\w\d]+).([\w\d]+)\(([,/\-:\s\w\d]*)\)(?:\.([\w\d]*)|\[([\d]+)\])*)");

// ProcessCustomFunction throws this text when CallK8SFuncByName returns no result for the module.
std::string ClusterAccessMissing(const std::string& name) {
  return Sprintf("expression function '%s' needs Kubernetes cluster access, not available in this build yet", name);
}

namespace {

// ---------------------------------------------------------------------------
// Arguments

[[noreturn]] void BadArgument(std::size_t index, std::string_view function, std::string_view expecting,
                              const Value& got) {
  // The index is zero-based, so the message adds one; a missing argument arrives as an empty
  // Value, and %T reports its type.
  throw Error(Sprintf("invalid argument %d for expression function '%s', expecting %s got %T", index + 1, function,
                      expecting, got));
}

// Returns a reference into args without any conversion, so the text "3" in a number slot fails
// instead of being parsed.
const Value& Arg(Args args, std::size_t index, std::string_view function, std::string_view expecting,
                 Value::Kind kind) {
  if (index >= args.size()) BadArgument(index, function, expecting, Value());
  if (args[index].kind() != kind) BadArgument(index, function, expecting, args[index]);
  return args[index];
}

const std::string& TextArg(Args args, std::size_t index, std::string_view function) {
  return Arg(args, index, function, "string", Value::Kind::Text).text();
}

double NumberArg(Args args, std::size_t index, std::string_view function) {
  return Arg(args, index, function, "float64", Value::Kind::Number).number();
}

const Value& AnyArg(Args args, std::size_t index, std::string_view function) {
  if (index >= args.size()) BadArgument(index, function, "a value", Value());
  return args[index];
}

// Returns a copy, because callers keep the trimmed text after the view's source goes away.
std::string TrimSpace(std::string_view s) { return std::string(platform::text::TrimSpaceASCII(s)); }

// ---------------------------------------------------------------------------
// Numbers

Value Max(Args args) {
  // The order of checks matters: +inf wins even against NaN, so max(inf, NaN) is inf, while max(1,
  // NaN) is NaN. For two zeros, +0 is preferred: max(-0, +0) sees the sign bit set on x and
  // returns y.
  double x = NumberArg(args, 0, "max"), y = NumberArg(args, 1, "max");
  if (std::isinf(x) && x > 0) return x;
  if (std::isinf(y) && y > 0) return y;
  if (std::isnan(x) || std::isnan(y)) return std::nan("");
  if (x == 0 && y == 0) return std::signbit(x) ? y : x;
  return x > y ? x : y;
}

// This mirrors Max: -inf wins before NaN is checked, and for two zeros -0 is preferred, so min(+0,
// -0) returns y, which is -0.
Value Min(Args args) {
  double x = NumberArg(args, 0, "min"), y = NumberArg(args, 1, "min");
  if (std::isinf(x) && x < 0) return x;
  if (std::isinf(y) && y < 0) return y;
  if (std::isnan(x) || std::isnan(y)) return std::nan("");
  if (x == 0 && y == 0) return std::signbit(x) ? x : y;
  return x < y ? x : y;
}

// ---------------------------------------------------------------------------
// Texts, patterns and paths

Value Length(Args args) {
  // Needs a text list; the count comes back as text, not a number, so ["a","b"] yields "2". The
  // joined names exist only for the verbose line.
  const auto& names = Arg(args, 0, "length", "[]string", Value::Kind::TextList).textList();
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) joined += (i == 0 ? "" : ",") + names[i];
  util::Verbose("Calculate length of %s: %d\n", joined, names.size());
  return std::to_string(names.size());
}

Value Regex(Args args) {
  // The count is checked before TextArg, so a missing second argument fails here. The second
  // argument may be of any kind and is matched as its text form.
  if (args.size() != 2) {
    throw Error(Sprintf("invalid number of arguments for regex expression, expecting 2 got %d", args.size()));
  }
  const std::string& pattern = TextArg(args, 0, "regex");
  // The pattern is anchored on both ends, so the whole text must match: regex("a+", "baa") is
  // false. The pattern's secret mark masks it in match errors.
  return regexMatch("^" + pattern + "$", args[1].String(), args[0].secret());
}

// The plain forms allow blanks inside names; the strict ones refuse them.
constexpr const char* kWindowsPath = R"([a-zA-Z]:\\(((?![<>:"/\\|?*]).)+((?<![ .])\\)?)*)";
// Blanks are allowed in segment names here; the strict forms below drop the blank from the class.
constexpr const char* kUnixPath = R"((.?\/[\w^ -]+)*\/?([\w-])+[.]?[^.\s]*)";
constexpr const char* kStrictWindowsPath = R"([a-zA-Z]:\\(((?![<>:"/\\|?*])[\S])+((?<![ .])\\)?)*)";
constexpr const char* kStrictUnixPath = R"((.?\/[\w^-]+)*\/?([\w-])+[.]?[^.\s]*)";

Value IsValidAbsPath(Args args) {
  const std::string& path = TextArg(args, 0, "isValidAbsPath");
  // Strict mode needs exactly two arguments, with a second one whose text form is exactly "true";
  // anything else selects the plain forms.
  bool strict = args.size() == 2 && args[1].String() == "true";
  // The text must match the Windows form or the Unix form as a whole.
  return regexMatch(
      Sprintf("^(%s|%s)$", strict ? kStrictWindowsPath : kWindowsPath, strict ? kStrictUnixPath : kUnixPath), path);
}

// Lets the lookup failure surface as an expression Error instead of a foreign exception type.
platform::proc::User CurrentUser() {
  try {
    return platform::proc::CurrentUser();
  } catch (const std::exception& e) {
    throw Error(Sprintf("cannot get current user: %s", e.what()));
  }
}

// The leading home directory is expanded before checking; isDir differs only in the flag it passes
// to PathExists.
Value IsFile(Args args) {
  auto user = CurrentUser();
  return util::PathExists(util::ExpandHomeDirIfNeeded(TextArg(args, 0, "isFile"), user), false);
}

Value IsDir(Args args) {
  auto user = CurrentUser();
  return util::PathExists(util::ExpandHomeDirIfNeeded(TextArg(args, 0, "isDir"), user), true);
}

// Reads local files by design: the blueprint's author names the path, as a
// question's answer does.
Value IfFileReadBytes(Args args) {
  // The path is trimmed before use. When no file exists, the trimmed but unexpanded text is
  // returned as text, so a missing "~/key" yields "~/key" rather than bytes.
  auto user = CurrentUser();
  std::string path = TrimSpace(TextArg(args, 0, "ifFileReadBytes"));
  std::string expanded = util::ExpandHomeDirIfNeeded(path, user);
  if (!util::PathExists(expanded, false)) return path;
  std::string content;
  try {
    content = platform::fs::ReadFile(expanded);
  } catch (const std::exception& e) {
    throw Error(Sprintf("cannot read file %s: %s", expanded, e.what()));
  }
  // File content is returned as a Bytes value, not text, so ifBase64 can take it directly.
  return Value::Bytes(std::vector<std::uint8_t>(content.begin(), content.end()));
}

// Input that already decodes as base64, such as "abcd", is returned unchanged; anything else is
// encoded.
std::string Base64IfNeeded(std::string_view bytes) {
  if (platform::text::Base64Decode(bytes)) return std::string(bytes);
  return platform::text::Base64Encode(bytes);
}

Value IfBase64(Args args) {
  const Value& v = AnyArg(args, 0, "ifBase64");
  // Only text and bytes are accepted; every other kind throws with its text form.
  if (v.isText()) return Base64IfNeeded(v.text());
  if (v.kind() == Value::Kind::Bytes) {
    const auto& b = v.bytes();
    return Base64IfNeeded(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }
  throw Error(Sprintf("cannot base 64 encode input content with unknown type: %s", v.String()));
}

// Any exception from ParseRequestURI counts as invalid; the function never throws once the
// argument is a text.
Value IsValidUrl(Args args) {
  const std::string& text = TextArg(args, 0, "isValidUrl");
  try {
    platform::url::ParseRequestURI(text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The argument may be of any kind and is normalized as its text form.
Value NormalizePath(Args args) {
  if (args.size() != 1) {
    throw Error(Sprintf("invalid number of arguments for expression function 'normalizePath', expecting 1 got %d",
                        args.size()));
  }
  // Compiled once on first use. Only a leading drive is rewritten, so "C:\a\b" becomes "/C/a/b",
  // while "C:/x" stays as it is.
  static const auto drive = platform::regex::Regexp::Compile(R"(^([A-Za-z]):\\)");
  std::string path = drive.ReplaceAllString(args[0].String(), "/$1/");
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

// ---------------------------------------------------------------------------
// YAML

Value YamlPath(Args args) {
  // Logs the message with secret argument values masked, then returns the Error for the caller to
  // throw.
  auto fail = [&args](const std::string& message) -> Error {
    util::Verbose("%s", platform::expr::MaskSecretArgs(Sprintf("[expression] yamlPath error: %s\n", message), args));
    return Error(message);
  };
  if (args.size() < 2 || args.size() > 3) {
    throw fail(Sprintf("invalid number of arguments for expression function 'yamlPath', expecting 2 or 3 got %d",
                       args.size()));
  }
  std::string yamlText = args[0].String();
  std::string path = args[1].String();
  bool emptyIfMissing = false;
  // The flag may be a boolean, or "true"/"false" in any letter case; any other value throws.
  if (args.size() == 3) {
    const Value& flag = args[2];
    std::string lower = flag.isText() ? platform::text::ToLowerASCII(flag.text()) : "";
    if (flag.isBool()) {
      emptyIfMissing = flag.boolean();
    } else if (flag.isText() && (lower == "true" || lower == "false")) {
      emptyIfMissing = lower == "true";
    } else {
      throw fail(Sprintf("invalid third argument for expression function 'yamlPath', expecting boolean got %T", flag));
    }
  }
  // A blank path is rejected before any YAML parsing takes place.
  if (TrimSpace(path).empty()) throw fail("invalid path for expression function 'yamlPath', path cannot be empty");
  yaml::Value found;
  try {
    // Logs the failure with the path included, then rethrows the original exception unchanged.
    found = getValueFromYamlPath(yamlText, path, emptyIfMissing, args);
  } catch (const std::exception& e) {
    util::Verbose("%s", platform::expr::MaskSecretArgs(
                            Sprintf("[expression] yamlPath error for path '%s': %s\n", path, e.what()), args));
    throw;
  }
  // The value found is turned back into YAML text, so a nested mapping comes back as its YAML
  // text, not as a map.
  return yaml::FormatValue(found);
}

// ---------------------------------------------------------------------------
// Kubernetes cluster access

// A resource name of an expression: only a non-empty text names one resource.
std::string ResourceNameOf(const Value& v) { return v.isText() ? v.text() : std::string(); }

// Namespace and type must be texts. A third argument counts as a name only when it is a text;
// otherwise the name is empty. A filter exists only when there are four arguments.
Value K8sResources(Args a) {
  if (a.size() < 2 || a.size() > 4) {
    throw Error(
        Sprintf("invalid number of arguments for expression function 'k8sResources', expecting between 2 and "
                "4 got %d",
                a.size()));
  }
  const std::string& ns = TextArg(a, 0, "k8sResources");
  const std::string& type = TextArg(a, 1, "k8sResources");
  const std::string name = a.size() >= 3 ? ResourceNameOf(a[2]) : "";
  std::optional<std::string> filter;
  if (a.size() == 4) filter = TextArg(a, 3, "k8sResources");
  return Value::TextList(k8s::ListResourceNames(ns, type, name, filter));
}

// With three arguments the third one is the filter: k8sResource("ns", "pod", "app=x") uses an
// empty name and the filter "app=x".
Value K8sResource(Args a) {
  if (a.size() < 3 || a.size() > 4) {
    throw Error(Sprintf("invalid number of arguments for expression function 'k8sResource', expecting 3 or 4 got %d",
                        a.size()));
  }
  const std::string& ns = TextArg(a, 0, "k8sResource");
  const std::string& type = TextArg(a, 1, "k8sResource");
  // The filter is the last argument; a name comes before it only when there are four.
  const std::string name = a.size() == 4 ? ResourceNameOf(a[2]) : "";
  const std::string& filter = TextArg(a, a.size() - 1, "k8sResource");
  return k8s::FindResourceName(ns, type, name, filter);
}

// Any kinds are accepted and used as their text forms. The names are checked before the fetch,
// which goes through the replaceable fetchResourceYaml.
Value K8sResourceYaml(Args a) {
  if (a.size() != 3) {
    throw Error(
        Sprintf("invalid number of arguments for expression function 'k8sResourceYaml', expecting 3 got %d", a.size()));
  }
  const std::string ns = a[0].String(), type = a[1].String(), name = a[2].String();
  k8s::CheckFunctionArgs(ns, type, name);
  return fetchResourceYaml(ns, type, name);
}

// The attribute argument is optional and defaults to ""; the answer holds either a boolean or a
// text, and is returned as that kind.
Value K8sConfig(Args a) {
  if (a.size() < 1 || a.size() > 2) {
    throw Error(Sprintf(
        "invalid number of arguments for expression function 'k8sConfig', expecting between 1 and 2 got %d", a.size()));
  }
  const auto answer = k8s::K8sConfigAttribute(a[0].String(), a.size() == 2 ? a[1].String() : "");
  if (const bool* b = std::get_if<bool>(&answer)) return *b;
  return std::get<std::string>(answer);
}

Value Os(Args a) {
  if (a.size() != 1) {
    throw Error(Sprintf("invalid number of arguments for expression function 'os', expecting 1 (module name) got %d",
                        a.size()));
  }
  return k8s::OsProperty(a[0].String());
}

// ---------------------------------------------------------------------------
// Typing

Value FromYaml(const yaml::Value& v) {
  // Integers become doubles, so values beyond 2^53 lose precision. Mappings, map slices and tagged
  // values pass through as their YAML text, carrying a type name.
  switch (v.kind()) {
    case yaml::Value::Kind::Null: return Value();
    case yaml::Value::Kind::Bool: return *v.get<bool>();
    case yaml::Value::Kind::Int: return static_cast<double>(*v.get<int64_t>());
    case yaml::Value::Kind::Uint: return static_cast<double>(*v.get<uint64_t>());
    case yaml::Value::Kind::Float: return *v.get<double>();
    case yaml::Value::Kind::String: return *v.get<std::string>();
    case yaml::Value::Kind::Sequence: {
      std::vector<Value> list;
      for (const auto& item : *v.get<yaml::Sequence>()) list.push_back(FromYaml(item));
      return list;
    }
    case yaml::Value::Kind::CustomTag: return Value::OtherValue(yaml::FormatValue(v), "yaml.CustomTag");
    case yaml::Value::Kind::Mapping: return Value::OtherValue(yaml::FormatValue(v), "map[interface {}]interface {}");
    case yaml::Value::Kind::MapSlice: return Value::OtherValue(yaml::FormatValue(v), "yaml.MapSlice");
  }
  // Reached only for a kind outside the cases above, which then gives an empty Value.
  return Value();
}

}  // namespace

// These are the defaults. The table's lambdas read these variables at call time, so reassigning
// one changes later evaluations.
ExprFunction k8sResourcesFunction = K8sResources;
ExprFunction k8sResourceFunction = K8sResource;
ExprFunction k8sResourceYamlFunction = K8sResourceYaml;
ExprFunction k8sConfigFunction = K8sConfig;
ExprFunction osFunction = Os;
std::function<std::string(const std::string&, const std::string&, const std::string&)> fetchResourceYaml =
    k8s::FetchResourceYaml;
std::function<std::unique_ptr<models::FnResult>(const std::string&, const std::vector<std::string>&)>
    CallK8SFuncByName = k8s::CallK8SFuncByName;

// The search is unanchored, so callers add ^ and $ themselves. Compile errors show only the
// engine's message, while match errors include the pattern, masked when it is secret.
bool regexMatch(const std::string& pattern, const std::string& text, bool secretPattern) {
  try {
    return platform::regex::BacktrackSearch(pattern, text, RegexMatchBudget);
  } catch (const platform::regex::BacktrackCompileError& e) {
    throw Error(Sprintf("invalid pattern in regex expression, %s", e.what()));
  } catch (const platform::regex::BacktrackMatchError& e) {
    throw Error(Sprintf("error while matching regex expression %s, %s", platform::gofmt::Masked(pattern, secretPattern),
                        e.what()));
  }
}

// Makes two passes: exact text keys are tried first, then each key's formatted text. A path part
// "1" therefore reaches an integer key 1 only when no text key "1" exists.
std::optional<yaml::Value> getMapValueByKey(const yaml::Value& value, const std::string& key) {
  auto lookup = [&](const auto& items) -> std::optional<yaml::Value> {
    for (const auto& item : items) {
      // The template keyword is needed because item's type depends on the generic lambda's
      // parameter.
      if (const auto* text = item.Key.template get<std::string>(); text != nullptr && *text == key) return item.Value;
    }
    for (const auto& item : items) {
      if (yaml::FormatValue(item.Key) == key) return item.Value;
    }
    return std::nullopt;
  };
  if (const auto* mapping = value.get<yaml::Mapping>()) return lookup(mapping->items());
  if (const auto* slice = value.get<yaml::MapSlice>()) return lookup(*slice);
  return std::nullopt;
}

yaml::Value getValueFromYamlPath(const std::string& yamlText, const std::string& path, bool emptyIfMissing,
                                 std::span<const platform::expr::Value> secrets) {
  yaml::Value current;
  try {
    // Parse errors are logged with the secrets masked, then rethrown as an Error carrying the
    // yamlPath message.
    yaml::Unmarshal(yamlText, current);
  } catch (const std::exception& e) {
    std::string message = Sprintf("invalid YAML content for expression function 'yamlPath', %s", e.what());
    util::Verbose("%s", platform::expr::MaskSecretArgs(Sprintf("[expression] yamlPath error: %s\n", message), secrets));
    throw Error(message);
  }
  auto fail = [&](const std::string& message) -> Error {
    util::Verbose("%s", platform::expr::MaskSecretArgs(
                            Sprintf("[expression] yamlPath error for path '%s': %s\n", path, message), secrets));
    return Error(message);
  };
  // Walks the path one dot-separated segment at a time. For "a.b" over {a: {b: 1}}, "a" gives the
  // inner map, "b" gives 1, then no dot remains and the loop ends.
  std::size_t start = 0;
  while (true) {
    std::size_t dot = path.find('.', start);
    // When there is no dot, the npos length takes the rest of the path. Each part is trimmed, so
    // "a..b" or a trailing "." gives an empty segment and throws.
    std::string part = TrimSpace(std::string_view(path).substr(start, dot == std::string::npos ? dot : dot - start));
    if (part.empty()) throw fail("invalid path for expression function 'yamlPath', path contains empty segment");
    // A scalar reached before the path ends has no keys, so the next part counts as missing.
    auto next = getMapValueByKey(current, part);
    if (!next) {
      // A missing key at any depth returns "" at once when emptyIfMissing is set.
      if (emptyIfMissing) return yaml::Value("");
      throw fail(
          Sprintf("key '%s' not found while evaluating expression function 'yamlPath' for path '%s'", part, path));
    }
    current = std::move(*next);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return current;
}

namespace {

// Texts are tried as numbers before booleans, so "1" becomes the number 1, not true. Non-text
// values keep the kind FromYaml gave them.
Value Typed(const yaml::Value& value, bool secret) {
  Value v = FromYaml(value);
  if (v.isText()) {
    if (auto number = platform::expr::ParseFloat(v.text())) {
      v = *number;
    } else if (auto boolean = platform::expr::ParseBool(v.text())) {
      v = *boolean;
    }
  }
  return std::move(v.MarkSecret(secret));
}

}  // namespace

// Keeps Secret in step with the value: filing a name again as not secret removes its old mark.
void DataMap::Set(const std::string& name, yaml::Value value, bool secret) {
  (*this)[name] = std::move(value);
  if (secret)
    Secret.insert(name);
  else
    Secret.erase(name);
}

// Types every entry up front, unlike TypedParameters, which types on demand.
Params FixValueTypes(const DataMap& parameters) {
  Params typed;
  for (const auto& [name, value] : parameters) typed.emplace(name, Typed(value, parameters.IsSecret(name)));
  return typed;
}

// The cache is checked first. Once All has run, every name is cached, so a miss returns nullptr
// without touching the source map. Otherwise the raw value is typed, cached and returned.
const Value* TypedParameters::Find(std::string_view name) const {
  if (auto it = typed_.find(name); it != typed_.end()) return &it->second;
  if (complete_) return nullptr;
  auto raw = parameters_.find(std::string(name));
  if (raw == parameters_.end()) return nullptr;
  return &typed_.emplace(raw->first, Typed(raw->second, parameters_.IsSecret(raw->first))).first->second;
}

// Fills in only the names not typed yet, then sets complete_, so later Find misses skip the source
// map.
const Params& TypedParameters::All() const {
  if (!complete_) {
    for (const auto& [name, value] : parameters_) {
      if (typed_.find(name) == typed_.end()) typed_.emplace(name, Typed(value, parameters_.IsSecret(name)));
    }
    complete_ = true;
  }
  return typed_;
}

// The parameters argument is unused. Provider entries are copied last, so they replace built-ins
// of the same name.
FunctionTable getExpressionFunctions(const Params&, const FunctionTable* providerFunctions) {
  FunctionTable table;
  // The length is counted in bytes of the text, not in characters, and is returned as a number.
  table["strlen"] = [](Args a) -> Value { return static_cast<double>(TextArg(a, 0, "strlen").size()); };
  table["max"] = Max;
  table["min"] = Min;
  table["ceil"] = [](Args a) -> Value { return std::ceil(NumberArg(a, 0, "ceil")); };
  table["floor"] = [](Args a) -> Value { return std::floor(NumberArg(a, 0, "floor")); };
  // std::round rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
  table["round"] = [](Args a) -> Value { return std::round(NumberArg(a, 0, "round")); };
  table["randPassword"] = [](Args) -> Value { return util::GeneratePassword(16); };
  table["string"] = [](Args a) -> Value { return AnyArg(a, 0, "string").String(); };
  table["length"] = Length;
  table["regex"] = Regex;
  table["isValidAbsPath"] = IsValidAbsPath;
  table["isFile"] = IsFile;
  table["ifFileReadBytes"] = IfFileReadBytes;
  table["ifBase64"] = IfBase64;
  table["isDir"] = IsDir;
  table["isValidUrl"] = IsValidUrl;
  table["yamlPath"] = YamlPath;
  // Each call goes through the global at call time, so a test that replaces the seam after the
  // table is built still takes effect.
  table["k8sResources"] = [](Args a) { return k8sResourcesFunction(a); };
  table["k8sResource"] = [](Args a) { return k8sResourceFunction(a); };
  table["k8sResourceYaml"] = [](Args a) { return k8sResourceYamlFunction(a); };
  table["k8sConfig"] = [](Args a) { return k8sConfigFunction(a); };
  table["os"] = [](Args a) { return osFunction(a); };
  table["normalizePath"] = NormalizePath;
  if (providerFunctions != nullptr) {
    for (const auto& [name, function] : *providerFunctions) table[name] = function;
  }
  return table;
}

Value ProcessCustomExpression(const std::string& expression, const DataMap& parameters,
                              const ExprFunctionProvider& provider) {
  util::Verbose("[expression] Evaluating expression [%s]\n", expression);
  // The view is built before the provider runs, because provider functions may keep it and read
  // parameters during the evaluation.
  TypedParameters typed(parameters);
  std::optional<FunctionTable> provided;
  if (provider) provided = provider(typed);
  FunctionTable functions = getExpressionFunctions({}, provided ? &*provided : nullptr);
  return platform::expr::Expression::Compile(expression, functions).Evaluate([&typed](std::string_view name) {
    return typed.Find(name);
  });
}

std::vector<std::string> ProcessCustomFunction(const std::string& reference) {
  util::Verbose("[fn] Calling fn [%s] for getting template variable value\n", reference);
  // Takes the first match anywhere in the reference, and throws if there is none.
  platform::regex::Locations m = functionReferencePattern.FindStringSubmatchIndex(reference);
  if (m.empty()) throw Error(Sprintf("invalid syntax in function reference: %s", reference));
  // Offsets come in start/end pairs per group; a start of -1 marks a group that did not take part,
  // which gives nullopt.
  auto group = [&](std::size_t i) -> std::optional<std::string> {
    if (m[2 * i] < 0) return std::nullopt;
    return reference.substr(static_cast<std::size_t>(m[2 * i]), static_cast<std::size_t>(m[2 * i + 1] - m[2 * i]));
  };
  std::string domain = *group(1);
  std::string module = *group(2);
  std::vector<std::string> args;
  std::string argText = group(3).value_or("");
  // Splitting always yields at least one entry, so "k8s.m()" passes {""}. Each argument is
  // trimmed, so "a, b" gives {"a", "b"}.
  for (std::size_t start = 0;;) {
    std::size_t comma = argText.find(',', start);
    args.push_back(
        TrimSpace(std::string_view(argText).substr(start, comma == std::string::npos ? comma : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Stays -1 when the reference has no [n] index.
  int64_t index = -1;
  if (auto digits = group(5)) {
    // Group 5 holds only digits, so a failure here can only be an out-of-range value.
    auto [ptr, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), index);
    if (ec != std::errc() || ptr != digits->data() + digits->size()) {
      throw Error(Sprintf("%q is too large a number", *digits));
    }
  }
  // The domain is checked only after parsing, so syntax errors are reported first.
  if (domain != "k8s") throw Error(Sprintf("unknown function type: %s", domain));
  std::unique_ptr<models::FnResult> result = CallK8SFuncByName(module, args);
  if (!result) throw Error(ClusterAccessMissing(module));
  // The attribute defaults to "" when the reference has none.
  return result->GetResult(module, group(4).value_or(""), index);
}

}  // namespace bl::blueprint
