/*
 * Decodes and encodes UTF-8 one character at a time. DecodeRune reports how many bytes it
 * consumed, so callers such as RuneCount can step through a string, and it maps every malformed
 * start to the error rune one byte wide. AppendRune writes one to four bytes.
 */
#include "platform/text/utf8.h"

namespace platform::text {

char32_t DecodeRune(std::string_view s, size_t& width) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  width = 1;
  if (b0 < 0x80) return b0;
  // cont guards the length, so a sequence cut short by the end of s fails the lead check and reads
  // as one error byte.
  auto cont = [&](size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
  auto byte = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k]) & 0x3F); };
  // Lead bytes 0xC0 and 0xC1 could only give overlong forms, so they fall to the final error.
  // Example: 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9.
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    width = 2;
    return ((b0 & 0x1F) << 6) | byte(1);
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    char32_t r = ((b0 & 0x0F) << 12) | (byte(1) << 6) | byte(2);
    // A surrogate or overlong value keeps width 1, so only its lead byte is consumed.
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return kRuneError;
    width = 3;
    return r;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t r = ((b0 & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
    if (r < 0x10000 || r > kMaxRune) return kRuneError;
    width = 4;
    return r;
  }
  return kRuneError;
}

void AppendRune(std::string& out, char32_t r) {
  // Invalid values are replaced before the range checks, so the four-byte branch never sees more
  // than U+10FFFF.
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    size_t w;
    DecodeRune(s.substr(i), w);
    i += w;
    ++n;
  }
  return n;
}

bool IsSpaceRune(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace platform::text
