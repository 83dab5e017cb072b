/*
 * Tests the JSON parser, the binder that fills structs, and the round trip back to text. Parse
 * turns text into a Value tree and throws SyntaxError with fixed messages. Decode walks a struct's
 * JsonFields tuple of F(name, member) pairs and fills each member from the matching key, throwing
 * UnmarshalTypeError with the path of the field at fault. Encode writes a parsed Value back out.
 * The two structs below are the bind targets, nesting optional, list and generic Value members.
 */
#include "platform/json/decode.h"

#include <gtest/gtest.h>

namespace platform::json {
namespace {

// Created is optional so that a JSON null, or a missing key, stays apart from an empty list.
struct Inner {
  std::string Kind;
  std::optional<std::vector<std::string>> Created;
  // Decode reads this tuple: each F pairs the JSON key with the member pointer that receives its
  // value.
  static constexpr auto JsonFields() { return std::make_tuple(F("Kind", &Inner::Kind), F("Created", &Inner::Created)); }
};

struct Outer {
  std::string Id;
  bool Started = false;
  double Count = 0;
  std::optional<Inner> Task;
  std::vector<Inner> Items;
  std::optional<std::string> Generic;
  Value Any;
  // Outer covers each kind of member the binder fills: text, boolean, number, optional object,
  // list of objects, optional text, and Any, a generic Value that takes whatever JSON is there.
  static constexpr auto JsonFields() {
    return std::make_tuple(F("Id", &Outer::Id), F("Started", &Outer::Started), F("Count", &Outer::Count),
                           F("Task", &Outer::Task), F("Items", &Outer::Items), F("Generic", &Outer::Generic),
                           F("Any", &Outer::Any));
  }
};

// Each case gives Parse malformed text and expects the exact SyntaxError text. Truncated input,
// even whitespace only or half a literal, reports the end of input rather than a character.
TEST(JsonParse, SyntaxErrorsInTheDecodersWords) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"<html>", "invalid character '<' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.e", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"trx", "invalid character 'x' in literal true (expecting 'u')"},
      {"nul!", "invalid character '!' in literal null (expecting 'l')"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"\\q\"", "invalid character 'q' in string escape code"},
      {"\"\\u12x4\"", "invalid character 'x' in \\u hexadecimal character escape"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"\x01", "invalid character '\\x01' looking for beginning of value"},
  };
  // A Parse that returns counts as a failure. Only SyntaxError is caught, so any other exception
  // fails the test as uncaught.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      Parse(c.text);
      ADD_FAILURE() << "no error";
    } catch (const SyntaxError& e) {
      EXPECT_EQ(c.message, std::string(e.what()));
    }
  }
}

// Ten thousand nested arrays parse, but one level more fails, so the bound is 10000 levels; arrays
// and objects count toward the same bound.
TEST(JsonParse, NestingIsBoundedWithoutExhaustingTheStack) {
  std::string deep = std::string(10000, '[') + std::string(10000, ']');
  // The outermost array holds one item, the next array in.
  EXPECT_EQ(1u, Parse(deep).items.size());
  std::string mixed = std::string(5000, '[');
  // 5000 arrays plus 5001 objects make 10001 levels, so the error falls on the last '{'.
  for (int i = 0; i < 5001; ++i) mixed += "{\"k\":";
  struct Case {
    std::string text, message;
  } cases[] = {
      {std::string(10001, '['), "invalid character '[' exceeded max depth"},
      {mixed, "invalid character '{' exceeded max depth"},
  };
  for (const auto& c : cases) {
    try {
      Parse(c.text);
      ADD_FAILURE() << "no error";
    } catch (const SyntaxError& e) {
      EXPECT_EQ(c.message, std::string(e.what()));
    }
  }
}

TEST(JsonParse, Values) {
  auto v = Parse(R"( {"s":"a\u00e9\ud83d\ude00\"", "n":-1.5e3, "t":true, "z":null, "a":[1,{}], "s":"last"} )");
  ASSERT_TRUE(v.IsObject());
  EXPECT_EQ("last", v.Find("s")->text);
  EXPECT_EQ(-1500, v.Find("n")->number);
  EXPECT_EQ("-1.5e3", v.Find("n")->text);
  EXPECT_TRUE(v.Find("z")->IsNull());
  EXPECT_EQ(2u, v.Find("a")->items.size());
  EXPECT_EQ("a\xc3\xa9\xf0\x9f\x98\x80\"", v.members[0].value.text);
  // An invalid byte inside a string, and a lone low surrogate escape, both become the UTF-8 bytes
  // of U+FFFD.
  EXPECT_EQ("\xef\xbf\xbd", Parse("\"\xff\"").text);
  EXPECT_EQ("\xef\xbf\xbd", Parse("\"\\udc00\"").text);
}

// Keys that differ only in case still bind: "STARTED" and "count" fill Started and Count, while
// the key spelled exactly "Id" supplies Id. Unknown keys are skipped however deep they nest, and
// nested objects and list items bind by the same rules.
TEST(JsonBind, FieldsByExactThenFoldedName) {
  Outer o;
  Decode(R"({"id":"x","ID":"y","Id":"exact","STARTED":true,"count":2,"unknown":{"deep":[1]},
             "task":{"kind":"ci","created":["a","b"]},"items":[{"Kind":"k1"},{"kind":"k2","created":null}],
             "any":{"q":1}})",
         o);
  EXPECT_EQ("exact", o.Id);
  EXPECT_TRUE(o.Started);
  EXPECT_EQ(2, o.Count);
  ASSERT_TRUE(o.Task.has_value());
  EXPECT_EQ("ci", o.Task->Kind);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), *o.Task->Created);
  ASSERT_EQ(2u, o.Items.size());
  EXPECT_EQ("k2", o.Items[1].Kind);
  // A "created":null leaves the optional empty rather than holding an empty list.
  EXPECT_FALSE(o.Items[1].Created.has_value());
  EXPECT_FALSE(o.Generic.has_value());
  EXPECT_TRUE(o.Any.IsObject());
}

// A null counts as absent: Id keeps its default empty text and Task stays empty, while a present
// value fills the optional.
TEST(JsonBind, NullAndMissingLeaveFieldsUnset) {
  Outer o;
  Decode(R"({"id":null,"task":null,"generic":"g"})", o);
  EXPECT_EQ("", o.Id);
  EXPECT_FALSE(o.Task.has_value());
  EXPECT_EQ("g", *o.Generic);
  Outer empty;
  Decode("{}", empty);
  EXPECT_FALSE(empty.Task.has_value());
}

// A type mismatch at any depth aborts Decode. The message names the key as written in the input,
// joins nesting with dots and list positions with [i], and names no field when the top level is
// not an object.
TEST(JsonBind, WrongTypeFailsTheWholeDecode) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"started":"yes"})", "the JSON field \"started\" holds a text where a boolean was expected"},
      {R"({"STARTED":1})", "the JSON field \"STARTED\" holds a number where a boolean was expected"},
      {R"({"task":{"created":"a"}})", "the JSON field \"task.created\" holds a text where a list was expected"},
      {R"({"task":{"created":["a",{}]}})",
       "the JSON field \"task.created[1]\" holds an object where a text was expected"},
      {R"({"task":[]})", "the JSON field \"task\" holds a list where an object was expected"},
      {R"([1])", "the JSON holds a list where an object was expected"},
      {R"("s")", "the JSON holds a text where an object was expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Outer o;
    try {
      Decode(c.text, o);
      ADD_FAILURE() << "no error";
    } catch (const UnmarshalTypeError& e) {
      EXPECT_EQ(c.message, std::string(e.what()));
    }
  }
  Outer o;
  // Empty text is a syntax error, not a type error, and a top-level null is accepted.
  EXPECT_THROW(Decode("", o), SyntaxError);
  EXPECT_NO_THROW(Decode("null", o));
}

// For a duplicate key only the last value is kept, keys come out sorted, numbers are rewritten
// from their value (2.50 becomes 2.5, 1e3 becomes 1000) and the HTML characters are escaped.
TEST(JsonEncode, WritesBackAsAGenericDecodeWouldBeWritten) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"b":1,"a":[true,null,"x"],"b":2.50})", R"({"a":[true,null,"x"],"b":2.5})"},
      {R"({"n":1e3,"s":"<&>"})", R"({"n":1000,"s":"\u003c\u0026\u003e"})"},
      {"[]", "[]"},
      {"{}", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, Encode(Parse(c.in))) << c.in;
}

}  // namespace
}  // namespace platform::json
