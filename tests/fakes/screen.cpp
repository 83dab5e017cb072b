/*
 * Emulates enough of a terminal to turn program output into rows of text. Write buffers bytes in
 * pending_, decodes complete characters and sequences, and passes them to Print, LineFeed and Csi.
 * These fill cells and move the cursor, which is y_ and x_ within the window that starts at
 * rows_[top_]. Rows that scroll off stay in rows_ above top_. Each Row's wrapped flag marks a line
 * that continues into the next row, and Lines and Resize use it to rebuild lines as written.
 */
#include "tests/fakes/screen.h"

#include <algorithm>

namespace testkit {

namespace {

// The length comes from the lead byte alone: 0xf0 and up is 4, 0xe0 and up is 3, 0xc0 and up is 2.
// Anything lower counts as one byte, continuation bytes included.
std::size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xf0) return 4;
  if (lead >= 0xe0) return 3;
  if (lead >= 0xc0) return 2;
  return 1;
}

// Splits at ';' into numbers; a missing number is 0 and other characters are ignored. "1;32" gives
// {1, 32}, "" gives {0}, ";5" gives {0, 5}.
std::vector<std::size_t> Params(const std::string& text) {
  std::vector<std::size_t> out{0};
  for (char c : text) {
    if (c == ';') {
      out.push_back(0);
    } else if (c >= '0' && c <= '9') {
      out.back() = out.back() * 10 + static_cast<std::size_t>(c - '0');
    }
  }
  return out;
}

}  // namespace

Screen::Screen(std::size_t rows, std::size_t cols) : height_(rows), cols_(cols) { rows_.assign(height_, Blank()); }

// A cut sequence or partial UTF-8 character at the end stops the loop and stays in pending_ for
// the next Write, so it is handled once. Example: "\x1b[1" and then "A" moves the cursor up on the
// second call.
void Screen::Write(std::string_view bytes) {
  pending_.append(bytes);
  const std::string& in = pending_;
  std::size_t i = 0;
  while (i < in.size()) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == 0x1b) {
      if (i + 1 >= in.size()) break;
      if (in[i + 1] == '[') {
        std::size_t end = i + 2;
        while (end < in.size() && !(in[end] >= 0x40 && in[end] <= 0x7e)) ++end;
        if (end >= in.size()) break;
        Csi(in.substr(i + 2, end - i - 2), in[end]);
        i = end + 1;
      } else if (in[i + 1] == ']') {
        std::size_t end = in.find_first_of("\x07\x1b", i + 2);
        // An OSC ends at BEL, or at ESC plus the byte after it. If that byte has not arrived yet,
        // the sequence waits in pending_.
        if (end == std::string::npos || (in[end] == '\x1b' && end + 1 >= in.size())) break;
        i = end + (in[end] == '\x1b' ? 2 : 1);
      } else {
        // Any other two-byte escape is skipped.
        i += 2;
      }
    } else if (c == '\r') {
      x_ = 0;
      pendingWrap_ = false;
      ++i;
    } else if (c == '\n') {
      LineFeed();
      ++i;
    } else if (c == '\b') {
      if (x_ > 0) --x_;
      pendingWrap_ = false;
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      ++i;
    } else {
      const std::size_t n = Utf8Length(c);
      if (i + n > in.size()) break;
      Print(in.substr(i, n));
      i += n;
    }
  }
  pending_.erase(0, i);
}

// Wrap is deferred. A character in the last column leaves x_ there and sets pendingWrap_; only the
// next printed character marks the row wrapped and moves down. With 5 columns, "abcde\r\n" leaves
// the row unwrapped, while "abcdef" puts "f" on a wrapped continuation row.
void Screen::Print(const std::string& ch) {
  if (pendingWrap_) {
    Current().wrapped = true;
    LineFeed();
    x_ = 0;
  }
  Current().cells[x_] = ch;
  if (x_ + 1 == cols_) {
    pendingWrap_ = true;
  } else {
    ++x_;
  }
}

// At the bottom row, the window scrolls by appending a blank row and moving top_ down, so no row
// is discarded.
void Screen::LineFeed() {
  pendingWrap_ = false;
  if (y_ + 1 < height_) {
    ++y_;
    return;
  }
  rows_.push_back(Blank());
  ++top_;
}

void Screen::Csi(const std::string& params, char final) {
  // Parameters that start outside '0'..';', such as "?25", are private modes and are ignored.
  if (!params.empty() && (params[0] < '0' || params[0] > ';')) return;  // private modes
  const std::vector<std::size_t> p = Params(params);
  // A missing or 0 count means 1.
  const std::size_t n = std::max<std::size_t>(1, p[0]);
  switch (final) {
    case 'A': y_ -= std::min(n, y_); break;
    case 'B': y_ = std::min(height_ - 1, y_ + n); break;
    case 'C': x_ = std::min(cols_ - 1, x_ + n); break;
    case 'D': x_ -= std::min(n, x_); break;
    // Row and column are 1-based and clamped into the window: "5;9" on a 4x5 screen puts the
    // cursor on the last row and column.
    case 'H':
      y_ = std::min(height_, n) - 1;
      x_ = std::min(cols_, std::max<std::size_t>(1, p.size() > 1 ? p[1] : 1)) - 1;
      break;
    case 'J':
    case 'K': {
      // Mode 0 erases from the cursor on, 1 from the row's start through the cursor, and any other
      // mode the whole row. For J the same choice extends to the rows below, above or all. When
      // the row's end is erased, wrapped is cleared because the line no longer continues.
      const std::size_t mode = p[0];
      Row& row = Current();
      const std::size_t from = mode == 0 ? x_ : 0;
      const std::size_t to = mode == 1 ? x_ + 1 : cols_;
      for (std::size_t c = from; c < to; ++c) row.cells[c].assign(1, ' ');
      if (mode != 1) row.wrapped = false;
      if (final == 'J') {
        const std::size_t first = mode == 0 ? y_ + 1 : 0, last = mode == 1 ? y_ : height_;
        for (std::size_t r = first; r < last; ++r)
          if (r != y_) rows_[top_ + r] = Blank();
      }
      break;
    }
    default: break;
  }
  // Any final byte from A to H ends a deferred wrap, including E, F and G, which do nothing else
  // here.
  if (final >= 'A' && final <= 'H') pendingWrap_ = false;
}

std::string Screen::Text(const std::vector<std::string>& cells) {
  std::size_t end = cells.size();
  while (end > 0 && cells[end - 1] == " ") --end;
  std::string out;
  for (std::size_t i = 0; i < end; ++i) out += cells[i];
  return out;
}

// Reflows like a terminal. It joins wrapped rows into lines with trailing blanks dropped and
// records the cursor's line and offset, one past the last column when a wrap is pending. It then
// drops empty lines past both the cursor's line and the last non-empty line, and splits each line
// at the new width. Example: a 15-character line at 10 columns with the cursor on its 13th
// character becomes 3 rows at 5 columns, with the cursor on the third row at column 2.
void Screen::Resize(std::size_t rows, std::size_t cols) {
  // The lines as written, and where in them the cursor is.
  std::vector<std::vector<std::string>> lines(1);
  std::size_t cursorLine = 0, cursorOffset = 0;
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    auto& line = lines.back();
    if (r == top_ + y_) {
      cursorLine = lines.size() - 1;
      cursorOffset = line.size() + x_ + (pendingWrap_ ? 1 : 0);
    }
    line.insert(line.end(), rows_[r].cells.begin(), rows_[r].cells.end());
    if (!rows_[r].wrapped) {
      while (!line.empty() && line.back() == " ") line.pop_back();
      lines.emplace_back();
    }
  }
  std::size_t keep = cursorLine + 1;
  for (std::size_t l = 0; l < lines.size(); ++l)
    if (!lines[l].empty()) keep = std::max(keep, l + 1);
  lines.resize(keep);

  height_ = rows;
  cols_ = cols;
  std::vector<Row> out;
  std::size_t cursorRow = 0;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const auto& line = lines[l];
    std::size_t count = std::max<std::size_t>(1, (line.size() + cols - 1) / cols);
    if (l == cursorLine) {
      // The cursor's line gets enough rows to hold the cursor, even past the line's last
      // character.
      count = std::max(count, cursorOffset / cols + 1);
      cursorRow = out.size() + cursorOffset / cols;
      x_ = cursorOffset % cols;
    }
    for (std::size_t r = 0; r < count; ++r) {
      Row row = Blank();
      for (std::size_t c = 0; c < cols && r * cols + c < line.size(); ++c) row.cells[c] = line[r * cols + c];
      row.wrapped = (r + 1) * cols < line.size();
      out.push_back(std::move(row));
    }
  }
  while (out.size() < height_) out.push_back(Blank());
  // Rows beyond the window's height go above it, but never so many that the cursor's row ends up
  // above the window. Rows below the window are dropped.
  top_ = std::min(out.size() - height_, cursorRow);
  out.resize(top_ + height_);
  rows_ = std::move(out);
  y_ = cursorRow - top_;
  pendingWrap_ = false;
}

// Reads every row, including those above the window, joins wrapped rows back into lines, and drops
// empty lines at the end.
std::vector<std::string> Screen::Lines() const {
  std::vector<std::string> out;
  std::vector<std::string> line;
  for (const Row& row : rows_) {
    line.insert(line.end(), row.cells.begin(), row.cells.end());
    if (row.wrapped) continue;
    out.push_back(Text(line));
    line.clear();
  }
  if (!line.empty()) out.push_back(Text(line));
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::vector<std::string> Screen::Rows() const {
  std::vector<std::string> out;
  for (std::size_t r = top_; r < rows_.size(); ++r) out.push_back(Text(rows_[r].cells));
  return out;
}

}  // namespace testkit
