/*
 * Checks encoding for every remainder of the length modulo three, decoding with line breaks and
 * each kind of malformed input together with the reported offset, and a round trip over all 256
 * byte values.
 */
#include "platform/text/base64.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(Base64, EncodeEveryRemainder) {
  EXPECT_EQ("", Base64Encode(""));
  EXPECT_EQ("YQ==", Base64Encode("a"));
  EXPECT_EQ("YWI=", Base64Encode("ab"));
  EXPECT_EQ("YWJj", Base64Encode("abc"));
  EXPECT_EQ("/+8A", Base64Encode(std::string("\xff\xef\x00", 3)));
}

TEST(Base64, DecodeAcceptsLineBreaksAndReportsTheFirstBadByte) {
  struct Case {
    std::string_view text;
    std::optional<std::string> bytes;
    size_t errorAt;
  } cases[] = {
      {"", "", 0},
      {"YWJj", "abc", 0},
      {"YW\r\nI=\n", "ab", 0},
      {"YQ==", "a", 0},
      {"YR==", "a", 0},  // unused low bits are ignored
      {"/+8A", std::string("\xff\xef\x00", 3), 0},
      {"YQ", std::nullopt, 2},  // ends inside a group
      {"YQ=", std::nullopt, 3},
      {"Y===", std::nullopt, 1},      // padding too early
      {"YQ==YQ==", std::nullopt, 4},  // data after padding
      {"YQ=A", std::nullopt, 3},
      {"a Gk=", std::nullopt, 1},
      {"YW-j", std::nullopt, 2},  // the URL alphabet is not this one
  };
  for (const auto& c : cases) {
    // Left at zero unless decoding fails, which is why successful cases expect 0.
    size_t at = 0;
    EXPECT_EQ(c.bytes, Base64Decode(c.text, &at)) << c.text;
    EXPECT_EQ(c.errorAt, at) << c.text;
  }
  std::string all;
  // Every byte value once, including those above 0x7F, which a plain char holds as negative.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(all, Base64Decode(Base64Encode(all)));
}

}  // namespace
}  // namespace platform::text
