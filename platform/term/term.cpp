#include "platform/term/term.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform::term {

namespace {
constexpr char kEscape = '\x1b';
}

std::string BoldFormat(Colour colour) {
  std::string format(1, kEscape);
  format += "[1;" + std::to_string(static_cast<int>(colour)) + "m%s";
  format += kEscape;
  format += "[0m";
  return format;
}

std::string Bold(Colour colour, std::string_view text) {
  std::string out(1, kEscape);
  out += "[1;" + std::to_string(static_cast<int>(colour)) + "m";
  out += text;
  out += kEscape;
  out += "[0m";
  return out;
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

bool ColourEnabledFor(const char* noColor, const char* termName, bool stdoutIsTerminal) {
  if (noColor != nullptr && noColor[0] != '\0') return false;
  if (termName != nullptr && std::strcmp(termName, "dumb") == 0) return false;
  return stdoutIsTerminal;
}

bool ColourEnabled() {
  static const bool enabled = ColourEnabledFor(std::getenv("NO_COLOR"), std::getenv("TERM"), IsTerminal(STDOUT_FILENO));
  return enabled;
}

std::string Paint(Colour colour, std::string_view text, bool enabled) {
  if (!enabled) return std::string(text);
  std::string out(1, kEscape);
  out += "[" + std::to_string(static_cast<int>(colour)) + "m";
  out += text;
  out += kEscape;
  out += "[0m";
  return out;
}

std::string Paint(Colour colour, std::string_view text) { return Paint(colour, text, ColourEnabled()); }

void EnableVirtualTerminal() {}

namespace {

// The length of the colour sequence at the start of `rest`, or 0.
std::size_t ColourSequence(std::string_view rest) {
  for (std::string_view head : {"\x1b[0m", "\x1b[3", "\x1b[1;3"}) {
    if (!rest.starts_with(head)) continue;
    if (head == "\x1b[0m") return head.size();
    const std::size_t digit = head.size();
    if (rest.size() > digit + 1 && rest[digit] >= '0' && rest[digit] <= '7' && rest[digit + 1] == 'm') {
      return digit + 2;
    }
  }
  return 0;
}

// The length of the well-formed UTF-8 sequence at the start of `rest` (2 to 4
// bytes, no overlong form, no surrogate, nothing above U+10FFFF) and its code
// point, or 0.
std::size_t Utf8Sequence(std::string_view rest, char32_t& code) {
  const auto lead = static_cast<unsigned char>(rest[0]);
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    n = 2;
    code = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    n = 3;
    code = lead & 0x0f;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    n = 4;
    code = lead & 0x07;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (rest.size() < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(rest[k]);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xbf)) return 0;
    code = (code << 6) | (c & 0x3f);
  }
  return n;
}

// Characters that reorder the text around them on screen: the bidirectional
// embeddings, overrides and isolates.
bool Reorders(char32_t code) { return (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069); }

std::string Shown(std::string_view text, bool keepColours) {
  static const char kHex[] = "0123456789abcdef";
  auto hex = [](unsigned value, int digits) {
    std::string out;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
    return out;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (const std::size_t n = keepColours && c == 0x1b ? ColourSequence(text.substr(i)) : 0; n != 0) {
      out += text.substr(i, n);
      i += n - 1;
    } else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
      out += "\\u00" + hex(c, 2);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (char32_t code = 0; const std::size_t n = Utf8Sequence(text.substr(i), code)) {
      // U+0080 to U+009F are the C1 controls, CSI (U+009B) among them.
      if (code <= 0x9f || Reorders(code)) {
        out += "\\u" + hex(code, 4);
      } else {
        out += text.substr(i, n);
      }
      i += n - 1;
    } else {
      // A byte outside well-formed UTF-8; a terminal in 8-bit mode reads 0x9b as CSI.
      out += "\\x" + hex(c, 2);
    }
  }
  return out;
}

}  // namespace

std::string Printable(std::string_view text) { return Shown(text, false); }

std::string PrintableKeepingColours(std::string_view text) { return Shown(text, true); }

}  // namespace platform::term
