/*
 * Table tests of scalar resolution and its helpers. show runs resolve and prints the short tag
 * followed by the value, keeping int64 and uint64 apart and printing Time as
 * seconds.nanoseconds@offset, so each case compares one string. Separate tests cover plain texts,
 * explicit tags, tags that do not fit, base64 wrapping and decoding, base-60 detection, durations,
 * RFC 3339 and shortTag.
 */
#include "yaml/resolve.h"

#include <gtest/gtest.h>

#include <cmath>

#include "yaml/decode.h"

namespace yaml {
namespace {

// The resolved tag (short form) and the value rendered on one line.
std::string show(std::string_view tag, std::string_view text) {
  detail::Resolved r = resolve(tag, text);
  // Times, custom tags and the two integer kinds are spelled out here so the cases can tell them
  // apart; every other alternative goes through RenderValue.
  std::string v = std::visit(
      [](const auto& x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::monostate>)
          return "null";
        else if constexpr (std::is_same_v<X, Time>)
          return "time " + std::to_string(x.sec) + "." + std::to_string(x.nsec) + "@" + std::to_string(x.offset);
        else if constexpr (std::is_same_v<X, CustomTag>)
          return "custom " + x.Tag + " " + x.Value;
        else if constexpr (std::is_same_v<X, uint64_t>)
          return "uint " + std::to_string(x);
        else if constexpr (std::is_same_v<X, int64_t>)
          return "int " + std::to_string(x);
        else
          return RenderValue(Value(x));
      },
      r.value);
  return shortTag(r.tag) + " " + v;
}

// Plain scalars with no tag. "08" is not octal, so it reads as the float 8.0, and
// "18446744073709551616" overflows uint64 and becomes a float. "1e3" lacks the exponent sign the
// float pattern needs, while ".5e3" uses the dot form, where the sign is optional.
TEST(Resolve, PlainScalars) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {"yes", "!!bool true"},
      {"On", "!!bool true"},
      {"NO", "!!bool false"},
      {"off", "!!bool false"},
      {"y", "!!bool true"},
      {"n", "!!bool false"},
      {"yES", "!!str \"yES\""},
      {"tRUE", "!!str \"tRUE\""},
      {"Nope", "!!str \"Nope\""},
      {"", "!!null null"},
      {"~", "!!null null"},
      {"null", "!!null null"},
      {"Null", "!!null null"},
      {"NULL", "!!null null"},
      {"nULL", "!!str \"nULL\""},
      {"12", "!!int int 12"},
      {"0x1F", "!!int int 31"},
      {"010", "!!int int 8"},
      {"0o17", "!!int int 15"},
      {"08", "!!float 8.0"},
      {"+1", "!!int int 1"},
      {"-12", "!!int int -12"},
      {"1_000", "!!int int 1000"},
      {"_1", "!!str \"_1\""},
      {"9223372036854775807", "!!int int 9223372036854775807"},
      {"-9223372036854775808", "!!int int -9223372036854775808"},
      {"9223372036854775808", "!!int uint 9223372036854775808"},
      {"18446744073709551615", "!!int uint 18446744073709551615"},
      {"18446744073709551616", "!!float 1.8446744073709552e+19"},
      {"1.5", "!!float 1.5"},
      {".5", "!!float 0.5"},
      {"1.", "!!str \"1.\""},
      {"1e3", "!!str \"1e3\""},
      {"1.5e3", "!!str \"1.5e3\""},
      {"1.5e+3", "!!float 1500.0"},
      {".5e3", "!!float 500.0"},
      {"1e-400", "!!float 0.0"},
      {"1.0e-400", "!!float 0.0"},
      {"1.0e+400", "!!str \"1.0e+400\""},
      {".inf", "!!float +Inf"},
      {"-.Inf", "!!float -Inf"},
      {"+.INF", "!!float +Inf"},
      {".NaN", "!!float NaN"},
      {".infinity", "!!str \".infinity\""},
      {"0b101", "!!int int 5"},
      {"-0b101", "!!int int -5"},
      {"<<", "!!str \"<<\""},
      {"hello", "!!str \"hello\""},
      {"-", "!!str \"-\""},
      {"1:30", "!!str \"1:30\""},
      {"2001-12-14", "!!timestamp time 1008288000.0@0"},
      {"2001-12-14t21:59:43.10Z", "!!timestamp time 1008367183.100000000@0"},
      {"2001-12-14 21:59:43.10", "!!timestamp time 1008367183.100000000@0"},
      {"2001-1-2T3:4:5Z", "!!timestamp time 978404645.0@0"},
      {"2001-12-14T21:59:43+01:00", "!!timestamp time 1008363583.0@3600"},
      {"2001-12-14 21:59:43.10 -5", "!!str \"2001-12-14 21:59:43.10 -5\""},
      {"2001-02-29", "!!str \"2001-02-29\""},
      {"2000-02-29", "!!timestamp time 951782400.0@0"},
      {"2001-13-01", "!!str \"2001-13-01\""},
  };
  // "2001-02-29" and "2001-13-01" are not dates, and " -5" is no zone, so those stay strings. "<<"
  // and "1:30" are strings too, since nothing resolves them without a tag.
  for (const auto& c : cases) EXPECT_EQ(c.want, show("", c.text)) << c.text;
}

// Standard tags check or widen the value. Local "!name" and foreign "tag:" tags become a CustomTag
// under !!str, while yaml.org tags outside the resolvable set, the bare "!" and unknown forms keep
// their text under the given tag.
TEST(Resolve, Tags) {
  struct Case {
    std::string_view tag, text, want;
  } cases[] = {
      {"tag:yaml.org,2002:float", "7", "!!float 7.0"},
      {"tag:yaml.org,2002:str", "7", "!!str \"7\""},
      {"tag:yaml.org,2002:bool", "yes", "!!bool true"},
      {"tag:yaml.org,2002:int", "12", "!!int int 12"},
      {"tag:yaml.org,2002:timestamp", "2001-12-14", "!!timestamp time 1008288000.0@0"},
      {"!value", "secret", "!!str custom !value secret"},
      {"!format", "%a%", "!!str custom !format %a%"},
      {"!file", "x.zip", "!!str custom !file x.zip"},
      {"!expr", "1 + 1", "!!str custom !expr 1 + 1"},
      {"!fn", "f", "!!str custom !fn f"},
      {"tag:example.com,2000:app", "x", "!!str custom tag:example.com,2000:app x"},
      {"tag:yaml.org,2002:value", "x", "!!value \"x\""},
      {"tag:yaml.org,2002:binary", "aGk=", "!!binary \"aGk=\""},
      {"tag:yaml.org,2002:merge", "<<", "!!merge \"<<\""},
      {"!", "12", "! \"12\""},
      {"other:prefix", "x", "other:prefix \"x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, show(c.tag, c.text)) << c.tag << " " << c.text;
}

// Each mismatch must throw Error with this exact message; a failure is recorded when resolve
// returns instead.
TEST(Resolve, TagThatDoesNotFitStops) {
  struct Case {
    std::string_view tag, text, want;
  } cases[] = {
      {"tag:yaml.org,2002:int", "1.5", "yaml: cannot decode !!float `1.5` as a !!int"},
      {"tag:yaml.org,2002:int", "abc", "yaml: cannot decode !!str `abc` as a !!int"},
      {"tag:yaml.org,2002:null", "abc", "yaml: cannot decode !!str `abc` as a !!null"},
      {"tag:yaml.org,2002:bool", "1", "yaml: cannot decode !!int `1` as a !!bool"},
  };
  for (const auto& c : cases) {
    try {
      resolve(c.tag, c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(c.want, e.what());
    }
  }
}

TEST(Resolve, Base64) {
  EXPECT_EQ("", encodeBase64(""));
  EXPECT_EQ("aGk=", encodeBase64("hi"));
  EXPECT_EQ("aGVsbG8=", encodeBase64("hello"));
  // 51 bytes encode to 68 characters, under the 70 limit, so there is no line feed. 52 bytes give
  // 72, cut after 70, with a line feed at index 70 and another at the end, index 73.
  std::string b51(51, '\xff'), b52(52, '\xff');
  EXPECT_EQ(68u, encodeBase64(b51).size());
  EXPECT_EQ(std::string::npos, encodeBase64(b51).find('\n'));
  std::string two = encodeBase64(b52);
  ASSERT_EQ(74u, two.size());
  EXPECT_EQ('\n', two[70]);
  EXPECT_EQ('\n', two[73]);

  std::string out;
  // The wrapped text decodes back, so the decoder skips the line feeds the encoder adds.
  ASSERT_TRUE(decodeBase64(two, out));
  EXPECT_EQ(b52, out);
  ASSERT_TRUE(decodeBase64("aGk=\r\n", out));
  EXPECT_EQ("hi", out);
  // Missing padding, an inner space, padding before data and data after padding are all refused.
  EXPECT_FALSE(decodeBase64("aGk", out));
  EXPECT_FALSE(decodeBase64("a Gk=", out));
  EXPECT_FALSE(decodeBase64("aG=k", out));
  EXPECT_FALSE(decodeBase64("aGk=aGk=", out));
}

TEST(Resolve, Base60) {
  // Every accepted text has at least one ':' group. The rejects cover an empty text, a letter
  // start, no colon, an empty or leading group, a group starting at 6 and trailing text.
  for (auto t : {"1:30", "-1:30:00.5", "+190:20:30", "1_0:5", "1:7"}) EXPECT_TRUE(isBase60Float(t)) << t;
  for (auto t : {"", "a:1", "130", "1:", "1:60", "1:30x", ":30"}) EXPECT_FALSE(isBase60Float(t)) << t;
}

// Sums are in nanoseconds, e.g. 1h30m = 3600e9 + 1800e9 = 5400000000000. Failing cases cover a
// missing or unknown unit, the empty text, a product past 2^63 and totals reaching 2^63.
TEST(Resolve, Durations) {
  struct Case {
    std::string_view text;
    bool ok;
    int64_t ns;
  } cases[] = {
      {"0", true, 0},
      {"1h30m", true, 5400000000000},
      {"-1.5s", true, -1500000000},
      {"300ms", true, 300000000},
      {"2us", true, 2000},
      {"2\xC2\xB5s", true, 2000},
      {"1ns", true, 1},
      {".5m", true, 30000000000},
      {"1", false, 0},
      {"1x", false, 0},
      {"", false, 0},
      {"3000000h", false, 0},
      {"9223372036854775808ns", false, 0},
      {"9223372036.854775808s9223372036.854775808s", false, 0},  // would wrap round to 0
  };
  for (const auto& c : cases) {
    int64_t ns = 0;
    // ns is checked only for the cases that should parse.
    EXPECT_EQ(c.ok, parseDuration(c.text, ns)) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.ns, ns) << c.text;
    }
  }
}

// The "-05:00" case shows the offset is subtracted, so the same local time is five hours later in
// UTC. A date alone and a space separator, both accepted by parseTimestamp, fail here.
TEST(Resolve, RFC3339) {
  Time t;
  ASSERT_TRUE(parseRFC3339("2001-12-14T21:59:43.1Z", t));
  EXPECT_EQ(1008367183, t.sec);
  EXPECT_EQ(100000000, t.nsec);
  ASSERT_TRUE(parseRFC3339("2001-12-14T21:59:43-05:00", t));
  EXPECT_EQ(1008367183 + 5 * 3600, t.sec);
  EXPECT_EQ(-5 * 3600, t.offset);
  EXPECT_FALSE(parseRFC3339("2001-12-14", t));
  EXPECT_FALSE(parseRFC3339("2001-12-14 21:59:43Z", t));
}

// Only the yaml.org prefix is shortened; local and foreign tags come back unchanged.
TEST(Resolve, ShortTag) {
  EXPECT_EQ("!!str", shortTag("tag:yaml.org,2002:str"));
  EXPECT_EQ("!value", shortTag("!value"));
  EXPECT_EQ("tag:x.org,2000:y", shortTag("tag:x.org,2000:y"));
}

}  // namespace
}  // namespace yaml
