#pragma once
// What the console questions draw: the line being typed, the window of a choice,
// the yes/no words, and the redraw of a block of lines in place.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/prompt/keys.h"

namespace platform::prompt {

// A line being typed, with its cursor.
class Line {
 public:
  // Applies an editing key (characters, Backspace, Delete, Left, Right, Home, End,
  // Ctrl-U); false for keys that do not edit.
  bool Apply(const Key& key);
  void Clear();
  bool Empty() const { return text_.empty(); }
  std::size_t Size() const { return text_.size(); }
  std::size_t Cursor() const { return cursor_; }
  std::string Text() const;
  // The text before the cursor.
  std::string BeforeCursor() const;

 private:
  std::u32string text_;
  std::size_t cursor_ = 0;
};

// Text from a blueprint made harmless before drawing: control characters other
// than line feed and tab cannot move the cursor or retitle the terminal.
std::string Clean(std::string_view text);

// Columns the UTF-8 text takes; a tab counts as one column.
std::size_t DisplayWidth(std::string_view text);

// The first option shown in a window of `size` options out of `count` that keeps
// the cursor in view, centred where the list allows.
std::size_t PageStart(std::size_t count, std::size_t size, std::size_t cursor);

// y, yes, n and no in any letter case; anything else is no answer.
std::optional<bool> YesNo(std::string_view text);

// A block of lines to draw, with the cursor at a column of one of them.
struct Frame {
  std::vector<std::string> lines;
  std::size_t cursorLine = 0;
  std::size_t cursorColumn = 0;  // in columns from the line's start
};

// Rows the lines take on a terminal `width` columns wide (80 when 0).
std::size_t FrameRows(const std::vector<std::string>& lines, std::size_t width);

// Redraws a frame over the one drawn before. It keeps the columns of the lines it
// drew and where it left the cursor, so that the way back to the frame's top is
// measured at the width of the next drawing: a terminal that was resized in between
// has rewrapped those lines at its new width.
class Painter {
 public:
  // The bytes that erase the previous frame and draw this one, cursor placed.
  std::string Draw(const Frame& frame, std::size_t width);
  // The bytes that draw the frame for the last time and leave the cursor at the
  // start of the line below it.
  std::string Finish(const Frame& frame, std::size_t width);
  // The bytes that erase the previous frame and leave the cursor where it began.
  std::string Erase(std::size_t width);

 private:
  // "\r" and the move up to the first row of the previous frame. The terminal stops
  // the cursor at its top row when the frame began above it.
  std::string BackToTop(std::size_t width) const;

  std::vector<std::size_t> columns_;  // of each line drawn last
  std::size_t cursorLine_ = 0;
  std::size_t cursorColumn_ = 0;
};

}  // namespace platform::prompt
