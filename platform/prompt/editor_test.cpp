/*
 * Table test of SplitCommandWords covering blanks, both quote kinds, backslashes, words glued from
 * quoted parts, shell syntax kept as text and the empty quoted word, then lines whose quote never
 * closes.
 */
#include "platform/prompt/editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/prompt/prompt.h"
#include "tests/kit/helpers.h"

namespace platform::prompt {
namespace {

TEST(SplitCommandWords, AsAShellSplitsWithoutExpanding) {
  const struct {
    std::string line;
    std::vector<std::string> words;
  } cases[] = {
      {"vi", {"vi"}},
      {"  code   --wait  ", {"code", "--wait"}},
      {"", {}},
      {"   ", {}},
      {"'/opt/my editor/ed' -f", {"/opt/my editor/ed", "-f"}},
      {"\"/opt/my editor/ed\" -f", {"/opt/my editor/ed", "-f"}},
      {"ed\\ it x", {"ed it", "x"}},
      {"a\"b c\"d", {"ab cd"}},
      {"'it''s' \"q\\\"x\\\\y\\n\"", {"its", "q\"x\\y\\n"}},
      {"$HOME/ed; rm -rf /", {"$HOME/ed;", "rm", "-rf", "/"}},
      {"''", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.words, SplitCommandWords(c.line)) << c.line;
  // In the third, the \" is an escaped quote inside the double quotes, so they never close.
  for (const char* bad : {"'open", "\"open", "a \"b\\\""})
    EXPECT_EQ("the editor command has an unterminated quote", testkit::ErrorOf([&] { SplitCommandWords(bad); })) << bad;
}

}  // namespace
}  // namespace platform::prompt
