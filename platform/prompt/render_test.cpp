#include "platform/prompt/render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::prompt {
namespace {

TEST(Line, Editing) {
  const struct {
    std::string keys;  // fed to the decoder
    std::string text;
    std::string before;
  } cases[] = {
      {"abc", "abc", "abc"},
      {"abc\x7f", "ab", "ab"},
      {"abc\x1b[D\x1b[D\x7f", "bc", ""},
      {"abc\x1b[D\x1b[3~", "ab", "ab"},
      {"abc\x1b[Hx", "xabc", "x"},
      {"abc\x1b[H\x1b[Fx", "abcx", "abcx"},
      {"abcd\x1b[D\x1b[D\x15", "cd", ""},
      {"\x7f\x1b[D\x1b[3~", "", ""},
      {"\xc3\xa9t\xc3\xa9\x7f\x1b[D\x1b[Dx", "x\xc3\xa9t", "x"},
      {"ab\x1b[C\x1b[C", "ab", "ab"},
  };
  for (const auto& c : cases) {
    KeyDecoder decoder;
    Line line;
    for (const Key& key : decoder.Feed(c.keys)) line.Apply(key);
    EXPECT_EQ(c.text, line.Text()) << testing::PrintToString(c.keys);
    EXPECT_EQ(c.before, line.BeforeCursor()) << testing::PrintToString(c.keys);
  }
  Line line;
  EXPECT_FALSE(line.Apply(Key{Key::Enter, 0}));
  EXPECT_FALSE(line.Apply(Key{Key::Up, 0}));
}

TEST(PageStart, WindowOfTenKeepsTheCursorInView) {
  // Twelve options: the window moves once the cursor passes the middle.
  const std::size_t expected[12] = {0, 0, 0, 0, 0, 0, 1, 2, 2, 2, 2, 2};
  for (std::size_t cursor = 0; cursor < 12; ++cursor) {
    std::size_t start = PageStart(12, 10, cursor);
    EXPECT_EQ(expected[cursor], start) << "cursor " << cursor;
    EXPECT_LE(start, cursor);
    EXPECT_LT(cursor, start + 10);
  }
  EXPECT_EQ(0u, PageStart(5, 10, 4));
  EXPECT_EQ(0u, PageStart(10, 10, 9));
  EXPECT_EQ(13u, PageStart(20, 7, 19));
  EXPECT_EQ(7u, PageStart(20, 7, 10));
}

TEST(YesNo, Words) {
  for (const char* yes : {"y", "Y", "yes", "YES", "Yes", "yEs"})
    EXPECT_EQ(std::optional<bool>(true), YesNo(yes)) << yes;
  for (const char* no : {"n", "N", "no", "NO", "nO"}) EXPECT_EQ(std::optional<bool>(false), YesNo(no)) << no;
  for (const char* other : {"", "ye", "yess", "true", " y", "nope", "0"})
    EXPECT_EQ(std::nullopt, YesNo(other)) << other;
}

TEST(Clean, ControlCharactersCannotReachTheTerminal) {
  EXPECT_EQ("a\\u001b]0;title\\u0007b", Clean("a\x1b]0;title\x07"
                                              "b"));
  EXPECT_EQ("x\\u009b2Jy", Clean("x\xc2\x9b"
                                 "2Jy"));
  EXPECT_EQ("line\nnext\tcol \xc3\xa9", Clean("line\nnext\tcol \xc3\xa9"));
  EXPECT_EQ("cr\\u000d", Clean("cr\r"));
}

TEST(DisplayWidth, ColumnsWithoutEscapes) {
  EXPECT_EQ(0u, DisplayWidth(""));
  EXPECT_EQ(3u, DisplayWidth("abc"));
  EXPECT_EQ(3u, DisplayWidth("\x1b[1;32mabc\x1b[0m"));
  EXPECT_EQ(2u, DisplayWidth("a\t"));
}

TEST(Painter, RedrawsInPlaceAndPlacesTheCursor) {
  Painter painter;
  // First frame: question and an error line, cursor at the end of the question.
  EXPECT_EQ("\r\x1b[J? q abc\r\nX bad\r\x1b[1A\x1b[8C", painter.Draw(Frame{{"? q abc", "X bad"}, 0, 8}, 80));
  // The next frame starts from the cursor's row: already the top.
  EXPECT_EQ("\r\x1b[J? q ab\r\x1b[6C", painter.Draw(Frame{{"? q ab"}, 0, 6}, 80));
  // A line of 12 columns on a terminal of 5 takes three rows; the cursor at
  // column 7 sits on the second.
  Painter narrow;
  EXPECT_EQ("\r\x1b[J0123456789ab\r\x1b[1A\x1b[2C", narrow.Draw(Frame{{"0123456789ab"}, 0, 7}, 5));
  EXPECT_EQ("\r\x1b[1A\x1b[J0123\r\x1b[4C", narrow.Draw(Frame{{"0123"}, 0, 4}, 5));
  EXPECT_EQ("\r\x1b[J? q done\r\x1b[8C\r\n", painter.Finish(Frame{{"? q done"}, 0, 0}, 80));
  // After Finish the next frame starts on a fresh line.
  EXPECT_EQ("\r\x1b[Jx\r\x1b[1C", painter.Draw(Frame{{"x"}, 0, 1}, 80));
  // A cursor just past a full row goes to a row of its own.
  Painter full;
  EXPECT_EQ("\r\x1b[J01234\r\n\r", full.Draw(Frame{{"01234"}, 0, 5}, 5));
  // Finishing it adds no empty line.
  EXPECT_EQ("\r\x1b[1A\x1b[J01234\r\n\r", full.Finish(Frame{{"01234"}, 0, 0}, 5));
}

TEST(Painter, MeasuresTheWayBackToTheTopAtTheWidthOfTheNextDrawing) {
  // Drawn at 10 columns: the first line takes one row, the second two, and the
  // cursor at its column 15 sits on the second of those. A resized terminal has
  // rewrapped both lines at its new width.
  const Frame drawn{{"? question", "abcdefghijklmno"}, 1, 15};
  const struct {
    std::size_t width;
    std::string back;
  } cases[] = {
      {10, "\r\x1b[2A"}, {5, "\r\x1b[5A"}, {8, "\r\x1b[3A"}, {20, "\r\x1b[1A"}, {0, "\r\x1b[1A"},  // unknown: 80
  };
  for (const auto& c : cases) {
    Painter painter;
    painter.Draw(drawn, 10);
    EXPECT_EQ(c.back + "\x1b[Jx\r\x1b[1C", painter.Draw(Frame{{"x"}, 0, 1}, c.width)) << c.width;
    Painter erased;
    erased.Draw(drawn, 10);
    EXPECT_EQ(c.back + "\x1b[J", erased.Erase(c.width)) << c.width;
    // Erased, the next drawing starts where the frame began.
    EXPECT_EQ("\r\x1b[Jx\r\x1b[1C", erased.Draw(Frame{{"x"}, 0, 1}, c.width)) << c.width;
  }
}

TEST(FrameRows, RowsAtTheWidth) {
  EXPECT_EQ(0u, FrameRows({}, 10));
  EXPECT_EQ(4u, FrameRows({"", "0123456789", "0123456789a"}, 10));
  EXPECT_EQ(2u, FrameRows({"\x1b[36m0123456789\x1b[0m", "x"}, 10));
  EXPECT_EQ(1u, FrameRows({std::string(80, 'x')}, 0));
}

}  // namespace
}  // namespace platform::prompt
