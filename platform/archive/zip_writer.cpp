/*
 * Writes a streaming zip archive to a ByteSink. CreateHeader emits a local header with zero CRC
 * and sizes and sets the data-descriptor flag; Write then stores or raw-deflates the data while
 * tracking the CRC and both sizes. The next CreateHeader or Close emits that entry's descriptor.
 * Close writes the central directory from the collected Entry records, switching to zip64 fields
 * and end records when counts, sizes or offsets outgrow the 16- and 32-bit fields. Helpers build
 * headers from stat, walk a folder in sorted order, and buffer output to a file descriptor.
 */
#include "platform/archive/zip_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/errors/errors.h"
#include "platform/fs/fs.h"

namespace platform::archive {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kVersion20 = 20;
constexpr std::uint16_t kVersion45 = 45;
// Goes in the high byte of "version made by"; with it, readers take the high 16 bits of the
// external attributes as a Unix mode.
constexpr std::uint16_t kCreatorUnix = 3;
// All-ones values in the classic fields mean "see the zip64 record"; that is why zip64() tests
// with >=.
constexpr std::uint64_t kMax32 = 0xffffffffULL;
constexpr std::uint64_t kMax16 = 0xffffULL;
constexpr std::uint16_t kFlagDescriptor = 0x8;
constexpr std::uint16_t kFlagUtf8 = 0x800;
constexpr std::uint32_t kMsdosDir = 0x10;
constexpr std::uint32_t kMsdosReadOnly = 0x01;
constexpr size_t kChunk = 64 * 1024;

// Appends little-endian integers. u16 keeps only the low 16 bits, so callers pass a wider value
// only after checking it fits.
struct Buf {
  std::string bytes;
  void u16(std::uint64_t v) {
    bytes.push_back(static_cast<char>(v & 0xff));
    bytes.push_back(static_cast<char>((v >> 8) & 0xff));
  }
  void u32(std::uint64_t v) {
    u16(v & 0xffff);
    u16((v >> 16) & 0xffff);
  }
  void u64(std::uint64_t v) {
    u32(v & kMax32);
    u32(v >> 32);
  }
};

// Whether the name needs the UTF-8 flag, and whether it may have it: readers take
// names without the flag as an old code page, where only plain ASCII is safe.
void DetectUtf8(std::string_view s, bool& valid, bool& require) {
  valid = true;
  require = false;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // Control characters, backslash (0x5c), and 0x7e and above still need the flag even though
      // they are ASCII.
      if (c < 0x20 || c > 0x7d || c == 0x5c) require = true;
      ++i;
      continue;
    }
    // The lead byte fixes the sequence length. A stray continuation byte (0x80 to 0xbf) gives n =
    // 0 and is refused along with leads above 0xf4 and truncated sequences.
    size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
    if (n == 0 || c > 0xf4 || i + n > s.size()) {
      valid = false;
      require = false;
      return;
    }
    // Keeps the payload bits of the lead byte: n = 2 masks with 0x1f, n = 3 with 0x0f.
    std::uint32_t r = c & (0x7f >> n);
    for (size_t k = 1; k < n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) {
        valid = false;
        require = false;
        return;
      }
      r = (r << 6) | (cc & 0x3f);
    }
    const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms (0xc0 0x80 decodes to 0, below 0x80), values past U+10FFFF and
    // surrogates. An invalid name gets no flag and is written as raw bytes.
    if (r < minimum[n] || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) {
      valid = false;
      require = false;
      return;
    }
    require = true;
    i += n;
  }
}

// Packs local time into MS-DOS fields. The date holds day, month shifted by 5 and years since 1980
// shifted by 9; the time holds seconds / 2, minutes shifted by 5 and hours shifted by 11, so
// seconds have 2-second resolution.
void DosTime(std::time_t t, std::uint16_t& date, std::uint16_t& time) {
  struct tm tm {};
  localtime_r(&t, &tm);
  date = static_cast<std::uint16_t>(tm.tm_mday + ((tm.tm_mon + 1) << 5) + ((tm.tm_year + 1900 - 1980) << 9));
  time = static_cast<std::uint16_t>(tm.tm_sec / 2 + (tm.tm_min << 5) + (tm.tm_hour << 11));
}

// One entry's central-directory record, filled in as the entry is written. offset is the position
// of its local header.
struct Entry {
  std::string name;
  std::string extra;
  std::uint16_t creator = kVersion20;
  std::uint16_t reader = kVersion20;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dosTime = 0, dosDate = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0, uncompressed = 0;
  std::uint64_t offset = 0;
  std::uint32_t external = 0;
  bool folder = false;
  bool zip64() const { return compressed >= kMax32 || uncompressed >= kMax32; }
};

}  // namespace

ZipHeader FileInfoHeader(std::string name, const struct stat& st) {
  ZipHeader h;
  h.modified = st.st_mtime;
  h.mode = st.st_mode;
  // Folders get a trailing slash and Store. For other kinds the method is whatever ZipHeader gives
  // by default.
  if (S_ISDIR(st.st_mode)) {
    if (name.empty() || name.back() != '/') name += '/';
    h.method = Method::Store;
  }
  h.name = std::move(name);
  return h;
}

// written counts every emitted byte and so gives entry offsets and the central directory's
// position. open marks an entry still taking Write calls. The deflate stream is created once, on
// the first deflated entry, and reset between entries.
struct ZipWriter::Impl {
  ByteSink sink;
  std::uint64_t written = 0;
  std::vector<Entry> dir;
  bool open = false;  // an entry is being written
  bool closed = false;
  z_stream z{};
  bool zReady = false;
  std::vector<char> out = std::vector<char>(kChunk);

  ~Impl() {
    if (zReady) deflateEnd(&z);
  }

  void emit(std::string_view bytes) {
    if (bytes.empty()) return;
    sink(bytes);
    written += bytes.size();
  }

  // Loops while deflate fills the whole buffer, because a full buffer can mean more output is
  // pending. Only Z_STREAM_ERROR is treated as a failure.
  void drain(int flush) {
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) throw errors::Error("zip: deflate failed");
      size_t produced = out.size() - z.avail_out;
      if (produced > 0) {
        emit(std::string_view(out.data(), produced));
        dir.back().compressed += produced;
      }
    } while (z.avail_out == 0);
  }

  void write(std::string_view data) {
    if (!open) throw errors::Error("zip: write to an archive without a current entry");
    Entry& e = dir.back();
    if (e.folder) {
      if (!data.empty()) throw errors::Error("zip: write to directory");
      return;
    }
    // The CRC and the uncompressed size cover the bytes as given, before any compression.
    e.crc = static_cast<std::uint32_t>(crc32_z(e.crc, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    e.uncompressed += data.size();
    if (e.method == static_cast<std::uint16_t>(Method::Store)) {
      emit(data);
      e.compressed += data.size();
      return;
    }
    while (!data.empty()) {
      // avail_in is a uInt, so the input goes in pieces of at most 1 GiB.
      size_t n = std::min<size_t>(data.size(), 1U << 30);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      z.avail_in = static_cast<uInt>(n);
      drain(Z_NO_FLUSH);
      data.remove_prefix(n);
    }
  }

  void finishEntry() {
    if (!open) return;
    open = false;
    Entry& e = dir.back();
    // Folders were written without the descriptor flag, so no descriptor follows them.
    if (e.folder) return;
    if (e.method == static_cast<std::uint16_t>(Method::Deflate)) {
      z.next_in = nullptr;
      z.avail_in = 0;
      drain(Z_FINISH);
      // Z_FINISH ends this entry's deflate stream; the reset lets the next deflated entry reuse
      // the same state.
      deflateReset(&z);
    }
    Buf b;
    b.u32(kDescriptorSignature);
    b.u32(e.crc);
    if (e.zip64()) {
      // Raised after the local header has already gone out, so only the central record carries
      // version 45.
      e.reader = kVersion45;
      b.u64(e.compressed);
      b.u64(e.uncompressed);
    } else {
      b.u32(e.compressed);
      b.u32(e.uncompressed);
    }
    emit(b.bytes);
  }

  void create(const ZipHeader& h) {
    if (closed) throw errors::Error("zip: writer closed");
    finishEntry();
    // The name length goes into a 16-bit field.
    if (h.name.size() > kMax16) throw errors::Error("zip: FileHeader.Name too long");
    Entry e;
    e.name = h.name;
    // Taken after finishEntry has emitted the previous descriptor, so it points at this entry's
    // local header.
    e.offset = written;
    bool valid = false, require = false;
    DetectUtf8(e.name, valid, require);
    if (valid && require) e.flags |= kFlagUtf8;
    if (h.modified) {
      DosTime(*h.modified, e.dosDate, e.dosTime);
      Buf x;
      // The data is 5 bytes: a flags byte of 1 (modification time only) and the time truncated to
      // 32 bits.
      x.u16(0x5455);  // extended time stamp: modification time only
      x.u16(5);
      x.bytes.push_back(1);
      x.u32(static_cast<std::uint32_t>(*h.modified));
      e.extra = x.bytes;
    }
    if (h.mode) {
      mode_t m = *h.mode;
      e.creator = static_cast<std::uint16_t>(kCreatorUnix << 8 | kVersion20);
      // The mode goes into the high 16 bits; MS-DOS folder and read-only bits go into the low byte
      // for readers that use them.
      e.external = static_cast<std::uint32_t>(m & 0xffff) << 16;
      if (S_ISDIR(m)) e.external |= kMsdosDir;
      if ((m & S_IWUSR) == 0) e.external |= kMsdosReadOnly;
    }
    // Whether an entry is a folder is decided by the trailing slash alone, not by the mode.
    e.folder = !e.name.empty() && e.name.back() == '/';
    if (e.folder) {
      e.method = static_cast<std::uint16_t>(Method::Store);
    } else {
      e.method = static_cast<std::uint16_t>(h.method);
      e.flags |= kFlagDescriptor;
      if (h.method == Method::Deflate && !zReady) {
        // Negative window bits (-15) give raw deflate without a zlib header or trailer, which is
        // the form zip stores.
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
          throw errors::Error("zip: cannot start deflate");
        }
        zReady = true;
      }
    }
    Buf b;
    b.u32(kLocalSignature);
    b.u16(e.reader);
    b.u16(e.flags);
    b.u16(e.method);
    b.u16(e.dosTime);
    b.u16(e.dosDate);
    b.u32(0);  // crc, sizes: in the data descriptor (zero for folders)
    b.u32(0);
    b.u32(0);
    b.u16(e.name.size());
    b.u16(e.extra.size());
    b.bytes += e.name;
    b.bytes += e.extra;
    dir.push_back(std::move(e));
    open = true;
    emit(b.bytes);
  }

  void close() {
    if (closed) return;
    finishEntry();
    closed = true;
    std::uint64_t start = written;
    for (auto& e : dir) {
      Buf b;
      std::string extra = e.extra;
      b.u32(kCentralSignature);
      b.u16(e.creator);
      b.u16(e.reader);
      b.u16(e.flags);
      b.u16(e.method);
      b.u16(e.dosTime);
      b.u16(e.dosDate);
      b.u32(e.crc);
      // If either size or the offset overflows, both size fields are saturated and a 24-byte zip64
      // extra carries uncompressed size, compressed size and offset, in that order.
      if (e.zip64() || e.offset >= kMax32) {
        b.u32(kMax32);
        b.u32(kMax32);
        Buf x;
        x.u16(0x0001);
        x.u16(24);
        x.u64(e.uncompressed);
        x.u64(e.compressed);
        x.u64(e.offset);
        extra += x.bytes;
      } else {
        b.u32(e.compressed);
        b.u32(e.uncompressed);
      }
      b.u16(e.name.size());
      b.u16(extra.size());
      b.u16(0);  // comment
      b.u16(0);  // disk
      b.u16(0);  // internal attributes
      b.u32(e.external);
      b.u32(std::min(e.offset, kMax32));
      b.bytes += e.name;
      b.bytes += extra;
      emit(b.bytes);
    }
    std::uint64_t end = written;
    std::uint64_t records = dir.size();
    std::uint64_t size = end - start;
    std::uint64_t offset = start;
    Buf b;
    // The zip64 end record is needed from 65535 entries, or when the directory size or start
    // reaches 0xffffffff.
    if (records >= kMax16 || size >= kMax32 || offset >= kMax32) {
      b.u32(kEnd64Signature);
      // The record's size field excludes its leading 12 bytes (signature and this field), giving
      // 56 - 12 = 44.
      b.u64(56 - 12);
      b.u16(kVersion45);
      b.u16(kVersion45);
      b.u32(0);
      b.u32(0);
      b.u64(records);
      b.u64(records);
      b.u64(size);
      b.u64(offset);
      b.u32(kEnd64LocatorSignature);
      b.u32(0);
      // end is where the zip64 end record starts, since nothing has been emitted after the central
      // directory yet. The locator names disk 0 and one disk in total.
      b.u64(end);
      b.u32(1);
      // With zip64 in use, the classic end record carries the saturated markers instead of the
      // real values.
      records = kMax16;
      size = kMax32;
      offset = kMax32;
    }
    b.u32(kEndSignature);
    b.u16(0);
    b.u16(0);
    b.u16(records);
    b.u16(records);
    b.u32(size);
    b.u32(offset);
    b.u16(0);
    emit(b.bytes);
  }
};

ZipWriter::ZipWriter(ByteSink sink) : impl_(std::make_unique<Impl>()) { impl_->sink = std::move(sink); }
ZipWriter::~ZipWriter() = default;
void ZipWriter::CreateHeader(const ZipHeader& header) { impl_->create(header); }
void ZipWriter::Write(std::string_view data) { impl_->write(data); }
void ZipWriter::Close() { impl_->close(); }

void CopyFile(ZipWriter& writer, const std::filesystem::path& file) {
  // Only regular files are opened, and their chunks go into the current entry in order.
  fs::Fd fd = fs::OpenRegularFile(file.string());
  fs::ReadChunks(fd.get(), file.string(), [&](std::string_view piece) { writer.Write(piece); });
}

namespace {

std::vector<std::string> SortedNames(const std::filesystem::path& folder) {
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) throw fs::Error::Path("open", folder.string(), errno);
  std::vector<std::string> names;
  // errno is cleared first so that the end of the directory (nullptr, errno unchanged) can be told
  // apart from a read error.
  errno = 0;
  while (auto* ent = readdir(d)) {
    std::string_view n = ent->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  int err = errno;
  closedir(d);
  if (err != 0) throw fs::Error::Path("readdirent", folder.string(), err);
  // Sorting bytewise makes the archive's entry order independent of the directory's listing order.
  std::sort(names.begin(), names.end());
  return names;
}

void WalkInto(ZipWriter& writer, const std::filesystem::path& folder, const std::string& prefix) {
  for (const auto& name : SortedNames(folder)) {
    auto full = folder / name;
    std::string rel = prefix + name;
    struct stat st {};
    // lstat does not follow symlinks, so a link is archived as a link and never walked into.
    if (lstat(full.c_str(), &st) != 0) throw fs::Error::Path("lstat", full.string(), errno);
    writer.CreateHeader(FileInfoHeader(rel, st));
    if (S_ISDIR(st.st_mode)) {
      WalkInto(writer, full, rel + "/");
    } else if (S_ISLNK(st.st_mode)) {
      // st_size of a link is its target length, and 256 bytes of slack allow for a target that
      // changed. readlink adds no NUL, so n is the length used.
      std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256);
      ssize_t n = readlink(full.c_str(), target.data(), target.size());
      if (n < 0) throw fs::Error::Path("readlink", full.string(), errno);
      writer.Write(std::string_view(target.data(), static_cast<size_t>(n)));
    } else if (S_ISREG(st.st_mode)) {
      CopyFile(writer, full);
    }
  }
}

}  // namespace

// Names are relative to folder, and the folder itself gets no entry of its own.
void WriteTree(ZipWriter& writer, const std::filesystem::path& folder) { WalkInto(writer, folder, ""); }

// The buffer holds four 64 KiB chunks (256 KiB). The destructor does not call Flush, so callers
// call it after the last Write.
FdSink::FdSink(int fd, std::string name) : fd_(fd), name_(std::move(name)), buffer_(kChunk * 4) {}
FdSink::~FdSink() = default;

void FdSink::Write(std::string_view data) {
  // Data that would overflow the buffer first flushes what is held. Data at least as large as the
  // whole buffer then goes straight to the descriptor, which keeps the bytes in order.
  if (used_ + data.size() > buffer_.size()) {
    Flush();
    if (data.size() >= buffer_.size()) {
      fs::WriteAll(fd_, data, name_);
      return;
    }
  }
  std::memcpy(buffer_.data() + used_, data.data(), data.size());
  used_ += data.size();
}

void FdSink::Flush() {
  const size_t used = std::exchange(used_, 0);
  fs::WriteAll(fd_, std::string_view(buffer_.data(), used), name_);
}

}  // namespace platform::archive
