/*
 * Table tests of ToSnakeCase and ToDelimitedCase covering capital runs, digit runs, connectors,
 * punctuation, non-ASCII letters and invalid bytes.
 */
#include "platform/text/case.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::text {
namespace {

TEST(ToSnakeCase, Words) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Connectors are not merged, so "my  app" keeps two. A digit run joins the word before unless
  // lower-case letters follow it, and a leading digit word gets no delimiter. An invalid byte
  // becomes a word of its own between delimiters.
  const Case cases[] = {
      {"FirstName", "first_name"},
      {"HTTPServer", "http_server"},
      {"NoHTTPS", "no_https"},
      {"GO_PATH", "go_path"},
      {"my  app", "my__app"},
      {"A.B", "a.b"},
      {"Name1", "name1"},
      {"http2xx", "http_2xx"},
      {"HTTP20xOK", "http_20x_ok"},
      {"Duration2m3s", "duration_2m3s"},
      {"Bld4Floor3rd", "bld4_floor_3rd"},
      {"API", "api"},
      {"XMLParser", "xml_parser"},
      {"myParam2", "my_param2"},
      {"TLS2ab", "tls_2ab"},
      {"", ""},
      {"already_snake", "already_snake"},
      {"kebab-case", "kebab_case"},
      {"a1B2", "a1_b2"},
      {"2fast", "2fast"},
      {"caféBar", "café_bar"},
      {"ÉtéChaud", "été_chaud"},
      {"日本Name", "日本_name"},
      {"a\xff"
       "B",
       "a_\xff"
       "_b"},
      {"a..b", "a..b"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, ToSnakeCase(c.in)) << c.in;
}

TEST(ToDelimitedCase, UsesTheDelimiterForConnectors) {
  EXPECT_EQ("go-path", ToDelimitedCase("GO_PATH", '-'));
  EXPECT_EQ("my--app", ToDelimitedCase("my  app", '-'));
  EXPECT_EQ("http-20x-ok", ToDelimitedCase("HTTP20xOK", '-'));
}

}  // namespace
}  // namespace platform::text
