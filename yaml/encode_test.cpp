/*
 * Checks the text that Marshal writes for generic values, standard containers and the records that
 * the yaml::Record specializations below describe. Each specialization gives a name and a tuple of
 * YAML_FIELD entries, and the option strings (omitempty, inline, flow, "-") decide which keys
 * appear and in what style. The cases cover key order, quoting and literal blocks, number, time
 * and duration text, empty and omitted values, custom tags, the MarshalYAML and MarshalText hooks,
 * and the nesting limit.
 */
#include "yaml/encode.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace enctest {

struct Doc {
  std::string Name;
  std::vector<std::string> Items;
};

struct Empty {};

struct Omit {
  std::string Text;
  int Number = 0;
  bool Flag = false;
  std::vector<int> List;
  std::map<std::string, int> Map;
  std::optional<int> Opt;
  Empty Rec;
  std::array<int, 2> Fixed{};
};

struct Inner {
  std::string B;
  std::string C;
};

struct Outer {
  std::string A;
  Inner In;
  std::string D;
  std::map<std::string, std::string> Rest;
  std::vector<std::string> List;
  std::string Skipped;
};

struct Upper {
  int V = 0;
  // The hook returns a one-entry ordered map holding twice V, so the test sees the hook's value
  // replace the record's fields: a V of 21 is written as v: 42.
  yaml::Value MarshalYAML() const { return yaml::Value(yaml::MapSlice{{yaml::Value("v"), yaml::Value(V * 2)}}); }
};

struct Text {
  std::string MarshalText() const { return "text-form"; }
};

struct Hooks {
  yaml::Duration D;
  yaml::Time When;
  std::optional<yaml::Time> Maybe;
};

}  // namespace enctest

template <>
struct yaml::Record<enctest::Doc> {
  static constexpr std::string_view name = "enctest.Doc";
  static constexpr auto fields =
      std::make_tuple(YAML_FIELD(enctest::Doc, Name, ""), YAML_FIELD(enctest::Doc, Items, ""));
};

template <>
struct yaml::Record<enctest::Empty> {
  static constexpr std::string_view name = "enctest.Empty";
  static constexpr auto fields = std::make_tuple();
};

template <>
struct yaml::Record<enctest::Omit> {
  using O = enctest::Omit;
  static constexpr std::string_view name = "enctest.Omit";
  static constexpr auto fields =
      std::make_tuple(YAML_FIELD(O, Text, "text,omitempty"), YAML_FIELD(O, Number, "number,omitempty"),
                      YAML_FIELD(O, Flag, "flag,omitempty"), YAML_FIELD(O, List, "list,omitempty"),
                      YAML_FIELD(O, Map, "map,omitempty"), YAML_FIELD(O, Opt, "opt,omitempty"),
                      YAML_FIELD(O, Rec, "rec,omitempty"), YAML_FIELD(O, Fixed, "fixed,omitempty"));
};

template <>
struct yaml::Record<enctest::Inner> {
  static constexpr std::string_view name = "enctest.Inner";
  static constexpr auto fields =
      std::make_tuple(YAML_FIELD(enctest::Inner, B, ""), YAML_FIELD(enctest::Inner, C, "c,omitempty"));
};

template <>
struct yaml::Record<enctest::Outer> {
  using O = enctest::Outer;
  static constexpr std::string_view name = "enctest.Outer";
  // "a" and "d" name keys. ",inline" splices In's fields and Rest's entries into Outer's own map.
  // "list,flow" writes List in flow style, and "-" leaves Skipped out.
  static constexpr auto fields =
      std::make_tuple(YAML_FIELD(O, A, "a"), YAML_FIELD(O, In, ",inline"), YAML_FIELD(O, D, "d"),
                      YAML_FIELD(O, Rest, ",inline"), YAML_FIELD(O, List, "list,flow"), YAML_FIELD(O, Skipped, "-"));
};

template <>
struct yaml::Record<enctest::Hooks> {
  using O = enctest::Hooks;
  static constexpr std::string_view name = "enctest.Hooks";
  static constexpr auto fields =
      std::make_tuple(YAML_FIELD(O, D, "d"), YAML_FIELD(O, When, "when"), YAML_FIELD(O, Maybe, "maybe"));
};

namespace yaml {
namespace {

using enctest::Doc;

TEST(Encode, GenericKeyOrderAndQuoting) {
  // The keys are added out of order. The expected text sorts them, with numbers by value (9 before
  // 10) and ahead of strings.
  Mapping m({});
  m.set(Value("b"), Value(1));
  m.set(Value("a"), Value("yes"));
  m.set(Value(10), Value("x"));
  m.set(Value(9), Value("y"));  // y is a boolean to YAML 1.1
  EXPECT_EQ("9: \"y\"\n10: x\na: \"yes\"\nb: 1\n", Marshal(m));

  Mapping kinds({});
  // For keys of mixed kinds the expected order is boolean, integer, float, null and then string.
  // The float key 1.0 is written as 1, just like the integer key.
  kinds.set(Value(1.0), Value("float"));
  kinds.set(Value("z"), Value("text"));
  kinds.set(Value(1), Value("int"));
  kinds.set(Value(true), Value("bool"));
  kinds.set(Value(), Value("null"));
  EXPECT_EQ("true: bool\n1: int\n1: float\nnull: \"null\"\nz: text\n", Marshal(kinds));

  // Digit runs in string keys compare by value, so a9 comes before a10. "_x" comes before the
  // uppercase keys, and those come before the lowercase ones.
  std::map<std::string, int> typed{{"a10", 1}, {"a9", 2}, {"B", 3}, {"_x", 4}, {"A", 5}, {"a1", 6}};
  EXPECT_EQ("_x: 4\nA: 5\nB: 3\na1: 6\na9: 2\na10: 1\n", Marshal(typed));

  std::map<int, std::string> ints{{-1, "m"}, {10, "t"}, {2, "two"}};
  EXPECT_EQ("-1: m\n2: two\n10: t\n", Marshal(ints));

  // Not-a-number keys keep the sort defined.
  Mapping nans({});
  nans.set(Value(std::nan("")), Value(1));
  nans.set(Value(0.5), Value(2));
  std::string out = Marshal(nans);
  EXPECT_NE(std::string::npos, out.find(".nan: 1\n"));
}

TEST(Encode, Texts) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Texts that would read back as numbers, booleans, null, dates, the merge key "<<" or the
  // time-like "1:30" are double-quoted, while "1e3" stays plain. A text with ": ", a leading space
  // or "#" gets single quotes. Multi-line texts become literal blocks: "|-" with no final line
  // break, "|" with one and "|+" with more. "|2-" states the indent when the first line starts
  // with a space.
  std::vector<Case> cases = {
      {"hello", "hello\n"},
      {"123", "\"123\"\n"},
      {"1.5", "\"1.5\"\n"},
      {"true", "\"true\"\n"},
      {"yes", "\"yes\"\n"},
      {"null", "\"null\"\n"},
      {"~", "\"~\"\n"},
      {"", "\"\"\n"},
      {"2001-12-14", "\"2001-12-14\"\n"},
      {"1:30", "\"1:30\"\n"},
      {"1e3", "1e3\n"},
      {"<<", "\"<<\"\n"},
      {"<<x", "<<x\n"},
      {"a: b", "'a: b'\n"},
      {" x", "' x'\n"},
      {"#x", "'#x'\n"},
      {"a\nb", "|-\n  a\n  b\n"},
      {"a\nb\n", "|\n  a\n  b\n"},
      {"a\n\n", "|+\n  a\n\n"},
      {" a\nb", "|2-\n   a\n  b\n"},
      {"tab\there", "\"tab\\there\"\n"},
      {"\xF0\x9F\x98\x80", "\"\\U0001F600\"\n"},
      {"caf\xC3\xA9", "caf\xC3\xA9\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, Marshal(c.in)) << c.in;
  // Record keys pass the same test.
  std::map<std::string, std::string> keys{{"true", "x"}, {"1", "w"}};
  EXPECT_EQ("\"1\": w\n\"true\": x\n", Marshal(keys));
  // Invalid UTF-8 becomes base64 under the binary tag, literal when long.
  EXPECT_EQ("!!binary /w==\n", Marshal(std::string("\xFF")));
  // Worked size: 52 bytes encode to 72 base64 characters, and the first 51 bytes give 68 slashes.
  // The literal block wraps at 70 characters, so its first line holds 69 slashes and a w, and its
  // second line holds the == padding.
  std::string bytes(52, '\xFF');
  std::string b64 = Marshal(bytes);
  EXPECT_EQ(0u, b64.rfind("!!binary |\n  ", 0)) << b64;
  EXPECT_EQ("!!binary |\n  " + std::string(69, '/') + "w\n  ==\n", b64);
}

TEST(Encode, Numbers) {
  struct Case {
    double in;
    std::string want;
  };
  // The expected texts use the fewest digits that name each value, so 0.1 stays 0.1. Exponent form
  // appears for 1e6 and 1e-05 but not for 123456 or 0.0001. Infinities and NaN take the spellings
  // .inf, -.inf and .nan, and negative zero keeps its sign.
  std::vector<Case> cases = {
      {1000000, "1e+06"},
      {0.00001, "1e-05"},
      {0.5, "0.5"},
      {1.0, "1"},
      {123456, "123456"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {-2.5e-7, "-2.5e-07"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::infinity(), ".inf"},
      {-std::numeric_limits<double>::infinity(), "-.inf"},
      {std::nan(""), ".nan"},
      {0.1, "0.1"},
      {-0.0, "-0"},
      {100, "100"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want + "\n", Marshal(c.in)) << c.want;
  // A float is formatted at its own precision, so 3.14159265f gives 3.1415927 rather than a
  // double's longer digits.
  EXPECT_EQ("0.1\n", Marshal(0.1f));
  EXPECT_EQ("3.1415927\n", Marshal(3.14159265f));
  EXPECT_EQ("-9223372036854775808\n", Marshal(std::numeric_limits<int64_t>::min()));
  EXPECT_EQ("18446744073709551615\n", Marshal(std::numeric_limits<uint64_t>::max()));
  EXPECT_EQ("true\n", Marshal(true));
}

TEST(Encode, NullsAndRecords) {
  // A null Value, an empty optional and nullptr all write null. Empty records, sequences and maps
  // write {} and [] in flow form.
  EXPECT_EQ("null\n", Marshal(Value()));
  EXPECT_EQ("null\n", Marshal(std::optional<int>()));
  EXPECT_EQ("null\n", Marshal(nullptr));
  EXPECT_EQ("{}\n", Marshal(enctest::Empty{}));
  EXPECT_EQ("[]\n", Marshal(std::vector<int>{}));
  EXPECT_EQ("{}\n", Marshal(std::map<std::string, int>{}));
  // Keys come out in field order as lowercase field names. A sequence under a key is not indented
  // past that key.
  EXPECT_EQ("name: x\nitems:\n- a\n- b\n", Marshal(Doc{"x", {"a", "b"}}));
  EXPECT_EQ("name: \"\"\nitems: []\n", Marshal(Doc{}));
  std::vector<Doc> docs{Doc{"x", {"a"}}, Doc{"w", {}}};
  EXPECT_EQ("- name: x\n  items:\n  - a\n- name: w\n  items: []\n", Marshal(docs));
}

TEST(Encode, OmitEmpty) {
  // Every field empty except the fixed array, which is never empty.
  EXPECT_EQ("fixed:\n- 0\n- 0\n", Marshal(enctest::Omit{}));
  enctest::Omit full;
  full.Text = "t";
  full.Number = 1;
  full.Flag = true;
  full.List = {1};
  full.Map = {{"k", 1}};
  // Opt holds 0, which is a present value, so it is written even though 0 in Number counts as
  // empty. Rec never appears, because a record with no fields is empty.
  full.Opt = 0;
  EXPECT_EQ("text: t\nnumber: 1\nflag: true\nlist:\n- 1\nmap:\n  k: 1\nopt: 0\nfixed:\n- 0\n- 0\n", Marshal(full));
}

TEST(Encode, InlineAndFlow) {
  enctest::Outer o;
  o.A = "1";
  o.In.B = "b";
  o.D = "d";
  o.Rest = {{"z", "last"}, {"e", "extra"}};
  o.List = {"x", "w"};
  o.Skipped = "never";
  // The expected key order starts with a, then In's B spliced in place (C is empty and omitempty,
  // so it is left out). Next come d and the flow list. Rest's entries follow, sorted with e before
  // z. Skipped never appears, and "1" is quoted.
  EXPECT_EQ("a: \"1\"\nb: b\nd: d\nlist: [x, w]\ne: extra\nz: last\n", Marshal(o));
  Value v = toValue(o);
  ASSERT_TRUE(v.is<MapSlice>());
  const MapSlice& items = *v.get<MapSlice>();
  ASSERT_EQ(6u, items.size());
  EXPECT_EQ(Value("b"), items[1].Key);
  EXPECT_EQ(Value("e"), items[4].Key);
  // An inline map key that a field already uses is a fault of the program.
  enctest::Outer clash;
  clash.Rest = {{"d", "again"}};
  try {
    Marshal(clash);
    FAIL();
  } catch (const Fault& f) {
    EXPECT_STREQ("Can't have key \"d\" in inlined map; conflicts with struct field", f.what());
  }
  // A generic value from a record writes the same text, but for the flow switch.
  EXPECT_EQ("a: \"1\"\nb: b\nd: d\nlist:\n- x\n- w\ne: extra\nz: last\n", Marshal(v));
}

TEST(Encode, OrderedMapsAndTags) {
  MapSlice s{{Value("b"), Value(1)}, {Value("a"), Value(2)}, {Value("b"), Value(3)}};
  EXPECT_EQ("b: 1\na: 2\nb: 3\n", Marshal(s));
  // A short tag is written before its value, and an empty value still gets the space after the
  // tag. An empty tag writes the bare value. A full tag URI is written verbatim inside !<...>, and
  // a value that needs quoting is quoted after the tag.
  MapSlice tags{{Value("v"), Value(CustomTag{"!value", "name"})},
                {Value("e"), Value(CustomTag{"!value", ""})},
                {Value("p"), Value(CustomTag{"", "name"})},
                {Value("u"), Value(CustomTag{"tag:ex.com,2000:t", "x"})},
                {Value("q"), Value(CustomTag{"!format", "a: %b%"})}};
  EXPECT_EQ("v: !value name\ne: !value \np: name\nu: !<tag:ex.com,2000:t> x\nq: !format 'a: %b%'\n", Marshal(tags));
  try {
    Marshal(CustomTag{"!file", "a\xFF"});
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ("yaml: cannot marshal invalid UTF-8 data as !file", e.what());
  }
}

TEST(Encode, TimesDurationsAndHooks) {
  EXPECT_EQ("- v: 42\n- null\n", Marshal(std::vector<std::optional<enctest::Upper>>{enctest::Upper{21}, std::nullopt}));
  EXPECT_EQ("text-form\n", Marshal(enctest::Text{}));
  enctest::Hooks h;
  // 90,000,000,000 ns is 90 s, which is written as 1m30s. When's 100,000,000 ns fraction becomes
  // .1 in UTC with Z. Maybe's offset of -18,000 s shows the same instant as 16:59:43-05:00.
  h.D.ns = 90'000'000'000;
  h.When = Time{1008367183, 100000000, 0};
  h.Maybe = Time{1008367183, 0, -5 * 3600};
  EXPECT_EQ("d: 1m30s\nwhen: 2001-12-14T21:59:43.1Z\nmaybe: 2001-12-14T16:59:43-05:00\n", Marshal(h));
  struct Case {
    int64_t ns;
    std::string want;
  };
  // 3,600,000,000,000 ns is one hour, written as 1h0m0s with the zero minutes and seconds kept.
  // 90,061,000,000,000 ns is 90,061 s, which is 25 h plus 61 s, so it is written as 25h1m1s with
  // the hours not rolled into days.
  std::vector<Case> cases = {{0, "0s"},
                             {1, "1ns"},
                             {1500, "1.5\xC2\xB5s"},
                             {-2000000, "-2ms"},
                             {1500000000, "1.5s"},
                             {3600000000000, "1h0m0s"},
                             {90061000000000, "25h1m1s"}};
  for (const auto& c : cases) EXPECT_EQ(c.want, detail::formatDuration(c.ns));
}

TEST(Encode, Failures) {
  Value deep;
  // deep starts as a null and is wrapped 1001 times, one level past the limit. ok below is wrapped
  // 1000 times and must encode.
  for (int i = 0; i < 1001; ++i) deep = Value(Sequence{std::move(deep)});
  try {
    Marshal(deep);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ("yaml: cannot marshal value nested deeper than 1000 levels", e.what());
  }
  Value ok;
  for (int i = 0; i < 1000; ++i) ok = Value(Sequence{std::move(ok)});
  EXPECT_NO_THROW(Marshal(ok));
}

}  // namespace
}  // namespace yaml
