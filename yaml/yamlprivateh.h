#pragma once
// Character classes over UTF-8 byte buffers, shared by the scanner and the
// emitter. Each looks at the character starting at byte `i` of `b`; `b` is any
// byte sequence with operator[] (std::string, std::string_view, const char*).
// The caller makes sure the bytes looked at are there.
#include <cstddef>
#include <cstdint>

namespace yaml {

template <class B>
inline uint8_t byte_at(const B& b, size_t i) {
  return static_cast<uint8_t>(b[i]);
}

template <class B>
inline bool is_alpha(const B& b, size_t i) {
  uint8_t c = byte_at(b, i);
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

template <class B>
inline bool is_digit(const B& b, size_t i) {
  uint8_t c = byte_at(b, i);
  return c >= '0' && c <= '9';
}

template <class B>
inline int as_digit(const B& b, size_t i) {
  return byte_at(b, i) - '0';
}

template <class B>
inline bool is_hex(const B& b, size_t i) {
  uint8_t c = byte_at(b, i);
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

template <class B>
inline int as_hex(const B& b, size_t i) {
  uint8_t c = byte_at(b, i);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - '0';
}

// ASCII only: the first byte is below 0x80.
template <class B>
inline bool is_ascii(const B& b, size_t i) {
  return byte_at(b, i) <= 0x7F;
}

// Characters that may be written without an escape.
template <class B>
inline bool is_printable(const B& b, size_t i) {
  uint8_t c = byte_at(b, i);
  if (c == 0x0A || (c >= 0x20 && c <= 0x7E)) return true;
  if (c == 0xC2) return byte_at(b, i + 1) >= 0xA0;
  if (c > 0xC2 && c < 0xED) return true;
  if (c == 0xED) return byte_at(b, i + 1) < 0xA0;
  if (c == 0xEE) return true;
  if (c == 0xEF) {
    uint8_t c1 = byte_at(b, i + 1), c2 = byte_at(b, i + 2);
    if (c1 == 0xBB && c2 == 0xBF) return false;                  // U+FEFF
    if (c1 == 0xBF && (c2 == 0xBE || c2 == 0xBF)) return false;  // U+FFFE, U+FFFF
    return true;
  }
  return false;
}

template <class B>
inline bool is_z(const B& b, size_t i) {
  return byte_at(b, i) == 0x00;
}

template <class B>
inline bool is_bom(const B& b, size_t i) {
  return byte_at(b, i) == 0xEF && byte_at(b, i + 1) == 0xBB && byte_at(b, i + 2) == 0xBF;
}

template <class B>
inline bool is_space(const B& b, size_t i) {
  return byte_at(b, i) == ' ';
}

template <class B>
inline bool is_tab(const B& b, size_t i) {
  return byte_at(b, i) == '\t';
}

template <class B>
inline bool is_blank(const B& b, size_t i) {
  uint8_t c = byte_at(b, i);
  return c == ' ' || c == '\t';
}

template <class B>
inline bool is_break(const B& b, size_t i) {
  uint8_t c = byte_at(b, i);
  if (c == '\r' || c == '\n') return true;
  if (c == 0xC2) return byte_at(b, i + 1) == 0x85;  // NEL
  if (c == 0xE2) {
    return byte_at(b, i + 1) == 0x80 && (byte_at(b, i + 2) == 0xA8 || byte_at(b, i + 2) == 0xA9);  // LS, PS
  }
  return false;
}

template <class B>
inline bool is_crlf(const B& b, size_t i) {
  return byte_at(b, i) == '\r' && byte_at(b, i + 1) == '\n';
}

template <class B>
inline bool is_breakz(const B& b, size_t i) {
  return is_z(b, i) || is_break(b, i);
}

template <class B>
inline bool is_spacez(const B& b, size_t i) {
  return is_space(b, i) || is_breakz(b, i);
}

template <class B>
inline bool is_blankz(const B& b, size_t i) {
  return is_blank(b, i) || is_breakz(b, i);
}

// Width of the UTF-8 character that begins with byte `c`; 0 for a byte that
// cannot begin one.
inline int width(uint8_t c) {
  if ((c & 0x80) == 0x00) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 0;
}

template <class B>
inline int width(const B& b, size_t i) {
  return width(byte_at(b, i));
}

}  // namespace yaml
