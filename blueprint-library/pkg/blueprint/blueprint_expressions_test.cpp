/*
 * Tests the evaluation of custom expressions over blueprint parameters, and the parsing of k8s
 * function references. Outcome runs ProcessCustomExpression and turns either its result or its
 * error into one string, and Check compares a list of cases against it. Restore and HomeGuard put
 * back global seams, settings and HOME when a test ends, so each test leaves process state as it
 * found it. The tests cover parameter typing through FixValueTypes and TypedParameters, provider
 * function tables, verbose output, each built-in function and the regex time budget. They also
 * check ProcessCustomFunction against a stubbed CallK8SFuncByName.
 */
#include "blueprint-library/pkg/blueprint/blueprint_expressions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "blueprint-library/pkg/util/status.h"
#include "platform/proc/env.h"
#include "tests/kit/helpers.h"
#include "tests/kit/run.h"

namespace bl::blueprint {
namespace {

namespace fs = std::filesystem;
using platform::expr::Value;
using testkit::ErrorOf;
using Data = std::map<std::string, yaml::Value>;

// The result's type and default text form, or the error's text.
std::string Outcome(const std::string& text, const Data& data = {}, const ExprFunctionProvider& provider = {}) {
  // Any std::exception is caught, so a failing case becomes a string to compare instead of ending
  // the test.
  try {
    Value v = ProcessCustomExpression(text, data, provider);
    // With count 3, "count + 1" gives "float64 4".
    return v.TypeName() + " " + v.String();
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

// want holds either "type text" or "error: " followed by the message.
struct Case {
  std::string text;
  std::string want;
};

void Check(const std::vector<Case>& cases, const Data& data = {}) {
  // Streaming the text names the failing expression in the gtest message.
  for (const auto& c : cases) EXPECT_EQ(Outcome(c.text, data), c.want) << c.text;
}

// Restores a seam or setting when the test ends.
template <class T>
class Restore {
 public:
  // saved_ takes the value at construction and the destructor writes it back, so an assignment in
  // between is undone at scope end, even after a failed EXPECT.
  explicit Restore(T& target) : target_(target), saved_(target) {}
  ~Restore() { target_ = saved_; }

 private:
  T& target_;
  // saved_ is a copy, so T must be copyable; target_ is a reference, so the target must outlive
  // the Restore.
  T saved_;
};

// A home folder of the test's own.
class HomeGuard {
 public:
  // ForgetHomeDir drops any cached home folder, so later lookups see the new HOME.
  HomeGuard() {
    if (const char* old = std::getenv("HOME")) saved_ = old;
    setenv("HOME", dir.path().c_str(), 1);
    platform::proc::ForgetHomeDir();
  }
  // HOME is unset again when it had no value before, rather than set to an empty string.
  ~HomeGuard() {
    if (saved_)
      setenv("HOME", saved_->c_str(), 1);
    else
      unsetenv("HOME");
    platform::proc::ForgetHomeDir();
  }
  // dir is built before the constructor body runs, so its path is ready for setenv; it is removed
  // only after the destructor has restored HOME.
  testkit::TempDir dir;

 private:
  std::optional<std::string> saved_;
};

// Text values gain types: "1.10" equals the number 1.1 but not the text '1.10'; "T" reads as true;
// "+5" reads as a number; hex, overflowing and nan text stay strings.
TEST(ProcessCustomExpression, TypesTheParametersAndLeavesTheMapAlone) {
  Data data{{"port", "8080"},
            {"version", "1.10"},
            {"flag", "true"},
            {"count", 3},
            {"plus", "+5"},
            {"hex", "0x10"},
            {"big", "1e400"},
            {"nan", "nan(1)"},
            {"word", "T"},
            {"one", "1"},
            {"nothing", yaml::Value()},
            {"list", yaml::Sequence{"a", "b"}},
            {"map", yaml::Mapping{{"k", "v"}}}};
  // before is kept to show that evaluation does not change the caller's map.
  const Data before = data;
  Check({{"port > 1024", "bool true"},
         {"version == '1.10'", "bool false"},
         {"version == 1.1", "bool true"},
         {"flag && true", "bool true"},
         {"count + 1", "float64 4"},
         {"plus", "float64 5"},
         {"hex + ''", "string 0x10"},
         {"big + ''", "string 1e400"},
         {"nan + ''", "string nan(1)"},
         {"word", "bool true"},
         {"one", "float64 1"},
         {"nothing ?? 'none'", "string none"},
         {"'a' in list", "bool true"},
         {"map + ''", "string map[k:v]"},
         {"missing", "error: No parameter 'missing' found."}},
        data);
  EXPECT_EQ(data, before);
  auto typed = FixValueTypes(data);
  EXPECT_EQ(typed.at("version"), Value(1.1));
  // Maps are named in Go's type form.
  EXPECT_EQ(typed.at("map").TypeName(), "map[interface {}]interface {}");
}

// The same cases run against a small map and again after 1001 more entries, so typing new entries
// must not change the answers for older ones.
TEST(ProcessCustomExpression, ParametersReadTheSameBeforeAndAfterOthersArePrepared) {
  const std::vector<Case> cases = {
      {"port + 1", "float64 8081"},
      {"flag ? 'on' : 'off'", "string on"},
      {"name + '!'", "string web!"},
      {"name == 'web' && flag && port == 8080", "bool true"},
  };
  Data data{{"port", "8080"}, {"flag", "TRUE"}, {"name", "web"}};
  Check(cases, data);
  // No data is passed here, so "later" is not found.
  EXPECT_EQ(Outcome("later"), "error: No parameter 'later' found.");
  // Values such as "7.0" become float64 7.
  for (int i = 0; i < 1000; ++i) data["p" + std::to_string(i)] = yaml::Value(std::to_string(i) + ".0");
  // "f" reads as bool false, as the check below shows.
  data["later"] = yaml::Value("f");
  Check(cases, data);
  Check({{"later", "bool false"}, {"p999 - p0", "float64 999"}}, data);

  // One view hands out the values FixValueTypes gives, whichever is asked first.
  const auto all = FixValueTypes(data);
  const DataMap prepared(data);
  TypedParameters view(prepared);
  // Find is asked before All and again after it, and both must agree with FixValueTypes; an absent
  // name gives nullptr both times.
  EXPECT_EQ(*view.Find("p7"), Value(7.0));
  EXPECT_EQ(view.Find("absent"), nullptr);
  EXPECT_EQ(view.All(), all);
  EXPECT_EQ(*view.Find("name"), Value("web"));
  EXPECT_EQ(view.Find("absent"), nullptr);
}

// The provider runs once for each evaluation, so two Outcomes make calls 2. Its table replaces the
// built-in strlen and adds extra, but only for evaluations that are given it.
TEST(ProcessCustomExpression, ProviderReplacesABuiltInForOneEvaluation) {
  int calls = 0;
  Value seenPort;
  ExprFunctionProvider provider = [&](const TypedParameters& params) {
    ++calls;
    // The provider sees typed parameters: port is 8080.0, not the text "8080".
    seenPort = params.All().at("port");
    platform::expr::FunctionTable f;
    f["strlen"] = [](std::span<const Value>) -> Value { return 42.0; };
    f["extra"] = [](std::span<const Value> a) -> Value { return a[0].String() + "!"; };
    return f;
  };
  Data data{{"port", "8080"}};
  EXPECT_EQ(Outcome("strlen('abc')", data, provider), "float64 42");
  EXPECT_EQ(Outcome("extra(port)", data, provider), "string 8080!");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(seenPort, Value(8080.0));
  // Without a provider the built-in strlen answers again.
  EXPECT_EQ(Outcome("strlen('abc')", data), "float64 3");
  EXPECT_EQ(Outcome("extra(1)", data), "error: Undefined function extra");
}

TEST(ProcessCustomExpression, VerboseLineNamesTheExpression) {
  // The Restore is made before the assignment, so VerboseMode goes back to its old value.
  Restore verbose(util::VerboseMode);
  util::VerboseMode = true;
  // Capture must begin before the call whose output is checked; GetCapturedStdout ends it.
  testing::internal::CaptureStdout();
  ProcessCustomExpression("1 + 1", {});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[expression] Evaluating expression [1 + 1]\n");
}

TEST(ExpressionFunctions, EveryTableHoldsTheBuiltIns) {
  auto table = getExpressionFunctions({}, nullptr);
  for (const char* name :
       {"strlen", "max",          "min",      "ceil",           "floor",       "round",           "randPassword",
        "string", "length",       "regex",    "isValidAbsPath", "isFile",      "ifFileReadBytes", "ifBase64",
        "isDir",  "isValidUrl",   "yamlPath", "k8sResources",   "k8sResource", "k8sResourceYaml", "k8sConfig",
        "os",     "normalizePath"}) {
    EXPECT_TRUE(table.contains(name)) << name;
  }
  // The name list holds 23 names, so the size check also rules out any extra entry.
  EXPECT_EQ(table.size(), 23u);
}

TEST(ExpressionFunctions, Numbers) {
  // 'héllo' gives 6, one more than its letters, so strlen counts UTF-8 bytes. The cases probe
  // signed zero, NaN and infinities; round moves halves away from zero (2.5 to 3, -2.5 to -3).
  // Errors name the argument's position and Go type, and a missing argument shows as <nil>.
  Check({{"strlen('héllo')", "float64 6"},
         {"strlen(1)", "error: invalid argument 1 for expression function 'strlen', expecting string got float64"},
         {"strlen()", "error: invalid argument 1 for expression function 'strlen', expecting string got <nil>"},
         {"max(1, 2, 99)", "float64 2"},
         {"min(3, 2, -99)", "float64 2"},
         {"string(max(-0, 0))", "string 0"},
         {"string(min(0, -0))", "string -0"},
         {"max(1, 0 / 0)", "float64 NaN"},
         {"max(0 / 0, 1 / 0)", "float64 +Inf"},
         {"min(0 / 0, -1 / 0)", "float64 -Inf"},
         {"max('a', 1)", "error: invalid argument 1 for expression function 'max', expecting float64 got string"},
         {"min(1)", "error: invalid argument 2 for expression function 'min', expecting float64 got <nil>"},
         {"round(2.5)", "float64 3"},
         {"round(-2.5)", "float64 -3"},
         {"round(1 / 0)", "float64 +Inf"},
         {"ceil(1.2)", "float64 2"},
         {"floor(-1.2)", "float64 -2"},
         {"floor(true)", "error: invalid argument 1 for expression function 'floor', expecting float64 got bool"}});
}

TEST(ExpressionFunctions, TextsAndLists) {
  // The seam is replaced, so no cluster is needed.
  Restore seam(k8sResourcesFunction);
  k8sResourcesFunction = [](std::span<const Value>) -> Value { return Value::TextList({"web", "db", "cache"}); };
  Restore verbose(util::VerboseMode);
  util::VerboseMode = true;
  testing::internal::CaptureStdout();
  // length answers with a string, here "3".
  EXPECT_EQ(Outcome("length(k8sResources('ns', 'pod'))"), "string 3");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[expression] Evaluating expression [length(k8sResources('ns', 'pod'))]\n"
            "Calculate length of web,db,cache: 3\n");
  // Turned off, so the remaining cases print no verbose lines.
  util::VerboseMode = false;
  // string(1000000) gives the exponent form 1e+06, and string ignores extra arguments.
  // randPassword gives 16 bytes and differs from one call to the next.
  Check({{"string(3)", "string 3"},
         {"string(1000000)", "string 1e+06"},
         {"string(true, 1)", "string true"},
         {"string()", "error: invalid argument 1 for expression function 'string', expecting a value got <nil>"},
         {"length('a')", "error: invalid argument 1 for expression function 'length', expecting []string got string"},
         {"strlen(randPassword())", "float64 16"},
         {"randPassword() != randPassword()", "bool true"}});
}

// '^' and '$' are added around the pattern text without grouping, so 'a|b' becomes ^a|b$: 'ab'
// matches by its start, and 'ba' matches at neither end. A number argument is matched as its text.
TEST(ExpressionFunctions, RegexAnchorsThePatternAsWritten) {
  Check({{"regex('[0-9]+', 8080)", "bool true"},
         {"regex('[0-9]+', '80a')", "bool false"},
         {"regex('a|b', 'ab')", "bool true"},
         {"regex('a|b', 'b')", "bool true"},
         {"regex('a|b', 'ba')", "bool false"},
         {"regex('^(?=.*\\\\d)\\\\w{3}$', 'ab1')", "bool true"},
         {"regex('(', 'x')", "error: invalid pattern in regex expression, missing closing parenthesis at offset 3"},
         {"regex('a')", "error: invalid number of arguments for regex expression, expecting 2 got 1"},
         {"regex(1, 1)", "error: invalid argument 1 for expression function 'regex', expecting string got float64"},
         {"regex('[0-9]+', port)", "bool true"}},
        {{"port", "8080"}});
}

TEST(ExpressionFunctions, RunawayPatternEndsWithinItsBudget) {
  // The default budget is checked before it is lowered.
  EXPECT_EQ(RegexMatchBudget, std::chrono::seconds(5));
  Restore budget(RegexMatchBudget);
  RegexMatchBudget = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  // (a+)+ against forty a's and a b backtracks without end; the error names the anchored pattern
  // and the budget.
  EXPECT_EQ(Outcome("regex('(a+)+', text)", {{"text", std::string(40, 'a') + "b"}}),
            "error: error while matching regex expression ^(a+)+$, match time-out after 300ms");
  // Unchecked, this match would run for hours; the margin leaves room for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// Windows drive paths count as absolute. With a second argument of true or 'true', the path with a
// space fails; with false it passes.
TEST(ExpressionFunctions, AbsolutePaths) {
  Check({{"isValidAbsPath(win)", "bool true"},
         {"isValidAbsPath(win, true)", "bool false"},
         {"isValidAbsPath(win, 'true')", "bool false"},
         {"isValidAbsPath(win, false)", "bool true"},
         {"isValidAbsPath(win, true, 1)", "bool true"},
         {"isValidAbsPath(tight, true)", "bool true"},
         {"isValidAbsPath('/usr/local/bin')", "bool true"},
         {"isValidAbsPath('/usr/local/bin', true)", "bool true"},
         {"isValidAbsPath(1)",
          "error: invalid argument 1 for expression function 'isValidAbsPath', expecting string got float64"}},
        {{"win", "C:\\Program Files\\x"}, {"tight", "C:\\Programs\\x"}});
}

// HomeGuard makes '~' expand to the test's temp folder. isFile answers true for folders too.
// ifFileReadBytes trims spaces and gives bytes for a file, or the trimmed text itself for anything
// else; a folder gives a read error.
TEST(ExpressionFunctions, LocalFiles) {
  HomeGuard home;
  fs::path file = home.dir.path() / "notes.txt";
  // The temporary stream is flushed and closed at the end of the statement, so the file exists
  // before Check runs.
  std::ofstream(file) << "hello";
  fs::create_directories(home.dir.path() / "sub");
  Data data{{"file", file.string()},
            {"dir", (home.dir.path() / "sub").string()},
            {"missing", (home.dir.path() / "none").string()}};
  // sub rebuilds the full folder path for the expected error text.
  std::string sub = (home.dir.path() / "sub").string();
  Check({{"isFile('~')", "bool true"},
         {"isDir('~')", "bool true"},
         {"isFile('~/notes.txt')", "bool true"},
         {"isFile(dir)", "bool true"},
         {"isDir(file)", "bool false"},
         {"isFile(missing)", "bool false"},
         {"isDir(3)", "error: invalid argument 1 for expression function 'isDir', expecting string got float64"},
         {"ifFileReadBytes(file)", "[]uint8 [104 101 108 108 111]"},
         {"ifFileReadBytes(' ~/notes.txt ')", "[]uint8 [104 101 108 108 111]"},
         {"ifBase64(ifFileReadBytes(file))", "string aGVsbG8="},
         {"ifFileReadBytes(' not a file ')", "string not a file"},
         {"ifBase64(ifFileReadBytes('not a file'))", "string bm90IGEgZmlsZQ=="},
         {"ifFileReadBytes(dir)", "error: cannot read file " + sub + ": read " + sub + ": is a directory"}},
        data);
}

// With every home variable unset, isFile(1) fails on the user lookup rather than on its bad
// argument, so the lookup comes first.
TEST(ExpressionFunctions, CurrentUserIsAskedBeforeTheArguments) {
  const char* old = std::getenv("HOME");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  unsetenv("HOME");
  unsetenv("USERPROFILE");
  unsetenv("HOMEDRIVE");
  platform::proc::ForgetHomeDir();
  EXPECT_EQ(Outcome("isFile(1)"), "error: cannot get current user: HOMEDRIVE, HOMEPATH, or USERPROFILE are blank");
  // Only HOME is put back; USERPROFILE and HOMEDRIVE stay unset.
  if (saved) setenv("HOME", saved->c_str(), 1);
  platform::proc::ForgetHomeDir();
}

// Text that is already valid base64 comes back as it is, including ''. 'abc', whose length is not
// a multiple of four, is encoded, and a number is an error. isValidUrl accepts scheme URLs and
// absolute paths, but not relative paths, empty text or spaces.
TEST(ExpressionFunctions, Base64AndUrls) {
  Check({{"ifBase64('hello')", "string aGVsbG8="},
         {"ifBase64('aGVsbG8=')", "string aGVsbG8="},
         {"ifBase64('abcd')", "string abcd"},
         {"ifBase64('')", "string "},
         {"ifBase64('abc')", "string YWJj"},
         {"ifBase64(3)", "error: cannot base 64 encode input content with unknown type: 3"},
         {"isValidUrl('https://example.test/a?b=1')", "bool true"},
         {"isValidUrl('mailto:someone')", "bool true"},
         {"isValidUrl('/absolute/path')", "bool true"},
         {"isValidUrl('host/path')", "bool false"},
         {"isValidUrl('')", "bool false"},
         {"isValidUrl('http://a b')", "bool false"}});
}

TEST(ExpressionFunctions, YamlPath) {
  // The keys 8080 and true are reached by their text, and lists and maps print in Go form with
  // sorted map keys.
  Data data{{"y", "a:\n  b: 1\n8080: port\ntrue: yes-text\nlist: [x, z]\nm: {k: v, a: 1}\n"}, {"bad", "a: ["}};
  // A third argument of true or 'TRUE' turns a missing key into an empty string; 'yes' or a number
  // is refused. Spaces around segments are trimmed, and a list is not indexed by number.
  Check(
      {{"yamlPath(y, 'a.b')", "string 1"},
       {"yamlPath(y, ' a . b ')", "string 1"},
       {"yamlPath(y, 'a.x')",
        "error: key 'x' not found while evaluating expression function 'yamlPath' for path 'a.x'"},
       {"yamlPath(y, 'a.x', true)", "string "},
       {"yamlPath(y, 'a.x', 'TRUE')", "string "},
       {"yamlPath(y, 'a.b', false)", "string 1"},
       {"yamlPath(y, 'a..b')", "error: invalid path for expression function 'yamlPath', path contains empty segment"},
       {"yamlPath(y, 'a.b', 'yes')",
        "error: invalid third argument for expression function 'yamlPath', expecting boolean got string"},
       {"yamlPath(y, 'a.b', 1)",
        "error: invalid third argument for expression function 'yamlPath', expecting boolean got float64"},
       {"yamlPath(y, '   ')", "error: invalid path for expression function 'yamlPath', path cannot be empty"},
       {"yamlPath(y)", "error: invalid number of arguments for expression function 'yamlPath', expecting 2 or 3 got 1"},
       {"yamlPath(y, '8080')", "string port"},
       {"yamlPath(y, 'true')", "string yes-text"},
       {"yamlPath(y, 'list')", "string [x z]"},
       {"yamlPath(y, 'm')", "string map[a:1 k:v]"},
       {"yamlPath(y, 'list.0')",
        "error: key '0' not found while evaluating expression function 'yamlPath' for path 'list.0'"}},
      data);
  // rfind at 0 checks only the prefix, since the YAML parser's own message follows it.
  EXPECT_EQ(
      Outcome("yamlPath(bad, 'a')", data).rfind("error: invalid YAML content for expression function 'yamlPath', ", 0),
      0u);
  Restore verbose(util::VerboseMode);
  util::VerboseMode = true;
  testing::internal::CaptureStdout();
  // One failing yamlPath evaluation prints its verbose error line twice.
  Outcome("yamlPath(y, 'a.x')", data);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[expression] Evaluating expression [yamlPath(y, 'a.x')]\n"
            "[expression] yamlPath error for path 'a.x': key 'x' not found while evaluating expression function "
            "'yamlPath' for path 'a.x'\n"
            "[expression] yamlPath error for path 'a.x': key 'x' not found while evaluating expression function "
            "'yamlPath' for path 'a.x'\n");

  // A secret path shows as the mask in the verbose lines too, as in the error.
  DataMap secret(data);
  // The third argument marks S as secret.
  secret.Set("S", yaml::Value("pw1"), true);
  testing::internal::CaptureStdout();
  // ErrorOf runs the lambda and returns the text of its error.
  const std::string err = ErrorOf([&] { ProcessCustomExpression("yamlPath(y, S)", secret, {}); });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "key '*****' not found while evaluating expression function 'yamlPath' for path '*****'");
  // The secret value must not appear anywhere in the output.
  EXPECT_EQ(out.find("pw1"), std::string::npos) << out;
  EXPECT_NE(out.find("yamlPath error for path '*****': key '*****' not found"), std::string::npos) << out;
}

// Backslashes become slashes, and a drive such as 'D:\' becomes '/D/'; 'C:/x' stays as it is, '$1'
// comes through as text, and a number gives its text.
TEST(ExpressionFunctions, NormalizePath) {
  Check({{"normalizePath(d)", "string /D/work/x"},
         {"normalizePath('dir\\\\file')", "string dir/file"},
         {"normalizePath('C:/x')", "string C:/x"},
         {"normalizePath(c)", "string /c/$1/a"},
         {"normalizePath(3)", "string 3"},
         {"normalizePath()",
          "error: invalid number of arguments for expression function 'normalizePath', expecting 1 got 0"},
         {"normalizePath('a', 'b')",
          "error: invalid number of arguments for expression function 'normalizePath', expecting 1 got 2"}},
        {{"d", "D:\\work\\x"}, {"c", "c:\\$1\\a"}});
}

TEST(ExpressionFunctions, ClusterFunctionsCallTheirSeams) {
  Restore seam(osFunction);
  // The stub echoes its first argument, so the output shows the built-in passed its arguments
  // through.
  osFunction = [](std::span<const Value> a) -> Value { return "bound " + a[0].String(); };
  EXPECT_EQ(Outcome("os('x')"), "string bound x");
}

// Returns its inputs, so the module, attribute and index parsed by ProcessCustomFunction can be
// read back from the result.
class EchoResult : public models::FnResult {
 public:
  std::vector<std::string> GetResult(const std::string& module, const std::string& attr, int64_t index) override {
    return {module, attr, std::to_string(index)};
  }
};

TEST(ProcessCustomFunction, SyntaxArgumentsAttributesAndDomain) {
  Restore seam(CallK8SFuncByName);
  std::vector<std::string> calls;
  // Records each call's module and arguments; arguments are joined with '|' to show where they
  // were split.
  CallK8SFuncByName = [&](const std::string& module, const std::vector<std::string>& args) {
    std::string call = module + "(";
    for (std::size_t i = 0; i < args.size(); ++i) call += (i ? "|" : "") + args[i];
    calls.push_back(call + ")");
    return std::make_unique<EchoResult>();
  };
  struct FnCase {
    std::string text;
    // Text around a reference is ignored, and only the last attribute and index count (a[1].b[2]
    // gives b 2). No attribute gives an empty name and index -1. The unescaped '.' in the pattern
    // lets 'k8s-config()' parse, and '.' is not allowed inside the arguments.
    std::string want;  // "module attr index <- call" or the error
  } cases[] = {
      {"k8s.config().IsAvailable", "config IsAvailable -1 <- config()"},
      {"k8s.config(dev).ContextNamespace", "config ContextNamespace -1 <- config(dev)"},
      {"k8s.config( a , b/c:d ).X", "config X -1 <- config(a|b/c:d)"},
      {"a k8s.config().IsAvailable b", "config IsAvailable -1 <- config()"},
      {"k8s.config().a[1].b[2]", "config b 2 <- config()"},
      {"k8s.config()[3].", "config  3 <- config()"},
      {"k8s.Config()", "Config  -1 <- Config()"},
      {"k8s-config()", "config  -1 <- config()"},
      {"cloud.config()", "unknown function type: cloud"},
      {"K8S.config()", "unknown function type: K8S"},
      {"k8s.config", "invalid syntax in function reference: k8s.config"},
      {"k8s.config(my.ctx).X", "invalid syntax in function reference: k8s.config(my.ctx).X"},
      {"k8s.config()[99999999999999999999]", "\"99999999999999999999\" is too large a number"},
  };
  for (const auto& c : cases) {
    calls.clear();
    std::string got;
    try {
      auto r = ProcessCustomFunction(c.text);
      got = r.at(0) + " " + r.at(1) + " " + r.at(2) + " <- " + (calls.empty() ? "" : calls[0]);
    } catch (const std::exception& e) {
      got = e.what();
      // Every error is raised before the seam is called.
      EXPECT_TRUE(calls.empty()) << c.text;
    }
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(ProcessCustomFunction, ConfigModuleAnswersWithoutAKubeconfig) {
  const char* old = std::getenv("KUBECONFIG");
  const std::string saved = old ? old : "";
  // Both kubeconfig files are missing, yet the config module answers "false" instead of failing.
  setenv("KUBECONFIG", "/nonexistent/a:/nonexistent/b", 1);
  EXPECT_EQ(ProcessCustomFunction("k8s.config().IsAvailable"), std::vector<std::string>{"false"});
  if (old) {
    setenv("KUBECONFIG", saved.c_str(), 1);
  } else {
    unsetenv("KUBECONFIG");
  }
  // The pattern's groups are type, module, arguments, then repeated attribute or bracket index.
  EXPECT_EQ(functionReferencePattern.String(),
            R"(([\w\d]+).([\w\d]+)\(([,/\-:\s\w\d]*)\)(?:\.([\w\d]*)|\[([\d]+)\])*)");
}

}  // namespace
}  // namespace bl::blueprint
