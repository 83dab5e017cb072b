#pragma once
// Tar streams and gzip members written byte by byte in tests, so that headers a
// packing tool would never write (global pax headers, broken checksums, hostile
// names, truncated data) can be fed to the readers.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testkit {

struct TarEntry {
  TarEntry(std::string name_, char type_ = '0', std::string data_ = "", unsigned mode_ = 0644, std::string prefix_ = "",
           std::string linkname_ = "", bool gnuMagic_ = false)
      : name(std::move(name_)),
        type(type_),
        data(std::move(data_)),
        mode(mode_),
        prefix(std::move(prefix_)),
        linkname(std::move(linkname_)),
        gnuMagic(gnuMagic_) {}
  std::string name;
  char type = '0';
  std::string data;
  unsigned mode = 0644;
  std::string prefix;  // ustar prefix field
  std::string linkname;
  bool gnuMagic = false;  // "ustar  \0" instead of "ustar\0" "00"
};

// One "<length> key=value\n" pax record.
inline std::string PaxRecord(std::string_view key, std::string_view value) {
  const std::size_t body = key.size() + value.size() + 3;  // blank, "=", line feed
  std::size_t len = body + 1;
  while (std::to_string(len).size() + body != len) ++len;
  return std::to_string(len) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

inline std::string TarHeaderBlock(const TarEntry& e) {
  std::string b(512, '\0');
  auto put = [&](std::size_t off, std::size_t len, std::string_view s) {
    std::memcpy(&b[off], s.data(), std::min(len, s.size()));
  };
  auto octal = [&](std::size_t off, std::size_t len, unsigned long long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(len - 1), v);
    put(off, len - 1, buf);
  };
  put(0, 100, e.name);
  octal(100, 8, e.mode);
  octal(108, 8, 0);
  octal(116, 8, 0);
  octal(124, 12, e.data.size());
  octal(136, 12, 0);
  b[156] = e.type;
  put(157, 100, e.linkname);
  if (e.gnuMagic) {
    put(257, 8, std::string_view("ustar  \0", 8));
  } else {
    put(257, 6, std::string_view("ustar\0", 6));
    put(263, 2, "00");
  }
  put(345, 155, e.prefix);
  std::memset(&b[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : b) sum += c;
  char chk[8];
  std::snprintf(chk, sizeof chk, "%06o", sum);
  std::memcpy(&b[148], chk, 7);
  b[155] = ' ';
  return b;
}

// The entries, their data padded to 512 bytes, and two zero blocks when `end`.
inline std::string TarBytes(const std::vector<TarEntry>& entries, bool end = true) {
  std::string out;
  for (const auto& e : entries) {
    out += TarHeaderBlock(e);
    out += e.data;
    out.append((512 - e.data.size() % 512) % 512, '\0');
  }
  if (end) out.append(1024, '\0');
  return out;
}

inline std::string Gzip(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace testkit
