/*
 * Table tests for the command-line flag set. Each case builds a fresh Vars, so bound values,
 * Changed marks and positionals from one parse cannot leak into the next. It parses an argument
 * list and checks the bound variables, the leftover positional arguments, the exact error text or
 * the usage listing. Failures are labelled with the case's first argument.
 */
#include "platform/cli/flags.h"

#include <gtest/gtest.h>

namespace platform::cli {
namespace {

// Binds one variable of each flag kind, and the constructor registers them, so every Vars starts
// from the defaults. "small" and "values" have no shorthand, which is why their error texts name
// only "--small" and "--values".
struct Vars {
  bool a = false, b = false;
  std::string s;
  int64_t n = 0;
  int32_t m = 0;
  uint64_t u = 0;
  std::vector<std::string> list;
  std::map<std::string, std::string> map;
  FlagSet fs;
  Vars() {
    fs.Bool(&a, "all", "a", false, "all");
    fs.Bool(&b, "brief", "b", false, "brief");
    fs.String(&s, "file", "f", "", "file");
    fs.Int(&n, "num", "n", 0, "num");
    fs.Int32(&m, "small", "", 0, "small");
    fs.Uint(&u, "count", "c", 0, "count");
    fs.StringArray(&list, "item", "i", {}, "item");
    fs.StringToString(&map, "values", "", {}, "values");
  }
};

// Shorthands can be grouped. In "-abf x", a and b are bools and take no value, and f, last in the
// group, takes the next argument. In "-fv", f takes the rest of the group, "v". In "-af=v", a is
// set and then f takes what follows '='. After "--" every argument is positional, "--file" and
// "-b" included. A lone "-" is positional, and "--file=" sets the empty text.
TEST(FlagParse, ValuesAndPositionals) {
  struct Case {
    std::vector<std::string> args;
    std::string file;
    bool all, brief;
    std::vector<std::string> rest;
  } cases[] = {
      {{"--file=x"}, "x", false, false, {}},
      {{"--file", "x", "pos"}, "x", false, false, {"pos"}},
      {{"-abf", "x"}, "x", true, true, {}},
      {{"-fv"}, "v", false, false, {}},
      {{"-f=v"}, "v", false, false, {}},
      {{"-af=v", "w"}, "v", true, false, {"w"}},
      {{"--all=false", "-b"}, "", false, true, {}},
      {{"a", "--", "--file", "-b"}, "", false, false, {"a", "--file", "-b"}},
      {{"-", "--file="}, "", false, false, {"-"}},
  };
  for (const auto& c : cases) {
    Vars v;
    v.fs.Parse(c.args);
    EXPECT_EQ(v.s, c.file) << c.args[0];
    EXPECT_EQ(v.a, c.all) << c.args[0];
    EXPECT_EQ(v.b, c.brief) << c.args[0];
    EXPECT_EQ(v.fs.Args(), c.rest) << c.args[0];
  }
}

// Accepted forms: 0x is hexadecimal, 0o and a bare leading 0 are octal ("017" and "0o17" both give
// 15), 0b is binary, single underscores may sit between digits, and a leading '+' is allowed.
TEST(FlagParse, Numbers) {
  struct Case {
    std::string arg;
    int64_t num;
  } cases[] = {{"10", 10},   {"-10", -10},    {"0x1f", 31}, {"0o17", 15}, {"017", 15},
               {"0b101", 5}, {"1_000", 1000}, {"+7", 7},    {"0", 0}};
  for (const auto& c : cases) {
    Vars v;
    v.fs.Parse({"--num", c.arg});
    EXPECT_EQ(v.n, c.num) << c.arg;
  }
  Vars v;
  // -2147483648 is the lowest int32 and is accepted at the bound itself; the error table shows
  // 2147483648 is rejected.
  v.fs.Parse({"-c", "0x10", "--small=-2147483648"});
  EXPECT_EQ(v.u, 16u);
  EXPECT_EQ(v.m, -2147483648);
}

// StringArray keeps each --item value whole, so "b,c" is one element. StringToString splits a
// value at commas, and each pair at its first '=' only, so "b=x=y" gives key b the value "x=y".
// Surrounding double quotes are stripped, and repeated --values merge into one map.
TEST(FlagParse, ListsAndMaps) {
  Vars v;
  v.fs.Parse({"-i", "a", "--item=b,c", "--values", "k=v", "--values", "a=1,b=x=y", "--values=\"q=r\""});
  EXPECT_EQ(v.list, (std::vector<std::string>{"a", "b,c"}));
  EXPECT_EQ(v.map, (std::map<std::string, std::string>{{"k", "v"}, {"a", "1"}, {"b", "x=y"}, {"q", "r"}}));
  // Changed is true only for flags named in the parsed arguments; "file" kept its default.
  EXPECT_TRUE(v.fs.Changed("values"));
  EXPECT_FALSE(v.fs.Changed("file"));
}

// In a shorthand group the error names only the offending letter: "-ax" reports 'x' in -x, and
// "-af" with nothing after f reports 'f' in -f. "---x" and "--=x" are syntax errors, not unknown
// flags. Value errors name the flag as "-n, --num", or as "--small" when there is no shorthand.
TEST(FlagParse, ErrorTexts) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--nope"}, "unknown flag: --nope"},
      {{"--nope=1"}, "unknown flag: --nope"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-ax"}, "unknown shorthand flag: 'x' in -x"},
      {{"--file"}, "flag needs an argument: --file"},
      {{"-f"}, "flag needs an argument: 'f' in -f"},
      {{"-af"}, "flag needs an argument: 'f' in -f"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--num", "abc"}, "invalid argument \"abc\" for \"-n, --num\" flag: \"abc\" is not a whole number"},
      {{"--num", "1__0"}, "invalid argument \"1__0\" for \"-n, --num\" flag: \"1__0\" is not a whole number"},
      {{"--small", "2147483648"},
       "invalid argument \"2147483648\" for \"--small\" flag: \"2147483648\" is out of range: accepted are "
       "-2147483648 to 2147483647"},
      {{"-c", "-1"}, "invalid argument \"-1\" for \"-c, --count\" flag: \"-1\" is not a whole number of 0 or more"},
      {{"-c", "18446744073709551616"},
       "invalid argument \"18446744073709551616\" for \"-c, --count\" flag: \"18446744073709551616\" is out of "
       "range: accepted are 0 to 18446744073709551615"},
      {{"--all=maybe"},
       "invalid argument \"maybe\" for \"-a, --all\" flag: \"maybe\" is not a boolean: use true or false"},
      {{"--values", "novalue"},
       "invalid argument \"novalue\" for \"--values\" flag: novalue must be formatted as key=value"},
      {{"--values", "a=1,b,c=2"},
       "invalid argument \"a=1,b,c=2\" for \"--values\" flag: b must be formatted as key=value"},
  };
  for (const auto& c : cases) {
    Vars v;
    try {
      v.fs.Parse(c.args);
      ADD_FAILURE() << "no error for " << c.args[0];
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.error);
      // Every parse error in this table must report false from lookup().
      EXPECT_FALSE(e.lookup());
    }
  }
}

// Rows are sorted by long name, and a blank shorthand column is padded. The type name follows each
// flag except the bools, and the help column is aligned. Defaults are shown for true, for numbers,
// for texts in quotes with inner quotes escaped, and as [] for an empty map. A false bool and an
// empty array show no default, and the hidden flag is left out.
TEST(FlagUsage, ColumnsDefaultsAndHidden) {
  FlagSet fs;
  fs.String(nullptr, "url", "", "http://localhost:4516/", "URL to use");
  fs.Bool(nullptr, "verbose", "v", false, "verbose output");
  fs.Bool(nullptr, "on", "", true, "on by default");
  fs.Uint(nullptr, "wait", "w", 2, "minutes");
  fs.Int(nullptr, "grace", "G", -1, "seconds");
  fs.StringArray(nullptr, "set", "", {}, "pairs");
  fs.StringToString(nullptr, "values", "", {}, "values");
  fs.String(nullptr, "secret", "", "", "hidden one").hidden = true;
  fs.String(nullptr, "quote", "", "a\"b", "quoted");
  EXPECT_EQ(fs.Usages(),
            "  -G, --grace int               seconds (default -1)\n"
            "      --on                      on by default (default true)\n"
            "      --quote string            quoted (default \"a\\\"b\")\n"
            "      --set stringArray         pairs\n"
            "      --url string              URL to use (default \"http://localhost:4516/\")\n"
            "      --values stringToString   values (default [])\n"
            "  -v, --verbose                 verbose output\n"
            "  -w, --wait uint               minutes (default 2)\n");
}

}  // namespace
}  // namespace platform::cli
