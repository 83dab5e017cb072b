// Random: randAlphaNum, randAlpha, randAscii, randNumeric, shuffle, uuidv4. Every
// draw comes from the secure random source.
#include "platform/crypto/crypto.h"
#include "platform/tmpl/internal.h"

namespace platform::tmpl::detail {

namespace {

using Args = std::vector<Value>;

// Returns a uniform index in [0, n) from the secure source. A failed draw becomes a template error
// instead of a value.
size_t Draw(size_t n) {
  auto i = crypto::UniformIndex(n);
  if (!i) throw FuncError("the random source failed");
  return *i;
}

// Builds a string of n independently drawn characters from the alphabet. A negative n fails, and n
// is checked against the byte cap before any memory is reserved, so randAlpha 20000000 fails at
// once.
std::string RandomFrom(const Value& count, std::string_view alphabet) {
  int64_t n = ToInt64(count);
  if (n < 0) throw FuncError("requested random string length " + std::to_string(n) + " is less than 0");
  CheckResultBytes(static_cast<size_t>(n));
  std::string out;
  out.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) out += alphabet[Draw(alphabet.size())];
  return out;
}

// Collects the printable ASCII range, 32 (space) through 126 (tilde), 95 characters in all.
std::string Ascii() {
  std::string s;
  for (char c = 32; c < 127; ++c) s += c;
  return s;
}

}  // namespace

void AddRandomFunctions(FuncMap& m) {
  static const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  static const std::string digits = "0123456789";
  static const std::string ascii = Ascii();
  Def(m, "randAlphaNum", 1, 1, [](Args& a) { return Value(RandomFrom(a[0], letters + digits)); });
  Def(m, "randAlpha", 1, 1, [](Args& a) { return Value(RandomFrom(a[0], letters)); });
  Def(m, "randAscii", 1, 1, [](Args& a) { return Value(RandomFrom(a[0], ascii)); });
  Def(m, "randNumeric", 1, 1, [](Args& a) { return Value(RandomFrom(a[0], digits)); });
  Def(m, "shuffle", 1, 1, [](Args& a) {
    std::string s = Str(a[0]);
    std::vector<std::string> runes;
    // Splits the input into UTF-8 runes by decoded width so multibyte characters move as units;
    // "héllo" gives five runes.
    for (size_t i = 0; i < s.size();) {
      size_t w = 0;
      gofmt::DecodeRune(std::string_view(s).substr(i), w);
      runes.push_back(s.substr(i, w));
      i += w;
    }
    // Fisher–Yates shuffle from the end: for i down to 2, position i-1 swaps with a uniform index
    // in [0, i).
    for (size_t i = runes.size(); i > 1; --i) std::swap(runes[i - 1], runes[Draw(i)]);
    std::string out;
    for (const auto& r : runes) out += r;
    return Value(out);
  });
  Def(m, "uuidv4", 0, 0, [](Args&) {
    unsigned char b[16];
    if (!crypto::RandomBytes(b, sizeof b)) throw FuncError("the random source failed");
    // Sets the version nibble to 4 and the top two bits of byte 8 to 10, the RFC 4122 version 4
    // layout.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
      // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 hex grouping.
      if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
      out += hex[b[i] >> 4];
      out += hex[b[i] & 15];
    }
    return Value(out);
  });
}

}  // namespace platform::tmpl::detail
