/*
 * Renders a titled text table. Each header and row cell is split into lines, and a cell with a
 * line wider than thirty columns is rewrapped by a minimum-raggedness dynamic program. Column
 * widths are the widest cell lines across the header and every row, and only after that are lines
 * written: headers centred and upper-cased, numbers right-aligned, other text left-aligned, with
 * "|" between columns and a dashed rule under the header. Widths are terminal columns from
 * DisplayWidth.
 */
#include "platform/text/table.h"

#include <algorithm>
#include <cstdint>
#include <regex>

namespace platform::text {

namespace {

constexpr int kMaxCellWidth = 30;

struct Range {
  char32_t lo, hi;
};

// Combining marks and other characters that take no column.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},   {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
    {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F},   {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06DF, 0x06E4},
    {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0900, 0x0903},   {0x093A, 0x094F}, {0x0951, 0x0957}, {0x0962, 0x0963},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},   {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF},   {0x302A, 0x302F}, {0x3099, 0x309A}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian wide and full-width characters.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x3FFFD},
};

template <size_t N>
bool InRanges(char32_t r, const Range (&ranges)[N]) {
  return std::any_of(std::begin(ranges), std::end(ranges), [r](const Range& g) { return r >= g.lo && r <= g.hi; });
}

// Decodes one UTF-8 sequence; a bad byte counts as one character of width 1.
char32_t NextRune(std::string_view s, size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the sequence length (110xxxxx two, 1110xxxx three, 11110xxx
  // four); any other byte at or above 0x80 gives 0.
  int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // A bad lead, a sequence cut off by the end, or a non-continuation byte inside consumes one byte
  // and returns U+FFFD. U+FFFD falls in no range, so it counts one column.
  if (n == 0 || i + static_cast<size_t>(n) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t r = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < n; ++k) {
    auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    r = r << 6 | (b & 0x3F);
  }
  i += static_cast<size_t>(n);
  return r;
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    auto at = s.find(sep, start);
    // The piece after the last separator is always added, so "" gives one empty string and "a\n"
    // gives "a" and "".
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Breaks words into lines of at most `limit` columns (a longer word keeps a line of
// its own), minimising the sum of the squared gaps at the ends of all the lines, the
// last one included: leaving it out would let the first lines fill greedily and
// the last one come out short. On a tie the earlier line takes more words.
std::vector<std::string> WrapWords(const std::vector<std::string>& words, int limit) {
  const size_t n = words.size();
  std::vector<int> widths(n);
  for (size_t i = 0; i < n; ++i) widths[i] = DisplayWidth(words[i]);
  std::vector<std::int64_t> cost(n + 1, 0);  // cost[i]: the best layout of words i..n-1
  std::vector<size_t> next(n + 1, n);
  for (size_t i = n; i-- > 0;) {
    cost[i] = INT64_MAX;
    // Starting at -1 cancels the separating blank counted before the first word.
    int length = -1;
    for (size_t j = i + 1; j <= n; ++j) {  // words i..j-1 on one line
      length += 1 + widths[j - 1];
      // The single-word line (j == i + 1) is always tried, so a word wider than the limit still
      // gets a line, with its negative gap clamped to zero.
      if (length > limit && j > i + 1) break;
      const std::int64_t gap = std::max(limit - length, 0);
      const std::int64_t c = gap * gap + cost[j];
      // Using <= lets the longer first line win a tie. With limit 10 and widths 4, 2 and 4, the
      // middle word on the first line or on the second both cost 45 (9 + 36 against 36 + 9), and
      // the first line takes it.
      if (c <= cost[i]) {
        cost[i] = c;
        next[i] = j;
      }
    }
  }
  std::vector<std::string> lines;
  // Following next from 0 rebuilds the chosen lines; no words give no lines.
  for (size_t i = 0; i < n; i = next[i]) {
    std::string line;
    for (size_t k = i; k < next[i]; ++k) line += (k > i ? " " : "") + words[k];
    lines.push_back(line);
  }
  return lines;
}

// The lines a cell is shown on, and the width they need. A cell whose lines all fit
// keeps them; a wider one is wrapped as one run of words.
std::vector<std::string> CellLines(const std::string& cell, int& width) {
  auto lines = Split(cell, '\n');
  int widest = 0;
  for (const auto& l : lines) widest = std::max(widest, DisplayWidth(l));
  // Only a too-wide cell loses its own line breaks and repeated blanks; a cell that fits keeps
  // them exactly.
  if (widest > kMaxCellWidth) {
    std::vector<std::string> words;
    for (const auto& l : lines) {
      for (auto& w : Split(l, ' ')) {
        if (!w.empty()) words.push_back(std::move(w));
      }
    }
    lines = WrapWords(words, kMaxCellWidth);
  }
  width = 0;
  for (const auto& l : lines) width = std::max(width, DisplayWidth(l));
  return lines;
}

std::string Blanks(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

bool IsNumber(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // Matches an optional minus, digits either plain or grouped in threes by commas, and an optional
  // fraction. "-1,234.5" matches, while "12,34", ".5" and an empty cell do not.
  static const std::regex decimal(R"(^-?(?:\d{1,3}(?:,\d{3})*|\d+)(?:\.\d+)?$)");
  return std::regex_match(s.begin(), s.end(), decimal);
}

std::string HeaderText(std::string s) {
  for (auto& c : s) {
    // Each byte goes through std::toupper, and "_" becomes a blank of the same width.
    c = c == '_' ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return s;
}

}  // namespace

int DisplayWidth(std::string_view s) {
  int width = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t r = NextRune(s, i);
    // Controls below 0x20, DEL, the C1 range and the zero-width ranges take no column; a wide
    // character takes two.
    if (r < 0x20 || (r >= 0x7F && r < 0xA0) || InRanges(r, kZeroWidth)) continue;
    width += InRanges(r, kWide) ? 2 : 1;
  }
  return width;
}

std::string TableText(std::string_view title, const std::vector<std::string>& header,
                      const std::vector<std::vector<std::string>>& rows) {
  // The table has as many columns as the longest of the header and the rows, and missing cells are
  // empty.
  size_t columns = header.size();
  for (const auto& r : rows) columns = std::max(columns, r.size());
  std::vector<int> widths(columns, 0);
  auto layout = [&](const std::vector<std::string>& cells) {
    std::vector<std::vector<std::string>> out(columns);
    for (size_t c = 0; c < columns; ++c) {
      int w = 0;
      out[c] = CellLines(c < cells.size() ? cells[c] : "", w);
      widths[c] = std::max(widths[c], w);
    }
    return out;
  };
  // Every cell is laid out before anything is written, because layout widens widths as it goes and
  // emit needs the final values.
  auto head = layout(header);
  std::vector<std::vector<std::vector<std::string>>> body;
  for (const auto& r : rows) body.push_back(layout(r));

  // Each written line is followed by a line feed and four blanks, so the table is indented and the
  // text ends with that indent.
  std::string out = "\n    " + std::string(title) + "\n\n    ";
  auto emit = [&](const std::vector<std::vector<std::string>>& cells, bool isHeader) {
    size_t height = 0;
    // A row is as tall as its tallest cell; shorter cells are filled with empty lines.
    for (const auto& c : cells) height = std::max(height, c.size());
    for (size_t y = 0; y < height; ++y) {
      std::string line = " ";
      for (size_t c = 0; c < columns; ++c) {
        std::string text = y < cells[c].size() ? cells[c][y] : "";
        int gap = widths[c] - DisplayWidth(text);
        if (isHeader) {
          text = HeaderText(text);
          // The odd blank goes on the right: width 5 and "ID" give one blank before and two after.
          text = Blanks(gap / 2) + text + Blanks(gap - gap / 2);
        } else if (IsNumber(text)) {
          text = Blanks(gap) + text;
        } else {
          text += Blanks(gap);
        }
        // Each cell takes its width plus three characters, and the rule below matches that.
        line += " " + text + " " + (c + 1 < columns ? "|" : " ");
      }
      out += line + "\n    ";
    }
  };
  emit(head, true);
  std::string rule = "-";
  for (size_t c = 0; c < columns; ++c) {
    // For widths 3 and 5 the rule is "------+--------", the same length as each row line.
    rule += "-" + std::string(static_cast<size_t>(widths[c]), '-') + "-" + (c + 1 < columns ? "+" : "-");
  }
  out += rule + "\n    ";
  for (const auto& r : body) emit(r, false);
  return out;
}

}  // namespace platform::text
