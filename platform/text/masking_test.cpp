#include "platform/text/masking.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::text {
namespace {

TEST(Masking, MaskSecretsInMasksEveryAppearanceAndQuotedPieces) {
  const struct {
    const char* message;
    std::vector<std::string> secrets;
    const char* want;
  } cases[] = {
      {"key 'pw1' not found for path 'pw1'", {"pw1"}, "key '*****' not found for path '*****'"},
      {"error calling fail: pw1", {"pw1"}, "error calling fail: *****"},
      // The quoted bad escape is a piece of the secret.
      {R"(parse "p%zz(ab": invalid URL escape "%zz")", {"p%zz(ab"}, R"(parse "*****": invalid URL escape "*****")"},
      {"error parsing regexp: missing closing ): `(ab`", {"x(ab"}, "error parsing regexp: missing closing ): `*****`"},
      // A quoted text that shares four bytes with the secret, and an escaped one.
      {R"(cannot read "/home/u/pw12": is a directory)", {"~/pw12"}, R"(cannot read "*****": is a directory)"},
      {R"(parsing "a\"b\n": invalid syntax)", {"a\"b\n"}, R"(parsing "*****": invalid syntax)"},
      {R"(parsing "\x41\u00e9": bad)", {"Aé"}, R"(parsing "*****": bad)"},
      // Runs of masked bytes become one mask; overlapping appearances too.
      {"pw1pw1 and aaa", {"pw1", "aa"}, "***** and *****"},
      // Nothing secret in it: unchanged, unbalanced quotes included.
      {"can't read 'x': no such file", {"secret"}, "can't read 'x': no such file"},
      {"expecting 2 got 3", {""}, "expecting 2 got 3"},
      {"expecting 2 got 3", {}, "expecting 2 got 3"},
      // Quoted words sharing less than four bytes with the secret stay.
      {"function 'yamlPath' got 'pw1'", {"pw1x"}, "function 'yamlPath' got '*****'"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, MaskSecretsIn(c.message, c.secrets)) << c.message;
}

}  // namespace
}  // namespace platform::text
