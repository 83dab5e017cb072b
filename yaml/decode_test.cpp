/*
 * Tests the typed decoder against expected strings: generic decoding into Value, strict duplicate
 * reports, scalar range and kind checks, record field tables, inline fields, text and decoding
 * hooks, multi-document Decoder streams, and the bounds on alias expansion and nesting depth. Each
 * dectest type is a decode target. Its yaml::Record specialization gives a type name used in
 * messages and a tuple of YAML_FIELD entries, each with a key and flag text. decodeValue and
 * errorOf wrap Unmarshal so each case compares one string. Several records are registered during
 * static initialization so buildRegisteredRecords has tables to build.
 */
#include "yaml/decode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>

#include "platform/gofmt/gofmt.h"
#include "yaml/yaml.h"

namespace dectest {

// Record target for key and merge cases; Name has an empty tag, so its key is the lowercased field
// name "name", and Imports is omitempty.
struct Meta {
  std::string Name;
  std::vector<std::string> Imports;
};

// ApiVersion has an explicit camel-case key, Metadata is an optional map flagged omitempty, and
// Spec is a generic Value that takes any subtree.
struct Doc {
  std::string ApiVersion;
  std::string Kind;
  std::optional<std::map<std::string, yaml::Value>> Metadata;
  yaml::Value Spec;
};

// Inlined into Outer, so its keys a and b are read at Outer's own level.
struct Inner {
  std::string A;
  int B = 0;
};

// In is an inline record and Rest an inline map; Rest collects every key that no field claims,
// such as d and e in the inline test.
struct Outer {
  Inner In;
  std::string C;
  std::map<std::string, yaml::Value> Rest;
};

// One field per scalar kind, so each Scalars case sets one key; Maybe and Ptr cover null handling
// and Pair a fixed length of two.
struct Numbers {
  int8_t I8 = 0;
  int16_t I16 = 0;
  int32_t I32 = 0;
  int64_t I64 = 0;
  uint8_t U8 = 0;
  uint64_t U64 = 0;
  float F32 = 0;
  double F64 = 0;
  bool Flag = false;
  yaml::Duration Wait;
  yaml::Time When;
  std::optional<int> Maybe;
  std::unique_ptr<std::string> Ptr;
  std::array<int, 2> Pair{};
  yaml::CustomTag Tagged;
  std::string Text;
};

// Drop is tagged "-", so the field table leaves it out and only Keep remains.
struct Skips {
  std::string Keep;
  std::string Drop;
};

// Hooks: a text hook and a decoding hook.
struct Upper {
  std::string v;
  // Clears first so that a second decode replaces the text; subtracting 32 maps only 'a'..'z' to
  // 'A'..'Z', and every other byte passes unchanged.
  void UnmarshalText(std::string_view t) {
    v.clear();
    for (char c : t) v.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
  }
};

struct Either {
  std::string text;
  std::vector<std::string> list;
  // Tries the node as a single text and falls back to a list only on TypeError; a node that fits
  // neither form throws from the second call.
  void UnmarshalYAML(const yaml::NodeDecoder& decode) {
    try {
      decode(text);
    } catch (const yaml::TypeError&) {
      decode(list);
    }
  }
};

struct Refuses {
  // Throws a plain runtime_error, which the Hooks test expects to reach the caller unwrapped.
  void UnmarshalYAML(const yaml::NodeDecoder&) { throw std::runtime_error("refused by hook"); }
};

// Bad tables.
struct BadFlag {
  std::string Name;
};
// Title's key "name" collides with Name's default key, so building the table fails.
struct DupKey {
  std::string Name;
  std::string Title;
};
// Two inline maps; building the table fails.
struct TwoMaps {
  std::map<std::string, int> A;
  std::map<std::string, int> B;
};
// An inline map needs string keys; building fails for int keys.
struct IntKeys {
  std::map<int, int> A;
};
// Inline on a string field; building fails.
struct InlineText {
  std::string A;
};

// isZero of this record is true only when all three fields are zero; C holding 0 still counts as
// set.
struct ZeroRec {
  std::string A;
  int B = 0;
  std::optional<int> C;
};

}  // namespace dectest

using namespace dectest;

template <>
struct yaml::Record<Meta> {
  // This name appears in field messages, for example "field other not found in type
  // qz.unmarshalleddocument".
  static constexpr std::string_view name = "qz.meta";
  static constexpr auto fields = std::make_tuple(YAML_FIELD(Meta, Name, ""), YAML_FIELD(Meta, Imports, ",omitempty"));
};
template <>
struct yaml::Record<Doc> {
  static constexpr std::string_view name = "qz.unmarshalleddocument";
  static constexpr auto fields = std::make_tuple(YAML_FIELD(Doc, ApiVersion, "apiVersion"), YAML_FIELD(Doc, Kind, ""),
                                                 YAML_FIELD(Doc, Metadata, ",omitempty"), YAML_FIELD(Doc, Spec, ""));
};
template <>
struct yaml::Record<Inner> {
  static constexpr std::string_view name = "qz.inner";
  static constexpr auto fields = std::make_tuple(YAML_FIELD(Inner, A, ""), YAML_FIELD(Inner, B, ""));
};
template <>
struct yaml::Record<Outer> {
  static constexpr std::string_view name = "qz.outer";
  static constexpr auto fields =
      std::make_tuple(YAML_FIELD(Outer, In, ",inline"), YAML_FIELD(Outer, C, ""), YAML_FIELD(Outer, Rest, ",inline"));
};
template <>
struct yaml::Record<Numbers> {
  static constexpr std::string_view name = "qz.numbers";
  static constexpr auto fields =
      std::make_tuple(YAML_FIELD(Numbers, I8, ""), YAML_FIELD(Numbers, I16, ""), YAML_FIELD(Numbers, I32, ""),
                      YAML_FIELD(Numbers, I64, ""), YAML_FIELD(Numbers, U8, ""), YAML_FIELD(Numbers, U64, ""),
                      YAML_FIELD(Numbers, F32, ""), YAML_FIELD(Numbers, F64, ""), YAML_FIELD(Numbers, Flag, ""),
                      YAML_FIELD(Numbers, Wait, ""), YAML_FIELD(Numbers, When, ""), YAML_FIELD(Numbers, Maybe, ""),
                      YAML_FIELD(Numbers, Ptr, ""), YAML_FIELD(Numbers, Pair, ""), YAML_FIELD(Numbers, Tagged, ""),
                      YAML_FIELD(Numbers, Text, ""));
};
template <>
struct yaml::Record<Skips> {
  static constexpr std::string_view name = "qz.skips";
  static constexpr auto fields = std::make_tuple(YAML_FIELD(Skips, Keep, "keep"), YAML_FIELD(Skips, Drop, "-"));
};
template <>
struct yaml::Record<BadFlag> {
  static constexpr std::string_view name = "qz.badflag";
  // The flag text is matched as written: "omitEmpty" is rejected as unsupported.
  static constexpr auto fields = std::make_tuple(YAML_FIELD(BadFlag, Name, "name,omitEmpty"));
};
template <>
struct yaml::Record<DupKey> {
  static constexpr std::string_view name = "qz.dupkey";
  static constexpr auto fields = std::make_tuple(YAML_FIELD(DupKey, Name, ""), YAML_FIELD(DupKey, Title, "name"));
};
template <>
struct yaml::Record<TwoMaps> {
  static constexpr std::string_view name = "qz.twomaps";
  static constexpr auto fields = std::make_tuple(YAML_FIELD(TwoMaps, A, ",inline"), YAML_FIELD(TwoMaps, B, ",inline"));
};
template <>
struct yaml::Record<IntKeys> {
  static constexpr std::string_view name = "qz.intkeys";
  static constexpr auto fields = std::make_tuple(YAML_FIELD(IntKeys, A, ",inline"));
};
template <>
struct yaml::Record<InlineText> {
  static constexpr std::string_view name = "qz.inlinetext";
  static constexpr auto fields = std::make_tuple(YAML_FIELD(InlineText, A, ",inline"));
};
template <>
struct yaml::Record<ZeroRec> {
  static constexpr std::string_view name = "qz.zerorec";
  static constexpr auto fields =
      std::make_tuple(YAML_FIELD(ZeroRec, A, ""), YAML_FIELD(ZeroRec, B, ""), YAML_FIELD(ZeroRec, C, ""));
};

namespace yaml {
namespace {

// The initializer runs the six registrations at static initialization; && stops at the first one
// that returns false. The bad tables are left out because building them throws a Fault.
const bool registered = registerRecord<Doc>() && registerRecord<Meta>() && registerRecord<Outer>() &&
                        registerRecord<Numbers>() && registerRecord<Skips>() && registerRecord<ZeroRec>();

// Decodes into a generic value and renders: the value, then "| " and the
// error text when there was one.
std::string decodeValue(std::string_view text, bool strict = false) {
  // v keeps whatever Unmarshal stored before throwing, so strict cases render the partial map next
  // to the message.
  Value v;
  std::string err;
  try {
    Unmarshal(text, v, strict);
  } catch (const Error& e) {
    err = std::string(" | ") + e.what();
  }
  return RenderValue(v) + err;
}

// Returns the empty string on success. out keeps any partial result for later checks. Only
// yaml::Error is caught, so a hook's own exception propagates.
template <class T>
std::string errorOf(std::string_view text, T& out, bool strict = false) {
  try {
    Unmarshal(text, out, strict);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// Plain scalars are resolved by form: 0x1F becomes 31, yes becomes true, while 1e3 and a date stay
// texts. Only the first document is read. Without strict mode a repeated key keeps the later
// value. For merges, the later key wins over the merge. With a merge list [*a, *b], b's keys go in
// first and a's override them, so k is 1 and q precedes p.
TEST(Decode, GenericValues) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {"a: 1\nb: [x, 2.0, 1e3, 0x1F, !value s, ~, yes, 2001-12-14]",
       "{\"a\": 1, \"b\": [\"x\", 2.0, \"1e3\", 31, !<!value> \"s\", null, true, \"2001-12-14\"]}"},
      {"- 9223372036854775808\n- -1\n- .inf\n- 1e+06", "[9223372036854775808, -1, +Inf, 1e+06]"},
      {"\"123\"", "\"123\""},
      {"'null'", "\"null\""},
      {"!<!value> x", "!<!value> \"x\""},
      {"!<tag:example.com,2000:x> y", "!<tag:example.com,2000:x> \"y\""},
      {"%TAG !e! !app-\n---\n!e!v x", "!<!app-v> \"x\""},
      {"!!value x", "\"x\""},
      {"! x", "\"x\""},
      {"!!binary aGk=", "\"hi\""},
      {"!!binary |\n  aGVs\n  bG8=\n", "\"hello\""},
      {"!!binary a!==", "null | yaml: !!binary value contains invalid base64 data"},
      {"!!int 1.5", "null | yaml: cannot decode !!float `1.5` as a !!int"},
      {"!!float 7", "7.0"},
      {"a: 1\n---\nb: 2\n", "{\"a\": 1}"},
      {"{a: 1, a: 2}", "{\"a\": 2}"},
      {"<<: {a: 1}\nb: 2", "{\"a\": 1, \"b\": 2}"},
      {"'<<': {a: 1}", "{\"<<\": {\"a\": 1}}"},
      {"!!merge <<: {a: 1}", "{\"a\": 1}"},
      {"- &a {k: 1, p: a}\n- &b {k: 2, q: b}\n- <<: [*a, *b]\n",
       "[{\"k\": 1, \"p\": \"a\"}, {\"k\": 2, \"q\": \"b\"}, {\"k\": 1, \"q\": \"b\", \"p\": \"a\"}]"},
      {"- &a {k: 1}\n- {<<: *a, k: 3}\n", "[{\"k\": 1}, {\"k\": 3}]"},
      {"- &a {k: 1}\n- {k: 3, <<: *a}\n", "[{\"k\": 1}, {\"k\": 1}]"},
      {"<<: 1", "null | yaml: map merge requires map or sequence of maps as the value"},
      {"- &s x\n- <<: *s\n", "null | yaml: map merge requires map or sequence of maps as the value"},
      {"[1, 2]: x", "null | yaml: invalid map key: []interface {}{1, 2}"},
      {"&a [*a]", "null | yaml: anchor 'a' value contains itself"},
      {"", "null"},
      {"# nothing\n", "null"},
  };
  // The case text is streamed into the failure message to show which input failed.
  for (const auto& c : cases) EXPECT_EQ(c.want, decodeValue(c.text)) << c.text;
}

TEST(Decode, StrictMaps) {
  // In strict mode the first value stays, and the message gives the line of the repeated key.
  EXPECT_EQ("{\"a\": 1} | yaml: unmarshal errors:\n  line 1: key \"a\" already set in map",
            decodeValue("{a: 1, a: 2}", true));
  EXPECT_EQ("{\"a\": 1, \"b\": 2} | yaml: unmarshal errors:\n  line 3: key \"a\" already set in map",
            decodeValue("a: 1\nb: 2\na: 3\n", true));
  EXPECT_EQ("{1: \"x\"} | yaml: unmarshal errors:\n  line 1: key 1 already set in map",
            decodeValue("{1: x, 1: y}", true));
  // A merged value and an explicit key meet: the first one decoded stays.
  EXPECT_EQ("[{\"k\": 1}, {\"k\": 1}] | yaml: unmarshal errors:\n  line 2: key \"k\" already set in map",
            decodeValue("- &a {k: 1}\n- {<<: *a, k: 3}\n", true));
  std::map<std::string, int> typed;
  EXPECT_EQ("yaml: unmarshal errors:\n  line 1: key \"a\" already set in map", errorOf("{a: 1, a: 2}", typed, true));
  EXPECT_EQ(1, typed["a"]);
  std::map<uint64_t, int> ukeys;
  // uint64 keys are shown in hex in the message: 10 appears as 0xa.
  EXPECT_EQ("yaml: unmarshal errors:\n  line 1: key 0xa already set in map", errorOf("{10: 1, 10: 2}", ukeys, true));
}

// MapSlice keeps every pair in input order, repeated keys included, with no strict message; nested
// mappings become MapSlice too.
TEST(Decode, OrderedMaps) {
  MapSlice ms;
  ASSERT_EQ("", errorOf("b: 1\na: {z: 1, x: 2}\nb: 3\n", ms, true));
  ASSERT_EQ(3u, ms.size());
  EXPECT_EQ("{\"b\": 1, \"a\": {\"z\": 1, \"x\": 2}, \"b\": 3}", RenderValue(Value(ms)));
  EXPECT_TRUE(ms[1].Value.is<MapSlice>()) << "a mapping inside an ordered map is ordered too";
  MapSlice none;
  EXPECT_EQ("yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `x` into yaml.MapSlice", errorOf("x", none));
}

// A float into an integer field is accepted when in range ("i16: 1.5"). Long texts in messages are
// cut to their first seven characters plus "...": 9223372036854775808 shows as 9223372... and "a
// long text here" as "a long ...". A quoted "123" stays a text and is refused by int64.
TEST(Decode, Scalars) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {"i8: 127\ni16: -32768\ni32: 2147483647\ni64: -9223372036854775808", ""},
      {"i8: 128", "line 1: cannot unmarshal !!int `128` into int8"},
      {"i16: 1.5", ""},
      {"i32: 1e+10", "line 1: cannot unmarshal !!float `1e+10` into int32"},
      {"i64: .nan", "line 1: cannot unmarshal !!float `.nan` into int64"},
      {"i64: 9223372036854775808", "line 1: cannot unmarshal !!int `9223372...` into int64"},
      {"u8: 255", ""},
      {"u8: -1", "line 1: cannot unmarshal !!int `-1` into uint8"},
      {"u64: -1.5", "line 1: cannot unmarshal !!float `-1.5` into uint64"},
      {"u64: 18446744073709551615", ""},
      {"f32: 1", ""},
      {"f64: abc", "line 1: cannot unmarshal !!str `abc` into float64"},
      {"flag: 1", "line 1: cannot unmarshal !!int `1` into bool"},
      {"flag: a long text here", "line 1: cannot unmarshal !!str `a long ...` into bool"},
      {"i64: \"123\"", "line 1: cannot unmarshal !!str `123` into int64"},
      {"i64: !value secret", "line 1: cannot unmarshal !value `secret` into int64"},
      {"wait: 1m30s", ""},
      {"wait: soon", "line 1: cannot unmarshal !!str `soon` into yaml.Duration"},
      {"when: 2001-12-14", ""},
      {"tagged: plain", "line 1: cannot unmarshal !!str `plain` into yaml.CustomTag"},
      {"pair: [1, 2]", ""},
      {"text: [1, 2]", "line 1: cannot unmarshal !!seq into string"},
      {"text: {a: 1}", "line 1: cannot unmarshal !!map into string"},
  };
  for (const auto& c : cases) {
    Numbers n;
    // Only failing cases get the common "unmarshal errors" prefix and indent.
    std::string want = c.want.empty() ? "" : "yaml: unmarshal errors:\n  " + std::string(c.want);
    EXPECT_EQ(want, errorOf(c.text, n)) << c.text;
  }
}

// Floats go into integers truncated toward zero: -1.9 gives -1 and 3.7 gives 3. -1.5s is stored as
// -1500000000 ns, and a bare date as midnight UTC seconds. "Null" in capitals still sets Maybe, to
// 0. A custom-tagged scalar goes into a text field as its bare value.
TEST(Decode, ScalarValues) {
  Numbers n;
  ASSERT_EQ("", errorOf("i16: -1.9\nu8: 3.7\nf32: 0.1\nwait: -1.5s\nwhen: 2001-12-14\nmaybe: Null\nptr: x\n"
                        "pair: [3, 4]\ntagged: !value secret\ntext: !value shown\n",
                        n));
  EXPECT_EQ(-1, n.I16);
  EXPECT_EQ(3, n.U8);
  EXPECT_EQ(0.1f, n.F32);
  EXPECT_EQ(-1500000000, n.Wait.ns);
  EXPECT_EQ(1008288000, n.When.sec);
  ASSERT_TRUE(n.Maybe.has_value()) << "Null is not the null test of a reference";
  EXPECT_EQ(0, *n.Maybe);
  ASSERT_TRUE(n.Ptr);
  EXPECT_EQ("x", *n.Ptr);
  EXPECT_EQ((std::array<int, 2>{3, 4}), n.Pair);
  EXPECT_EQ((CustomTag{"!value", "secret"}), n.Tagged);
  EXPECT_EQ("shown", n.Text);

  // Decoding into the same n again: lowercase null and ~ clear the optional and the pointer, an
  // integer scalar fills a text, and the -05:00 suffix is kept as an offset of -18000 seconds.
  ASSERT_EQ("", errorOf("maybe: null\nptr: ~\ntext: 12\nwhen: 2001-12-14T21:59:43.1-05:00\n", n));
  EXPECT_FALSE(n.Maybe.has_value());
  EXPECT_FALSE(n.Ptr);
  EXPECT_EQ("12", n.Text);
  EXPECT_EQ(-5 * 3600, n.When.offset);

  // Time parse errors and array length errors come back without the "unmarshal errors" wrapper.
  EXPECT_EQ("parsing time \"later\": not an RFC 3339 date and time", errorOf("when: later", n));
  EXPECT_EQ("yaml: invalid array: want 2 elements but got 3", errorOf("pair: [1, 2, 3]", n));
}

TEST(Decode, Lists) {
  // An element that fails is left out and the rest still decode, so ints ends up holding 1 and 3.
  std::vector<int64_t> ints;
  EXPECT_EQ("yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `a` into int64", errorOf("[1, a, 3]", ints));
  EXPECT_EQ((std::vector<int64_t>{1, 3}), ints);
  std::vector<std::string> texts;
  // ~ into a string gives the empty text.
  EXPECT_EQ("", errorOf("[a, ~, 3]", texts));
  EXPECT_EQ((std::vector<std::string>{"a", "", "3"}), texts);
  std::vector<std::optional<int>> opts;
  // Only lowercase null leaves an element empty; NULL gives an element holding a value.
  EXPECT_EQ("", errorOf("[1, null, NULL]", opts));
  ASSERT_EQ(3u, opts.size());
  EXPECT_FALSE(opts[1].has_value());
  EXPECT_TRUE(opts[2].has_value());
  std::string s = "kept";
  EXPECT_EQ("", errorOf("", s));
  EXPECT_EQ("kept", s) << "an empty text leaves the target alone";
}

TEST(Decode, Records) {
  Doc d;
  // Unknown keys such as other are ignored when not strict.
  EXPECT_EQ("", errorOf("apiVersion: v1\nkind: K\nmetadata:\n  name: meta\nspec: [1]\nother: x\n", d));
  EXPECT_EQ("v1", d.ApiVersion);
  EXPECT_EQ("K", d.Kind);
  ASSERT_TRUE(d.Metadata);
  EXPECT_EQ(Value("meta"), d.Metadata->at("name"));
  EXPECT_EQ("[1]", RenderValue(d.Spec));

  Doc s;
  // Strict mode reports both a repeated field and an unknown key, each with its line, and keeps
  // the first value v1.
  EXPECT_EQ(
      "yaml: unmarshal errors:\n"
      "  line 3: field apiVersion already set in type qz.unmarshalleddocument\n"
      "  line 4: field other not found in type qz.unmarshalleddocument",
      errorOf("apiVersion: v1\nkind: K\napiVersion: v2\nother: x\n", s, true));
  EXPECT_EQ("v1", s.ApiVersion);

  // Keys of any scalar kind are texts; a collection key is skipped with its message.
  Meta m;
  EXPECT_EQ("yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into string",
            errorOf("name: 12\n[1, 2]: x\nimports: [a, b]\n", m));
  EXPECT_EQ("12", m.Name);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), m.Imports);

  // Merged fields give no strict message; the later one wins.
  Meta merged;
  EXPECT_EQ("", errorOf("<<: {name: x}\nname: y\n", merged, true));
  EXPECT_EQ("y", merged.Name);
}

TEST(Decode, InlineRecordsAndMaps) {
  // a and b go into In, c into C, and the unknown keys d and e into Rest.
  Outer o;
  EXPECT_EQ("", errorOf("a: x\nb: 2\nc: y\nd: 1\ne: [z]\n", o));
  EXPECT_EQ("x", o.In.A);
  EXPECT_EQ(2, o.In.B);
  EXPECT_EQ("y", o.C);
  EXPECT_EQ(2u, o.Rest.size());
  EXPECT_EQ("[\"z\"]", RenderValue(o.Rest["e"]));
  // In strict mode the repeated inline-map key is reported like a map key.
  EXPECT_EQ("yaml: unmarshal errors:\n  line 2: key \"d\" already set in map", errorOf("d: 1\nd: 2\n", o, true));
  EXPECT_EQ(1u, o.Rest.size()) << "the inline map is reset for every record";

  // Inline holds the index path to the field: {0, 0} is field 0 of Outer, then field 0 of Inner.
  // Num is c's index in Outer, Id its position in FieldsList, and InlineMap the index of Rest.
  const auto& info = getStructInfo<Outer>();
  ASSERT_EQ(3u, info.FieldsList.size());
  EXPECT_EQ("a", info.FieldsList[0].Key);
  EXPECT_EQ((std::vector<int>{0, 0}), info.FieldsList[0].Inline);
  EXPECT_EQ((std::vector<int>{0, 1}), info.FieldsList[1].Inline);
  EXPECT_EQ("c", info.FieldsList[2].Key);
  EXPECT_EQ(1, info.FieldsList[2].Num);
  EXPECT_EQ(2, info.FieldsList[2].Id);
  EXPECT_EQ(2, info.InlineMap);
}

TEST(Decode, FieldTables) {
  // Runs one table build and returns the Fault text, or the empty string when nothing is thrown.
  auto fault = [](auto build) -> std::string {
    try {
      build();
    } catch (const Fault& f) {
      return f.what();
    }
    return "";
  };
  EXPECT_EQ("Unsupported flag \"omitEmpty\" in tag \"name,omitEmpty\" of type qz.badflag",
            fault([] { getStructInfo<BadFlag>(); }));
  EXPECT_EQ("Duplicated key 'name' in struct qz.dupkey", fault([] { getStructInfo<DupKey>(); }));
  EXPECT_EQ("Multiple ,inline maps in struct qz.twomaps", fault([] { getStructInfo<TwoMaps>(); }));
  EXPECT_EQ("Option ,inline needs a map with string keys in struct qz.intkeys",
            fault([] { getStructInfo<IntKeys>(); }));
  EXPECT_EQ("Option ,inline needs a struct value field", fault([] { getStructInfo<InlineText>(); }));

  const auto& skips = getStructInfo<Skips>();
  ASSERT_EQ(1u, skips.FieldsList.size());
  EXPECT_EQ("keep", skips.FieldsList[0].Key);
  const auto& doc = getStructInfo<Doc>();
  EXPECT_EQ("apiVersion", doc.FieldsList[0].Key);
  EXPECT_EQ("kind", doc.FieldsList[1].Key);
  EXPECT_TRUE(doc.FieldsList[2].OmitEmpty);

  // Counts the registered tables that build; all six registered above must build.
  EXPECT_GE(buildRegisteredRecords(), 6u) << "every registered record table builds";
}

// Empty containers, null Value and an all-default record are zero; a std::array of zeros and an
// optional holding 0 are not.
TEST(Decode, IsZero) {
  EXPECT_TRUE(isZero(std::string()));
  EXPECT_TRUE(isZero(0));
  EXPECT_TRUE(isZero(0.0));
  EXPECT_TRUE(isZero(false));
  EXPECT_TRUE(isZero(std::vector<int>{}));
  EXPECT_TRUE(isZero(std::map<std::string, int>{}));
  EXPECT_TRUE(isZero(std::optional<int>{}));
  EXPECT_TRUE(isZero(Value()));
  EXPECT_TRUE(isZero(ZeroRec{}));
  EXPECT_FALSE(isZero(std::array<int, 2>{}));
  EXPECT_FALSE(isZero(std::optional<int>(0)));
  EXPECT_FALSE(isZero(ZeroRec{"", 0, 0}));
  EXPECT_FALSE(isZero(std::string("x")));
}

TEST(Decode, Hooks) {
  Upper u;
  // The text hook receives the scalar's text even for an integer like 12.
  EXPECT_EQ("", errorOf("abc", u));
  EXPECT_EQ("ABC", u.v);
  EXPECT_EQ("", errorOf("12", u));
  EXPECT_EQ("12", u.v);

  Either e;
  EXPECT_EQ("", errorOf("[a, b]", e));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), e.list);
  std::vector<Either> several;
  // The map element fails both forms of Either. Only the first element is kept, and the message
  // names the list type.
  EXPECT_EQ("yaml: unmarshal errors:\n  line 1: cannot unmarshal !!map into []string", errorOf("[x, {a: 1}]", several));
  ASSERT_EQ(1u, several.size());
  EXPECT_EQ("x", several[0].text);

  Refuses r;
  try {
    Unmarshal("x", r);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& err) {
    EXPECT_EQ(std::string("refused by hook"), err.what());
    EXPECT_EQ(nullptr, dynamic_cast<const Error*>(&err)) << "a hook's error passes unchanged";
  }
}

TEST(Decode, DecoderPositions) {
  std::istringstream in("# one\n# two\na: 1\nb: x\n---\n\n- 1\n---\nc: 1\nc: 2\n");
  Decoder d(in);
  Value v;
  EXPECT_EQ((Position{2, 0}), d.DecodeWithPosition(v));
  EXPECT_EQ((Position{4, 0}), d.DecodeWithPosition(v));
  // Strict mode takes effect for the documents decoded after this call.
  d.SetStrict(true);
  try {
    d.DecodeWithPosition(v);
    ADD_FAILURE() << "no error";
  } catch (const TypeError& e) {
    EXPECT_EQ(7, e.line);
    EXPECT_EQ(0, e.column);
    EXPECT_EQ("yaml: unmarshal errors:\n  line 10: key \"c\" already set in map", std::string(e.what()));
  }
  // After the type error the stream goes on. Once it is exhausted, every further call throws
  // EndOfInput.
  for (int i = 0; i < 3; ++i) EXPECT_THROW(d.DecodeWithPosition(v), EndOfInput);
}

// Scalar text is read in runs of plain characters: long texts of every style
// that cross many refills of the reader's buffers, with multi-byte characters
// and colons anywhere, must come out the same from a text input (long runs) and
// from a stream that hands over one byte per read (runs of a character or two).
TEST(Decode, LongScalarsAcrossBufferRefills) {
  const char* pieces[] = {"ab", "c:d", "\xC3\xA9", "e#f", "\xE2\x82\xAC", "g-h.i/j", "\xF0\x9D\x84\x9E", "k"};
  std::string t = "x";
  for (int i = 0; t.size() < 5000; ++i) t += pieces[(i * 5 + i / 3) % 8];
  t += "z";
  // One document with t in every scalar style. The single style ends with '' for a quote, and the
  // double style ends with the \" and \n escapes. The literal style keeps the line break and the
  // tab. The folded style joins its two lines with a space and keeps one final newline.
  const std::string text = "plain: " + t + "\nsingle: '" + t + "''s'\ndouble: \"" + t + "\\\"q\\n\"\nliteral: |\n  " +
                           t + "\n  " + t + "\tz\nfolded: >\n  " + t + "\n  " + t + "\nflow: [" + t + ", {k: " + t +
                           "}]\n";
  Mapping want;
  want.set("plain", t);
  want.set("single", t + "'s");
  want.set("double", t + "\"q\n");
  want.set("literal", t + "\n" + t + "\tz\n");
  want.set("folded", t + " " + t + "\n");
  Mapping inner;
  inner.set("k", t);
  want.set("flow", Sequence{t, Value(std::move(inner))});

  Value fromText;
  Unmarshal(text, fromText);
  EXPECT_EQ(Value(want), fromText);

  size_t at = 0;
  // The read callback hands over at most one byte per call and reports eof once every byte of text
  // has been given out.
  Decoder bytewise([&](char* buf, size_t size) {
    yaml_read_result_t r;
    if (at == text.size()) {
      r.eof = true;
    } else if (size > 0) {
      buf[0] = text[at++];
      r.n = 1;
    }
    return r;
  });
  Value fromStream;
  bytewise.Decode(fromStream);
  EXPECT_EQ(Value(want), fromStream);
}

// Documents of one stream reuse each other's storage: a large document after
// small ones, and small ones after it, decode whole and alone.
TEST(Decode, StreamOfDocumentsOfChangingSize) {
  // 2001 elements: the anchored head at index 0, items 1 to 1999, and an alias of head as the last
  // element.
  std::string big = "list:\n- &first {name: head, num: 0}\n";
  for (int i = 1; i < 2000; ++i) big += "- {name: item" + std::to_string(i) + ", num: " + std::to_string(i) + "}\n";
  big += "- *first\n";
  // Five documents: small, big, small with anchor x, big again, and a last one that refers to x.
  const std::string text = "a: 1\n---\n" + big + "---\nb: &x 2\n---\n" + big + "---\nc: *x\n";
  Decoder d{std::string_view(text)};
  Value v;
  d.Decode(v);
  EXPECT_EQ("{\"a\": 1}", RenderValue(v));
  // Round 0 decodes the big document and then the b document; round 1 decodes the second big
  // document.
  for (int round = 0; round < 2; ++round) {
    d.Decode(v);
    const Sequence* list = v.get<Mapping>()->find("list")->get<Sequence>();
    ASSERT_EQ(2001u, list->size());
    EXPECT_EQ("{\"name\": \"item1999\", \"num\": 1999}", RenderValue((*list)[1999]));
    EXPECT_EQ("{\"name\": \"head\", \"num\": 0}", RenderValue(list->back()));
    if (round == 0) {
      d.Decode(v);
      EXPECT_EQ("{\"b\": 2}", RenderValue(v));
    }
  }
  // Anchors do not carry across documents, so *x in the last document is unknown.
  try {
    d.Decode(v);
    ADD_FAILURE() << "an anchor of an earlier document was found";
  } catch (const Error& e) {
    EXPECT_EQ("yaml: unknown anchor 'x' referenced", std::string(e.what()));
  }
}

TEST(Decode, DecoderStopIsSticky) {
  // The second document has an unclosed flow sequence, so decoding stops at a syntax error there.
  Decoder d(std::string_view("a: 1\n---\nb: [1\n---\nc: 2\n"));
  Value v;
  EXPECT_EQ((Position{0, 0}), d.DecodeWithPosition(v));
  // Every call after the syntax error throws the same error again; decoding never reaches "c: 2"
  // or reports end of input.
  for (int i = 0; i < 3; ++i) {
    try {
      d.DecodeWithPosition(v);
      ADD_FAILURE() << "no error";
    } catch (const EndOfInput&) {
      ADD_FAILURE() << "end of input after a syntax error";
    } catch (const Error& e) {
      EXPECT_EQ("yaml: line 3: did not find expected ',' or ']'", std::string(e.what()));
    }
  }
}

TEST(Decode, AliasBombFailsFast) {
  // Nine levels a to i, each a list of nine aliases of the previous level.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    bomb += std::string(1, c) + ": &" + std::string(1, c) + " [*" + prev + ", *" + prev + ", *" + prev + ", *" + prev +
            ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
  }
  // Expanded in full this is 9^9 nodes; the error shows the ratio check cut it short.
  EXPECT_EQ("null | yaml: too many alias expansions in document", decodeValue(bomb));

  // Ordinary reuse of anchors stays allowed.
  std::string reuse = "base: &b {k: v}\nitems:\n";
  for (int i = 0; i < 500; ++i) reuse += "- {n: " + std::to_string(i) + ", ref: *b}\n";
  Value v;
  EXPECT_NO_THROW(Unmarshal(reuse, v));
}

TEST(Decode, DepthBound) {
  Value v;
  try {
    // 100000 opening brackets must stop at the depth bound instead of recursing without limit.
    Unmarshal(std::string(100000, '['), v);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("nesting deeper than 1000 levels")) << e.what();
  }
  // Each tree is half as deep as the bound; through the alias the value is deeper.
  std::string half = std::string(501, '[') + "x" + std::string(501, ']');
  std::string chain = "a: &a " + half + "\nb: " + std::string(501, '[') + "*a" + std::string(501, ']') + "\n";
  try {
    Unmarshal(chain, v);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ("yaml: line 1: nesting deeper than 1000 levels", std::string(e.what()));
  }
}

TEST(Decode, ValueFormsAndEquality) {
  // The %v form lists map keys sorted, so a comes before b although b is given first.
  Value m = Mapping{{"b", 1}, {"a", Sequence{Value("x"), Value(2.5)}}, {"t", CustomTag{"!value", "v"}}};
  EXPECT_EQ("map[a:[x 2.5] b:1 t:{!value v}]", platform::gofmt::Sprintf("%v", m));
  EXPECT_EQ("map[a:[x 2.5] b:1 t:{!value v}]", FormatValue(m));
  EXPECT_EQ("\"a\\tb\"", LiteralValue(Value("a\tb")));
  EXPECT_EQ("0xff", LiteralValue(Value(uint64_t{255})));
  EXPECT_EQ("<nil>", FormatValue(Value()));

  // Equality keeps value kinds apart: int, uint64, float, text and bool never compare equal, and
  // NaN is not equal to itself.
  EXPECT_FALSE(Value(1) == Value(uint64_t{1}));
  EXPECT_FALSE(Value(1) == Value(1.0));
  EXPECT_FALSE(Value(1) == Value("1"));
  EXPECT_FALSE(Value(1) == Value(true));
  EXPECT_FALSE(Value(std::nan("")) == Value(std::nan("")));
  EXPECT_TRUE(Value(Sequence{1, "a"}) == Value(Sequence{1, "a"}));

  Mapping big;
  for (int i = 0; i < 100; ++i) big.set(Value(i), Value(i * 2));
  // Setting an existing key replaces its value, so the size stays 100.
  big.set(Value(5), Value("five"));
  EXPECT_EQ(100u, big.size());
  EXPECT_EQ(Value("five"), *big.find(Value(5)));
  // Whichever branch the comparison picks, the key is the text "5" or null, and neither is in big.
  EXPECT_EQ(nullptr, big.find(Value(int64_t{5}) == Value(5) ? Value("5") : Value()));
  Mapping copy = big;
  EXPECT_TRUE(copy == big);
  // erase returns true for a key that is present, and the key is then gone from the copy only.
  EXPECT_TRUE(copy.erase(Value(7)));
  EXPECT_EQ(nullptr, copy.find(Value(7)));
  EXPECT_EQ(Value(16), *copy.find(Value(8)));
}

}  // namespace
}  // namespace yaml
