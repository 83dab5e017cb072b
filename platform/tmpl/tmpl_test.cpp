/*
 * Table-driven tests of the template language: each row renders a template over YAML data through
 * testutil::Render, which returns either the output or the thrown error's text, so one string
 * comparison covers success and failure alike. The golden, parse-error and exec-error tables share
 * the Case pair and the kData input. Later tests build their own data or function maps to check
 * depth and output caps, registered functions overriding built-ins, masking of secret arguments in
 * errors, record field lookup and a map that holds itself.
 */
#include "platform/tmpl/tmpl.h"

#include <gtest/gtest.h>

#include "platform/tmpl/tmpl_test_util.h"

namespace platform::tmpl {
namespace {

using testutil::Render;

// Shared input for the table tests. The map's keys are written out of order so rows that print it
// show the printed order. nothing is a YAML null, empty is an empty string, and keys such as
// missing and empty2 are absent, so they read as missing rather than nil.
const char* kData = R"(
name: World
num: 3
f: 2.5
big: 1000000
isTrue: true
isFalse: false
empty: ""
nothing: ~
list: [a, b, c]
nums: [3, 1, 2]
map: {b: 2, a: 1, c: 3}
nested: {inner: {deep: x}}
)";

// One table row: the template text and the exact string Render must return, which is the output on
// success or the error message on failure.
struct Case {
  const char* tmpl;
  const char* want;
};

TEST(Language, Golden) {
  // Notable rows: an absent key prints <no value> but a null one prints <nil>. `{{- 3}}` trims
  // space while `{{-3}}` is the number minus three, because trimming needs a space after the dash.
  // 017 is octal, so it prints 15. Zero, 0.0 and an empty string are false in if. Ranging over the
  // map yields a:1,b:2,c:3. A pipe passes its value as the last argument, so .name | printf
  // "%s-%s" "x" gives x-World. {{index .name 0}} gives the byte of W, 87.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"Hello {{.name}}!", "Hello World!"},
      {"{{.nested.inner.deep}}", "x"},
      {"{{.missing}}", "<no value>"},
      {"{{.missing.deeper}}", "<no value>"},
      {"{{.nothing}}", "<nil>"},
      {"{{.f}} {{.num}} {{1e6}} {{1_000}} {{0x1F}} {{0o17}} {{0b101}} {{017}} {{'a'}} {{-3}} {{1.5}}",
       "2.5 3 1e+06 1000 31 15 5 15 97 -3 1.5"},
      {"{{.big}}", "1000000"},
      {"a  {{- 3}}  b", "a3  b"},
      {"a  {{-3}}  b", "a  -3  b"},
      {"a  {{3 -}}  b", "a  3b"},
      {"a {{- /* comment */ -}} b", "ab"},
      {"{{/* only a comment */}}x", "x"},
      {"{{\"quoted\\n\"}}{{`raw\\n`}}", "quoted\nraw\\n"},
      {"{{true}} {{false}}", "true false"},
      {"{{.list}} {{.map}}", "[a b c] map[a:1 b:2 c:3]"},
      {"{{$}}",
       "map[big:1000000 empty: f:2.5 isFalse:false isTrue:true list:[a b c] map:map[a:1 b:2 c:3] name:World "
       "nested:map[inner:map[deep:x]] nothing:<nil> num:3 nums:[3 1 2]]"},
      {"{{if .isTrue}}y{{else}}n{{end}}", "y"},
      {"{{if .isFalse}}y{{else if .num}}n{{else}}z{{end}}", "n"},
      {"{{if .empty}}y{{else if .missing}}m{{else}}z{{end}}", "z"},
      {"{{if .list}}L{{end}}{{if .nothing}}N{{end}}{{if 0}}Z{{end}}{{if 0.0}}F{{end}}", "L"},
      {"{{with .nested.inner}}{{.deep}}{{end}}", "x"},
      {"{{with .missing}}a{{else}}b{{end}}", "b"},
      {"{{with .missing}}a{{else with .name}}{{.}}{{end}}", "World"},
      {"{{range .list}}[{{.}}]{{end}}", "[a][b][c]"},
      {"{{range $i, $v := .list}}{{$i}}={{$v}} {{end}}", "0=a 1=b 2=c "},
      {"{{range $k, $v := .map}}{{$k}}:{{$v}},{{end}}", "a:1,b:2,c:3,"},
      {"{{range $v := .map}}{{$v}}{{end}}", "123"},
      {"{{range .missing}}x{{else}}none{{end}}", "none"},
      {"{{range .empty2}}x{{else}}none{{end}}", "none"},
      {"{{range 3}}{{.}}{{end}}", "012"},
      {"{{range .list}}{{if eq . \"b\"}}{{break}}{{end}}{{.}}{{end}}", "a"},
      {"{{range .list}}{{if eq . \"b\"}}{{continue}}{{end}}{{.}}{{end}}", "ac"},
      {"{{$x := 1}}{{$x}}{{$x = 2}}{{$x}}", "12"},
      {"{{$x := \"out\"}}{{if true}}{{$x := \"in\"}}{{$x}}{{end}}{{$x}}", "inout"},
      {"{{$x := 0}}{{range .list}}{{$x = .}}{{end}}{{$x}}", "c"},
      {"{{range .list}}{{$.name}}{{end}}", "WorldWorldWorld"},
      {"{{.name | printf \"%s-%s\" \"x\"}}", "x-World"},
      {"{{(len .list)}} {{(index .list 1)}} {{len .name}}", "3 b 5"},
      {"{{(.nested).inner.deep}}", "x"},
      {"{{define \"T\"}}<{{.}}>{{end}}{{template \"T\" .name}}", "<World>"},
      {"{{template \"T\" 5}}{{define \"T\"}}[{{.}}]{{end}}", "[5]"},
      {"{{block \"B\" .num}}({{.}}){{end}}", "(3)"},
      {"{{and 1 0 2}} {{and 1 2}} {{or 0 \"\" 3}} {{or 0 \"\"}} {{not 0}}", "0 2 3  true"},
      {"{{and .missing 1}}", "<no value>"},
      {"{{eq 1 1}} {{eq \"a\" \"b\" \"a\"}} {{ne 1 2}} {{lt 1 2}} {{le 2 2}} {{gt 1.5 1.2}} {{ge \"a\" \"b\"}}",
       "true true true true true true false"},
      {"{{eq .missing \"x\"}} {{eq .nothing nil}}", "false true"},
      {"{{index .map \"a\"}} {{index .map \"zz\"}} {{index .name 0}}", "1 <nil> 87"},
      {"{{slice .name 1 3}} {{slice .list 1}}", "or [b c]"},
      {"{{html \"<a href='x'>&\"}}", "&lt;a href=&#39;x&#39;&gt;&amp;"},
      {"{{js \"it's <b>=\\n\"}}", "it\\'s \\u003Cb\\u003E\\u003D\\u000A"},
      {"{{urlquery \"a b&c\"}}", "a+b%26c"},
      {"{{print 1 2 \"a\" \"b\" 3}}|{{println 1 \"a\"}}|{{printf \"%d-%v-%q\" 5 .list \"x\"}}",
       "1 2ab3|1 a\n|5-[a b c]-\"x\""},
      {"{{print .missing}}", "<nil>"},
  };
  // Rows run with an empty function map, so only built-ins exist; streaming the template text
  // after the assertion names the failing row.
  for (const auto& c : cases) EXPECT_EQ(c.want, Render(c.tmpl, kData, FuncMap{})) << c.tmpl;
}

// Empty YAML makes the root itself missing, so both a field of it and the root print <no value>; a
// present key holding null prints <nil> instead.
TEST(Language, NoDataReadsAsMissing) {
  EXPECT_EQ("<no value> <no value>", Render("{{.a}} {{.}}", "", FuncMap{}));
  EXPECT_EQ("<nil>", Render("{{.a}}", "a: ~", FuncMap{}));
}

TEST(Language, ParseErrors) {
  // Parse errors carry only the name and line, t:N, with no column. An undefined function fails at
  // parse time even inside a branch that never runs, and a variable declared inside if is out of
  // scope after its end. The row with accented identifiers is a success case: non-ASCII letters
  // are accepted in field and variable names. The end-clause row shows the offending token cut to
  // a short prefix followed by an ellipsis.
  const Case cases[] = {
      {"{{.a", "template: t:1: unclosed action"},
      {"{{if .a}}x", "template: t:1: unexpected EOF"},
      {"{{end}}", "template: t:1: unexpected {{end}}"},
      {"{{else}}", "template: t:1: unexpected {{else}}"},
      {"{{if}}{{end}}", "template: t:1: missing value for if"},
      {"{{nosuch 1}}", "template: t:1: function \"nosuch\" not defined"},
      {"{{if false}}{{nosuch}}{{end}}", "template: t:1: function \"nosuch\" not defined"},
      {"{{$x}}", "template: t:1: undefined variable \"$x\""},
      {"{{if true}}{{$x := 1}}{{end}}{{$x}}", "template: t:1: undefined variable \"$x\""},
      {"{{break}}", "template: t:1: {{break}} outside {{range}}"},
      {"{{\"abc}}", "template: t:1: unterminated quoted string"},
      {"{{3x}}", "template: t:1: bad number syntax: \"3x\""},
      {"{{\x01}}", "template: t:1: unrecognized character in action: U+0001"},
      {"{{@}}", "template: t:1: unexpected \"@\" in command"},
      {"{{(1}}", "template: t:1: unclosed left paren"},
      {"{{1)}}", "template: t:1: unexpected right paren"},
      {"{{.a | 3}}", "template: t:1: non executable command in pipeline stage 2"},
      {"{{/* x }}", "template: t:1: unclosed comment"},
      {"\n\n{{if}}", "template: t:3: missing value for if"},
      {"{{if 1}}{{end \"abcdefghijklmnop\"}}", "template: t:1: unexpected \"\\\"abcdefghi\"... in end"},
      {"{{ .a\u00e9b }}x{{ $\u00e9 := 1 }}{{ $\u00e9 }}", "<no value>x1"},
      {"{{template .x}}", "template: t:1: unexpected \".x\" in template clause"},
      {"{{define \"a\"}}1{{end}}{{define \"a\"}}2{{end}}",
       "template: t:1: template: multiple definition of template \"a\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, Render(c.tmpl, kData, FuncMap{})) << c.tmpl;
}

TEST(Language, ExecErrors) {
  const Case cases[] = {
      {"{{.name.x}}", "template: t:1:2: executing \"t\" at <.name.x>: can't evaluate field x in type string"},
      {"{{.nothing.x}}", "template: t:1:2: executing \"t\" at <.nothing.x>: nil pointer evaluating interface {}.x"},
      {"{{.map.a 1}}", "template: t:1:2: executing \"t\" at <.map.a>: a is not a method but has arguments"},
      {"{{eq 1 1.0}}",
       "template: t:1:2: executing \"t\" at <eq 1 1.0>: error calling eq: incompatible types for comparison"},
      {"{{lt true false}}",
       "template: t:1:2: executing \"t\" at <lt true false>: error calling lt: invalid type for comparison"},
      {"x\n  {{index .list 5}}",
       "template: t:2:4: executing \"t\" at <index .list 5>: error calling index: index out of range: 5"},
      {"{{len 3}}", "template: t:1:2: executing \"t\" at <len 3>: error calling len: len of type int"},
      {"{{template \"nope\"}}",
       "template: t:1:11: executing \"t\" at <{{template \"nope\"}}>: template \"nope\" not defined"},
      {"{{nil}}", "template: t:1:2: executing \"t\" at <nil>: nil is not a command"},
      {"{{1 2}}", "template: t:1:2: executing \"t\" at <1>: can't give argument to non-function 1"},
      {"{{range 1.5}}{{end}}", "template: t:1:8: executing \"t\" at <1.5>: range can't iterate over 1.5"},
      {"{{len}}", "template: t:1:2: executing \"t\" at <len>: wrong number of args for len: want 1 got 0"},
      {"{{$x := 1}}{{range .list}}{{$y = 2}}{{end}}",
       "template: t:1:33: executing \"t\" at <2>: undefined variable: $y"},
      {"{{printf \"%s\" (index .list 7 | len) }}",
       "template: t:1:15: executing \"t\" at <index .list 7>: error calling index: index out of range: 7"},
      {"{{define \"a\"}}{{.x.y}}{{end}}{{template \"a\" .name}}",
       "template: t:1:16: executing \"a\" at <.x.y>: can't evaluate field x in type string"},
      {"{{slice .list 2 1}}",
       "template: t:1:2: executing \"t\" at <slice .list 2 1>: error calling slice: invalid slice index: 2 > 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, Render(c.tmpl, kData, FuncMap{})) << c.tmpl;
}

TEST(Language, Caps) {
  // A template that calls itself ends with the depth cap, not a crash.
  EXPECT_EQ("template: t:1:26: executing \"r\" at <{{template \"r\" .}}>: exceeded maximum template depth (1000)",
            Render("{{define \"r\"}}x{{template \"r\" .}}{{end}}{{template \"r\" .}}", "{}", FuncMap{}).substr(0));
  // Parse nesting.
  std::string deep(1200, '(');
  // 1200 nested parentheses pass the parser's expression depth cap, so the error comes from
  // parsing, before any execution.
  deep = "{{" + deep + "1" + std::string(1200, ')') + "}}";
  EXPECT_EQ("template: t:1: max expression depth exceeded", Render(deep, "{}", FuncMap{}));
  // Nested structures inside every level of a self-calling template: an error, not an overflow.
  std::string ifs;
  // 900 nested ifs around each self-call: either the nesting cap or the template depth cap may
  // trip first, so the check accepts either ending.
  for (int i = 0; i < 900; ++i) ifs += "{{if true}}";
  ifs += "{{template \"r\" .}}";
  for (int i = 0; i < 900; ++i) ifs += "{{end}}";
  std::string nested = Render("{{define \"r\"}}" + ifs + "{{end}}{{template \"r\" .}}", "{}", FuncMap{});
  EXPECT_TRUE(nested.ends_with("template nesting is too deep") ||
              nested.ends_with("exceeded maximum template depth (1000)"))
      << nested.substr(0, 200);
  // Output cap: 2^26 bytes out of nested ranges.
  std::string big = "{{range 1024}}{{range 1024}}" + std::string(100, 'x') + "{{end}}{{end}}";
  // 1024 × 1024 iterations of 100 bytes would be about 100 MiB, past the 64 MiB cap, so the
  // returned text holds the limit error.
  EXPECT_NE(std::string::npos, Render(big, "{}", FuncMap{}).find("template output exceeds the limit of 64 MiB"));
}

TEST(Language, RegisteredFunctionsWinAndCallWorks) {
  FuncMap funcs;
  // A registered len replaces the built-in, proven because the data "[1]" would give 1. adder
  // takes no arguments and returns a Callable, which call invokes with the remaining arguments: 2
  // and 3 give 5.
  funcs["len"] = Function{[](std::vector<Value>&) { return Value("mine"); }, 1, 1};
  funcs["adder"] =
      Function{[](std::vector<Value>&) {
                 return Value(Callable([](std::vector<Value>& a) { return Value(a[0].integer() + a[1].integer()); }));
               },
               0, 0};
  EXPECT_EQ("mine 5", Render("{{len .}} {{call adder 2 3}}", "[1]", funcs));
}

// A function builds its failure from its arguments without knowing which are
// secret; the failure shows every secret one, and what was got from one, masked,
// while the output still holds the content.
TEST(Language, FunctionFailuresShowSecretArgumentsMasked) {
  yaml::Value decoded;
  // S and Plain hold the same text with a bad URL escape and an unclosed paren; U carries P's
  // value as URL user info. Only S, P and U are marked, so Plain's error shows its text while S's
  // shows *****.
  yaml::Unmarshal("S: p%zz(ab\nP: pw1\nU: https://me:pw1@h/\nPlain: p%zz(ab\n", decoded);
  const Value data = FromYaml(decoded);
  for (const char* name : {"S", "P", "U"}) data.map()[name].MarkSecret();
  static const FuncMap funcs = GenericFunctions();
  // Masking follows a secret through a pipe, a variable, print, list and a field of a parsed URL,
  // and reaches quoted pieces inside nested messages. The row without fail shows that normal
  // output still prints the real content.
  const Case cases[] = {
      {"{{ fail .P }}", "template: t:1:3: executing \"t\" at <fail .P>: error calling fail: *****"},
      {"{{ .P | fail }}", "template: t:1:8: executing \"t\" at <fail>: error calling fail: *****"},
      {"{{ $x := .P }}{{ fail $x }}", "template: t:1:17: executing \"t\" at <fail $x>: error calling fail: *****"},
      {"{{ fail (print .P \"x\") }}",
       "template: t:1:3: executing \"t\" at <fail (print .P \"x\")>: error calling fail: *****"},
      {"{{ fail (list .P) }}", "template: t:1:3: executing \"t\" at <fail (list .P)>: error calling fail: *****"},
      {"{{ fail (urlParse .U).userinfo }}",
       "template: t:1:3: executing \"t\" at <fail (urlParse .U).u...>: error calling fail: *****"},
      {"{{ urlParse .S }}",
       "template: t:1:3: executing \"t\" at <urlParse .S>: error calling urlParse: unable to parse url: parse "
       "\"*****\": invalid URL escape \"*****\""},
      {"{{ regexFind .S \"x\" }}",
       "template: t:1:3: executing \"t\" at <regexFind .S \"x\">: error calling regexFind: error parsing regexp: "
       "missing closing ): `*****`"},
      {"{{ range .P }}{{ end }}", "template: t:1:9: executing \"t\" at <.P>: range can't iterate over *****"},
      {"{{ .P }} {{ print .P \"x\" }}", "pw1 pw1x"},
      {"{{ urlParse .Plain }}",
       "template: t:1:3: executing \"t\" at <urlParse .Plain>: error calling urlParse: unable to parse url: parse "
       "\"p%zz(ab\": invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      // Executed directly rather than through Render, because the data is a Value carrying secret
      // marks, not YAML text.
      Template::Parse("t", c.tmpl, funcs).Execute(got, data);
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(c.want, got) << c.tmpl;
  }
}

TEST(Language, RecordView) {
  struct Rec {
    std::string CliVersion;
    std::string CliBaseUrl;
  };
  // The record table comes from the codec; the view reads members by name.
  Record r{"cmd.WrapperConfig", "", {{"CliVersion", Value("1.2")}, {"CliBaseUrl", Value("http://x")}}};
  auto t = Template::Parse("w", "{{.CliBaseUrl}}/{{.CliVersion}}");
  std::string out;
  t.Execute(out, Value(r));
  EXPECT_EQ("http://x/1.2", out);
  // Unlike an absent map key, which prints <no value>, a name not in a record's field table makes
  // execution throw ExecError.
  auto bad = Template::Parse("w", "{{.Nope}}");
  std::string o2;
  EXPECT_THROW(bad.Execute(o2, Value(r)), ExecError);
}

TEST(Language, VersionTemplateWithoutTheLibrary) {
  const char* versions =
      "---\ncentralConfiguration:\n  image:\n    repository: {{ .RepositoryNameDeploy }}/central-configuration\n"
      "    tag: \"{{ .ImageTagDeploy }}\"\n";
  // Plain field substitution inside YAML text keeps the surrounding quotes and indentation
  // exactly; the data is a flow mapping of two plain strings.
  EXPECT_EQ(
      "---\ncentralConfiguration:\n  image:\n    repository: reg.local/qz/central-configuration\n    tag: \"24.1.0\"\n",
      Render(versions, "{RepositoryNameDeploy: reg.local/qz, ImageTagDeploy: 24.1.0}", FuncMap{}));
}

TEST(Language, SelfHoldingDictPrintsAnErrorAndDoesNotLeak) {
  FuncMap funcs = GenericFunctions();
  // dict makes a map and set stores it inside itself under "me", so printing it recurses through
  // the same map until the value depth check stops it at 1000 levels.
  EXPECT_EQ("template: t:1:40: executing \"t\" at <{{$d}}>: value nests deeper than 1000 levels",
            Render("{{$d := dict}}{{$_ := set $d \"me\" $d}}{{$d}}", "{}", funcs));
}

}  // namespace
}  // namespace platform::tmpl
