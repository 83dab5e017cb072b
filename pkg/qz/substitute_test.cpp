/*
 * Table test of Substitute: each case gives a format with either the expected text or the exact
 * error message, run against one shared value map.
 */
#include "pkg/qz/substitute.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"

namespace qz {
namespace {

TEST(Substitute, Table) {
  // "self" holds "%host%" to show values are not rescanned. The last key equals the replacement
  // bytes, so "%\xff%" shows an invalid byte inside a name is replaced before the lookup.
  const std::map<std::string, std::string> values{
      {"host", "db.local"}, {"port", "5432"}, {"self", "%host%"}, {"two words", "x"}, {"\xef\xbf\xbd", "bad"}};
  struct Case {
    std::string format, want, error;
  };
  const Case cases[] = {
      {"jdbc:%host%:%port%/db", "jdbc:db.local:5432/db", ""},
      {"100%%", "100%", ""},
      {"%%%host%%%", "%db.local%", ""},
      {"%self%", "%host%", ""},
      {"a %two words% b", "a x b", ""},
      {"caf\xc3\xa9 %port%", "caf\xc3\xa9 5432", ""},
      {"\xff", "\xef\xbf\xbd", ""},
      {"%\xff%", "bad", ""},
      {"", "", ""},
      {"jdbc:%host", "", "invalid format string: `jdbc:%host`"},
      {"%", "", "invalid format string: `%`"},
      {"x %nope% y", "", "unknown value: `nope`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // An empty error field means the call must succeed and match want.
    if (c.error.empty()) {
      EXPECT_EQ(c.want, Substitute(c.format, values));
    } else {
      try {
        Substitute(c.format, values);
        // Reached only when Substitute returned instead of throwing.
        ADD_FAILURE() << "no error";
      } catch (const platform::errors::Error& e) {
        EXPECT_EQ(c.error, e.what());
      }
    }
  }
}

}  // namespace
}  // namespace qz
