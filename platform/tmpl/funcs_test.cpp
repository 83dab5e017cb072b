/*
 * Checks the generic function library end to end. Each case renders a template through R with a
 * shared FuncMap from GenericFunctions and compares the whole output. The expected strings show
 * that a failed call renders as its full error message, so error text is matched exactly too, and
 * data is passed as YAML-style flow text in which ~ stands for null. The date tests replace
 * detail::Clock and set TZ for the whole process, and these settings persist afterwards. Random
 * output is checked by shape with std::regex, and generated keys and certificates are parsed back
 * and verified with OpenSSL.
 */
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <regex>

#include "platform/tmpl/internal.h"
#include "platform/tmpl/tmpl.h"
#include "platform/tmpl/tmpl_test_util.h"
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace platform::tmpl {
namespace {

// One template and the exact text it must render to.
struct Case {
  const char* tmpl;
  const char* want;
};

// The FuncMap is built once on first use and shared by every call; data defaults to an empty map.
std::string R(const std::string& text, const std::string& data = "{}") {
  static const FuncMap funcs = GenericFunctions();
  return testutil::Render(text, data, funcs);
}

// Uses EXPECT so every case runs even after a failure, and streams the template so the failing
// case is named.
void Table(const std::vector<Case>& cases, const std::string& data = "{}") {
  for (const auto& c : cases) EXPECT_EQ(c.want, R(c.tmpl, data)) << c.tmpl;
}

// Every name the library must provide. The test below checks that both this list and the registry
// have 150 entries and that each name parses.
const char* const kLibrary[] = {"hello",
                                "date",
                                "date_in_zone",
                                "date_modify",
                                "now",
                                "htmlDate",
                                "htmlDateInZone",
                                "dateInZone",
                                "dateModify",
                                "ago",
                                "toDate",
                                "unixEpoch",
                                "abbrev",
                                "abbrevboth",
                                "trunc",
                                "trim",
                                "upper",
                                "lower",
                                "title",
                                "untitle",
                                "substr",
                                "repeat",
                                "trimall",
                                "trimAll",
                                "trimSuffix",
                                "trimPrefix",
                                "nospace",
                                "initials",
                                "randAlphaNum",
                                "randAlpha",
                                "randAscii",
                                "randNumeric",
                                "swapcase",
                                "shuffle",
                                "snakecase",
                                "camelcase",
                                "kebabcase",
                                "wrap",
                                "wrapWith",
                                "contains",
                                "hasPrefix",
                                "hasSuffix",
                                "quote",
                                "squote",
                                "cat",
                                "indent",
                                "nindent",
                                "replace",
                                "plural",
                                "sha1sum",
                                "sha256sum",
                                "adler32sum",
                                "toString",
                                "atoi",
                                "int64",
                                "int",
                                "float64",
                                "toDecimal",
                                "split",
                                "splitList",
                                "splitn",
                                "toStrings",
                                "until",
                                "untilStep",
                                "add1",
                                "add",
                                "sub",
                                "div",
                                "mod",
                                "mul",
                                "biggest",
                                "max",
                                "min",
                                "ceil",
                                "floor",
                                "round",
                                "join",
                                "sortAlpha",
                                "default",
                                "empty",
                                "coalesce",
                                "compact",
                                "deepCopy",
                                "toJson",
                                "toPrettyJson",
                                "ternary",
                                "typeOf",
                                "typeIs",
                                "typeIsLike",
                                "kindOf",
                                "kindIs",
                                "deepEqual",
                                "env",
                                "expandenv",
                                "getHostByName",
                                "base",
                                "dir",
                                "clean",
                                "ext",
                                "isAbs",
                                "b64enc",
                                "b64dec",
                                "b32enc",
                                "b32dec",
                                "tuple",
                                "list",
                                "dict",
                                "set",
                                "unset",
                                "hasKey",
                                "pluck",
                                "keys",
                                "pick",
                                "omit",
                                "merge",
                                "mergeOverwrite",
                                "values",
                                "append",
                                "push",
                                "prepend",
                                "first",
                                "rest",
                                "last",
                                "initial",
                                "reverse",
                                "uniq",
                                "without",
                                "has",
                                "slice",
                                "concat",
                                "genPrivateKey",
                                "derivePassword",
                                "buildCustomCert",
                                "genCA",
                                "genSelfSignedCert",
                                "genSignedCert",
                                "encryptAES",
                                "decryptAES",
                                "uuidv4",
                                "semver",
                                "semverCompare",
                                "fail",
                                "regexMatch",
                                "regexFindAll",
                                "regexFind",
                                "regexReplaceAll",
                                "regexReplaceAllLiteral",
                                "regexSplit",
                                "urlParse",
                                "urlJoin"};

TEST(Library, EveryNameIsRegisteredAndParses) {
  // The counts catch names added or dropped without updating the list; a listed name missing from
  // the registry would instead fail the parse below.
  ASSERT_EQ(150u, std::size(kLibrary));
  EXPECT_EQ(150u, GenericFunctions().size());
  EXPECT_EQ(19u, LanguageFunctions().size());
  std::string out;
  // Executing a default-constructed Template throws ExecError.
  EXPECT_THROW(Template().Execute(out, Value()), ExecError);
  // Wrapping all calls in {{if false}} means every name is parsed, so each must be defined, but
  // none runs, so functions that need arguments do not fail.
  std::string text = "{{if false}}";
  for (const char* name : kLibrary) text += std::string("{{") + name + "}}";
  for (const auto& [name, fn] : LanguageFunctions()) text += "{{" + name + "}}";
  text += "{{end}}ok";
  EXPECT_EQ("ok", R(text));
  // Without the library only the language is there.
  EXPECT_EQ("template: t:1: function \"upper\" not defined", testutil::Render("{{upper .}}", "{}", FuncMap{}));
}

TEST(Library, Strings) {
  // Worked cases: abbrev 3 returns the input because widths under 4 pass through, and title leaves
  // "_world" lower-case since underscore is not a separator. wrapWith 3 "-" splits "abcdefg" into
  // three pieces, and camelcase keeps one underscore out of a double one. The last case shows a
  // number rendered as text and nil as empty.
  Table({
      {"{{hello}}", "Hello!"},
      {"{{abbrev 5 \"hello world\"}}|{{abbrev 3 \"hello world\"}}|{{abbrev 20 \"hi\"}}", "he...|hello world|hi"},
      {"{{abbrevboth 5 10 \"1234 5678 9123\"}}", "...5678..."},
      {"{{trunc 5 \"hello world\"}}|{{trunc -5 \"hello world\"}}|{{trunc 50 \"x\"}}", "hello|world|x"},
      {"[{{trim \"  a b \\n\"}}]{{trimall \"$\" \"$5.00$\"}}{{trimAll \"ab\" \"abxba\"}}", "[a b]5.00x"},
      {"{{trimSuffix \"-\" \"a-\"}}{{trimPrefix \"-\" \"-b\"}}", "ab"},
      {"{{upper \"héllo\"}} {{lower \"HÉLLO\"}} {{title \"hello wide_world\"}} {{untitle \"Hello World\"}}",
       "HÉLLO héllo Hello Wide_world hello world"},
      {"{{substr 0 5 \"hello world\"}}|{{substr 6 -1 \"hello world\"}}", "hello|world"},
      {"{{repeat 3 \"ab\"}}|{{nospace \"a b\\tc\"}}|{{initials \"First Try\"}}|{{swapcase \"Hello World\"}}",
       "ababab|abc|FT|hELLO wORLD"},
      {"{{wrap 5 \"Hello World\"}}|{{wrapWith 5 \"\\t\" \"Hello World\"}}|{{wrapWith 3 \"-\" \"abcdefg\"}}",
       "Hello\nWorld|Hello\tWorld|abc-def-g"},
      {"{{contains \"cat\" \"catch\"}} {{hasPrefix \"cat\" \"catch\"}} {{hasSuffix \"cat\" \"catch\"}}",
       "true true false"},
      {"{{quote \"a\" 1 nil \"b\\\"\"}}|{{squote \"a\" 2}}|{{cat \"hello\" \"beautiful\" nil \"world\" 3}}",
       "\"a\" \"1\" \"b\\\"\"|'a' '2'|hello beautiful world 3"},
      {"{{indent 2 \"a\\nb\"}}|{{nindent 2 \"a\"}}", "  a\n  b|\n  a"},
      {"{{\"I Am Henry VIII\" | replace \" \" \"-\"}}|{{plural \"one\" \"many\" 1}}|{{plural \"one\" \"many\" 2}}",
       "I-Am-Henry-VIII|one|many"},
      {"{{snakecase \"FirstName\"}} {{camelcase \"http_server\"}} {{camelcase \"GOLANG_IS_GREAT\"}} {{camelcase "
       "\"_complex__case_\"}}",
       "first_name HttpServer GolangIsGreat _Complex_Case_"},
      {"{{kebabcase \"FirstName\"}} {{kebabcase \"XMLParser\"}} {{kebabcase \"GO_PATH\"}} {{kebabcase \"myParam2\"}} "
       "{{kebabcase \"TLS2ab\"}}",
       "first-name xml-parser go-path my-param2 tls-2ab"},
      {"{{upper 5}}{{upper .missing}}", "5"},
  });
}

TEST(Library, ConversionAndMath) {
  // Notable cases: atoi gives 0 for text it cannot read. toDecimal reads octal, so "0777" is 511,
  // 10 is read as the octal digits 1 0 giving 8, and "9" is not octal and gives 0. toJson escapes
  // <, & and >, and split returns a map keyed _0, _1 and so on. int 1e30 and div 1 0 fail with the
  // call named in the message.
  Table(
      {
          {"{{toString 5}} {{toString nil}} {{toString 1.5}}", "5 <nil> 1.5"},
          {"{{atoi \"42\"}} {{atoi \"x\"}} {{atoi \"010\"}} {{atoi \"-7\"}}", "42 0 10 -7"},
          {"{{int64 \"0x10\"}} {{int \"5.0\"}} {{int 3.9}} {{float64 \"2.5\"}} {{int true}}", "16 5 3 2.5 1"},
          {"{{int64 \"5\" | typeOf}} {{int 5 | typeOf}} {{float64 1 | typeOf}}", "int64 int float64"},
          {"{{toDecimal \"0777\"}} {{toDecimal 10}} {{toDecimal \"9\"}}", "511 8 0"},
          {"{{toJson .}}", "{\"a\":[1,\"x\",true,null],\"b\":{\"c\":1.5},\"h\":\"\\u003c\\u0026\\u003e\"}"},
          {"{{toPrettyJson .b}}|{{toPrettyJson list}}", "{\n  \"c\": 1.5\n}|[]"},
          {"{{split \"$\" \"foo$bar$baz\"}} {{(split \"$\" \"foo$bar\")._1}}", "map[_0:foo _1:bar _2:baz] bar"},
          {"{{splitList \",\" \"a,b,c\"}} {{splitn \",\" 2 \"a,b,c\"}} {{join \"-\" .a}}",
           "[a b c] map[_0:a _1:b,c] 1-x-true"},
          {"{{sortAlpha (list \"b\" \"a\" 3)}} {{toStrings (list 1 nil \"x\")}} {{splitList \",\" \"a,b\" | typeOf}}",
           "[3 a b] [1 x] []string"},
          {"{{add1 1}} {{add 1 2 3}} {{sub 5 7}} {{div 7 2}} {{mod 7 3}} {{mul 2 3 4}}", "2 6 -2 3 1 24"},
          {"{{max 1 5 3}} {{biggest 2 9}} {{min 4 -2 8}} {{add 1 \"2\"}}", "5 9 -2 3"},
          {"{{ceil 1.2}} {{floor 1.8}} {{round 3.14159 2}} {{round 2.5 0}} {{round 1.15 1 0.6}}", "2 1 3.14 3 1.1"},
          {"{{div 1 0}}",
           "template: t:1:2: executing \"t\" at <div 1 0>: error calling div: runtime error: integer divide by zero"},
          {"{{int 1e30}}",
           "template: t:1:2: executing \"t\" at <int 1e30>: error calling int: cannot convert 1e+30 to int64: out of "
           "range"},
      },
      "{a: [1, x, true, ~], b: {c: 1.5}, h: '<&>'}");
}

TEST(Library, ListsDictsFlowAndTypes) {
  // Notable cases: first of an empty list is nil and has on nil is false. A dict with an odd
  // argument count gives the last key an empty value, and keys come back sorted. merge keeps
  // existing values and merges nested maps, while mergeOverwrite lets the source win. deepCopy
  // gives an independent nested map, so setting c in the copy leaves .m.b.c at 2. deepEqual of 1
  // against int64 1 is false because the types differ.
  Table(
      {
          {"{{list 1 \"a\" | first}} {{rest .l}} {{last .l}} {{initial .l}} {{first list}}", "1 [2 3] 3 [1 2] <nil>"},
          {"{{append .l 4}} {{push .l 4}} {{prepend .l 0}} {{concat .l (list 9) (tuple 8)}} {{reverse .l}}",
           "[1 2 3 4] [1 2 3 4] [0 1 2 3] [1 2 3 9 8] [3 2 1]"},
          {"{{uniq (list 1 1 \"a\" \"a\" 2)}} {{without .l 2}} {{has 2 .l}} {{has 5 .l}} {{has 1 nil}}",
           "[1 a 2] [1 3] true false false"},
          {"{{compact (list 1 \"\" 0 nil \"x\")}} {{slice .l 1}} {{slice .l 1 2}} {{slice .l}}",
           "[1 x] [2 3] [2] [1 2 3]"},
          {"{{until 3}} {{until -2}} {{untilStep 0 10 4}} {{untilStep 5 0 -2}} {{until 2 | typeOf}}",
           "[0 1 2] [0 -1] [0 4 8] [5 3 1] []int"},
          {"{{first 5}}",
           "template: t:1:2: executing \"t\" at <first 5>: error calling first: Cannot find first on type int"},
          {"{{$d := dict \"b\" 2 \"a\" 1 \"c\"}}{{$d}} {{keys $d}} {{values $d}} {{hasKey $d \"a\"}}",
           "map[a:1 b:2 c:] [a b c] [1 2 ] true"},
          {"{{set 5 \"x\" 1}}",
           "template: t:1:2: executing \"t\" at <set 5 \"x\" 1>: error calling set: wrong type for value; "
           "expected map[string]interface {}; got int"},
          {"{{$d := dict}}{{$_ := set $d \"x\" 1}}{{$d.x}}{{$_ := unset $d \"x\"}}{{$d}}", "1map[]"},
          {"{{pluck \"a\" (dict \"a\" 1) (dict \"b\" 2) (dict \"a\" 3)}} {{pick .m \"a\" \"z\"}} {{omit .m \"a\"}}",
           "[1 3] map[a:1] map[b:map[c:2]]"},
          {"{{$dst := dict \"a\" 1 \"b\" (dict \"c\" 2)}}{{merge $dst (dict \"a\" 9 \"b\" (dict \"d\" 3) \"e\" 4)}}",
           "map[a:1 b:map[c:2 d:3] e:4]"},
          {"{{$dst := dict \"a\" 1 \"z\" \"\"}}{{mergeOverwrite $dst (dict \"a\" 9 \"z\" \"\" \"y\" 0)}}",
           "map[a:9 y:0 z:]"},
          {"{{$c := deepCopy .m}}{{$_ := set $c.b \"c\" 5}}{{.m.b.c}} {{$c.b.c}}", "2 5"},
          {"{{default \"d\" .missing}} {{default \"d\" 0}} {{default \"d\" \"v\"}} {{\"\" | default \"p\"}}",
           "d d v p"},
          {"{{empty 0}} {{empty (list)}} {{empty \"x\"}} {{coalesce 0 \"\" \"z\" 1}} {{coalesce nil}}",
           "true true false z <nil>"},
          {"{{ternary \"y\" \"n\" true}} {{ternary \"y\" \"n\" false}}", "y n"},
          {"{{fail \"stop here\"}}",
           "template: t:1:2: executing \"t\" at <fail \"stop here\">: error calling fail: stop here"},
          {"{{typeOf 1}} {{typeOf \"s\"}} {{typeOf 1.5}} {{typeOf .l}} {{typeOf .m}} {{typeOf nil}} {{typeOf true}}",
           "int string float64 []interface {} map[string]interface {} <nil> bool"},
          {"{{typeIs \"int\" 1}} {{typeIsLike \"string\" \"x\"}} {{kindOf .l}} {{kindOf .m}} {{kindIs \"int\" 5}} "
           "{{kindOf nil}}",
           "true true slice map true invalid"},
          {"{{deepEqual .l (list 1 2 3)}} {{deepEqual .m (dict \"a\" 1)}} {{deepEqual 1 (int64 1)}}",
           "true false false"},
      },
      "{l: [1, 2, 3], m: {a: 1, b: {c: 2}}}");
}

TEST(Library, Dates) {
  // Sets TZ for the process so now and local dates render in Berlin time, which in November is CET
  // at +0100.
  setenv("TZ", "Europe/Berlin", 1);
  // Pins now to a fixed instant with nonzero nanoseconds so fractional formats have digits to
  // show.
  detail::Clock = [](int64_t& sec, int32_t& nsec) {
    sec = 1700000000;  // 2023-11-14 22:13:20 UTC
    nsec = 123456789;
  };
  // Unknown and path-like zone names both fall back to UTC. An unparsable span leaves the time
  // unchanged, and unparsable toDate text gives the zero time. ago 1699996338 is 3662 seconds
  // before now, shown as 1h1m2s. Adding 24h to 12:00 CEST on 2023-10-28 crosses the end of summer
  // time, so it reads 11:00 CET, showing spans are elapsed time. toDate "2023-11-14" is local
  // midnight, 23:00 UTC the day before, so ago gives 23h13m20s. Day of year 318 is November 14.
  Table({
      {"{{now}}", "2023-11-14 23:13:20.123456789 +0100 CET"},
      {"{{now | date \"2006-01-02 15:04:05 MST\"}} {{date \"Jan 2, 2006 at 3:04pm (Mon)\" now}}",
       "2023-11-14 23:13:20 CET Nov 14, 2023 at 11:13pm (Tue)"},
      {"{{dateInZone \"2006-01-02T15:04:05Z07:00\" now \"UTC\"}} {{date_in_zone \"15:04 -0700\" now "
       "\"America/New_York\"}}",
       "2023-11-14T22:13:20Z 17:13 -0500"},
      {"{{dateInZone \"15:04 MST\" now \"No/Such_Zone\"}} {{dateInZone \"15:04 MST\" now \"../etc/passwd\"}}",
       "22:13 UTC 22:13 UTC"},
      {"{{htmlDate now}} {{htmlDateInZone now \"Asia/Tokyo\"}} {{date \"2006\" 0}}", "2023-11-14 2023-11-15 1970"},
      {"{{now | dateModify \"1h2m3s\" | date \"15:04:05\"}} {{now | date_modify \"-48h\" | htmlDate}} {{now | "
       "dateModify \"bad\" | date \"15:04\"}}",
       "00:15:23 2023-11-12 23:13"},
      {"{{toDate \"2006-01-02\" \"2023-07-01\"}} | {{toDate \"2006-01-02\" \"nope\"}}",
       "2023-07-01 00:00:00 +0200 CEST | 0001-01-01 00:00:00 +0000 UTC"},
      {"{{toDate \"2006-01-02T15:04:05Z07:00\" \"2023-07-01T10:00:00Z\" | unixEpoch}} {{now | unixEpoch}}",
       "1688205600 1700000000"},
      {"{{toDate \"2006-01-02 15:04\" \"2023-10-28 12:00\" | dateModify \"24h\"}}", "2023-10-29 11:00:00 +0100 CET"},
      {"{{ago 1699996338}} {{toDate \"2006-01-02\" \"2023-11-14\" | ago}}", "1h1m2s 23h13m20s"},
      {"{{now | date \".000 .999 Monday January _2 __2 002 3PM Z0700\"}}",
       ".123 .123 Tuesday November 14 318 318 11PM +0100"},
  });
}

// Times from the years 0 to 9999 are shown; any other, however it came about,
// is an error, and a span past the range of a duration keeps its end.
TEST(Library, DatesAtTheEdges) {
  // Same zone as the Dates test; date and htmlDate below use it, while the other cases name their
  // zone.
  setenv("TZ", "Europe/Berlin", 1);
  // Whole seconds keep the edge times exact.
  detail::Clock = [](int64_t& sec, int32_t& nsec) {
    sec = 1700000000;
    nsec = 0;
  };
  // The common error suffix for a time outside the years 0 to 9999.
  const std::string outside = ": time outside the years 0 to 9999";
  struct Edge {
    std::string tmpl, want;
  };
  // -62167219200 is the first second of year 0 in UTC and 253402300799 the last of year 9999, and
  // one second beyond either fails. In Tokyo, at +9 hours, that last UTC second is already year
  // 10000. Adding 2562047h to year 9999 gives a time that fails when shown, whether through date
  // or by printing the value itself. ago clamps spans beyond a duration's range to its largest or
  // smallest value.
  std::vector<Edge> cases = {
      {"{{dateInZone \"2006-01-02 15:04:05\" -62167219200 \"UTC\"}}", "0000-01-01 00:00:00"},
      {"{{dateInZone \"2006-01-02 15:04:05\" 253402300799 \"UTC\"}}", "9999-12-31 23:59:59"},
      {"{{dateInZone \"2006\" -62167219201 \"UTC\"}}",
       "template: t:1:2: executing \"t\" at <dateInZone \"2006\" -6...>: error calling dateInZone" + outside},
      {"{{dateInZone \"2006\" 253402300800 \"UTC\"}}",
       "template: t:1:2: executing \"t\" at <dateInZone \"2006\" 25...>: error calling dateInZone" + outside},
      // The year as shown in the zone counts.
      {"{{dateInZone \"2006\" 253402300799 \"Asia/Tokyo\"}}",
       "template: t:1:2: executing \"t\" at <dateInZone \"2006\" 25...>: error calling dateInZone" + outside},
      {"{{date \"2006\" -9223372036854775808}}",
       "template: t:1:2: executing \"t\" at <date \"2006\" -9223372...>: error calling date" + outside},
      {"{{date \"2006\" 9223372036854775807}}",
       "template: t:1:2: executing \"t\" at <date \"2006\" 92233720...>: error calling date" + outside},
      {"{{htmlDate -9223372036854775808}}",
       "template: t:1:2: executing \"t\" at <htmlDate -9223372036...>: error calling htmlDate" + outside},
      {"{{toDate \"2006\" \"9999\" | dateModify \"2562047h\" | date \"2006\"}}",
       "template: t:1:49: executing \"t\" at <date \"2006\">: error calling date" + outside},
      {"{{toDate \"2006\" \"9999\" | dateModify \"2562047h\"}}",
       "template: t:1:2: executing \"t\" at <{{toDate \"2006\" \"999...>: time outside the years 0 to 9999"},
      {"{{ago -9223372036854775808}} {{ago 9223372036854775807}}",
       "2562047h47m16.854775807s -2562047h47m16.854775808s"},
      {"{{ago -62167219200}}", "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, R(c.tmpl)) << c.tmpl;
}

// A span is added to the nanosecond up to the ends of a duration's range; one
// past them is no duration and leaves the date as it is, never wrapped around.
TEST(Library, DateModifyAtTheEdgesOfADuration) {
  // No TZ is set here; every result is formatted in UTC by dateInZone.
  detail::Clock = [](int64_t& sec, int32_t& nsec) {
    sec = 1700000000;  // 2023-11-14 22:13:20 UTC
    nsec = 0;
  };
  const std::string unchanged = "2023-11-14 22:13:20.000000000";
  struct Edge {
    std::string span, want;
  };
  // 9223372036854775807 ns is the largest duration and equals 2562047h47m16.854775807s, so both
  // spellings and an explicit plus sign land on the same instant. Anything one past either bound,
  // a sum of parts that overflows, or a malformed number leaves the date unchanged. Units may
  // carry fractions, so "1.5h.5m" adds 1h30m30s to reach 23:43:50.
  const std::vector<Edge> cases = {
      {"9223372036854775807ns", "2316-02-24 22:00:36.854775807"},
      {"2562047h47m16.854775807s", "2316-02-24 22:00:36.854775807"},
      {"+9223372036854775807ns", "2316-02-24 22:00:36.854775807"},
      {"-9223372036854775808ns", "1731-08-05 22:26:03.145224192"},
      {"-2562047h47m16.854775808s", "1731-08-05 22:26:03.145224192"},
      {"9223372036854775808ns", unchanged},
      {"2562047h47m16.854775808s", unchanged},
      {"9223372036854775809ns", unchanged},
      {"99999999999999999999ns", unchanged},
      {"2562048h", unchanged},
      {"-9223372036854775809ns", unchanged},
      {"-2562047h47m16.854775809s", unchanged},
      {"9223372036854775807ns1ns", unchanged},
      {"1.000000001s", "2023-11-14 22:13:21.000000001"},
      {"1.5h.5m", "2023-11-14 23:43:50.000000000"},
      {"1.2.3s", unchanged},
  };
  for (const auto& c : cases) {
    // Each span is applied to now and shown in UTC to the nanosecond.
    EXPECT_EQ(c.want,
              R("{{dateInZone \"2006-01-02 15:04:05.000000000\" (now | dateModify \"" + c.span + "\") \"UTC\"}}"))
        << c.span;
  }
}

TEST(Library, EnvironmentAndPaths) {
  // These variables stay in the process environment after the test.
  setenv("TMPL_PLAIN", "plain", 1);
  setenv("QZ_DEPLOY_PASSWORD", "secret1", 1);
  setenv("QZ_RELEASE_TOKEN", "secret2", 1);
  setenv("QZ_DEPLOY_PAT", "secret3", 1);
  setenv("QZ_RELEASE_CREDENTIALS", "u:p", 1);
  // The expected text shows that variables named with PASSWORD or TOKEN read as empty through env,
  // and those named with PAT or CREDENTIALS expand to nothing in expandenv. An unset variable is
  // empty, a lone $ is kept and ${} disappears. getHostByName depends on the host resolving
  // localhost to 127.0.0.1.
  Table({
      {"{{env \"TMPL_PLAIN\"}}|{{env \"NO_SUCH_VAR_X\"}}|{{env \"QZ_DEPLOY_PASSWORD\"}}{{env \"QZ_RELEASE_TOKEN\"}}",
       "plain||"},
      {"{{expandenv \"a $TMPL_PLAIN ${TMPL_PLAIN}! $QZ_DEPLOY_PAT${QZ_RELEASE_CREDENTIALS} $ ${} end\"}}",
       "a plain plain!  $  end"},
      {"{{base \"a/b/c.txt\"}} {{dir \"a/b/c.txt\"}} {{clean \"a//b/../c/\"}} {{ext \"x/y.tar.gz\"}} {{isAbs \"/x\"}} "
       "{{isAbs \"x\"}}",
       "c.txt a/b a/c .gz true false"},
      {"{{getHostByName \"localhost\"}}", "127.0.0.1"},
  });
}

TEST(Library, EncodingsAndDigests) {
  // Decoding failures come back as plain text naming the bad byte, not as render errors, since the
  // expected strings carry no template prefix. The digest cases are fixed known-answer vectors,
  // with adler32sum shown in decimal.
  Table({
      {"{{b64enc \"hello\"}} {{b64dec \"aGVsbG8=\"}} {{b64enc \"\"}}", "aGVsbG8= hello "},
      {"{{b64dec \"aGVsbG8\"}}|{{b64dec \"a$\"}}|{{b64dec \"aGVsbG8=x\"}}",
       "illegal base64 data at input byte 4|illegal base64 data at input byte 1|illegal base64 data at input byte 8"},
      {"{{b32enc \"hello\"}} {{b32dec \"NBSWY3DP\"}} {{b32enc \"hi\"}} {{b32dec \"NBUQ====\"}}",
       "NBSWY3DP hello NBUQ==== hi"},
      {"{{b32dec \"NBU\"}}|{{b32dec \"1BSWY3DP\"}}",
       "illegal base32 data at input byte 0|illegal base32 data at input byte 0"},
      {"{{sha1sum \"abc\"}}", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"{{sha256sum \"abc\"}}", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"{{adler32sum \"Wikipedia\"}}", "300286872"},
  });
}

TEST(Library, Random) {
  // One render yields six outputs separated by |, so each can be captured by a group below.
  std::string out =
      R("{{randAlphaNum 20}}|{{randAlpha 10}}|{{randNumeric 8}}|{{randAscii 30}}|{{shuffle \"héllo\"}}|{{uuidv4}}");
  std::smatch m;
  // The groups check each alphabet and length. The shuffle group is .{6} because std::regex
  // matches bytes and é takes two in UTF-8. The UUID pattern requires the version digit 4 and a
  // variant digit of 8, 9, a or b.
  ASSERT_TRUE(std::regex_match(out, m,
                               std::regex("([A-Za-z0-9]{20})\\|([A-Za-z]{10})\\|([0-9]{8})\\|([ -~]{30})\\|(.{6})\\|"
                                          "([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})")))
      << out;
  // Sorting the bytes of both strings shows the shuffle kept exactly the input's bytes.
  std::string shuffled = m[5];
  std::sort(shuffled.begin(), shuffled.end());
  std::string original = "héllo";
  std::sort(original.begin(), original.end());
  EXPECT_EQ(original, shuffled);
  // Two separate calls must give different values.
  EXPECT_NE(R("{{uuidv4}}"), R("{{uuidv4}}"));
}

TEST(Library, CapsEndRunawayResults) {
  // 16 MiB is 16777216 bytes. repeat trips the overflow guard, which reports one byte past the
  // cap, and randAlpha checks the requested length directly and reports 20000000. indent reports
  // one past the cap from its clamped pad check, and until reports 1000001 elements against a
  // limit of 1000000.
  Table({
      {"{{repeat 100000000 \"ab\"}}",
       "template: t:1:2: executing \"t\" at <repeat 100000000 \"ab...>: error calling repeat: result of 16777217 bytes "
       "exceeds the limit of 16 MiB"},
      {"{{len (until 2000000)}}",
       "template: t:1:7: executing \"t\" at <until 2000000>: error calling until: result of 1000001 elements exceeds "
       "the limit of 1000000"},
      {"{{randAlpha 20000000}}",
       "template: t:1:2: executing \"t\" at <randAlpha 20000000>: error calling randAlpha: result of 20000000 bytes "
       "exceeds the limit of 16 MiB"},
      {"{{indent 20000000 \"x\"}}",
       "template: t:1:2: executing \"t\" at <indent 20000000 \"x\">: error calling indent: result of 16777217 bytes "
       "exceeds the limit of 16 MiB"},
  });
}

TEST(Library, VersionsRegexAndUrls) {
  // semver normalizes its text, so "1.2" serializes to JSON as "1.2.0", and "~1.2 || >3" accepts
  // 4.0.0 through its second alternative. A bad regex gives false in regexMatch but an error with
  // the compiler's text in regexFind. ${1} is expanded by regexReplaceAll and kept verbatim by the
  // literal form. A hierarchical URL has an empty opaque part, and urlJoin escapes the space in
  // the path.
  Table({
      {"{{$v := semver \"v1.2.3-beta.1+b5\"}}{{$v}} {{$v.Major}} {{$v.Minor}} {{$v.Patch}} {{$v.Prerelease}} "
       "{{$v.Metadata}} {{$v.Original}}",
       "1.2.3-beta.1+b5 1 2 3 beta.1 b5 v1.2.3-beta.1+b5"},
      {"{{toJson (semver \"1.2\")}} {{toJson (dict \"v\" (semver \"v2\"))}}", "\"1.2.0\" {\"v\":\"2.0.0\"}"},
      {"{{semverCompare \"^1.2.0\" \"1.4.2\"}} {{semverCompare \">=2\" \"1.9.9\"}} {{semverCompare \"~1.2 || >3\" "
       "\"4.0.0\"}}",
       "true false true"},
      {"{{semver \"x.y\"}}",
       "template: t:1:2: executing \"t\" at <semver \"x.y\">: error calling semver: Invalid Semantic Version"},
      {"{{semverCompare \">>1\" \"1.0.0\"}}",
       "template: t:1:2: executing \"t\" at <semverCompare \">>1\" ...>: error calling semverCompare: improper "
       "constraint: >>1"},
      {"{{regexMatch \"^[a-z]+$\" \"abc\"}} {{regexMatch \"(\" \"abc\"}} {{regexFind \"[0-9]+\" \"ab12cd34\"}}",
       "true false 12"},
      {"{{regexFindAll \"[0-9]\" \"a1b2c3\" -1}} {{regexFindAll \"[0-9]\" \"a1b2c3\" 2}} {{regexSplit \",\" \"a,b,c\" "
       "-1}}",
       "[1 2 3] [1 2] [a b c]"},
      {"{{regexReplaceAll \"a(x*)b\" \"-ab-axxb-\" \"${1}W\"}} {{regexReplaceAllLiteral \"a(x*)b\" \"-ab-axxb-\" "
       "\"${1}\"}}",
       "-W-xxW- -${1}-${1}-"},
      {"{{regexFind \"(\" \"x\"}}",
       "template: t:1:2: executing \"t\" at <regexFind \"(\" \"x\">: error calling regexFind: error parsing regexp: "
       "missing "
       "closing ): `(`"},
      {"{{$u := urlParse \"https://user:pw@example.com:8443/a/b?x=1#frag\"}}{{$u.scheme}} {{$u.host}} {{$u.hostname}} "
       "{{$u.path}} {{$u.query}} {{$u.fragment}} {{$u.userinfo}} [{{$u.opaque}}]",
       "https example.com:8443 example.com /a/b x=1 frag user:pw []"},
      {"{{urlJoin (dict \"scheme\" \"http\" \"host\" \"h:1\" \"path\" \"/p q\" \"query\" \"a=b\" \"userinfo\" \"u\")}}",
       "http://u@h:1/p%20q?a=b"},
  });
}

// Renders without catching, so a failure shows in the test.
std::string RenderOrThrow(const std::string& text) {
  // Uses a FuncMap separate from R's. Errors from Parse or Execute propagate as exceptions, and
  // the data is a nil Value.
  static const FuncMap funcs = GenericFunctions();
  auto t = Template::Parse("t", text, funcs);
  std::string out;
  t.Execute(out, Value());
  return out;
}

// Reads a PEM certificate from an in-memory BIO and returns nullptr when none parses; the caller
// owns the result and must X509_free it. The BIO only views the string's bytes and is freed before
// returning.
X509* ParseCert(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* c = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  return c;
}

// Same as ParseCert for a private key; the caller frees the result with EVP_PKEY_free.
EVP_PKEY* ParseKey(const std::string& pem) {
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  return k;
}

TEST(Library, SignedCertificateVerifiesAgainstItsCA) {
  // The three PEM blocks are joined with @@, which Base64 and PEM armor never contain, so the
  // output splits back unambiguously.
  std::string out = RenderOrThrow(
      "{{$ca := genCA \"my-ca\" 30}}{{$c := genSignedCert \"svc\" (list \"10.0.0.1\") (list \"svc.local\") 10 $ca}}"
      "{{$ca.Cert}}@@{{$c.Cert}}@@{{$c.Key}}");
  auto first = out.find("@@");
  auto second = out.find("@@", first + 2);
  ASSERT_NE(std::string::npos, second);
  X509* ca = ParseCert(out.substr(0, first));
  X509* leaf = ParseCert(out.substr(first + 2, second - first - 2));
  EVP_PKEY* key = ParseKey(out.substr(second + 2));
  ASSERT_TRUE(ca && leaf && key);
  // The key must match the leaf, and the leaf must carry the requested DNS name and IP address.
  EXPECT_EQ(1, X509_check_private_key(leaf, key));
  EXPECT_EQ(1, X509_check_host(leaf, "svc.local", 0, 0, nullptr));
  EXPECT_EQ(1, X509_check_ip_asc(leaf, "10.0.0.1", 0));
  // The CA is the only certificate in the store, so verification passes only when the leaf chains
  // to it. The store takes its own reference, so ca is still freed below.
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, ca);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, nullptr);
  EXPECT_EQ(1, X509_verify_cert(ctx)) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  EVP_PKEY_free(key);
  X509_free(leaf);
  X509_free(ca);

  // A self-signed certificate, and the custom one built back from Base64.
  std::string self = RenderOrThrow("{{$c := genSelfSignedCert \"me\" nil nil 5}}{{b64enc $c.Cert}} {{b64enc $c.Key}}");
  auto sp = self.find(' ');
  std::string built =
      RenderOrThrow("{{(buildCustomCert \"" + self.substr(0, sp) + "\" \"" + self.substr(sp + 1) + "\").Cert}}");
  EXPECT_NE(std::string::npos, built.find("-----BEGIN CERTIFICATE-----"));
  // Base64 whose bytes are no certificate makes buildCustomCert fail with a decode error.
  EXPECT_EQ(
      "template: t:1:3: executing \"t\" at <buildCustomCert \"eA=...>: error calling buildCustomCert: unable "
      "to decode certificate",
      R("{{(buildCustomCert \"eA==\" \"eA==\").Cert}}"));
}

TEST(Library, PrivateKeysReparse) {
  // Each key type must come back as PEM that OpenSSL can parse; the first 40 characters are shown
  // on failure.
  for (const char* type : {"ecdsa", "ed25519", "rsa", "dsa"}) {
    std::string pem = R(std::string("{{genPrivateKey \"") + type + "\"}}");
    EVP_PKEY* k = ParseKey(pem);
    EXPECT_NE(nullptr, k) << type << ": " << pem.substr(0, 40);
    EVP_PKEY_free(k);
  }
  // ECDSA keys use the EC PRIVATE KEY header. An unknown type renders as plain text naming it, not
  // as an error.
  EXPECT_NE(std::string::npos, R("{{genPrivateKey \"ecdsa\"}}").find("BEGIN EC PRIVATE KEY"));
  EXPECT_EQ("Unknown type nope", R("{{genPrivateKey \"nope\"}}"));
}

TEST(Library, AesAndDerivedPasswords) {
  // Encrypting and then decrypting with the same password returns the text.
  EXPECT_EQ("secret text", R("{{encryptAES \"pw\" \"secret text\" | decryptAES \"pw\"}}"));
  // Two encryptions of the same input differ, so the ciphertext is not a fixed function of
  // password and text.
  EXPECT_NE(R("{{encryptAES \"pw\" \"x\"}}"), R("{{encryptAES \"pw\" \"x\"}}"));
  // Empty plaintext gives empty output.
  EXPECT_EQ("", R("{{encryptAES \"pw\" \"\"}}"));
  // A wrong password does not fail the render; the result only must not be the plaintext.
  std::string wrong = R("{{encryptAES \"pw\" \"secret text\" | decryptAES \"other\"}}");
  EXPECT_NE("secret text", wrong);
  // Input that is not a whole number of blocks after its IV is rejected with an error.
  EXPECT_EQ(
      "template: t:1:2: executing \"t\" at <decryptAES \"pw\" \"aGV...>: error calling decryptAES: ciphertext is "
      "not a whole number of blocks after its IV",
      R("{{decryptAES \"pw\" \"aGVsbG8=\"}}"));
  // Fixed inputs give a fixed password, so this is a known-answer check; an unknown template name
  // renders as plain text.
  EXPECT_EQ("HasaVeyu6%Yeji",
            R("{{derivePassword 1 \"long\" \"banana colored duckling\" \"some user\" \"site.example\"}}"));
  EXPECT_EQ("cannot find password template nope", R("{{derivePassword 1 \"nope\" \"p\" \"u\" \"s\"}}"));
}

}  // namespace
}  // namespace platform::tmpl
