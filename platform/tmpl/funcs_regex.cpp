// Regular expressions in the RE2 syntax: regexMatch (false for a bad pattern),
// regexFindAll, regexFind, regexReplaceAll, regexReplaceAllLiteral, regexSplit
// (a bad pattern fails with the compiler's text).
#include "platform/regex/regex.h"
#include "platform/tmpl/internal.h"

namespace platform::tmpl::detail {

namespace {

using Args = std::vector<Value>;

// Clamps a template count to int. Values above INT32_MAX become INT32_MAX, and any negative value
// becomes -1, which the tests use to mean no limit.
int Count(const Value& v) {
  int64_t n = ToInt64(v);
  if (n > INT32_MAX) return INT32_MAX;
  if (n < 0) return -1;
  return static_cast<int>(n);
}

// Rejects a list over the element cap before building it, then tags the list as strings.
Value Strings(std::vector<std::string> parts) {
  CheckResultItems(parts.size());
  return Value(List(parts.begin(), parts.end()), Value::Sub::Strings);
}

}  // namespace

void AddRegexFunctions(FuncMap& m) {
  // A pattern that fails to compile yields false here, whereas the other functions propagate the
  // compiler's error text.
  Def(m, "regexMatch", 2, 2, [](Args& a) {
    try {
      return Value(regex::MatchString(Str(a[0]), Str(a[1])));
    } catch (const regex::Error&) {
      return Value(false);
    }
  });
  Def(m, "regexFindAll", 3, 3,
      [](Args& a) { return Strings(regex::Regexp::Compile(Str(a[0])).FindAllString(Str(a[1]), Count(a[2]))); });
  Def(m, "regexFind", 2, 2, [](Args& a) { return Value(regex::Regexp::Compile(Str(a[0])).FindString(Str(a[1]))); });
  // ReplaceAllString expands group references such as ${1} in the replacement, while the literal
  // variant below inserts the text unchanged. Both results are checked against the byte cap.
  Def(m, "regexReplaceAll", 3, 3, [](Args& a) {
    std::string out = regex::Regexp::Compile(Str(a[0])).ReplaceAllString(Str(a[1]), Str(a[2]));
    CheckResultBytes(out.size());
    return Value(out);
  });
  Def(m, "regexReplaceAllLiteral", 3, 3, [](Args& a) {
    std::string out = regex::Regexp::Compile(Str(a[0])).ReplaceAllLiteralString(Str(a[1]), Str(a[2]));
    CheckResultBytes(out.size());
    return Value(out);
  });
  Def(m, "regexSplit", 3, 3,
      [](Args& a) { return Strings(regex::Regexp::Compile(Str(a[0])).Split(Str(a[1]), Count(a[2]))); });
}

}  // namespace platform::tmpl::detail
