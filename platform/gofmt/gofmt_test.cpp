/*
 * Tests the Go-style formatter by comparing produced text with what Go's fmt and strconv print for
 * the same call. Each test builds a list of Case pairs, so every Sprintf call runs while the list
 * is built, before Check compares anything. Two local types show the opt-in routes: Record
 * supplies GoValue and becomes a Struct Arg, and Own supplies GoFormat and GoTypeName.
 * Argument-dependent lookup finds these free functions because they sit beside the types in this
 * anonymous namespace. Unquote is tested in a separate namespace block with a table of literals
 * and optional results.
 */
#include "platform/gofmt/gofmt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::gofmt {
namespace {

// got holds the formatter's output and want holds Go's text for the same call.
struct Case {
  std::string got;
  std::string want;
};

// EXPECT_EQ keeps going after a mismatch, so every failing entry is reported, each tagged with its
// index in the list.
void Check(const std::vector<Case>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].want, cases[i].got) << "case " << i;
}

// Width and precision count runes, not bytes: "%.2s" of "héllo" keeps h and é (three bytes), and
// "%5.1s" pads "日" with four blanks. %q escapes runes that are not printable (U+00A0, U+00AD) and
// writes invalid bytes as \x. %+q escapes everything outside ASCII. %#q switches to back quotes
// only when the text has no back quote. Integers given to %q, %c and %U are treated as runes, and
// -1 becomes U+FFFD.
TEST(Sprintf, TextsAndQuoting) {
  Check({
      {Sprintf("%s", "abc"), "abc"},
      {Sprintf("%v", std::string("abc")), "abc"},
      {Sprintf("%5s|%-5s|", "ab", "ab"), "   ab|ab   |"},
      {Sprintf("%05s", "ab"), "000ab"},
      {Sprintf("%.2s", "héllo"), "hé"},
      {Sprintf("%5.1s|", "日本"), "    日|"},
      {Sprintf("%q", "a\"b\\c\n"), R"("a\"b\\c\n")"},
      {Sprintf("%q", "\u00a0"), R"("\u00a0")"},
      {Sprintf("%q", "\x01"), R"("\x01")"},
      {Sprintf("%q", "\x7f\t"), R"("\x7f\t")"},
      {Sprintf("%q", std::string("a\xff"
                                 "b\xc3")),
       R"("a\xffb\xc3")"},
      {Sprintf("%q", "日本"), R"("日本")"},
      {Sprintf("%+q", "日本"), R"("\u65e5\u672c")"},
      {Sprintf("%q", "\U0001F600"), "\"\U0001F600\""},
      {Sprintf("%+q", "\U0001F600"), R"("\U0001f600")"},
      {Sprintf("%q", "\u00ad"), R"("\u00ad")"},
      {Sprintf("%#q", "ab`c"), R"("ab`c")"},
      {Sprintf("%#q", "abc"), "`abc`"},
      {Sprintf("%q", 'x'), "'x'"},
      {Sprintf("%q", '\''), R"('\'')"},
      {Sprintf("%q", 0x1F600), "'\U0001F600'"},
      {Sprintf("%+q", 0x263A), R"('\u263a')"},
      {Sprintf("%q", '\n'), R"('\n')"},
      {Sprintf("%c|%c", 'x', 0x65E5), "x|日"},
      {Sprintf("%c", -1), "\uFFFD"},
      {Sprintf("%U", 0x1F600), "U+1F600"},
      {Sprintf("%#U", 'x'), "U+0078 'x'"},
      {Sprintf("%x|%X|% x|%#x", "hi", "hi", "abc", "hi"), "6869|6869|61 62 63|0x6869"},
      {Sprintf("%# x", "ab"), "0x61 0x62"},
      {Sprintf("%#v", "a\"b"), R"("a\"b")"},
      {Sprintf("%10q|", "a"), R"(       "a"|)"},
  });
}

// A precision sets the minimum digit count and disables zero padding, so "%08.3d" pads with
// blanks, and "%.0d" of 0 prints no digits at all. Zero padding goes after the sign and after the
// 0x prefix. A width taken by * from the arguments that is negative left-justifies, so -4 gives "1
// ".
TEST(Sprintf, Integers) {
  Check({
      {Sprintf("%d|%v", 42, -7), "42|-7"},
      {Sprintf("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
      {Sprintf("%02d:%04d", 5, 12), "05:0012"},
      {Sprintf("%+d|% d|%+d", 5, 5, -5), "+5| 5|-5"},
      {Sprintf("%x|%X|%#x|%#X", 255, 255, 255, 255), "ff|FF|0xff|0XFF"},
      {Sprintf("%o|%#o|%O", 8, 8, 8), "10|010|0o10"},
      {Sprintf("%b|%#b", 5, 5), "101|0b101"},
      {Sprintf("%.3d|%.0d|%5.0d|", 7, 0, 0), "007||     |"},
      {Sprintf("%08.3d", 7), "     007"},
      {Sprintf("%#08x", 255), "0x000000ff"},
      {Sprintf("%d", std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Sprintf("%d", std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Sprintf("%#v", 42u), "0x2a"},
      {Sprintf("%v|%d", static_cast<unsigned char>(200), static_cast<short>(-3)), "200|-3"},
      {Sprintf("%*d|%-*d|", 4, 1, 3, 2), "   1|2  |"},
      {Sprintf("%.*d", 3, 1), "001"},
      {Sprintf("%*d", -4, 1), "1   "},
      {Sprintf("%t|%v|%6t", true, false, true), "true|false|  true"},
  });
}

// Shortest %v and %g switch to an exponent from exponent 6 upward (123456 stays plain, 1234567
// does not) and below 1e-4. %.3f of 1e300 has 305 characters: 301 integer digits, the point and 3
// decimals. "%.60f" and "%.40e" show the exact binary value of 0.1 rather than a rounded one. For
// NaN, "%05v" pads with blanks, not zeros.
TEST(Sprintf, Floats) {
  Check({
      {Sprintf("%g", 1e-05), "1e-05"},
      {Sprintf("%g", 0.0001), "0.0001"},
      {Sprintf("%g", 123456.0), "123456"},
      {Sprintf("%g", 1e+06), "1e+06"},
      {Sprintf("%v", 1234567.0), "1.234567e+06"},
      {Sprintf("%v|%v|%v", 0.1, 1.0, 2.5), "0.1|1|2.5"},
      {Sprintf("%v", 0.1 + 0.2), "0.30000000000000004"},
      {Sprintf("%v", 1e21), "1e+21"},
      {Sprintf("%v", 100000.0), "100000"},
      {Sprintf("%v", 0.1f), "0.1"},
      {Sprintf("%v", 3.4028234663852886e38f), "3.4028235e+38"},
      {Sprintf("%v|%v", -0.0, 0.0), "-0|0"},
      {Sprintf("%G", 1e-7), "1E-07"},
      {Sprintf("%f|%.2f|%.0f|%F", 3.14159, 3.14159, 2.5, 1.0), "3.141590|3.14|2|1.000000"},
      {Sprintf("%8.3f|%-8.3f|%08.3f", -3.14159, 3.14159, -3.14159), "  -3.142|3.142   |-003.142"},
      {Sprintf("%+.1f|% .1f", 2.0, 2.0), "+2.0| 2.0"},
      {Sprintf("%e|%.2E", 123456.789, 0.000123), "1.234568e+05|1.23E-04"},
      {Sprintf("%.3g|%.3g|%.3g|%.10g", 1.0, 1234.0, 0.00012345, 1.0 / 3), "1|1.23e+03|0.000123|0.3333333333"},
      {Sprintf("%.0g", 26.0), "3e+01"},
      {Sprintf("%#g|%#.3g|%#v", 1.0, 2.0, 1.0), "1.00000|2.00|1"},
      {Sprintf("%b", 1.0), "4503599627370496p-52"},
      {Sprintf("%x|%X|%.1x", 1.0, 3.0, 1.5), "0x1p+00|0X1.8P+01|0x1.8p+00"},
      {Sprintf("%v|%v|%v", HUGE_VAL, -HUGE_VAL, std::nan("")), "+Inf|-Inf|NaN"},
      {Sprintf("%5.1f|%05v", HUGE_VAL, std::nan("")), " +Inf|  NaN"},
      {Sprintf("%.3f", 1e300).substr(0, 5), "10000"},
      {std::to_string(Sprintf("%.3f", 1e300).size()), "305"},
      {Sprintf("%.60f", 0.1).substr(40), "8158340454101562500000"},
      {Sprintf("%.40e", 0.1), "1.0000000000000000555111512312578270211816e-01"},
      {Sprintf("%.25g", 0.1), "0.1000000000000000055511151"},
  });
}

// Formatted through its GoValue, so it takes the Struct forms: plain values, then Name:value
// labels, then the Go literal.
struct Record {
  std::string name;
  int age;
};
// The field names become the %+v and %#v labels, and "main.Record" is the type name used by %#v.
Arg GoValue(const Record& r) {
  return Arg::Struct({{"Name", Arg::String(r.name)}, {"Age", Arg::Int(r.age)}}, "main.Record");
}

// Formatted only through GoFormat, so the width is honoured only because the function calls Pad.
struct Own {};
// Every verb, 'd' included, goes to this function, so %d gives "own-d" and not a marked form.
void GoFormat(Printer& p, const Own&, char32_t verb) { p.Pad(verb == 'd' ? "own-d" : "own"); }
// Supplies the %T text; without it the type would read "interface {}".
std::string GoTypeName(const Own&) { return "main.Own"; }

// Maps print in key order whatever the container's order, with numbers before texts, as in
// "map[1:4 2:2 a:3 b:1]". A vector of uint8 acts as []byte, so %s and %x treat it as text. An
// exception under a verb it does not take is shown as "&{...}" around the marked string.
TEST(Sprintf, ValuesOfEveryKind) {
  std::vector<std::string> names{"a", "b"};
  std::vector<int> numbers{1, 2, 3};
  // Inserted out of order so the test shows that output follows key order.
  std::map<std::string, int> ages{{"zed", 2}, {"amy", 1}};
  std::map<std::string, std::vector<std::string>> nested{{"k", {"x"}}};
  // Element type std::uint8_t makes %T print []uint8 and %s print the bytes as text.
  std::vector<std::uint8_t> bytes{'h', 'i'};
  // Mixes kinds, including a nil, so %#v must show "interface {}(nil)" for that element.
  std::vector<Arg> anything{Arg::Int(1), Arg::String("x"), Arg(), Arg::Float(1.5)};
  Check({
      {Sprintf("%v", nullptr), "<nil>"},
      {Sprintf("%s|%d", nullptr, nullptr), "%!s(<nil>)|%!d(<nil>)"},
      {Sprintf("%v|%s|%q", names, names, names), R"([a b]|[a b]|["a" "b"])"},
      {Sprintf("%v|%03d|%x", numbers, numbers, numbers), "[1 2 3]|[001 002 003]|[1 2 3]"},
      {Sprintf("%#v", names), R"([]string{"a", "b"})"},
      {Sprintf("%v", std::vector<std::string>{}), "[]"},
      {Sprintf("%v|%#v", ages, ages), R"(map[amy:1 zed:2]|map[string]int{"amy":1, "zed":2})"},
      {Sprintf("%v|%T", nested, nested), "map[k:[x]]|map[string][]string"},
      {Sprintf("%v", Arg::List(anything)), "[1 x <nil> 1.5]"},
      {Sprintf("%#v", Arg::List(anything)), R"([]interface {}{1, "x", interface {}(nil), 1.5})"},
      {Sprintf("%d", Arg::List({Arg::String("s")})), "[%!d(string=s)]"},
      {Sprintf("%v", Arg::Map({{Arg::String("b"), Arg::Int(2)}, {Arg::String("a"), Arg::List({})}})), "map[a:[] b:2]"},
      {Sprintf("%v", Arg::Map({{Arg::String("b"), Arg::Int(1)},
                               {Arg::Int(2), Arg::Int(2)},
                               {Arg::String("a"), Arg::Int(3)},
                               {Arg::Int(1), Arg::Int(4)}})),
       "map[1:4 2:2 a:3 b:1]"},
      {Sprintf("%v|%+v|%#v", Record{"Al", 3}, Record{"Al", 3}, Record{"Al", 3}),
       R"({Al 3}|{Name:Al Age:3}|main.Record{Name:"Al", Age:3})"},
      {Sprintf("%5v|%d|%T", Own{}, Own{}, Own{}), "  own|own-d|main.Own"},
      {Sprintf("%s|%v|%q", std::runtime_error("boom"), std::runtime_error("boom"), std::runtime_error("b")),
       R"(boom|boom|"b")"},
      {Sprintf("%w", std::runtime_error("cause")), "cause"},
      {Sprintf("%w", "text"), "%!w(string=text)"},
      {Sprintf("%d", std::runtime_error("boom")), "&{%!d(string=boom)}"},
      {Sprintf("%v|%v|%v", std::chrono::seconds(90), std::chrono::milliseconds(1500), std::chrono::hours(0)),
       "1m30s|1.5s|0s"},
      {Sprintf("%v|%v|%v", std::chrono::microseconds(3), std::chrono::nanoseconds(1500), std::chrono::nanoseconds(-7)),
       "3µs|1.5µs|-7ns"},
      {Sprintf("%v|%d|%s", std::chrono::hours(26) + std::chrono::nanoseconds(1), std::chrono::seconds(2),
               std::chrono::milliseconds(2)),
       "26h0m0.000000001s|2000000000|2ms"},
      {Sprintf("%T|%T|%T|%T|%T", 1, 1.5, "s", true, 'c'), "int|float64|string|bool|int32"},
      {Sprintf("%T|%T", 2.5f, std::chrono::seconds(1)), "float32|time.Duration"},
      {Sprintf("%s|%v|%T", std::filesystem::path("/a/b"), std::filesystem::path("c"), std::filesystem::path()),
       "/a/b|c|string"},
      {Sprintf("%v|%s|%x|%T", bytes, bytes, bytes, bytes), "[104 105]|hi|6869|[]uint8"},
      {Sprintf("%v", std::unordered_map<int, bool>{{3, true}, {1, false}, {2, true}}), "map[1:false 2:true 3:true]"},
  });
}

// A verb that does not fit gives %!verb(type=value), with the width applied to the value inside
// the parentheses. Extra arguments are listed with their types, and nil is shown bare. [n] picks
// an argument by its 1-based index. A non-integer argument for * gives BADWIDTH or BADPREC, and
// the directive then goes on with the next argument.
TEST(Sprintf, MarkedForms) {
  Check({
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%s and %s", "a"), "a and %!s(MISSING)"},
      {Sprintf("x", "a"), "x%!(EXTRA string=a)"},
      {Sprintf("%d", 1, "x", 2.5, nullptr), "1%!(EXTRA string=x, float64=2.5, <nil>)"},
      {Sprintf("%d", "x"), "%!d(string=x)"},
      {Sprintf("%5d", "x"), "%!d(string=    x)"},
      {Sprintf("%s", 5), "%!s(int=5)"},
      {Sprintf("%t", 1), "%!t(int=1)"},
      {Sprintf("%z", 1.5), "%!z(float64=1.5)"},
      {Sprintf("%d", true), "%!d(bool=true)"},
      {Sprintf("%t", std::chrono::seconds(1)), "%!t(time.Duration=1000000000)"},
      {Sprintf("abc%"), "abc%!(NOVERB)"},
      {Sprintf("%-"), "%!(NOVERB)"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%!", 1), "%!!(int=1)"},
      {Sprintf("%é", 1), "%!é(int=1)"},
      {Sprintf("%[2]d %[1]d", 1, 2), "2 1"},
      {Sprintf("%[3]d", 1, 2), "%!d(BADINDEX)"},
      {Sprintf("%[2]*[1]d", 12, 5), "   12"},
      {Sprintf("%*d", "x", 1), "%!(BADWIDTH)1"},
      {Sprintf("%.*d", "x", 1), "%!(BADPREC)1"},
      {Sprintf("%d %d", 1), "1 %!d(MISSING)"},
  });
}

// A blank is added only when both neighbours are non-texts; nil and errors count as non-texts.
TEST(Sprint, BlanksOnlyBetweenNonTexts) {
  Check({
      {Sprint("a", "b"), "ab"},
      {Sprint(1, 2), "1 2"},
      {Sprint("a", 1, 2, "b", "c", 3.5), "a1 2bc3.5"},
      {Sprint(nullptr, 1), "<nil> 1"},
      {Sprint(std::runtime_error("e"), 1), "e 1"},
      {Sprint(), ""},
  });
}

// A space is printable, but no-break space, line separator, tab, DEL, private use U+E000 and
// values past U+10FFFF are not.
TEST(IsPrint, FollowsTheCategories) {
  EXPECT_TRUE(IsPrint(' '));
  EXPECT_TRUE(IsPrint('a'));
  EXPECT_TRUE(IsPrint(0x65E5));
  EXPECT_TRUE(IsPrint(0x1F600));
  EXPECT_FALSE(IsPrint(0xA0));
  EXPECT_FALSE(IsPrint(0x2028));
  EXPECT_FALSE(IsPrint('\t'));
  EXPECT_FALSE(IsPrint(0x7F));
  EXPECT_FALSE(IsPrint(0xE000));
  EXPECT_FALSE(IsPrint(0x110000));
}

// The smallest subnormal and the largest double must both read back exactly from the text
// produced.
TEST(FormatFloatShortest, RoundTrips) {
  EXPECT_EQ("5e-324", FormatFloatShortest(5e-324));
  EXPECT_EQ("1.7976931348623157e+308", FormatFloatShortest(1.7976931348623157e308));
  EXPECT_EQ("123456", FormatFloatShortest(123456));
  EXPECT_EQ("-2.5", FormatFloatShortest(-2.5));
}

}  // namespace
}  // namespace platform::gofmt

namespace platform::gofmt {
namespace {

TEST(Unquote, DoubleAndBackQuotedLiterals) {
  struct Case {
    std::string_view in;
    std::optional<std::string> out;
  } cases[] = {
      {R"("abc")", "abc"},
      {R"("a\"b\\c\n\t")", "a\"b\\c\n\t"},
      {R"("\x41\101\u00e9\U0001F600")", "AA\xc3\xa9\xf0\x9f\x98\x80"},
      {"`raw\\n`", "raw\\n"},
      {R"("")", ""},
      {R"("abc)", std::nullopt},
      {R"(abc)", std::nullopt},
      {R"("a"b")", std::nullopt},
      {R"("\q")", std::nullopt},
      {R"("\400")", std::nullopt},
      {R"("\ud800")", std::nullopt},
      {"\"a\nb\"", std::nullopt},
      {R"("\")", std::nullopt},
  };
  // Streaming c.in labels any failure with the literal that caused it.
  for (const auto& c : cases) EXPECT_EQ(Unquote(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace platform::gofmt
