/*
 * Checks Screen against the output a terminal would show. A table of byte strings is each drawn on
 * a 4-row, 5-column screen and compared through both Lines and Rows. A reflow test resizes twice
 * and writes after each resize to see that the cursor moved with its character.
 */
#include "tests/fakes/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testkit {
namespace {

using Lines = std::vector<std::string>;

TEST(Screen, DrawsWhatATerminalWould) {
  const struct {
    std::string name, bytes;
    Lines lines, rows;
  } cases[] = {
      {"lines and colours", "ab\r\n\x1b[1;32mcd\x1b[0m\r\n", {"ab", "cd"}, {"ab", "cd", "", ""}},
      {"autowrap joins", "abcdefg", {"abcdefg"}, {"abcde", "fg", "", ""}},
      {"full row then CR LF", "abcde\r\nf", {"abcde", "f"}, {"abcde", "f", "", ""}},
      {"up, erase below", "one\r\ntwo\r\nthree\r\x1b[1A\x1b[JTWO", {"one", "TWO"}, {"one", "TWO", "", ""}},
      {"right and erase to end", "abcd\r\x1b[2Cx\x1b[K", {"abx"}, {"abx", "", "", ""}},
      {"scroll keeps the top", "1\r\n2\r\n3\r\n4\r\n5", {"1", "2", "3", "4", "5"}, {"2", "3", "4", "5"}},
      {"up stops at the top", "1\r\n2\r\n3\r\n4\r\n5\x1b[9A\rX", {"1", "X", "3", "4", "5"}, {"X", "3", "4", "5"}},
      {"title and private modes skipped",
       "\x1b]0;t\x07\x1b[?25la\xe2\x86\x91",
       {"a\xe2\x86\x91"},
       {"a\xe2\x86\x91", "", "", ""}},
  };
  // Each case is cut at size/2+1, so in several cases an escape sequence or a multi-byte character
  // straddles the two writes.
  for (const auto& c : cases) {
    Screen screen(4, 5);
    // Split in two to see that sequences cut between writes still count.
    screen.Write(c.bytes.substr(0, c.bytes.size() / 2 + 1));
    screen.Write(c.bytes.substr(c.bytes.size() / 2 + 1));
    EXPECT_EQ(c.lines, screen.Lines()) << c.name;
    EXPECT_EQ(c.rows, screen.Rows()) << c.name;
  }
}

// At 10 columns "0123456789abcde" wraps, and up one plus right two puts the cursor at offset 12 in
// that line. At 5 columns that offset is row 2 of the line, column 2, so X replaces c. At 20
// columns the cursor sits after X at offset 13, so Y replaces d, and one row up at column 0, Z
// replaces the t of "top".
TEST(Screen, ResizeRewrapsLinesAndMovesTheCursorWithThem) {
  Screen screen(4, 10);
  screen.Write("top\r\n0123456789abcde\r\n\x1b[1A\r\x1b[2C");  // cursor on "c"
  screen.Resize(6, 5);
  EXPECT_EQ((Lines{"top", "01234", "56789", "abcde", "", ""}), screen.Rows());
  screen.Write("X");
  EXPECT_EQ((Lines{"top", "0123456789abXde"}), screen.Lines());

  screen.Resize(3, 20);
  EXPECT_EQ((Lines{"top", "0123456789abXde", ""}), screen.Rows());
  screen.Write("Y\r\x1b[1AZ");
  EXPECT_EQ((Lines{"Zop", "0123456789abXYe"}), screen.Lines());
}

}  // namespace
}  // namespace testkit
