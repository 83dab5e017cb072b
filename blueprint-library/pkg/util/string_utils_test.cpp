/*
 * Table of ToKebabCase inputs and results.
 */
#include "blueprint-library/pkg/util/string_utils.h"

#include <gtest/gtest.h>

namespace bl::util {
namespace {

TEST(ToKebabCase, Examples) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The digit rows pin down where words split around numbers, which follows no single rule:
  // "Name1" keeps the digit with its word, while "http2xx" and "TLS2ab" split before it. Doubled
  // blanks become "--" and dots are kept.
  const Case cases[] = {
      {"FirstName", "first-name"},
      {"HTTPServer", "http-server"},
      {"NoHTTPS", "no-https"},
      {"GO_PATH", "go-path"},
      {"my  app", "my--app"},
      {"A.B", "a.b"},
      {"Name1", "name1"},
      {"http2xx", "http-2xx"},
      {"HTTP20xOK", "http-20x-ok"},
      {"Duration2m3s", "duration-2m3s"},
      {"Bld4Floor3rd", "bld4-floor-3rd"},
      {"API", "api"},
      {"XMLParser", "xml-parser"},
      {"myParam2", "my-param2"},
      {"TLS2ab", "tls-2ab"},
      {"already-kebab", "already-kebab"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, ToKebabCase(c.in)) << c.in;
}

}  // namespace
}  // namespace bl::util
