/*
 * Parses a tar stream pulled through a Source callback, one 512-byte block at a time. Next skips
 * whatever data and padding the previous entry left, then reads header blocks and verifies each
 * checksum. Pax 'x'/'X' records and GNU 'L'/'K' long names are folded into the following real
 * header, and remaining_ and padding_ are set so that Read can stream the data. Every byte comes
 * through readFull, so a stream that ends early surfaces as TarError("unexpected EOF").
 */
#include "platform/archive/tar.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace platform::archive {

namespace {

// Headers are one block, and every entry's data is zero-padded up to a multiple of this size.
constexpr std::size_t kBlock = 512;

TarError InvalidHeader() { return TarError("archive/tar: invalid tar header"); }

// Cuts at the first NUL. A field that fills its whole length has none and is taken entire, as a
// 100-byte name is.
std::string_view Field(const char* block, std::size_t off, std::size_t len) {
  std::string_view f(block + off, len);
  if (const auto nul = f.find('\0'); nul != std::string_view::npos) f = f.substr(0, nul);
  return f;
}

// An octal number with blanks and NULs around it, or a base-256 number (first
// byte's high bit set).
int64_t Numeric(const char* block, std::size_t off, std::size_t len) {
  const auto* b = reinterpret_cast<const unsigned char*>(block + off);
  // The 0x80 bit marks base-256, and 0x40 gives the sign. Negative values are two's complement, so
  // bytes are inverted and the result is -v-1: all 0xff bytes give v = 0 and thus -1.
  if ((b[0] & 0x80) != 0) {
    const bool negative = (b[0] & 0x40) != 0;
    uint64_t v = 0;
    for (std::size_t i = 0; i < len; ++i) {
      unsigned char c = negative ? static_cast<unsigned char>(~b[i]) : b[i];
      if (i == 0) c &= 0x7f;
      // Checked before shifting, so no set bit is pushed out of the 64-bit value; the check after
      // the loop keeps it within int64_t.
      if ((v >> 56) != 0) throw InvalidHeader();
      v = (v << 8) | c;
    }
    if ((v >> 63) != 0) throw InvalidHeader();
    return negative ? -static_cast<int64_t>(v) - 1 : static_cast<int64_t>(v);
  }
  std::string_view s(block + off, len);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  // A field of only blanks and NULs reads as 0.
  if (s.empty()) return 0;
  int64_t v = 0;
  for (char c : s) {
    // Any non-octal digit is refused, and a value above INT64_MAX >> 3 would overflow on the next
    // shift.
    if (c < '0' || c > '7' || v > (INT64_MAX >> 3)) throw InvalidHeader();
    v = (v << 3) | (c - '0');
  }
  return v;
}

// The checksum field itself counts as eight spaces. Either the unsigned or the signed byte sum is
// accepted; the two differ only when some byte is 0x80 or above.
bool ChecksumOk(const char* block) {
  const int64_t stored = Numeric(block, 148, 8);
  int64_t unsignedSum = 0, signedSum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    const char c = (i >= 148 && i < 156) ? ' ' : block[i];
    unsignedSum += static_cast<unsigned char>(c);
    signedSum += static_cast<signed char>(c);
  }
  return stored == unsignedSum || stored == signedSum;
}

// Hard links, symlinks, character and block devices, folders and FIFOs carry no data, so Next sets
// their size to 0.
bool HeaderOnly(char flag) {
  return flag == '1' || flag == '2' || flag == '3' || flag == '4' || flag == '5' || flag == '6';
}

// "<length> <key>=<value>\n" records.
std::map<std::string, std::string> PaxRecords(std::string_view data) {
  // The length counts the whole record, including its own digits, the space and the newline: "11
  // path=ab\n" is 11 bytes and yields path = ab.
  std::map<std::string, std::string> out;
  while (!data.empty()) {
    const auto sp = data.find(' ');
    if (sp == std::string_view::npos || sp == 0) throw InvalidHeader();
    std::size_t len = 0;
    for (char c : data.substr(0, sp)) {
      // Once len exceeds the remaining data the record cannot be valid, so parsing stops before
      // len can overflow.
      if (c < '0' || c > '9' || len > data.size()) throw InvalidHeader();
      len = len * 10 + static_cast<std::size_t>(c - '0');
    }
    // The length must leave room past the space and must end on the newline. The record excludes
    // both, hence len - sp - 2.
    if (len <= sp + 1 || len > data.size() || data[len - 1] != '\n') throw InvalidHeader();
    const std::string_view record = data.substr(sp + 1, len - sp - 2);
    const auto eq = record.find('=');
    if (eq == std::string_view::npos) throw InvalidHeader();
    // A later record with the same key replaces an earlier one.
    out[std::string(record.substr(0, eq))] = std::string(record.substr(eq + 1));
    data.remove_prefix(len);
  }
  return out;
}

}  // namespace

TarReader::TarReader(Source source) : source_(std::move(source)) {}

// Loops because the source may return fewer bytes than asked for.
bool TarReader::readFull(char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const std::size_t k = source_(buf + got, n - got);
    if (k == 0) {
      if (got == 0) return false;
      throw TarError("unexpected EOF");
    }
    got += k;
  }
  return true;
}

// The source can only be pulled, so skipped bytes are read into a scratch buffer and dropped. An
// end of stream anywhere inside the skip is an error.
void TarReader::skip(int64_t n) {
  std::array<char, 8192> buf{};
  while (n > 0) {
    const auto k = static_cast<std::size_t>(std::min<int64_t>(n, static_cast<int64_t>(buf.size())));
    if (!readFull(buf.data(), k)) throw TarError("unexpected EOF");
    n -= static_cast<int64_t>(k);
  }
}

std::string TarReader::readData(int64_t size) {
  // Extended headers are small; a huge one is a broken or hostile archive.
  if (size < 0 || size > (int64_t{1} << 20)) throw InvalidHeader();
  std::string data(static_cast<std::size_t>(size), '\0');
  if (size > 0 && !readFull(data.data(), data.size())) throw TarError("unexpected EOF");
  // Consumes the padding to the block boundary: size 600 leaves (512 - 88) % 512 = 424 bytes,
  // while size 512 leaves 0.
  skip((kBlock - static_cast<std::size_t>(size) % kBlock) % kBlock);
  return data;
}

// Consumes only remaining_. The padding is left for the next call to Next, which also skips any
// data Read never took.
void TarReader::Read(const std::function<void(std::string_view)>& sink) {
  std::array<char, 32768> buf{};
  while (remaining_ > 0) {
    const auto k = static_cast<std::size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(buf.size())));
    if (!readFull(buf.data(), k)) throw TarError("unexpected EOF");
    remaining_ -= static_cast<int64_t>(k);
    sink(std::string_view(buf.data(), k));
  }
}

std::optional<TarHeader> TarReader::Next() {
  // Brings the stream to the next header boundary, whether or not the caller read the previous
  // entry's data.
  skip(remaining_ + padding_);
  remaining_ = padding_ = 0;
  std::map<std::string, std::string> pax;
  std::optional<std::string> longName, longLink;
  std::array<char, kBlock> block{};
  for (;;) {
    // An end of stream exactly at a block boundary ends the archive cleanly.
    if (!readFull(block.data(), kBlock)) return std::nullopt;
    // One zero block must be followed by another or by the end of the stream. A zero block
    // followed by a header is refused.
    if (std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; })) {
      if (!readFull(block.data(), kBlock)) return std::nullopt;
      if (std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; })) return std::nullopt;
      throw InvalidHeader();
    }
    if (!ChecksumOk(block.data())) throw InvalidHeader();
    const char* b = block.data();
    const std::string_view magic(b + 257, 8);
    // POSIX ustar has "ustar\0"; GNU has "ustar  \0". Only the POSIX form gets the prefix at
    // offset 345 joined before the name.
    const bool ustar = magic.substr(0, 6) == std::string_view("ustar\0", 6);
    const bool gnu = magic == std::string_view("ustar  \0", 8);
    TarHeader h;
    h.typeflag = b[156];
    h.name = std::string(Field(b, 0, 100));
    h.linkname = std::string(Field(b, 157, 100));
    h.mode = Numeric(b, 100, 8);
    h.size = Numeric(b, 124, 12);
    if (h.size < 0) throw InvalidHeader();
    if (ustar && !gnu) {
      const auto prefix = Field(b, 345, 155);
      if (!prefix.empty()) h.name = std::string(prefix) + "/" + h.name;
    }
    switch (h.typeflag) {
      case 'x':
      case 'X': {
        // The records are merged, and the loop goes on to the next block. A 'g' global header is
        // not consumed here, so it comes back as an entry with its records as data.
        for (auto& [k, v] : PaxRecords(readData(h.size))) pax[k] = v;
        continue;
      }
      case 'L': {
        std::string name = readData(h.size);
        // The GNU long name is stored NUL-terminated, so it is cut at the first NUL.
        if (const auto nul = name.find('\0'); nul != std::string::npos) name.resize(nul);
        longName = std::move(name);
        continue;
      }
      case 'K': {
        std::string link = readData(h.size);
        if (const auto nul = link.find('\0'); nul != std::string::npos) link.resize(nul);
        longLink = std::move(link);
        continue;
      }
      default: break;
    }
    // Order of precedence: a pax path or linkpath overrides a GNU long name, which overrides the
    // header field. The overrides live in locals, so they apply only to this one entry.
    if (longName) h.name = *longName;
    if (longLink) h.linkname = *longLink;
    if (const auto it = pax.find("path"); it != pax.end()) h.name = it->second;
    if (const auto it = pax.find("linkpath"); it != pax.end()) h.linkname = it->second;
    if (const auto it = pax.find("size"); it != pax.end()) {
      int64_t size = 0;
      if (it->second.empty()) throw InvalidHeader();
      for (char c : it->second) {
        // Any non-digit or empty value is refused, and the bound keeps size * 10 + 9 within
        // int64_t.
        if (c < '0' || c > '9' || size > (INT64_MAX - 9) / 10) throw InvalidHeader();
        size = size * 10 + (c - '0');
      }
      h.size = size;
    }
    // An old-style NUL flag becomes '5' for a name ending in "/" and '0' otherwise.
    if (h.typeflag == '\0') h.typeflag = h.name.ends_with("/") ? '5' : '0';
    // Header-only kinds carry no data whatever size they record, so Next will not skip data that
    // is not there.
    if (HeaderOnly(h.typeflag)) h.size = 0;
    remaining_ = h.size;
    padding_ =
        static_cast<int64_t>((kBlock - static_cast<std::size_t>(h.size % static_cast<int64_t>(kBlock))) % kBlock);
    return h;
  }
}

}  // namespace platform::archive
