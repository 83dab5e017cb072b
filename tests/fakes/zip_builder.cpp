/*
 * Writes an uncompressed ZIP archive in memory. Each entry gets a local header followed by its
 * name and raw data, while a matching central directory record is built on the side. After all
 * entries come the central directory and the end record. Put16 and Put32 write every number
 * little-endian. No ZIP64 fields are written, so sizes and offsets must fit in 32 bits and the
 * entry count in 16.
 */
#include "tests/fakes/zip_builder.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>

namespace testkit {

namespace {

void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}

void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xffff);
  Put16(s, v >> 16);
}

}  // namespace

std::string ZipBytes(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    // These type bits go into the Unix mode kept in the external attributes.
    uint32_t type = e.kind == ZipEntry::Kind::Folder ? S_IFDIR : e.kind == ZipEntry::Kind::Link ? S_IFLNK : S_IFREG;
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    auto size = static_cast<uint32_t>(e.data.size());
    // This is where the entry's local header starts; the central record points back to it.
    auto offset = static_cast<uint32_t>(out.size());
    auto nameLen = static_cast<uint32_t>(e.name.size());

    // Local file header signature. With method 0 (stored), the compressed and uncompressed sizes
    // are the same value, written twice.
    Put32(out, 0x04034b50);
    Put16(out, 20);    // version needed
    Put16(out, 0);     // flags
    Put16(out, 0);     // stored
    Put16(out, 0);     // time
    Put16(out, 0x21);  // date 1980-01-01
    Put32(out, crc);
    Put32(out, size);
    Put32(out, size);
    Put16(out, nameLen);
    Put16(out, 0);
    out += e.name;
    out += e.data;

    Put32(central, 0x02014b50);
    Put16(central, 3 << 8 | 20);  // made on unix, so the mode bits count
    Put16(central, 20);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0x21);
    Put32(central, crc);
    Put32(central, size);
    Put32(central, size);
    Put16(central, nameLen);
    Put16(central, 0);  // extra
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    // The high 16 bits carry the Unix type and permission bits; a File with mode 0755 gives
    // 0x81ED0000. 0x10 is the DOS directory attribute, set for folders.
    Put32(central, (type | (e.mode & 07777)) << 16 | (e.kind == ZipEntry::Kind::Folder ? 0x10 : 0));
    Put32(central, offset);
    central += e.name;
  }
  // The end record needs the central directory's offset and size, which are known only after every
  // local entry is written.
  auto centralOffset = static_cast<uint32_t>(out.size());
  out += central;
  // End-of-central-directory record: disk numbers 0, entry counts for this disk and in total, the
  // directory's size and offset, and an empty comment.
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, centralOffset);
  Put16(out, 0);
  return out;
}

}  // namespace testkit
