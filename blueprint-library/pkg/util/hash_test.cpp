/*
 * Pins the digests of fixed maps, so any change to the JSON layout, key order or escaping shows up
 * here. It also checks that values JSON cannot hold throw.
 */
#include "blueprint-library/pkg/util/hash.h"

#include <gtest/gtest.h>

#include <cmath>

namespace bl::util {
namespace {

using yaml::Value;

TEST(Hash, Md5HashFromMap) {
  EXPECT_EQ("75a6ce4be04f5075316047b75a98d8eb", Md5HashFromMap({{"b", "x"}, {"a", 1}}));
  EXPECT_EQ("99914b932bd37a50b983c5e7c90ae93b", Md5HashFromMap({}));
  // Nested maps sorted by key, HTML characters escaped, custom tags as records.
  yaml::Mapping inner{{"z", yaml::CustomTag{"!value", "v"}}, {"x", "y"}};
  EXPECT_EQ("1768120b9b68c50cfc3d6e7a8ac53467",
            Md5HashFromMap({{"m", inner}, {"l", yaml::Sequence{1.5, true, Value()}}, {"k", "<a&b>"}}));
}

TEST(Hash, UnencodableValuesFail) {
  // NaN and a map with an integer key have no JSON form.
  EXPECT_ANY_THROW(Md5HashFromMap({{"a", std::nan("")}}));
  EXPECT_ANY_THROW(Md5HashFromMap({{"a", yaml::Mapping{{1, "x"}}}}));
}

TEST(Hash, Md5HashFromFilteredMap) {
  std::map<std::string, Value> data{{"a", 1}, {"b", "x"}};
  // With no keys, both exclude settings give the whole map's digest.
  for (bool exclude : {false, true}) EXPECT_EQ(Md5HashFromMap(data), Md5HashFromFilteredMap(data, {}, exclude));
  EXPECT_EQ("bb6cb5c68df4652941caf652a366f2d8", Md5HashFromFilteredMap(data, {"a"}, false));
  EXPECT_EQ("9aef528d1993dd3afd94e0f6b7e8e3bc", Md5HashFromFilteredMap(data, {"a"}, true));
  // Only texts match keys.
  EXPECT_EQ("99914b932bd37a50b983c5e7c90ae93b", Md5HashFromFilteredMap({{"1", 1}}, {Value(1)}, false));
}

}  // namespace
}  // namespace bl::util
