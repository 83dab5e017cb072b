/*
 * Tests the version expression function, the answer-hash functions and the version module's
 * image-tag parsing, comparing results and exact error texts. Fails runs VersionFunction and
 * returns the thrown message, or "no error" when the call returns, so each error case is a single
 * string comparison.
 */
#include "pkg/op/functions.h"

#include <gtest/gtest.h>

#include "pkg/op/hooks.h"
#include "pkg/version/version.h"

namespace op {
namespace {

using platform::expr::Value;

std::string Fails(std::vector<Value> args) {
  try {
    VersionFunction(args);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(VersionFunction, Attributes) {
  // The version is read after the last colon and padded to three parts, so "10.3" gives "10.3.0";
  // a leading v is dropped and a prerelease part is kept.
  EXPECT_EQ(VersionFunction(std::vector<Value>{"getversionfromtag", "registry/ormivo:10.3"}), Value("10.3.0"));
  EXPECT_EQ(VersionFunction(std::vector<Value>{"getversionfromtag", "v10.3.1-rc.2"}), Value("10.3.1-rc.2"));
  EXPECT_EQ(VersionFunction(std::vector<Value>{"checkversion", "qzr", "24.1.0"}), Value(true));
  // With or without a module argument, the applicable versions come back as an empty text list
  // here.
  EXPECT_EQ(VersionFunction(std::vector<Value>{"_showapplicableversions", "qzr"}), Value::TextList({}));
  EXPECT_EQ(VersionFunction(std::vector<Value>{"_showapplicableversions"}), Value::TextList({}));
}

TEST(VersionFunction, Errors) {
  EXPECT_EQ(Fails({}), "invalid number of arguments for  expression function 'qzOp', expecting 1 (module name) got 0");
  // Attribute names match case-sensitively, so "CheckVersion" is refused before the module is
  // called.
  EXPECT_EQ(Fails({"CheckVersion", "qzr", "1.0"}),
            "attribute 'CheckVersion' is not valid for expression function 'version'");
  EXPECT_EQ(Fails({"checkversion", "qzr", "latest"}),
            "Error when executing expression function 'checkversion', latest is not a valid version/tag");
  EXPECT_EQ(
      Fails({"checkversion", "qzr"}),
      "Error when executing expression function 'checkversion', invalid number of arguments sent in checkVersion");
  EXPECT_EQ(Fails({"getversionfromtag", "a", "b"}),
            "Error when executing expression function 'getversionfromtag', invalid number of arguments sent in "
            "getVersionFromTag");
  EXPECT_EQ(Fails({"getversionfromtag", "img:"}),
            "Error when executing expression function 'getversionfromtag', img: is not a valid version/tag");
}

TEST(CustomFunctions, AnswerHashes) {
  const bl::blueprint::DataMap raw = {{"a", yaml::Value("x")}, {"b", yaml::Value(2.0)}, {"c", yaml::Value(true)}};
  const bl::blueprint::TypedParameters params(raw);
  // Goes through the customFunctionsProvider hook, so the table under test is the one a blueprint
  // run gets by default.
  const auto table = customFunctionsProvider(params);
  ASSERT_EQ(table.size(), 3u);
  const auto& inc = table.at("md5HashOfAnswersIncluding");
  const auto& exc = table.at("md5HashOfAnswersNotIncluding");
  // With no keys given, both variants produce the same hash.
  EXPECT_EQ(inc({}), exc({}));
  // {"a":"x"} and {"b":2,"c":true}
  EXPECT_EQ(inc(std::vector<Value>{"a"}), exc(std::vector<Value>{"b", "c"}));
  EXPECT_EQ(inc(std::vector<Value>{"a"}).text(), "8fd817243634b144f70a61aca7dfe389");
  EXPECT_NE(inc(std::vector<Value>{"a"}), inc(std::vector<Value>{"b"}));
  // An MD5 digest printed in hex is 32 characters long.
  EXPECT_EQ(inc(std::vector<Value>{"a"}).text().size(), 32u);
}

TEST(VersionModule, ImageTags) {
  EXPECT_EQ(version::GetVersionFromImageTag("reg:5000/img:1.2").String(), "1.2.0");
  // The nightly variant drops the part after the dash and keeps 24.3.2.
  EXPECT_EQ(version::GetVersionFromImageTagWithNightly("reg/img:24.3.2-0412.1130").String(), "24.3.2");
  EXPECT_EQ(version::GetVersionFromImageTagWithNightly("24.3").String(), "24.3.0");
  struct Case {
    std::function<void()> call;
    std::string error;
  } cases[] = {
      {[] { version::GetVersionFromImageTag("img:"); }, "Version tag is missing"},
      {[] { version::GetVersionFromImageTag("img:latest"); },
       "Version tag latest is not valid: Invalid Semantic Version"},
      {[] { version::GetVersionFromImageTagWithNightly("img:latest"); }, "version tag img:latest is not valid"},
      {[] { version::GetVersionFromImageTagWithNightly(""); }, "version tag is missing"},
      {[] { version::GetVersionFromImageTagWithNightly("x.y"); },
       "version tag x.y is not valid: Invalid Semantic Version"},
      {[] { version::GetPropertyByName("Nope", {}); }, "Nope is not a valid Zolt helper module"},
  };
  // Each case must throw. A call that returns is reported as a failure, labelled with the error it
  // was expected to give.
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.error;
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
  // GetPropertyByName also accepts the capitalised module name "GetVersionFromTag".
  EXPECT_EQ(version::GetPropertyByName("GetVersionFromTag", {"1.2.3"}), Value("1.2.3"));
}

}  // namespace
}  // namespace op
