/*
 * Implements line editing, column measuring, placing a choice's window, yes/no parsing and the
 * in-place redraw. Painter::Draw records each drawn line's width in columns and where it left the
 * cursor. BackToTop later uses that record at the current width to climb over the previous frame
 * before ESC[J clears downward. Finish draws with the cursor after the last line and then drops
 * the record, so the next Draw starts on the line below. Erase clears the screen and drops the
 * record without drawing.
 */
#include "platform/prompt/render.h"

#include <wchar.h>

#include <algorithm>

#include "platform/term/term.h"
#include "platform/text/ascii.h"

namespace platform::prompt {

bool Line::Apply(const Key& key) {
  switch (key.kind) {
    case Key::Char:
      // Text is held as code points, so the cursor counts characters, not UTF-8 bytes.
      text_.insert(text_.begin() + static_cast<std::ptrdiff_t>(cursor_), key.ch);
      ++cursor_;
      return true;
    case Key::Backspace:
      if (cursor_ > 0) {
        // The pre-decrement removes the character before the cursor and leaves the cursor where it
        // was.
        text_.erase(text_.begin() + static_cast<std::ptrdiff_t>(--cursor_));
      }
      return true;
    case Key::Delete:
      if (cursor_ < text_.size()) text_.erase(text_.begin() + static_cast<std::ptrdiff_t>(cursor_));
      return true;
    case Key::Left:
      if (cursor_ > 0) --cursor_;
      return true;
    case Key::Right:
      if (cursor_ < text_.size()) ++cursor_;
      return true;
    case Key::Home: cursor_ = 0; return true;
    case Key::End: cursor_ = text_.size(); return true;
    case Key::ClearLine:
      // Only the text before the cursor goes. For example, "abcd" with the cursor moved left twice
      // leaves "cd".
      text_.erase(0, cursor_);
      cursor_ = 0;
      return true;
    default: return false;
  }
}

void Line::Clear() {
  text_.clear();
  cursor_ = 0;
}

std::string Line::Text() const {
  std::string out;
  for (char32_t c : text_) out += Utf8(c);
  return out;
}

std::string Line::BeforeCursor() const {
  std::string out;
  for (std::size_t i = 0; i < cursor_; ++i) out += Utf8(text_[i]);
  return out;
}

std::string Clean(std::string_view text) { return platform::term::Printable(text); }

std::size_t DisplayWidth(std::string_view text) {
  KeyDecoder decoder;
  std::size_t width = 0;
  for (const Key& key : decoder.Feed(text)) {
    if (key.kind != Key::Char) continue;
    int w = ::wcwidth(static_cast<wchar_t>(key.ch));
    width += w < 0 ? 1 : static_cast<std::size_t>(w);
  }
  // Tabs and other controls that the decoder drops still take a column.
  width += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\t'));
  return width;
}

std::size_t PageStart(std::size_t count, std::size_t size, std::size_t cursor) {
  if (size == 0 || count <= size) return 0;
  // The cursor is kept near the middle and the window is clamped at the end. With count 12 and
  // size 10, cursor 6 gives 6-5=1, and cursor 9 gives min(4, 2)=2.
  std::size_t start = cursor > size / 2 ? cursor - size / 2 : 0;
  return std::min(start, count - size);
}

std::optional<bool> YesNo(std::string_view text) {
  const std::string lower = platform::text::ToLowerASCII(text);
  if (lower == "y" || lower == "yes") return true;
  if (lower == "n" || lower == "no") return false;
  return std::nullopt;
}

namespace {

std::string Csi(std::size_t n, char final) { return "\x1b[" + std::to_string(n) + final; }

// This is ceiling division, and an empty line still takes one row. For example, 12 columns at
// width 5 take 3 rows.
std::size_t RowsOf(std::size_t columns, std::size_t width) { return columns == 0 ? 1 : (columns + width - 1) / width; }

}  // namespace

std::size_t FrameRows(const std::vector<std::string>& lines, std::size_t width) {
  if (width == 0) width = 80;
  std::size_t rows = 0;
  for (const auto& line : lines) rows += RowsOf(DisplayWidth(line), width);
  return rows;
}

std::string Painter::BackToTop(std::size_t width) const {
  std::string out = "\r";
  if (columns_.empty()) return out;
  // The climb is the rows the cursor had wrapped within its own line, plus the rows of the lines
  // above it, all at the new width. For example, lines of 10 and 15 columns with the cursor at
  // column 15 of the second climb 1+1=2 rows at width 10 and 3+2=5 rows at width 5.
  std::size_t rows = cursorColumn_ / width;
  for (std::size_t i = 0; i < cursorLine_ && i < columns_.size(); ++i) rows += RowsOf(columns_[i], width);
  if (rows > 0) out += Csi(rows, 'A');
  return out;
}

std::string Painter::Draw(const Frame& frame, std::size_t width) {
  if (width == 0) width = 80;
  // ESC[J clears from the top of the old frame to the end of the screen.
  std::string out = BackToTop(width) + "\x1b[J";

  std::size_t row = 0, targetRow = 0, targetCol = 0, lastColumns = 0;
  columns_.clear();
  for (std::size_t i = 0; i < frame.lines.size(); ++i) {
    const std::string& line = frame.lines[i];
    const std::size_t columns = DisplayWidth(line);
    if (i == frame.cursorLine) {
      // The cursor's row is the row its line starts on plus the rows its column wraps over.
      targetRow = row + frame.cursorColumn / width;
      targetCol = frame.cursorColumn % width;
    }
    out += line;
    row += RowsOf(columns, width);
    lastColumns = columns;
    columns_.push_back(columns);
    if (i + 1 < frame.lines.size()) out += "\r\n";
  }
  // After the last line is written, the terminal's cursor sits on the frame's last row.
  std::size_t endRow = row == 0 ? 0 : row - 1;
  // A cursor just past a full last row needs a row of its own.
  if (targetRow > endRow || (frame.lines.size() == frame.cursorLine + 1 && lastColumns > 0 &&
                             lastColumns % width == 0 && targetCol == 0 && targetRow == endRow + 1)) {
    out += "\r\n";
    endRow = targetRow;
  }
  out += "\r";
  // From the start of the last row, the cursor moves up to its target row and then right to its
  // column.
  if (endRow > targetRow) out += Csi(endRow - targetRow, 'A');
  if (targetCol > 0) out += Csi(targetCol, 'C');
  cursorLine_ = frame.cursorLine;
  cursorColumn_ = frame.cursorColumn;
  return out;
}

std::string Painter::Finish(const Frame& frame, std::size_t width) {
  Frame last = frame;
  // The caller's cursor is ignored, and the cursor is placed after the last line's text.
  last.cursorLine = last.lines.empty() ? 0 : last.lines.size() - 1;
  last.cursorColumn = last.lines.empty() ? 0 : DisplayWidth(last.lines.back());
  std::string out = Draw(last, width);
  if (width == 0) width = 80;
  const std::size_t columns = last.cursorColumn;
  // A full last row has moved the cursor below it already.
  if (columns == 0 || columns % width != 0) out += "\r\n";
  // With the record empty, the next BackToTop emits only "\r", so nothing of the finished question
  // is erased.
  columns_.clear();
  return out;
}

std::string Painter::Erase(std::size_t width) {
  if (width == 0) width = 80;
  std::string out = BackToTop(width) + "\x1b[J";
  columns_.clear();
  return out;
}

}  // namespace platform::prompt
