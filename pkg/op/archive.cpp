/*
 * Copies files and folders and extracts zip archives and gzip-compressed tar archives below a
 * destination folder, also finding the folder that holds a given file and unpacking archives on
 * the way. extract picks the format by suffix. gunzipTar feeds GzipSource's inflated bytes into
 * TarReader and enforces the entry and byte limits itself, while unzip leaves the limits to the
 * archive Reader. Both clean each entry path against the destination prefix and build parents with
 * MkdirBelow, which refuses links. Files are written by WriteEntry, which refuses a link at the
 * target itself.
 */
#include "pkg/op/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "blueprint-library/pkg/util/status.h"
#include "platform/archive/tar.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/url/url.h"

namespace op {

using platform::errors::Error;
using platform::gofmt::Sprintf;
namespace fs = platform::fs;

namespace {

// The joined path is cleaned, so Join("a/", "b") gives "a/b".
std::string Join(const std::string& a, const std::string& b) { return platform::url::Clean(a + "/" + b); }

using fs::SortedNames;

// Makes the folder `rel` below `root` and its missing parents, each new one with
// the mode. A link or a file on the way is refused, so that nothing is written
// through a link that was already there.
void MkdirBelow(const std::string& root, const std::string& rel, mode_t mode) {
  std::string path = root;
  std::size_t start = 0;
  // rel is split on '/'; the end > start test skips empty parts, so "a//b" makes "a" and then
  // "a/b".
  while (start < rel.size()) {
    auto end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    if (end > start) {
      path += "/" + rel.substr(start, end - start);
      struct stat st {};
      // lstat rather than stat, so an existing link is seen as a link and not followed; EEXIST is
      // tolerated and the entry is checked again afterwards.
      if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) throw fs::Error::Path("mkdir", path, errno);
        if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) throw fs::Error::Path("mkdir", path, errno);
        if (::lstat(path.c_str(), &st) != 0) throw fs::Error::Path("mkdir", path, errno);
      }
      // Anything that is not a folder, links included, is refused with ENOTDIR.
      if (!S_ISDIR(st.st_mode)) throw fs::Error::Path("mkdir", path, ENOTDIR);
    }
    start = end + 1;
  }
}

// The folder and its missing parents, as the caller named it (links followed:
// the destination is the caller's own choice).
void MkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw fs::Error::Path("mkdir", path, ENOTDIR);
  }
  const auto slash = path.find_last_of('/');
  // Parents are made first; slash > 0 stops at a leading '/', so "" is never passed to mkdir.
  if (slash != std::string::npos && slash > 0) MkdirAll(path.substr(0, slash), mode);
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) throw fs::Error::Path("mkdir", path, errno);
}

// The part of `target` below `root` ("" for the root itself).
std::string Below(const std::string& root, const std::string& target) {
  // The caller's target is root itself or lies below "root/"; for root "/d" and target "/d/a/b"
  // the result is "a/b", the +1 skipping the slash.
  return target.size() > root.size() ? target.substr(root.size() + 1) : std::string();
}

std::string Parent(const std::string& rel) {
  const auto slash = rel.rfind('/');
  // "a/b/c" gives "a/b", and "c" gives "".
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

// Writes the entry's bytes into a new or emptied file, never through a link.
void WriteEntry(const std::string& target, mode_t mode,
                const std::function<void(const std::function<void(std::string_view)>&)>& read) {
  // Only the permission bits are kept, so setuid and sticky bits are dropped; O_TRUNC empties an
  // existing file.
  fs::Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
  if (!out) throw fs::Error::Path("open", target, errno);
  // The caller's reader pushes each piece, and each piece is written in full before the next one.
  read([&](std::string_view piece) { fs::WriteAll(out.get(), piece, target); });
  if (::close(out.release()) != 0) throw fs::Error::Path("close", target, errno);
}

// A gzip stream over a file descriptor; concatenated members are read on.
class GzipSource {
 public:
  explicit GzipSource(int fd) : fd_(fd) {
    // With 16 + MAX_WBITS, zlib expects a gzip wrapper.
    if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) throw Error("ExtractTarGz: NewReader failed");
    fill();
    // The first read must show the gzip magic bytes; inflateEnd is called here because a throwing
    // constructor never reaches the destructor.
    if (z_.avail_in < 2 || in_[0] != 0x1f || in_[1] != 0x8b) {
      inflateEnd(&z_);
      throw Error("ExtractTarGz: NewReader failed");
    }
  }
  ~GzipSource() { inflateEnd(&z_); }
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  std::size_t read(char* buf, std::size_t size) {
    z_.next_out = reinterpret_cast<Bytef*>(buf);
    z_.avail_out = static_cast<uInt>(size);
    // The loop runs until at least one byte is produced, so 0 is returned only when a member has
    // ended and no input is left.
    while (z_.avail_out == size) {
      if (ended_) {
        if (z_.avail_in == 0) fill();
        if (z_.avail_in == 0) return 0;
        // Input left after a member's end starts another member, which is how concatenated gzip
        // files are read.
        if (inflateReset(&z_) != Z_OK) throw Error("gzip: invalid header");
        ended_ = false;
      }
      if (z_.avail_in == 0) {
        fill();
        // Running out of input in the middle of a member is an error, not an end.
        if (z_.avail_in == 0) throw Error("unexpected EOF");
      }
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        throw Error(std::string("gzip: ") + (z_.msg != nullptr ? z_.msg : "invalid data"));
      }
    }
    return size - z_.avail_out;
  }

 private:
  void fill() {
    const std::size_t n = fs::ReadSome(fd_, in_.data(), in_.size(), "archive");
    z_.next_in = in_.data();
    z_.avail_in = static_cast<uInt>(n);
  }

  int fd_;
  z_stream z_{};
  std::array<Bytef, 65536> in_{};
  bool ended_ = false;
};

}  // namespace

void copyFile(const std::string& source, const std::string& destination) {
  fs::Fd in = fs::OpenRegularFile(source);
  // The destination is created owner-only or truncated if it exists; the contents are streamed
  // chunk by chunk.
  fs::Fd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out) throw fs::Error::Path("open", destination, errno);
  fs::ReadChunks(in.get(), source, [&](std::string_view piece) { fs::WriteAll(out.get(), piece, destination); });
  if (::close(out.release()) != 0) throw fs::Error::Path("close", destination, errno);
}

void copyDir(const std::string& source, const std::string& destination) {
  // The test is on the path text: any destination that begins with the source string is refused.
  if (destination.starts_with(source)) throw Error("Cannot copy a folder into the folder itself!");
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) throw fs::Error::Path("open", source, errno);
  if (!S_ISDIR(st.st_mode)) throw Error(Sprintf("Source %s is not a directory!", platform::url::Base(source)));
  // mkdir fails when the destination already exists, so copying never merges into an existing
  // folder.
  if (::mkdir(destination.c_str(), 0700) != 0) throw fs::Error::Path("mkdir", destination, errno);
  for (const auto& name : SortedNames(source)) {
    const std::string from = source + "/" + name, to = destination + "/" + name;
    struct stat est {};
    // lstat keeps a link to a folder from being descended into; it goes to copyFile instead.
    if (::lstat(from.c_str(), &est) != 0) throw fs::Error::Path("lstat", from, errno);
    if (S_ISDIR(est.st_mode)) {
      copyDir(from, to);
    } else {
      copyFile(from, to);
    }
  }
}

void extract(const std::string& archive, const std::string& destination, const platform::archive::Limits& limits) {
  // Only a ".zip" suffix selects unzip; every other name is read as a gzip-compressed tar.
  if (archive.ends_with(".zip")) {
    unzip(archive, destination, limits);
  } else {
    gunzipTar(archive, destination, limits);
  }
}

void unzip(const std::string& archive, const std::string& destination, const platform::archive::Limits& limits) {
  const std::string root = platform::url::Clean(destination);
  // Root "/" keeps its single slash, so the prefix is never "//".
  const std::string prefix = root == "/" ? root : root + "/";
  bl::util::Verbose("Unzipping file %s to the destination %s\n", archive, prefix);
  platform::archive::Reader reader(archive, limits);
  try {
    // A folder that cannot be made is reported by the first entry written.
    MkdirAll(root, 0755);
  } catch (const std::exception&) {
    // Reported by the first entry written.
  }
  while (auto entry = reader.Next()) {
    const std::string target = platform::url::Clean(prefix + entry->name);
    // With prefix "/d/", an entry "../x" cleans to "/x" and is refused; an entry that cleans to
    // the root itself is refused here too.
    if (!target.starts_with(prefix)) throw Error(Sprintf("%s: illegal file path", target));
    const std::string rel = Below(root, target);
    // Folders get the owner's full access on top of the entry's bits, so that
    // what goes into them can be written without root.
    const mode_t folderMode = (entry->perm & 0777) | 0700;
    if (entry->folder) {
      try {
        MkdirBelow(root, rel, folderMode);
      } catch (const std::exception&) {
        // A folder that cannot be made fails the first file written into it.
      }
      continue;
    }
    // The parents must be real folders: a link among them is refused.
    MkdirBelow(root, Parent(rel), folderMode);
    // A link is never made: its entry becomes a plain file holding the target.
    if (entry->link) {
      WriteEntry(target, entry->perm, [&](const auto& sink) { sink(entry->linkTarget); });
      continue;
    }
    WriteEntry(target, entry->perm, [&](const auto& sink) { reader.Read(sink); });
  }
}

void gunzipTar(const std::string& archive, const std::string& destination, const platform::archive::Limits& limits) {
  const std::string root = platform::url::Clean(destination);
  const std::string prefix = root == "/" ? root : root + "/";
  bl::util::Verbose("Gunzipping file %s to the destination %s\n", archive, prefix);
  fs::Fd file = fs::OpenRegularFile(archive);
  GzipSource gzip(file.get());
  try {
    MkdirAll(root, 0755);
  } catch (const std::exception& e) {
    throw Error(Sprintf("ExtractTarGz: Mkdir() failed: %s", e.what()));
  }
  platform::archive::TarReader tar([&](char* buf, std::size_t size) { return gzip.read(buf, size); });
  // Both counters run across the whole archive, not per file.
  uint64_t entries = 0, bytes = 0;
  for (;;) {
    std::optional<platform::archive::TarHeader> header;
    try {
      header = tar.Next();
    } catch (const std::exception& e) {
      throw Error(Sprintf("ExtractTarGz: Next() failed: %s", e.what()));
    }
    if (!header) return;
    // Entries are counted before their paths are checked, so refused entries also count toward the
    // limit.
    if (++entries > limits.maxEntries) throw Error(Sprintf("%s: more than %d entries", archive, limits.maxEntries));
    const std::string target = platform::url::Clean(prefix + header->name);
    // Unlike unzip, an entry naming the root itself (for example "./") is accepted, and its rel is
    // "".
    if (target != root && !target.starts_with(prefix)) throw Error(Sprintf("%s: illegal file path", target));
    const std::string rel = Below(root, target);
    // Only regular files ('0') and folders ('5') are extracted; any other type, links included,
    // stops the extraction with an error.
    if (header->typeflag == '0') {
      try {
        MkdirBelow(root, Parent(rel), 0755);
      } catch (const std::exception& e) {
        throw Error(Sprintf("ExtractTarGz: Mkdir() failed: %s", e.what()));
      }
      WriteEntry(target, static_cast<mode_t>(header->mode & 0777), [&](const auto& sink) {
        tar.Read([&](std::string_view piece) {
          bytes += piece.size();
          // The limit covers the total content written, so many small files can also reach it.
          if (bytes > limits.maxBytes)
            throw Error(Sprintf("%s: more than %d bytes of content", archive, limits.maxBytes));
          sink(piece);
        });
      });
    } else if (header->typeflag == '5') {
      try {
        MkdirBelow(root, rel, 0755);
      } catch (const std::exception& e) {
        throw Error(Sprintf("ExtractTarGz: Mkdir() failed: %s", e.what()));
      }
    } else {
      throw Error(
          Sprintf("ExtractTarGz: uknown type: %x in %s", static_cast<unsigned char>(header->typeflag), header->name));
    }
  }
}

std::string searchForDirWithFile(const std::string& path, const std::string& fileName) {
  struct stat st {};
  // If path/fileName exists, of any kind, path itself is the answer.
  if (::stat(Join(path, fileName).c_str(), &st) == 0) return path;
  if (::stat(path.c_str(), &st) != 0) throw fs::Error::Path("stat", path, errno);
  std::string folder = path;
  if (!S_ISDIR(st.st_mode)) {
    // A path that is not a folder is unpacked with extract's default limits into "<path>.unpacked"
    // next to it.
    folder = path + ".unpacked";
    extract(path, folder);
  }
  for (const auto& name : SortedNames(folder)) {
    const std::string child = Join(folder, name);
    struct stat cst {};
    // Only the first subfolder in name order is searched; its result or error is final, and no
    // later sibling is tried.
    if (::lstat(child.c_str(), &cst) == 0 && S_ISDIR(cst.st_mode)) return searchForDirWithFile(child, fileName);
  }
  // Reached when the folder has no subfolder to descend into.
  throw Error(Sprintf("no such file %s under directory %s", fileName, folder));
}

}  // namespace op
