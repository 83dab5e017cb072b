// Encodings and digests: b64enc, b64dec, b32enc, b32dec (standard alphabets, padded;
// a bad input gives the decoder's error text), sha1sum, sha256sum, adler32sum.
#include <openssl/evp.h>
#include <zlib.h>

#include "platform/tmpl/internal.h"

namespace platform::tmpl::detail {

namespace {

using Args = std::vector<Value>;

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kB32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

std::string Corrupt(size_t at) { return "illegal base64 data at input byte " + std::to_string(at); }
std::string Corrupt32(size_t at) { return "illegal base32 data at input byte " + std::to_string(at); }

std::string B64Encode(std::string_view in) {
  std::string out;
  // Each 3 input bytes become 4 characters, and a short tail is padded out to a full group of 4.
  // That makes (n + 2) / 3 * 4 the exact output length: 4 bytes give 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each full 3-byte group packs into 24 bits, and four 6-bit slices are taken from the top, at
  // shifts 18, 12, 6 and 0.
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v =
        static_cast<uint8_t>(in[i]) << 16 | static_cast<uint8_t>(in[i + 1]) << 8 | static_cast<uint8_t>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kB64[(v >> s) & 63];
  }
  // A tail of 1 byte gives 2 characters plus "==", and a tail of 2 bytes gives 3 characters plus
  // "=".
  size_t rest = in.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16 | (rest == 2 ? static_cast<uint8_t>(in[i + 1]) << 8 : 0);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += rest == 2 ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The decoded bytes, or the error text in `err`.
std::string B64Decode(std::string_view src, std::string& err) {
  // Reverse lookup from character to 6-bit value. Here -1 marks every byte outside the alphabet,
  // so line breaks, '=' and bad bytes can be told apart below.
  int map[256];
  for (int& x : map) x = -1;
  for (int k = 0; k < 64; ++k) map[static_cast<unsigned char>(kB64[k])] = k;
  std::string out;
  size_t si = 0;
  // Each pass decodes one quantum of up to 4 characters. Line breaks anywhere are skipped and do
  // not fill a slot.
  while (true) {
    int dbuf[4] = {0, 0, 0, 0};
    int dlen = 4;
    bool stop = false;
    for (int j = 0; j < 4; ++j) {
      // Input that ends on a quantum boundary is a clean end. Input that ends mid-quantum reports
      // an offset j characters back from the end.
      if (si == src.size()) {
        if (j == 0) return out;
        err = Corrupt(si - static_cast<size_t>(j));
        return out;
      }
      unsigned char in = static_cast<unsigned char>(src[si++]);
      if (map[in] >= 0) {
        dbuf[j] = map[in];
        continue;
      }
      if (in == '\n' || in == '\r') {
        // Undoes the loop's ++j so a skipped line break takes no slot.
        --j;
        continue;
      }
      if (in != '=') {
        err = Corrupt(si - 1);
        return out;
      }
      // Padding in the first or second slot is always an error, because at least two characters
      // are needed to carry one byte.
      if (j == 0 || j == 1) {
        err = Corrupt(si - 1);
        return out;
      }
      // A '=' in the third slot must be followed by a second '=', with only line breaks allowed
      // between them.
      if (j == 2) {
        while (si < src.size() && (src[si] == '\n' || src[si] == '\r')) ++si;
        if (si == src.size()) {
          err = Corrupt(src.size());
          return out;
        }
        if (src[si] != '=') {
          err = Corrupt(si - 1);
          return out;
        }
        ++si;
      }
      while (si < src.size() && (src[si] == '\n' || src[si] == '\r')) ++si;
      if (si < src.size()) err = Corrupt(si);
      dlen = j;
      stop = true;
      break;
    }
    // The four 6-bit values join into 24 bits, and dlen decides how many top bytes are real. A
    // padded quantum with 2 data characters emits only val >> 16.
    uint32_t val = static_cast<uint32_t>(dbuf[0]) << 18 | static_cast<uint32_t>(dbuf[1]) << 12 |
                   static_cast<uint32_t>(dbuf[2]) << 6 | static_cast<uint32_t>(dbuf[3]);
    if (dlen >= 2) out += static_cast<char>(val >> 16);
    if (dlen >= 3) out += static_cast<char>(val >> 8);
    if (dlen >= 4) out += static_cast<char>(val);
    // Bytes decoded before an error stay in out, so callers must check err rather than the result.
    if (stop || !err.empty()) return out;
  }
}

std::string B32Encode(std::string_view in) {
  std::string out;
  // Each 5-byte block (40 bits) becomes 8 characters of 5 bits each. A short last block is
  // zero-filled before packing.
  for (size_t i = 0; i < in.size(); i += 5) {
    uint8_t b[5] = {0, 0, 0, 0, 0};
    size_t n = std::min<size_t>(5, in.size() - i);
    for (size_t k = 0; k < n; ++k) b[k] = static_cast<uint8_t>(in[i + k]);
    uint64_t v = 0;
    for (uint8_t x : b) v = v << 8 | x;
    // chars[n] is the number of data characters for n input bytes, that is ceil(8n/5); the rest of
    // the 8 are '='. For 3 bytes that gives 5 characters and 3 '='.
    static const size_t chars[] = {0, 2, 4, 5, 7, 8};
    for (size_t k = 0; k < 8; ++k) out += k < chars[n] ? kB32[(v >> (35 - 5 * k)) & 31] : '=';
  }
  return out;
}

std::string B32Decode(std::string_view in, std::string& err) {
  // Line breaks are removed first, so error offsets count positions in the stripped text, not in
  // the caller's input.
  std::string src;
  for (char c : in)
    if (c != '\n' && c != '\r') src += c;
  int map[256];
  for (int& x : map) x = -1;
  for (int k = 0; k < 32; ++k) map[static_cast<unsigned char>(kB32[k])] = k;
  std::string out;
  // olen stays fixed while s shrinks, so olen - s.size() is the offset just past the last
  // character taken.
  size_t olen = src.size();
  std::string_view s = src;
  bool end = false;
  while (!s.empty() && !end) {
    uint8_t dbuf[8] = {};
    size_t dlen = 8;
    for (size_t j = 0; j < 8;) {
      if (s.empty()) {
        err = Corrupt32(olen - s.size() - j);
        return out;
      }
      char c = s[0];
      s.remove_prefix(1);
      // '=' counts as padding only after at least two data characters and when fewer than 8
      // characters remain. Anywhere else it falls through to the lookup and is rejected.
      if (c == '=' && j >= 2 && s.size() < 8) {
        if (s.size() + j < 7) {
          err = Corrupt32(olen);
          return out;
        }
        // Each of the next 7 - j characters must be '=', so the block fills out to exactly 8.
        for (size_t k = 0; k + 1 + j < 8; ++k) {
          if (s.size() > k && s[k] != '=') {
            err = Corrupt32(olen - s.size() + k - 1);
            return out;
          }
        }
        dlen = j;
        end = true;
        // 1, 3 or 6 data characters cannot end on a whole byte, so those lengths are rejected.
        if (dlen == 1 || dlen == 3 || dlen == 6) {
          err = Corrupt32(olen - s.size() - 1);
          return out;
        }
        break;
      }
      int d = map[static_cast<unsigned char>(c)];
      if (d < 0) {
        err = Corrupt32(olen - s.size() - 1);
        return out;
      }
      dbuf[j++] = static_cast<uint8_t>(d);
    }
    uint64_t v = 0;
    // All 8 slots pack into 40 bits, with unused ones zero. bytes[dlen] says how many leading
    // bytes are real: 7 data characters give 4 bytes, byte k being v >> (32 - 8k).
    for (uint8_t x : dbuf) v = v << 5 | x;
    static const size_t bytes[] = {0, 0, 1, 1, 2, 3, 3, 4, 5};
    for (size_t k = 0; k < bytes[dlen]; ++k) out += static_cast<char>(v >> (32 - 8 * k));
  }
  return out;
}

// Hashes data in one EVP_Digest call and returns lowercase hex, two characters per digest byte: 40
// for SHA-1 and 64 for SHA-256.
std::string HexDigest(const EVP_MD* md, std::string_view data) {
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), buf, &n, md, nullptr) != 1) throw FuncError("digest failed");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += hex[buf[i] >> 4];
    out += hex[buf[i] & 15];
  }
  return out;
}

}  // namespace

// Expose the base64 codec beyond this file with the same output and error text.
std::string Base64Encode(std::string_view in) { return B64Encode(in); }
std::string Base64Decode(std::string_view in, std::string& err) { return B64Decode(in, err); }

void AddEncodingFunctions(FuncMap& m) {
  Def(m, "b64enc", 1, 1, [](Args& a) { return Value(B64Encode(Str(a[0]))); });
  Def(m, "b64dec", 1, 1, [](Args& a) {
    std::string err;
    std::string out = B64Decode(Str(a[0]), err);
    // On bad input the template gets the error message as its string result, not a failure.
    return Value(err.empty() ? out : err);
  });
  Def(m, "b32enc", 1, 1, [](Args& a) { return Value(B32Encode(Str(a[0]))); });
  Def(m, "b32dec", 1, 1, [](Args& a) {
    std::string err;
    std::string out = B32Decode(Str(a[0]), err);
    return Value(err.empty() ? out : err);
  });
  Def(m, "sha1sum", 1, 1, [](Args& a) { return Value(HexDigest(EVP_sha1(), Str(a[0]))); });
  Def(m, "sha256sum", 1, 1, [](Args& a) { return Value(HexDigest(EVP_sha256(), Str(a[0]))); });
  Def(m, "adler32sum", 1, 1, [](Args& a) {
    std::string s = Str(a[0]);
    // Seeds the checksum with its start value. zlib takes lengths as uInt, so the data is fed in
    // pieces of at most 2^30 bytes.
    uLong sum = adler32(1L, reinterpret_cast<const Bytef*>(s.data()), 0);
    size_t done = 0;
    while (done < s.size()) {
      uInt chunk = static_cast<uInt>(std::min<size_t>(s.size() - done, 1u << 30));
      sum = adler32(sum, reinterpret_cast<const Bytef*>(s.data() + done), chunk);
      done += chunk;
    }
    return Value(std::to_string(sum));
  });
}

}  // namespace platform::tmpl::detail
