/*
 * Tests the expression language by compiling and evaluating each text against one fixed parameter
 * set and function table, then comparing the result's kind and default text, or the thrown
 * message, with what is expected. Check runs the table-driven cases through Outcome. The secret
 * tests call Evaluate themselves so they can also look at the "%v" print and the secret flag. The
 * date tests pin the local zone with ZoneGuard for their whole body, because ParseDateLiteral
 * reads zoneless forms in TZ. The last test checks the Value helpers directly.
 */
#include "platform/expr/expr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "platform/gofmt/gofmt.h"
#include "tests/kit/helpers.h"

namespace platform::expr {
namespace {

using testkit::ErrorOf;

// Each function gets its arguments as a span. strlen counts the bytes of its first argument's
// text, first falls back to the text "none" only when called with no arguments, names returns a
// text list rather than a list of values, and fail throws so that the tests can see a function's
// own error pass through unchanged.
FunctionTable Functions() {
  FunctionTable f;
  f["strlen"] = [](std::span<const Value> a) -> Value { return static_cast<double>(a[0].text().size()); };
  f["count"] = [](std::span<const Value> a) -> Value { return static_cast<double>(a.size()); };
  f["first"] = [](std::span<const Value> a) -> Value { return a.empty() ? Value("none") : a[0]; };
  f["names"] = [](std::span<const Value>) -> Value { return Value::TextList({"a", "b"}); };
  f["fail"] = [](std::span<const Value>) -> Value { throw std::runtime_error("function failed as it should"); };
  return f;
}

// The parameters cover the edge cases the tests reach for: "none" holds nil, "x" is the text "1"
// for mixed-kind comparisons, "strlen" shares a function's name, "a b" can only be named in
// brackets, and "größe_2" is a non-ASCII name.
Params Parameters() {
  return Params{{"port", 8080.0},
                {"name", "web"},
                {"t", true},
                {"f", false},
                {"none", Value()},
                {"x", "1"},
                {"one", 1.0},
                {"list", std::vector<Value>{1.0, "a"}},
                {"strlen", "param named like a function"},
                {"a b", "spaced"},
                {"größe_2", 3.0}};
}

// The result's kind and default text form, or the error's text.
std::string Outcome(std::string_view text) {
  // Both compile and evaluation failures come out as a std::exception, so a single catch turns
  // every failure into "error: " plus its text.
  try {
    Value v = Evaluate(text, Parameters(), Functions());
    return v.TypeName() + " " + v.String();
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

struct Case {
  const char* text;
  const char* want;
};

// EXPECT rather than ASSERT, so every case runs, and each mismatch is reported with the expression
// text that caused it.
void Check(std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(Outcome(c.text), c.want) << c.text;
}

// The doubled quote in "'it''s'" is not an escape; it reads as two adjacent strings, which the
// transition stage then rejects. A backslash escapes the next character, "[...]" names a parameter
// even when its name holds a blank or matches a function, numbers print in Go's shortest form
// (1000000 as 1e+06), and number parse errors end in a newline.
TEST(ExprTokens, LiteralsParametersAndReadingErrors) {
  Check({
      {"3", "float64 3"},
      {"2.5", "float64 2.5"},
      {".5", "float64 0.5"},
      {"10.", "float64 10"},
      {"1000000", "float64 1e+06"},
      {"'it''s'", "error: Cannot transition token types from STRING [it] to STRING [s]"},
      {"'a b\\'c'", "string a b'c"},
      {"\"mixed'", "string mixed"},
      {"'unclosed", "error: Unclosed string literal"},
      {"[a b]", "string spaced"},
      {"[strlen]", "string param named like a function"},
      {"[open", "error: Unclosed parameter bracket"},
      {"true", "bool true"},
      {"port", "float64 8080"},
      {"1.2.3", "error: Unable to parse numeric value '1.2.3' to float64\n"},
      {".", "error: Unable to parse numeric value '.' to float64\n"},
      {"a>-1", "error: Invalid token: '>-'"},
      {"1 @ 2", "error: Invalid token: '@'"},
      {"'a' \\", "error: Unexpected end of expression after '\\'"},
      {"'abc\\", "error: Unexpected end of expression after '\\'"},
      {"port\u00a0==\u30008080", "bool true"},  // Unicode blanks part tokens
      {"größe_2 * 2", "float64 6"},
      {"port \xff 1", "error: Invalid token: '\uFFFD'"},
  });
}

// Each case fails in exactly one stage. "(1 + 2 @" reports the bad token, not the open
// parenthesis, because tokens are read first. "(1) 2" gets through the transition check but fails
// in planning. "missing == 1" is the only case that fails during evaluation. "[foo](1)" shows that
// brackets followed by a call still look up a function.
TEST(ExprStages, TheFirstFailingStageGivesTheMessage) {
  Check({
      {"", "error: Unexpected end of expression"},
      {"   ", "error: Unexpected end of expression"},
      {"1 +", "error: Unexpected end of expression"},
      {"(1 + 2", "error: Unbalanced parenthesis"},
      {"1 + 2)", "error: Unbalanced parenthesis"},
      {"(1 + 2 @", "error: Invalid token: '@'"},
      {"1 + '2024-03-05'", "error: Cannot transition token types from MODIFIER [+] to TIME [2024-03-05]"},
      {"1 2", "error: Cannot transition token types from NUMERIC [1] to NUMERIC [2]"},
      {"+ 1", "error: Cannot transition token types from UNKNOWN [<nil>] to MODIFIER [+]"},
      {"strlen 1", "error: Cannot transition token types from FUNCTION [strlen] to NUMERIC [1]"},
      {"(1) (", "error: Unbalanced parenthesis"},
      {"true ? (", "error: Unbalanced parenthesis"},
      {"foo(1)", "error: Undefined function foo"},
      {"[foo](1)", "error: Undefined function foo"},
      {"'a' =~ '('", "error: error parsing regexp: missing closing ): `(`"},
      {"1 + 'a' =~ '('", "error: error parsing regexp: missing closing ): `(`"},
      {"(1) 2", "error: Unable to plan token kind: 'NUMERIC', value: '2'"},
      {"((1) name)", "error: Unable to plan token kind: 'VARIABLE', value: 'name'"},
      {"(1) (2)", "error: Unable to plan token kind: 'CLAUSE', value: '40'"},
      {"true ? , 1", "error: Unable to plan token kind: 'SEPARATOR', value: ','"},
      {"missing == 1", "error: No parameter 'missing' found."},
  });
}

// The expected values fix the grouping. "2 ** 3 ** 2" is 64, so "**" groups to the left, as
// (2**3)**2. "-2 ** 2" is 4, because the prefix binds tighter. In "1 | 2 == 3" the "|" binds
// tighter than "==": 1|2 is 3, and 3 == 3. In "1 << 2 + 1", 1<<3 gives 8. In "6 & 3 ^ 1", 6&3 is 2
// and 2^1 is 3. A "?" without ":" yields nil when false. "a -1" fails as a missing parameter,
// while "port -1" subtracts.
TEST(ExprPrecedence, LevelsAndLeftGrouping) {
  Check({
      {"1 + 2 * 3", "float64 7"},
      {"(1 + 2) * 3", "float64 9"},
      {"10 - 4 - 3", "float64 3"},
      {"2 ** 3 ** 2", "float64 64"},
      {"-2 ** 2", "float64 4"},
      {"100 / 10 / 5", "float64 2"},
      {"1 + 2 == 3 && 2 > 1", "bool true"},
      {"1 | 2 == 3", "bool true"},
      {"1 == 1 | 2", "bool false"},
      {"1 << 2 + 1", "float64 8"},
      {"6 & 3 ^ 1", "float64 3"},
      {"true ? 'yes' : 'no'", "string yes"},
      {"false ? 'yes' : 'no'", "string no"},
      {"false ? 'yes'", "<nil> <nil>"},
      {"none ?? 'fallback'", "string fallback"},
      {"'set' ?? 'fallback'", "string set"},
      {"1, 2, 3", "[]interface {} [1 2 3]"},
      {"(1, 2), 3", "[]interface {} [1 2 3]"},
      {"t || f && f", "bool true"},
      {"!t == f", "bool true"},
      {"a -1", "error: No parameter 'a' found."},
      {"port -1", "float64 8079"},
      {"port > -1", "bool true"},
      {"~5", "float64 -6"},
      {"()", "<nil> <nil>"},
  });
}

// "+" concatenates whenever either side is a text and otherwise requires numbers. The message
// names the operand that failed the check: '1' in "1 + true" but 'true' in "1 - true". Each fail()
// case passes only if that operand is skipped. "in" accepts only a real list, so a group with one
// element and a text list both fall through to the number check. "==" never converts between
// kinds, so 1 == '1' is false.
TEST(ExprKinds, OperandChecksNameTheFailingOperand) {
  Check({
      {"'a' + 1", "string a1"},
      {"1 + 'a'", "string 1a"},
      {"1000000 + 'x'", "string 1e+06x"},
      {"'n' + none", "string n<nil>"},
      {"names() + '!'", "string [a b]!"},
      {"1 + true", "error: Value '1' cannot be used with the modifier '+', it is not a number"},
      {"1 - true", "error: Value 'true' cannot be used with the modifier '-', it is not a number"},
      {"'a' * 2", "error: Value 'a' cannot be used with the modifier '*', it is not a number"},
      {"1 > 'a'", "error: Value '1' cannot be used with the comparator '>', it is not a number"},
      {"'abc' < 'abd'", "bool true"},
      {"'b' >= 'a'", "bool true"},
      {"port > 1024", "bool true"},
      {"true && 5", "error: Value '5' cannot be used with the logical operator '&&', it is not a bool"},
      {"5 && true", "error: Value '5' cannot be used with the logical operator '&&', it is not a bool"},
      {"false && 5", "bool false"},
      {"true || fail()", "bool true"},
      {"false && fail()", "bool false"},
      {"false ? fail()", "<nil> <nil>"},
      {"'x' : fail()", "string x"},
      {"'x' ?? fail()", "string x"},
      {"true ? fail()", "error: function failed as it should"},
      {"5 ? 1", "error: Value '5' cannot be used with the ternary operator '?', it is not a bool"},
      {"-'a'", "error: Cannot transition token types from PREFIX [-] to STRING [a]"},
      {"-t", "error: Value 'true' cannot be used with the prefix '-'"},
      {"!port", "error: Value '8080' cannot be used with the prefix '!'"},
      {"x in (1, '1')", "bool true"},
      {"one in (1, 2)", "bool true"},
      {"'z' in (1, 2)", "bool false"},
      {"'a' in ('a')", "error: Value 'a' cannot be used with the comparator 'in', it is not a number"},
      {"'a' IN list", "bool true"},
      {"'a' in names()", "error: Value '[a b]' cannot be used with the comparator 'in', it is not a number"},
      {"1 == '1'", "bool false"},
      {"list == (1, 'a')", "bool true"},
      {"none == ()", "bool true"},
      {"'web-1' =~ '^w.b'", "bool true"},
      {"name !~ '^w'", "bool false"},
      {"name =~ x + '('",
       "error: Unable to compile regexp pattern '1(': error parsing regexp: missing closing ): `1(`"},
      {"port =~ '8'", "error: Value '8080' cannot be used with the comparator '=~', it is not a number"},
      {"name =~ port", "error: Value '8080' cannot be used with the comparator '=~', it is not a number"},
  });
}

// A secret parameter keeps its content for the computation, while every message
// and print shows it, and whatever is computed from it, as the mask.
TEST(ExprSecrets, ValuesFromSecretsPrintAsTheMask) {
  // MarkSecret is applied to the values before they are added, so parameters of a text, a pattern
  // and a number all start out secret.
  Params params = Parameters();
  params.emplace("pw", Value("pw1").MarkSecret());
  params.emplace("pat", Value("(").MarkSecret());
  params.emplace("num", Value(3.0).MarkSecret());
  // The three expectations are separate on purpose: the content seen through TypeName and String,
  // the "%v" print, and the secret flag that each derived result is expected to carry.
  const struct {
    const char* text;
    const char* want;     // kind and content, or the error
    const char* printed;  // "%v" of the result
    bool secret;
  } cases[] = {
      {"pw * 2", "error: Value '*****' cannot be used with the modifier '*', it is not a number", "", false},
      {"pw + 'x' > 1", "error: Value '*****' cannot be used with the comparator '>', it is not a number", "", false},
      {"-pw", "error: Value '*****' cannot be used with the prefix '-'", "", false},
      {"pw && true", "error: Value '*****' cannot be used with the logical operator '&&', it is not a bool", "", false},
      {"pw ? 1", "error: Value '*****' cannot be used with the ternary operator '?', it is not a bool", "", false},
      {"first(pw) - 1", "error: Value '*****' cannot be used with the modifier '-', it is not a number", "", false},
      {"'a' =~ pat",
       "error: Unable to compile regexp pattern '*****': error parsing regexp: missing closing ): `*****`", "", false},
      {"pw + 'x'", "string pw1x", "*****", true},
      {"num * 2", "float64 6", "*****", true},
      {"strlen(pw) > 2", "bool true", "*****", true},
      {"pw == 'other' || true", "bool true", "*****", true},
      {"(pw, name)", "[]interface {} [pw1 web]", "*****", true},
      {"name + 'x'", "string webx", "webx", false},
  };
  // On a failure, printed stays empty and secret stays false, which is what every error case in
  // the table expects.
  for (const auto& c : cases) {
    std::string got, printed;
    bool secret = false;
    try {
      Value v = Evaluate(c.text, params, Functions());
      got = v.TypeName() + " " + v.String();
      // The "%v" print is expected to show the mask for a secret result even though String on the
      // line before shows its content.
      printed = gofmt::Sprintf("%v", v);
      secret = v.secret();
    } catch (const std::exception& e) {
      got = std::string("error: ") + e.what();
    }
    EXPECT_EQ(c.want, got) << c.text;
    EXPECT_EQ(c.printed, printed) << c.text;
    EXPECT_EQ(c.secret, secret) << c.text;
  }
}

// A function builds its failure from its arguments without knowing which are
// secret; the call shows every secret one, and what was computed from one, masked.
TEST(ExprSecrets, FunctionFailuresShowSecretArgumentsMasked) {
  // quoteFail builds its message from the plain String of each argument, so any mask in the
  // outcome must be applied by the call that wraps the function.
  Params params = Parameters();
  params.emplace("pw", Value("pw1").MarkSecret());
  FunctionTable functions = Functions();
  functions["quoteFail"] = [](std::span<const Value> a) -> Value {
    std::string quoted;
    // The arguments are joined with single blanks, so "quoteFail(name, pw)" shows the masking done
    // per argument, "web *****".
    for (const Value& v : a) quoted += (quoted.empty() ? "" : " ") + v.String();
    throw std::runtime_error("key '" + quoted + "' not found for path '" + quoted + "'");
  };
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"quoteFail(pw)", "key '*****' not found for path '*****'"},
      {"quoteFail(pw + 'x')", "key '*****' not found for path '*****'"},
      {"quoteFail(first(pw))", "key '*****' not found for path '*****'"},
      {"quoteFail(name, pw)", "key 'web *****' not found for path 'web *****'"},
      {"quoteFail((pw, name))", "key '*****' not found for path '*****'"},
      {"quoteFail(name)", "key 'web' not found for path 'web'"},
      {"fail(pw)", "function failed as it should"},
  };
  // Only the thrown message is compared. "fail(pw)" shows that a message without the secret's text
  // is left as it is.
  for (const auto& c : cases) EXPECT_EQ(c.want, ErrorOf([&] { Evaluate(c.text, params, functions); })) << c.text;
}

// Division follows IEEE rules, and "%" keeps the dividend's sign (-7 % 3 is -1). Shifts of 64 or
// more give 0. Bitwise operators read NaN as 0 and the infinities as the int64 extremes, so ~NaN
// is ~0, which is -1. "-1 >> 1" gives 0.
TEST(ExprNumbers, UndefinedCasesAreDefined) {
  Check({
      {"1 / 0", "float64 +Inf"},
      {"-1 / 0", "float64 -Inf"},
      {"0 / 0", "float64 NaN"},
      {"7 % 3", "float64 1"},
      {"-7 % 3", "float64 -1"},
      {"1 << 64", "float64 0"},
      {"1 << 63", "float64 9.223372036854776e+18"},
      {"(0 / 0) & 1", "float64 0"},
      {"(1 / 0) | 0", "float64 9.223372036854776e+18"},
      {"(-1 / 0) | 0", "float64 -9.223372036854776e+18"},
      {"-1 >> 1", "float64 0"},
      {"~(0 / 0)", "float64 -1"},
      {"99999999999999999999 >> 70", "float64 0"},
      {"2 ** 0.5 > 1.41", "bool true"},
  });
}

// A parenthesized group or a list parameter reaches the function as one argument. "first(false ?
// 1)" passes a single nil argument, so first returns that nil rather than its "none" fallback.
TEST(ExprFunctions, ArgumentsAsWritten) {
  Check({
      {"count()", "float64 0"},
      {"count(1)", "float64 1"},
      {"count(1, 2, 3)", "float64 3"},
      {"count((1, 2))", "float64 1"},
      {"count(list)", "float64 1"},
      {"first()", "string none"},
      {"first(false ? 1)", "<nil> <nil>"},
      {"strlen('abc') > 2", "bool true"},
      {"fail(1)", "error: function failed as it should"},
  });
}

// Exactly kMaxNesting parentheses still evaluate, and one more fails. A flat chain of 5000 "+"
// also fails, so each operator counts toward the depth. 200000 parentheses must fail with the same
// message rather than exhaust the stack.
TEST(ExprNesting, DeepNestingFailsCleanly) {
  std::string deep(kMaxNesting, '(');
  deep += "1" + std::string(kMaxNesting, ')');
  EXPECT_EQ(Outcome(deep), "float64 1");
  std::string deeper = "(" + deep + ")";
  EXPECT_EQ(Outcome(deeper), "error: expression nested deeper than 1000 levels");
  std::string chain = "1";
  for (int i = 0; i < 5000; ++i) chain += " + 1";
  EXPECT_EQ(Outcome(chain), "error: expression nested deeper than 1000 levels");
  std::string huge(200000, '(');
  EXPECT_EQ(Outcome(huge + "1" + std::string(200000, ')')), "error: expression nested deeper than 1000 levels");
}

// Sets TZ for one test and restores it.
class ZoneGuard {
 public:
  // The old value is copied into saved_ because setenv may invalidate the pointer returned by
  // getenv. tzset makes the C library reread TZ.
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // When TZ was unset before the test, it is removed again rather than set to an empty value.
  ~ZoneGuard() {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// Under UTC, the ctime form needs a blank-padded day ("Mar  5"), and an unknown zone name is read
// as UTC. The clock-only forms count from -62167219200 plus the time of day, so "12:05AM" is hour
// zero plus 5 minutes, and "13:00PM" is rejected. Fractions of up to nine digits are accepted.
// Fractional seconds round down, so half a second before zero gives -1. Leap days are checked, a
// lowercase "t" is rejected, and so is a two-digit year. Inside an expression a date literal
// becomes its number, so "=~" rejects it as a number.
TEST(ExprDates, FormsUnderUtc) {
  ZoneGuard zone("UTC");
  const std::int64_t at = 1709649045;  // 2024-03-05T14:30:45Z
  struct DateCase {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"Tue Mar  5 14:30:45 2024", at},
      {"Tue Mar 15 14:30:45 2024", at + 10 * 86400},
      {"Tue Mar 5 14:30:45 2024", std::nullopt},
      {"Tue Mar  5 14:30:45 UTC 2024", at},
      {"Tue Mar  5 14:30:45 XYZ 2024", at},
      {"Tue Mar 05 14:30:45 +0100 2024", at - 3600},
      {"2:30PM", -62167219200 + 14 * 3600 + 30 * 60},
      {"12:05AM", -62167219200 + 5 * 60},
      {"13:00PM", std::nullopt},
      {"2024-03-05T14:30:45+01:00", at - 3600},
      {"2024-03-05T14:30:45Z", at},
      {"2024-03-05T14:30:45.123+01:00", at - 3600},
      {"2024-03-05T14:30:45.1234567891Z", std::nullopt},
      {"2024-03-05", at - (14 * 3600 + 30 * 60 + 45)},
      {"2024-03-05 14:30", at - 45},
      {"2024-03-05 14:30:45", at},
      {"2024-03-05 14:30:45+01:00", at - 3600},
      {"2024-03-05T14+0100", at - 3600 - 30 * 60 - 45},
      {"2024-03-05T14Z", at - 30 * 60 - 45},
      {"2024-03-05T14:30+0100", at - 3600 - 45},
      {"2024-03-05T14:30:45-0130", at + 5400},
      {"2024-03-05T14:30:45.123456789+0100", at - 3600},
      {"2024-02-29", 1709164800},
      {"2023-02-29", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-03-05 24:00", std::nullopt},
      {"2024-03-05t14:30:45Z", std::nullopt},
      {"1969-12-31T23:59:59.5Z", -1},
      {"24-03-05", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDateLiteral(c.text), c.want) << c.text;
  Check({
      {"'2024-03-05' > '2024-01-01'", "bool true"},
      {"'2024-03-05' + 1", "float64 1.709596801e+09"},
      {"'2024-03-05' =~ 'x'",
       "error: Value '1.7095968e+09' cannot be used with the comparator '=~', it is not a number"},
  });
}

// The zone's offset is 3600 on one test date and 7200 on the other, so the parser has to take the
// offset in effect at that instant. A zone name that the local zone knows keeps its own offset
// even out of season, while a name it does not know reads as UTC.
TEST(ExprDates, LocalZoneWithDaylightSaving) {
  ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(ParseDateLiteral("2024-03-05 14:30:45"), 1709649045 - 3600);
  EXPECT_EQ(ParseDateLiteral("2024-07-05 14:30:45"), 1720189845 - 7200);
  EXPECT_EQ(ParseDateLiteral("Tue Mar  5 14:30:45 CET 2024"), 1709649045 - 3600);
  EXPECT_EQ(ParseDateLiteral("Fri Jul  5 14:30:45 CEST 2024"), 1720189845 - 7200);
  EXPECT_EQ(ParseDateLiteral("Tue Mar  5 14:30:45 CEST 2024"), 1709649045 - 7200);  // the name's own offset
  EXPECT_EQ(ParseDateLiteral("Tue Mar  5 14:30:45 EST 2024"), 1709649045);          // unknown here: UTC
  EXPECT_EQ(ParseDateLiteral("2024-07-05T14:30:45Z"), 1720189845);
}

// ParseFloat takes only plain decimal forms plus inf, infinity and nan in any case. An underflow
// reads as 0, but an overflow, a hexadecimal form, a blank or a digit separator is rejected. Byte
// values print as a list of numbers. Value equality follows double comparison, so NaN differs from
// itself.
TEST(ExprValue, TypingHelpers) {
  struct FloatCase {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"1.10", 1.1},
      {"+5", 5.0},
      {"-2.5e3", -2500.0},
      {"5.", 5.0},
      {".5", 0.5},
      {"1E+2", 100.0},
      {"1e-400", 0.0},
      {"inf", INFINITY},
      {"-Infinity", -INFINITY},
      {"1e400", std::nullopt},
      {"0x10", std::nullopt},
      {"nan(1)", std::nullopt},
      {"+nan", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"1e", std::nullopt},
      {" 1", std::nullopt},
      {"1_000", std::nullopt},
      {"infin", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseFloat(c.text), c.want) << c.text;
  EXPECT_TRUE(std::isnan(*ParseFloat("NaN")));
  EXPECT_EQ(ParseBool("True"), true);
  EXPECT_EQ(ParseBool("F"), false);
  EXPECT_EQ(ParseBool("yes"), std::nullopt);
  EXPECT_EQ(Value::Bytes({104, 105}).String(), "[104 105]");
  EXPECT_EQ(Value::Bytes({104}).TypeName(), "[]uint8");
  EXPECT_EQ(Value(std::vector<Value>{Value(), "a", 2.0}).String(), "[<nil> a 2]");
  EXPECT_NE(Value(NAN), Value(NAN));
}

}  // namespace
}  // namespace platform::expr
