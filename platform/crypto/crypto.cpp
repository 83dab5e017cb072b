/*
 * Wraps libcrypto: a one-shot MD5 digest rendered as lower-case hex, a random-byte fill, and an
 * unbiased bounded index drawn with that fill.
 */
#include "platform/crypto/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdint>
#include <stdexcept>

namespace platform::crypto {

std::string Md5Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("md5 digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    // High nibble first, so each byte gives two digits in reading order.
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 0xf]);
  }
  return out;
}

bool RandomBytes(unsigned char* buf, std::size_t n) {
  while (n > 0) {
    // RAND_bytes takes an int count, so larger requests are split into pieces of at most INT_MAX.
    int chunk = n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    if (RAND_bytes(buf, chunk) != 1) return false;
    buf += chunk;
    n -= static_cast<std::size_t>(chunk);
  }
  return true;
}

std::optional<std::size_t> UniformIndex(std::size_t n) {
  if (n == 0) return std::nullopt;
  // Draws at or above the largest multiple of n would favour the low values,
  // so they are thrown away and drawn again.
  const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % n);
  // For n = 10: UINT64_MAX % 10 is 5, so limit is 2^64 − 6, and only the top six 64-bit values are
  // drawn again.
  for (;;) {
    std::uint64_t v = 0;
    if (!RandomBytes(reinterpret_cast<unsigned char*>(&v), sizeof v)) return std::nullopt;
    if (v < limit) return static_cast<std::size_t>(v % n);
  }
}

}  // namespace platform::crypto
