#include "platform/yamljson/yamljson.h"

#include <gtest/gtest.h>

#include "platform/json/decode.h"
#include "yaml/yaml.h"

namespace platform::yamljson {
namespace {

TEST(JsonToYaml, NumbersNestingAndKeyOrder) {
  struct Case {
    const char* json;
    const char* yaml;
  } cases[] = {
      {R"({"k":3})", "k: 3\n"},
      {R"({"k":3.5})", "k: 3.5\n"},
      {R"({"k":1e21})", "k: 1e+21\n"},
      {R"({"k":9007199254740993})", "k: 9007199254740993\n"},
      {R"({"k":3.0})", "k: 3\n"},
      {R"({"b":{"y":[1,"x",null,true]},"a":"yes"})", "a: \"yes\"\nb:\n  \"y\":\n  - 1\n  - x\n  - null\n  - true\n"},
      {R"({})", "{}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonToYaml(c.json), c.yaml) << c.json;
  EXPECT_THROW(JsonToYaml("{"), platform::json::SyntaxError);
}

TEST(YamlToJson, YamlScalarsKeysAndNumbers) {
  struct Case {
    const char* yaml;
    const char* json;
  } cases[] = {
      {"a: yes\nb: off\nc: null\n", R"({"a":true,"b":false,"c":null})"},
      {"24.10: x\n3: w\ntrue: z\n", R"({"24.1":"x","3":"w","true":"z"})"},
      {"- 3\n- 3.5\n- '24.10'\n", R"([3,3.5,"24.10"])"},
      {"z: 1\na:\n  m: [1, {k: v}]\n", R"({"a":{"m":[1,{"k":"v"}]},"z":1})"},
      {"", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(YamlToJson(c.yaml), c.json) << c.yaml;
  // Every number reaches the reader as a floating one.
  const auto parsed = platform::json::Parse(YamlToJson("- 3\n"));
  EXPECT_EQ(parsed.items.at(0).number, 3.0);
  EXPECT_THROW(YamlToJson("a: [1"), yaml::Error);
}

}  // namespace
}  // namespace platform::yamljson
