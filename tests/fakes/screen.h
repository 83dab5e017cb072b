#pragma once
// What a terminal shows after a program's output: enough of a terminal to check
// the questions' drawings. It knows printable UTF-8 (one column per character),
// CR, LF, backspace, the cursor moves CSI A B C D H, the erases CSI J and K, and
// autowrap at the last column. Other sequences are skipped. Lines that leave the
// top of the window are kept above it. A resize rewraps every line, the ones
// above the window too, at the new width, as terminals that reflow do.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

class Screen {
 public:
  Screen(std::size_t rows, std::size_t cols);

  void Write(std::string_view bytes);
  void Resize(std::size_t rows, std::size_t cols);

  // Every line, from the first that scrolled off to the last that is not empty,
  // with rows that a long line wrapped into joined and trailing blanks removed.
  std::vector<std::string> Lines() const;
  // The rows of the window, trailing blanks removed.
  std::vector<std::string> Rows() const;

 private:
  struct Row {
    std::vector<std::string> cells;  // one UTF-8 character each
    bool wrapped = false;            // the line goes on in the next row
  };

  Row Blank() const { return Row{std::vector<std::string>(cols_, " "), false}; }
  Row& Current() { return rows_[top_ + y_]; }
  void Print(const std::string& ch);
  void LineFeed();
  void Csi(const std::string& params, char final);
  static std::string Text(const std::vector<std::string>& cells);

  std::size_t height_, cols_;
  std::vector<Row> rows_;  // those above the window, then the window's
  std::size_t top_ = 0;    // the window's first row in rows_
  std::size_t y_ = 0, x_ = 0;
  bool pendingWrap_ = false;  // a character was put in the last column
  std::string pending_;       // an unfinished sequence or character
};

}  // namespace testkit
