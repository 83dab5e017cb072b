/*
 * Checks FormatFloat, Quote and Writer against fixed expected text: number forms on both sides of
 * the 1e-6 and 1e21 switch points, refusal of NaN and infinities, string escaping and the
 * replacement of invalid UTF-8, key sorting at every nesting level, field order kept for AsWritten
 * objects, and the WriterError raised for each misuse.
 */
#include "platform/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace platform::json {
namespace {

TEST(FormatFloat, MatchesGo) {
  struct Case {
    double in;
    std::string want;
  };
  // The cases sit on both sides of each switch: 1e20 plain against 1e21 in exponent form, 1e-6
  // plain against 1e-7. 1234567890123456789.0 keeps only its 17 significant digits and then zeros,
  // and 9.999999999999999e20 is still written plain.
  const std::vector<Case> cases = {
      {1.0, "1"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1234567890123456789.0, "1234567890123456800"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {1e-10, "1e-10"},
      {1.2345e-8, "1.2345e-8"},
      {5e-324, "5e-324"},
      {123456789.0, "123456789"},
      {-2.5e-5, "-0.000025"},
      {123.456, "123.456"},
      {9.999999999999999e20, "999999999999999900000"},
      {3.141592653589793, "3.141592653589793"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, FormatFloat(c.in)) << c.want;
}

// Each message puts the value's name before " cannot be written as JSON", with the sign spelled
// out for the infinities.
TEST(FormatFloat, RefusesNaNAndInfinities) {
  struct Case {
    double in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {std::numeric_limits<double>::quiet_NaN(), "NaN cannot be written as JSON"},
      {std::numeric_limits<double>::infinity(), "+Inf cannot be written as JSON"},
      {-std::numeric_limits<double>::infinity(), "-Inf cannot be written as JSON"},
  };
  for (const auto& c : cases) {
    try {
      FormatFloat(c.in);
      ADD_FAILURE() << "no error for " << c.want;
    } catch (const UnsupportedValueError& e) {
      EXPECT_EQ(c.want, e.what());
    }
  }
}

TEST(UnsupportedTypeError, NamesTheType) {
  EXPECT_STREQ("a value of type func() cannot be written as JSON", UnsupportedTypeError("func()").what());
}

TEST(Quote, MatchesGo) {
  struct Case {
    std::string in, want;
  };
  // DEL (0x7f) passes unescaped, since only bytes below 0x20 and the three HTML characters are
  // escaped.
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"quote\" back\\slash /", R"("quote\" back\\slash /")"},
      {"\t\n\r", R"("\t\n\r")"},
      {"\b\f", R"("\b\f")"},
      {std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"a\xffz", R"("a\ufffdz")"},
      // Each byte of a broken sequence is replaced on its own.
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // a surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                   // a real U+FFFD stays as written
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, Quote(c.in)) << c.want;
}

// Sorting works by bytes at every level: "<k>" comes first, "Z" before "z", and the two-byte key
// after both. Array order stays as written, Float(1.0) writes 1, and an empty array and object
// come out as [] and {}.
TEST(Writer, ObjectsSortKeysAtEveryLevel) {
  Writer w;
  w.BeginObject();
  w.Key("b");
  w.String("x");
  w.Key("a");
  w.Int(1);
  w.Key("nested");
  w.BeginObject();
  w.Key("z");
  w.Null();
  w.Key("Z");
  w.Bool(true);
  w.Key("\xc3\xa9");
  w.Bool(false);
  w.EndObject();
  w.Key("list");
  w.BeginArray();
  w.Float(1.0);
  w.Uint(18446744073709551615u);
  w.Int(-3);
  w.BeginArray();
  w.EndArray();
  w.BeginObject();
  w.EndObject();
  w.EndArray();
  w.Key("<k>");
  w.String("v");
  w.EndObject();
  ASSERT_TRUE(w.Complete());
  EXPECT_EQ(R"({"\u003ck\u003e":"v","a":1,"b":"x","list":[1,18446744073709551615,-3,[],{}],)"
            R"("nested":{"Z":true,"z":null,")"
            "\xc3\xa9"
            R"(":false}})",
            w.str());
}

// AsWritten keeps insertion order, so "tokenNote" stays before "expiryDate" even though it sorts
// after it.
TEST(Writer, RecordsKeepTheirFieldOrder) {
  Writer w;
  w.BeginObject(Writer::KeyOrder::AsWritten);
  w.Key("tokenNote");
  w.String("n");
  w.Key("expiryDate");
  w.String("2030-01-01");
  w.EndObject();
  EXPECT_EQ(R"({"tokenNote":"n","expiryDate":"2030-01-01"})", w.str());
}

// A scalar alone completes the document, and any further value throws.
TEST(Writer, ScalarAtTopLevel) {
  Writer w;
  w.String("a");
  EXPECT_TRUE(w.Complete());
  EXPECT_EQ(R"("a")", w.str());
  EXPECT_THROW(w.Int(1), WriterError);
}

// Each block uses a fresh writer. A key pending at EndObject leaves the writer incomplete, and NaN
// throws UnsupportedValueError rather than WriterError.
TEST(Writer, RefusesMisuse) {
  {
    Writer w;
    w.BeginObject();
    EXPECT_THROW(w.Int(1), WriterError);  // a key is due
  }
  {
    Writer w;
    w.BeginArray();
    EXPECT_THROW(w.Key("a"), WriterError);
    EXPECT_THROW(w.EndObject(), WriterError);
  }
  {
    Writer w;
    w.BeginObject();
    w.Key("a");
    EXPECT_THROW(w.EndObject(), WriterError);  // the key has no value
    EXPECT_FALSE(w.Complete());
  }
  {
    Writer w;
    EXPECT_THROW(w.Float(std::nan("")), UnsupportedValueError);
  }
}

}  // namespace
}  // namespace platform::json
