/*
 * Runs TarReader over bytes from the test tar writer, feeding the source in small pieces (7 bytes
 * by default) so that headers, records and data straddle reads. Each entry is reduced to a Seen
 * record and compared with the expected list. Malformed streams are checked for the exact TarError
 * message.
 */
#include "platform/archive/tar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/kit/tar_writer.h"

namespace platform::archive {
namespace {

using testkit::PaxRecord;
using testkit::TarBytes;
using testkit::TarEntry;

// One entry as observed, with defaulted equality so that whole vectors can be compared.
struct Seen {
  std::string name;
  char type;
  int64_t mode;
  std::string data;
  std::string link;
  bool operator==(const Seen&) const = default;
};

// Reads every entry, in pieces of at most `chunk` bytes from the source.
std::vector<Seen> ReadAll(const std::string& bytes, std::size_t chunk = 7) {
  std::size_t pos = 0;
  TarReader reader([&](char* buf, std::size_t size) {
    // Returns at most the requested size, the chunk and what is left; returning 0 at the end
    // signals the end of the stream.
    const std::size_t n = std::min({size, chunk, bytes.size() - pos});
    std::memcpy(buf, bytes.data() + pos, n);
    pos += n;
    return n;
  });
  std::vector<Seen> out;
  while (auto h = reader.Next()) {
    Seen s{h->name, h->typeflag, h->mode, "", h->linkname};
    // Entries named skip... are left unread, which exercises Next's skipping of data and padding.
    if (s.name.starts_with("skip")) {
      out.push_back(s);
      continue;  // data left unread is skipped by Next
    }
    reader.Read([&](std::string_view piece) { s.data += piece; });
    out.push_back(s);
  }
  return out;
}

TEST(TarReader, HeadersAsTheArchiveHoldsThem) {
  const std::string longName = std::string(120, 'n') + "/file.txt";
  const std::string bytes = TarBytes({
      {"dir/", '5', "", 0755},
      {"dir/a.txt", '0', "hello", 0640},
      {"skip-me", '0', std::string(1000, 'x')},
      {"old", '\0', "v7"},
      {"olddir/", '\0', ""},
      {"b.txt", '0', "prefixed", 0644, "some/prefix"},
      {"PaxHeaders/x", 'x', PaxRecord("path", "pax/" + longName) + PaxRecord("linkpath", "target")},
      {"short", '2', "", 0777},
      {"././@LongLink", 'L', longName + std::string(1, '\0')},
      {"cut", '0', "gnu", 0600, "", "", true},
      {"pax_global_header", 'g', PaxRecord("comment", "made by a test")},
      {"./", '5', ""},
      {"../x", '0', "up"},
  });
  // Old NUL flags become '0' or '5', the ustar prefix is joined, the pax path and linkpath land on
  // the symlink that follows them, and the GNU long name lands on "cut". "./" and "../x" come back
  // unchanged, since the reader does no path checks.
  const std::vector<Seen> want = {
      {"dir/", '5', 0755, "", ""},
      {"dir/a.txt", '0', 0640, "hello", ""},
      {"skip-me", '0', 0644, "", ""},
      {"old", '0', 0644, "v7", ""},
      {"olddir/", '5', 0644, "", ""},
      {"some/prefix/b.txt", '0', 0644, "prefixed", ""},
      {"pax/" + longName, '2', 0777, "", "target"},
      {longName, '0', 0600, "gnu", ""},
      {"pax_global_header", 'g', 0644, PaxRecord("comment", "made by a test"), ""},
      {"./", '5', 0644, "", ""},
      {"../x", '0', 0644, "up", ""},
  };
  EXPECT_EQ(want, ReadAll(bytes));
  // The same bytes delivered in one large piece must give the same entries.
  EXPECT_EQ(want, ReadAll(bytes, 1 << 20));
  // Without the two zero blocks the stream still ends cleanly at a block boundary.
  EXPECT_EQ(2u, ReadAll(TarBytes({{"a", '0', "1"}, {"b", '0', "2"}}, false)).size());
  // An empty stream has no entries and no error.
  EXPECT_TRUE(ReadAll("").empty());
}

TEST(TarReader, Base256Numbers) {
  std::string bytes = TarBytes({{"big", '0', "abc"}});
  // Size 3 written in base-256, checksum recomputed.
  std::memset(&bytes[124], 0, 12);
  // The 0x80 marker is in the first byte of the size field, and 3 is in its last byte (124 + 11 =
  // 135), so the size decodes to 3.
  bytes[124] = static_cast<char>(0x80);
  bytes[135] = 3;
  std::memset(&bytes[148], ' ', 8);
  unsigned sum = 0;
  for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(bytes[i]);
  // The checksum is the byte sum with its field as spaces, written as six octal digits plus a NUL,
  // leaving byte 155 a space.
  std::snprintf(&bytes[148], 8, "%06o", sum);
  const auto got = ReadAll(bytes);
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ("abc", got[0].data);
}

TEST(TarReader, BrokenStreams) {
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {TarBytes({{"a", '0', "data"}}).substr(0, 300), "unexpected EOF"},
      {TarBytes({{"a", '0', std::string(600, 'd')}}).substr(0, 700), "unexpected EOF"},
      {[] {
         auto b = TarBytes({{"a", '0', "x"}});
         // Changing a name byte leaves the stored checksum matching neither sum.
         b[0] = 'b';  // checksum no longer fits
         return b;
       }(),
       "archive/tar: invalid tar header"},
      {std::string(512, '\0') + testkit::TarHeaderBlock({"a", '0', ""}), "archive/tar: invalid tar header"},
      {TarBytes({{"PaxHeaders/a", 'x', "garbage"}, {"a", '0', "x"}}), "archive/tar: invalid tar header"},
  };
  for (const auto& c : cases) {
    try {
      ReadAll(c.bytes);
      ADD_FAILURE() << c.error;
    } catch (const TarError& e) {
      EXPECT_EQ(c.error, e.what());
    }
  }
}

}  // namespace
}  // namespace platform::archive
