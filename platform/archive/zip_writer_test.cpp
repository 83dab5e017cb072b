/*
 * Tests the streaming ZIP writer two ways: by reading its output bytes at the standard ZIP offsets
 * (local headers, central directory records, data descriptors and end records) and by reading
 * archives back through Reader. The cases cover entries that carry only a name, an empty archive,
 * and a folder tree written into an entry of an outer archive through EntrySink. They also cover
 * output through FdSink with CopyFile, and the ZIP64 records that appear once sizes and offsets
 * pass 4 GiB. The 4 GiB case keeps only a byte count and the tail after the big entry's data, so
 * the test never holds the whole archive.
 */
#include "platform/archive/zip_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <ctime>
#include <map>

#include "platform/archive/archive.h"
#include "tests/kit/run.h"

namespace platform::archive {
namespace {

// Reads little-endian values as ZIP stores them; the cast to unsigned char keeps bytes at or above
// 0x80 from sign-extending.
std::uint32_t U16(const std::string& b, size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
std::uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

// Fields of one central directory record in on-disk order: version made by, version needed, flags,
// method, DOS time and date, CRC, compressed and uncompressed sizes, external attributes and local
// header offset.
struct Central {
  std::uint32_t creator, reader, flags, method, time, date, crc, compressed, size, external, offset;
  std::string extra;
};

// The central directory records by name, found through the end record.
std::map<std::string, Central> CentralDirectory(const std::string& zip) {
  // Assumes there is no archive comment, so the 22-byte end record ends the archive; its field at
  // 10 is the total entry count and the one at 16 is the central directory's offset.
  size_t end = zip.size() - 22;
  EXPECT_EQ(0x06054b50U, U32(zip, end));
  size_t at = U32(zip, end + 16);
  std::map<std::string, Central> out;
  for (std::uint32_t i = 0; i < U16(zip, end + 10); ++i) {
    EXPECT_EQ(0x02014b50U, U32(zip, at));
    Central c{U16(zip, at + 4),  U16(zip, at + 6),  U16(zip, at + 8),  U16(zip, at + 10),
              U16(zip, at + 12), U16(zip, at + 14), U32(zip, at + 16), U32(zip, at + 20),
              U32(zip, at + 24), U32(zip, at + 38), U32(zip, at + 42), ""};
    // 46 bytes is the fixed part of a central record, followed by the name and the extra; the file
    // comment is taken as empty when stepping to the next record.
    size_t nameLen = U16(zip, at + 28), extraLen = U16(zip, at + 30);
    std::string name = zip.substr(at + 46, nameLen);
    c.extra = zip.substr(at + 46 + nameLen, extraLen);
    out[name] = c;
    at += 46 + nameLen + extraLen;
  }
  return out;
}

struct Read {
  std::vector<std::string> names;
  std::map<std::string, std::string> data;
  std::map<std::string, mode_t> perms;
};

// Writes the bytes to a file and reads them with Reader, keeping entry order, content and
// permissions; a link's data is its target text, so tests compare it like content.
Read ReadBack(const testkit::TempDir& dir, const std::string& name, const std::string& bytes) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  auto path = dir.Write(name, bytes);
  Read r;
  Reader reader(path);
  while (auto e = reader.Next()) {
    r.names.push_back(e->name);
    r.perms[e->name] = e->perm;
    std::string content;
    reader.Read([&](std::string_view p) { content.append(p); });
    r.data[e->name] = e->link ? e->linkTarget : content;
  }
  return r;
}

TEST(ZipWriter, OuterEntriesCarryOnlyNameAndMethod) {
  testkit::TempDir dir;
  std::string zip;
  ZipWriter w([&](std::string_view b) { zip.append(b); });
  w.Create("1/app.war");
  // The 200000 bytes are split over two Write calls, so one entry spans several writes; all-'x'
  // data deflates far below 2000 bytes, which the compressed size check relies on.
  std::string big(200000, 'x');
  w.Write(big.substr(0, 70000));
  w.Write(big.substr(70000));
  w.Create("2/d\xc3\xa9j\xc3\xa0.txt");
  w.Write("hello");
  w.Create("index.yaml");
  w.Write("kind: X\n");
  w.Close();

  // local header of the first entry: version 20, data descriptor, deflate, no time, sizes later
  EXPECT_EQ(0x04034b50U, U32(zip, 0));
  // Local header offsets: 4 is the version needed, 6 the flags (0x8 says the sizes follow in a
  // data descriptor), 8 the method, 10 time and date together, 14 the CRC, 18 the compressed size
  // and 28 the extra length.
  EXPECT_EQ(20U, U16(zip, 4));
  EXPECT_EQ(0x8U, U16(zip, 6));
  EXPECT_EQ(8U, U16(zip, 8));
  EXPECT_EQ(0U, U32(zip, 10));
  EXPECT_EQ(0U, U32(zip, 14));
  EXPECT_EQ(0U, U32(zip, 18));
  EXPECT_EQ(0U, U16(zip, 28));

  auto central = CentralDirectory(zip);
  ASSERT_EQ(3U, central.size());
  const auto& war = central["1/app.war"];
  // Without a mode the creator version is a plain 20 with no Unix host byte, and the external
  // attributes stay zero.
  EXPECT_EQ(20U, war.creator);
  EXPECT_EQ(0x8U, war.flags);
  EXPECT_EQ(0U, war.time);
  EXPECT_EQ(0U, war.date);
  EXPECT_EQ(0U, war.external);
  EXPECT_EQ(200000U, war.size);
  EXPECT_LT(war.compressed, 2000U);
  EXPECT_EQ("", war.extra);
  // The name with bytes above 0x7f also sets 0x800, the UTF-8 name flag; the ASCII names keep only
  // 0x8.
  EXPECT_EQ(0x808U, central["2/d\xc3\xa9j\xc3\xa0.txt"].flags);
  EXPECT_EQ(0x8U, central["index.yaml"].flags);

  auto r = ReadBack(dir, "out.zip", zip);
  EXPECT_EQ((std::vector<std::string>{"1/app.war", "2/d\xc3\xa9j\xc3\xa0.txt", "index.yaml"}), r.names);
  EXPECT_EQ(big, r.data["1/app.war"]);
  EXPECT_EQ("hello", r.data["2/d\xc3\xa9j\xc3\xa0.txt"]);
  EXPECT_EQ("kind: X\n", r.data["index.yaml"]);
}

TEST(ZipWriter, EmptyArchiveAndEmptyEntry) {
  std::string zip;
  ZipWriter w([&](std::string_view b) { zip.append(b); });
  w.Close();
  // An archive with no entries is nothing but the 22-byte end record.
  EXPECT_EQ(22U, zip.size());

  testkit::TempDir dir;
  std::string one;
  ZipWriter w2([&](std::string_view b) { one.append(b); });
  // An entry that is created but never written to still reads back, with empty content.
  w2.Create("empty");
  w2.Close();
  auto r = ReadBack(dir, "one.zip", one);
  EXPECT_EQ(std::vector<std::string>{"empty"}, r.names);
  EXPECT_EQ("", r.data["empty"]);
}

TEST(ZipWriter, FolderTreeNestedInAnEntry) {
  testkit::TempDir dir;
  auto root = dir.path() / "config";
  dir.Write("config/sub/b.txt", "bee");
  dir.Write("config/a.txt", "a");
  // Byte-wise, "sub-x" sorts before "sub/"; expecting it after sub's entries checks that names are
  // ordered by element and each sub-folder is expanded at once.
  dir.Write("config/sub-x", "after sub's own entries");
  // A relative link whose entry must hold the text "a.txt", not the target file's bytes.
  ASSERT_EQ(0, symlink("a.txt", (root / "ln").c_str()));
  chmod((root / "a.txt").c_str(), 0640);
  chmod((root / "sub/b.txt").c_str(), 0444);
  // A fixed modification time lets the test recompute the DOS fields in local time and find the
  // exact value in the extended time stamp field.
  std::time_t stamp = 1700000000;
  struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
  utimensat(AT_FDCWD, (root / "a.txt").c_str(), times, 0);

  std::string outer;
  ZipWriter w([&](std::string_view b) { outer.append(b); });
  w.Create("1/config");
  {
    // The inner writer streams through the outer writer's current entry, so the whole inner
    // archive becomes the content of "1/config"; inner.Close must run before the outer writer
    // moves on.
    ZipWriter inner(w.EntrySink());
    WriteTree(inner, root);
    inner.Close();
  }
  w.Create("index.yaml");
  w.Write("spec: {}\n");
  w.Close();

  auto r = ReadBack(dir, "outer.zip", outer);
  ASSERT_EQ((std::vector<std::string>{"1/config", "index.yaml"}), r.names);
  const std::string innerBytes = r.data["1/config"];
  auto in = ReadBack(dir, "inner.zip", innerBytes);
  EXPECT_EQ((std::vector<std::string>{"a.txt", "ln", "sub/", "sub/b.txt", "sub-x"}), in.names);
  EXPECT_EQ("a", in.data["a.txt"]);
  EXPECT_EQ("bee", in.data["sub/b.txt"]);

  auto central = CentralDirectory(innerBytes);
  const auto& a = central["a.txt"];
  // 0x0314 means high byte 3 for a Unix host and low byte 20 for the version; it appears because
  // the header carries a mode.
  EXPECT_EQ(0x0314U, a.creator);
  EXPECT_EQ(8U, a.method);
  EXPECT_EQ((S_IFREG | 0640U) << 16, a.external);
  struct tm tm {};
  localtime_r(&stamp, &tm);
  // DOS time packs the seconds halved, the minutes shifted by 5 and the hours by 11; the date
  // packs the day, the 1-based month shifted by 5, and the years since 1980 shifted by 9 (tm_year
  // counts from 1900, hence the minus 80).
  EXPECT_EQ(static_cast<std::uint32_t>(tm.tm_sec / 2 + (tm.tm_min << 5) + (tm.tm_hour << 11)), a.time);
  EXPECT_EQ(static_cast<std::uint32_t>(tm.tm_mday + ((tm.tm_mon + 1) << 5) + ((tm.tm_year - 80) << 9)), a.date);
  // The extended time stamp field holds a 2-byte id, a 2-byte size, 1 flag byte and the 4-byte
  // modification time at offset 5.
  EXPECT_EQ(9U, a.extra.size());
  EXPECT_EQ(static_cast<std::uint32_t>(stamp), U32(a.extra, 5));
  EXPECT_EQ(1U, a.size);

  const auto& sub = central["sub/"];
  EXPECT_EQ(0U, sub.method);
  EXPECT_EQ(0U, sub.flags);
  EXPECT_EQ(0U, sub.size);
  EXPECT_EQ(static_cast<std::uint32_t>(S_IFDIR), (sub.external >> 16) & S_IFMT);
  // The low bits 0x10 are the DOS folder attribute; read-only sub/b.txt instead gets 0x01 beside
  // its Unix bits.
  EXPECT_EQ(0x10U, sub.external & 0xffffU);
  EXPECT_EQ((S_IFREG | 0444U) << 16 | 0x01U, central["sub/b.txt"].external);

  const auto& ln = central["ln"];
  EXPECT_EQ(static_cast<std::uint32_t>(S_IFLNK), (ln.external >> 16) & S_IFMT);
  EXPECT_EQ("a.txt", in.data["ln"]);
}

TEST(ZipWriter, FileSinkAndCopy) {
  testkit::TempDir dir;
  std::string content;
  // Varied text of a few hundred kilobytes, sent through FdSink and CopyFile and compared after
  // reading back.
  for (int i = 0; i < 100000; ++i) content += std::to_string(i * 7919 % 1000) + " ";
  auto src = dir.Write("data.bin", content);
  auto out = dir.path() / "a.zip";
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  {
    FdSink sink(fd, out.string());
    ZipWriter w(sink.sink());
    w.Create("1/data.bin");
    CopyFile(w, src);
    w.Close();
    // Flush must run before the descriptor is closed, or the bytes still in FdSink's buffer never
    // reach the file.
    sink.Flush();
  }
  close(fd);
  auto path = out;
  Reader reader(path);
  auto e = reader.Next();
  ASSERT_TRUE(e);
  std::string back;
  reader.Read([&](std::string_view p) { back.append(p); });
  EXPECT_EQ(content, back);

  // This sink drops every byte; only the error for the missing source file matters here.
  ZipWriter w2([](std::string_view) {});
  w2.Create("x");
  EXPECT_THROW(CopyFile(w2, dir.path() / "missing"), errors::Error);
}

TEST(ZipWriter, Zip64RecordsPastFourGiB) {
  // Only the count and the bytes after the big entry's data are kept.
  const std::uint64_t big = (1ULL << 32) + 1;
  std::uint64_t written = 0;
  std::string tail;
  ZipWriter w([&](std::string_view b) {
    // Keeps only the bytes at stream positions from `big` on; for a chunk that straddles that
    // position, the substr skips its first big - written bytes.
    if (written + b.size() > big) tail.append(b.substr(written >= big ? 0 : big - written));
    written += b.size();
  });
  ZipHeader h;
  h.name = "big";
  h.method = Method::Store;
  w.CreateHeader(h);
  // The big entry's local header is 30 fixed bytes plus the 3-byte name, with no extra. Its data
  // therefore spans positions 33 to 33 + big, and the tail starts 33 bytes before that data ends.
  const std::uint64_t headerSize = 30 + 3;
  std::string zeros(1 << 20, '\0');
  for (std::uint64_t left = big; left > 0;) {
    auto n = std::min<std::uint64_t>(left, zeros.size());
    w.Write(std::string_view(zeros.data(), n));
    left -= n;
  }
  w.Create("small");
  w.Write("x");
  w.Close();
  // tail starts inside the big entry's data: skip what is left of it
  std::string rest = tail.substr(headerSize);
  // The ZIP64 data descriptor holds the signature, the CRC, then the 8-byte compressed size at
  // offset 8, which equals `big` for a stored entry.
  EXPECT_EQ(0x08074b50U, U32(rest, 0));
  EXPECT_EQ(big, U32(rest, 8) | static_cast<std::uint64_t>(U32(rest, 12)) << 32) << "64-bit sizes in the descriptor";
  // The small entry starts after the big entry's header, its data and its 24-byte descriptor
  // (4-byte signature, 4-byte CRC and two 8-byte sizes).
  const std::uint64_t smallOffset = headerSize + big + 24;
  // the end records: zip64 end, its locator, then the classic end with its fields at their maximum
  size_t end = rest.size() - 22;
  EXPECT_EQ(0x06054b50U, U32(rest, end));
  EXPECT_EQ(0xffffU, U16(rest, end + 10));
  EXPECT_EQ(0xffffffffU, U32(rest, end + 16));
  // The 20-byte locator sits just before the classic end record, and the ZIP64 end record, 56
  // bytes without extensible data, comes before the locator.
  EXPECT_EQ(0x07064b50U, U32(rest, end - 20));
  EXPECT_EQ(0x06064b50U, U32(rest, end - 20 - 56));
  // central records: the big one and the small one point at their zip64 extras
  size_t central = rest.find(std::string("\x50\x4b\x01\x02", 4));
  ASSERT_NE(std::string::npos, central);
  // A compressed size saturated at 0xffffffff, together with version needed 45, sends readers to
  // the ZIP64 extra.
  EXPECT_EQ(0xffffffffU, U32(rest, central + 20));
  EXPECT_EQ(45U, U16(rest, central + 6));
  // The ZIP64 extra holds id 1 and its size, then the uncompressed size, compressed size and local
  // header offset, 8 bytes each; it starts right after the 3-byte name.
  std::string bigExtra = rest.substr(central + 46 + 3, 28);
  EXPECT_EQ(1U, U16(bigExtra, 0));
  EXPECT_EQ(big, U32(bigExtra, 4) | static_cast<std::uint64_t>(U32(bigExtra, 8)) << 32);
  size_t second = central + 46 + 3 + 28;
  EXPECT_EQ(0x02014b50U, U32(rest, second));
  // The small entry's 32-bit offset field is saturated; its 28-byte extra carries the real offset
  // at 20, after the two sizes.
  EXPECT_EQ(0xffffffffU, U32(rest, second + 42));
  std::string smallExtra = rest.substr(second + 46 + 5, 28);
  EXPECT_EQ(smallOffset, U32(smallExtra, 20) | static_cast<std::uint64_t>(U32(smallExtra, 24)) << 32);
}

}  // namespace
}  // namespace platform::archive
