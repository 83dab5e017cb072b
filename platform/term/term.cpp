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

std::string Shown(std::string_view text, bool keepColours) {
  static const char kHex[] = "0123456789abcdef";
  auto escaped = [](unsigned code) { return std::string("\\u00") + kHex[(code >> 4) & 0xf] + kHex[code & 0xf]; };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (const std::size_t n = keepColours && c == 0x1b ? ColourSequence(text.substr(i)) : 0; n != 0) {
      out += text.substr(i, n);
      i += n - 1;
    } else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
      out += escaped(c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080 to U+009F in UTF-8: the C1 controls, CSI (U+009B) among them.
      out += escaped(static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string Printable(std::string_view text) { return Shown(text, false); }

std::string PrintableKeepingColours(std::string_view text) { return Shown(text, true); }

}  // namespace platform::term
