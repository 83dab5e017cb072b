// Random token soups: whatever the text, parsing and running end with output or
// a ParseError/ExecError, never a crash, a hang or another exception.
#include <gtest/gtest.h>

#include <random>

#include "platform/tmpl/tmpl.h"
#include "platform/tmpl/tmpl_test_util.h"
#include "yaml/yaml.h"

namespace platform::tmpl {
namespace {

// Each of 4000 texts is parsed and run over a small fixed data value; only ParseError and
// ExecError count as clean failures, and any other std::exception is reported with the text that
// caused it.
TEST(Robustness, RandomTemplatesFailCleanly) {
  const char* pieces[] = {
      "{{",     "}}",    "{{-",      " -}}",   " ",         "\n",     "x",      ".",        ".a",     ".b.c",
      "$",      "$x",    ":=",       "=",      "|",         "(",      ")",      ",",        "\"s\"",  "`r`",
      "'c'",    "1",     "-2",       "0x1F",   "1e3",       "1.5",    "true",   "nil",      "if",     "else",
      "end",    "range", "with",     "define", "template",  "block",  "break",  "continue", "\"t\"",  "/*",
      "*/",     "and",   "or",       "not",    "eq",        "lt",     "len",    "index",    "slice",  "print",
      "printf", "html",  "js",       "call",   "upper",     "dict",   "set",    "list",     "append", "default",
      "toJson", "until", "repeat",   "split",  "regexFind", "semver", "b64dec", "add",      "div",    "first",
      "keys",   "merge", "deepCopy", "date",   "now",       "toDate", "indent", "trunc",    "substr", "urlParse",
      "quote",  "max",   "round",    "typeOf"};
  // These functions are erased from the table, so no generated text can call them; a call to any
  // of them would fail at parse time, because every called name must be in the table.
  FuncMap funcs = GenericFunctions();
  for (const char* slow :
       {"genPrivateKey", "genCA", "genSelfSignedCert", "genSignedCert", "derivePassword", "getHostByName"})
    funcs.erase(slow);
  yaml::Value data;
  yaml::Unmarshal("{a: 1, b: {c: [1, 2]}, l: [x, y], s: str}", data);
  // A fixed seed makes every run build the same 4000 texts, so a failure reproduces.
  std::mt19937 rng(20261214);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  // Each text joins 1 to 24 pieces, each picked with equal chance from the table above.
  std::uniform_int_distribution<int> count(1, 24);
  int rendered = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    for (int n = count(rng); n > 0; --n) text += pieces[pick(rng)];
    try {
      auto t = Template::Parse("fuzz", text, funcs);
      std::string out;
      t.Execute(out, data);
      ++rendered;
    } catch (const ParseError&) {
    } catch (const ExecError&) {
    } catch (const std::exception& e) {
      // An exception of any other type is not caught here and ends the test itself.
      ADD_FAILURE() << text << ": " << e.what();
    }
  }
  // Guards against a generator whose texts all fail to parse, which would pass without ever
  // executing anything.
  EXPECT_GT(rendered, 0);
}

// Values built deeper than printing reaches are refused where they are built; a
// map grown deep with `set`, a chain or shared branches, is destroyed without a
// stack frame per level.
TEST(Robustness, DeepValuesFailCleanly) {
  // 200,000 rounds build far more than the 1,000 permitted levels, so the limit is reached
  // whichever way the value grows.
  const std::string loop = "{{range until 200000}}";
  const std::string deeper = "nests deeper than 1000 levels";
  struct Case {
    std::string text, want;
  };
  // The first four cases nest through dict, list and append, with the list one also using a shared
  // twice-included branch, and each must be refused where the value is built. The fifth stops
  // exactly at the limit. The next two grow maps with `set`, which is not refused, and must only
  // be destroyed. The last grows through `set` and fails only when printed.
  std::vector<Case> cases = {
      {"{{$d := dict}}" + loop + "{{$d = dict \"a\" $d}}{{end}}",
       "template: t:1:43: executing \"t\" at <dict \"a\" $d>: error calling dict: value " + deeper},
      {"{{$l := list}}" + loop + "{{$l = list $l}}{{end}}",
       "template: t:1:43: executing \"t\" at <list $l>: error calling list: value " + deeper},
      {"{{$l := list}}" + loop + "{{$l = append (list) $l}}{{end}}",
       "template: t:1:43: executing \"t\" at <append (list) $l>: error calling append: value " + deeper},
      {"{{$l := list}}" + loop + "{{$l = list $l $l}}{{end}}",
       "template: t:1:43: executing \"t\" at <list $l $l>: error calling list: value " + deeper},
      // 1,000 levels can be built and printed.
      {"{{$d := dict}}{{range until 999}}{{$d = dict \"a\" $d}}{{end}}{{$s := print $d}}{{len $s}}", "6998"},
      {"{{$root := dict}}{{$at := $root}}" + loop +
           "{{$next := dict}}{{$_ := set $at \"a\" $next}}{{$at = $next}}{{end}}done",
       "done"},
      {"{{$root := dict}}{{$at := $root}}" + loop +
           "{{$next := dict}}{{$_ := set $at \"a\" $next}}{{$_ := set $at \"b\" $next}}{{$at = $next}}{{end}}done",
       "done"},
      {"{{$root := dict}}{{$at := $root}}" + loop +
           "{{$next := list (dict)}}{{$_ := set $at \"a\" $next}}{{$at = index $next 0}}{{end}}{{$root}}",
       "template: t:1:138: executing \"t\" at <{{$root}}>: value " + deeper},
  };
  // Each case runs with "{}" as data, and the message reports the template text alongside the
  // mismatch.
  for (const auto& c : cases) EXPECT_EQ(c.want, testutil::Render(c.text, "{}", GenericFunctions())) << c.text;
}

}  // namespace
}  // namespace platform::tmpl
