/*
 * Encodes three bytes at a time into four characters of the standard alphabet, with "=" padding
 * for a short tail. Decodes by shifting in six bits per character and emitting a byte whenever
 * eight are pending, while counting the position within each group of four to check where padding
 * may stand and that the text ends on a group boundary.
 */
#include "platform/text/base64.h"

namespace platform::text {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The six-bit value of a character of kAlphabet, or -1 for anything else, such as the URL-safe
// "-".
int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  // Going through unsigned char keeps bytes above 0x7F from sign-extending into the high bits of
  // v.
  auto at = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte gives two characters and "==", two give three characters and "=", and none
  // adds nothing.
  if (i + 1 == bytes.size()) {
    unsigned v = at(i) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    unsigned v = at(i) << 16 | at(i + 1) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text, size_t* errorAt) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned buffer = 0;
  int bits = 0, padding = 0;
  size_t quantum = 0;  // characters of the current group of four seen
  auto fail = [&](size_t offset) -> std::optional<std::string> {
    if (errorAt != nullptr) *errorAt = offset;
    return std::nullopt;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding stands only in the last two places of a group of at least two characters.
      if (quantum < 2) return fail(i);
      ++padding;
      quantum = (quantum + 1) % 4;
      continue;
    }
    if (padding > 0) return fail(i);
    int v = Sextet(c);
    if (v < 0) return fail(i);
    // Bits shifted past the top are never read. For "YQ==", Y=24 and Q=16 give 1552 with 12 bits
    // pending, so the byte is (1552 >> 4) & 0xFF = 97 ('a'). The four bits left over are dropped,
    // which is why "YR==" decodes the same.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
    quantum = (quantum + 1) % 4;
  }
  // A group cut short means the text ended early, so the offset reported is its length.
  if (quantum != 0) return fail(text.size());
  return out;
}

}  // namespace platform::text
