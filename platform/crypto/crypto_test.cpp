/*
 * Checks MD5 against fixed digests, including empty input and an embedded zero byte. Also checks
 * that random draws differ and that UniformIndex handles 0 and 1 and keeps 2000 draws of 10 in
 * range with no gross bias.
 */
#include "platform/crypto/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace platform::crypto {
namespace {

TEST(Md5Hex, KnownDigests) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {R"({"a":1,"b":"x"})", "75a6ce4be04f5075316047b75a98d8eb"},
      {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, Md5Hex(c.in)) << c.in;
}

TEST(RandomBytes, DrawsDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string buf(16, '\0');
    ASSERT_TRUE(RandomBytes(reinterpret_cast<unsigned char*>(buf.data()), buf.size()));
    seen.insert(buf);
  }
  // Any repeat among 50 draws of 16 bytes would shrink the set and fail.
  EXPECT_EQ(50u, seen.size());
}

TEST(UniformIndex, StaysInRangeAndCoversIt) {
  EXPECT_FALSE(UniformIndex(0).has_value());
  // With n = 1 the only possible result is 0.
  EXPECT_EQ(0u, UniformIndex(1).value());
  std::vector<int> counts(10, 0);
  for (int i = 0; i < 2000; ++i) {
    auto v = UniformIndex(10);
    ASSERT_TRUE(v.has_value());
    ASSERT_LT(*v, 10u);
    ++counts[*v];
  }
  // 2000 draws over 10 values: each value appears; a gross bias would show as a
  // value far from its expected 200.
  for (int c : counts) {
    EXPECT_GT(c, 100);
    EXPECT_LT(c, 300);
  }
}

}  // namespace
}  // namespace platform::crypto
