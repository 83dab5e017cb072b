/*
 * Gives the rest of the program its file-system calls, each failing with an Error that names the
 * operation, the path and the errno text. Fd owns a descriptor, and the read and write loops retry
 * calls that a signal cuts short. ReadFile opens only regular files and stops at MaxReadBytes.
 * TempFile and TempFolder put their path on the run's list of temporaries when they are created,
 * and take it off again when they are removed or kept. WriteFileAtomically builds on TempFile: it
 * writes, sets the mode, syncs, renames over the target, keeps the temporary, and then sweeps
 * stale temporaries of earlier runs.
 */
#include "platform/fs/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace platform::fs {

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  // "Input/output error" becomes "input/output error"; an initialism such as "RPC" stays.
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
      !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1])))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error Error::Path(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoText(err);
  return Error(std::move(text), err);
}

Error Error::NotRegular(std::string_view op, std::string_view path, mode_t mode) {
  const char* kind = S_ISFIFO(mode)   ? "a named pipe"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISDIR(mode)  ? "a folder"
                                      : "not a file";
  // Every kind is reported as EINVAL, so a caller testing Errno() sees one value for any
  // non-regular file, and only the text tells the kinds apart.
  return Error(std::string(op) + " " + std::string(path) + ": not a regular file (" + kind + ")", EINVAL);
}

Error Error::TooLarge(std::string_view path, std::uint64_t limit) {
  // EFBIG is the errno, so callers can tell a size refusal from a failed read.
  return Error("read " + std::string(path) + ": larger than " + std::to_string(limit) + " bytes", EFBIG);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  // The other's descriptor is taken before the held one is closed; a self-move would only hand the
  // descriptor back to itself, and it is skipped.
  if (this != &other) reset(other.release());
  return *this;
}

int Fd::release() { return std::exchange(fd_, -1); }

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int TryWriteAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write only advances the view: of 10 bytes with 4 written, the next write starts at
    // the 5th. errno is read right after the failing call, before anything else can change it.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

void WriteAll(int fd, std::string_view bytes, std::string_view name) {
  if (int err = TryWriteAll(fd, bytes); err != 0) throw Error::Path("write", name, err);
}

std::size_t ReadSome(int fd, void* buf, std::size_t size, std::string_view name) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    // Only EINTR retries. Any other failure throws, and 0 is returned as the end.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw Error::Path("read", name, errno);
  }
}

void ReadChunks(int fd, std::string_view name, const std::function<void(std::string_view)>& piece) {
  // Left uninitialised: only the bytes a read fills are ever handed on, and
  // clearing the whole buffer cost more than reading a small file.
  constexpr std::size_t kChunk = 256 * 1024;
  const auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
  while (const std::size_t n = ReadSome(fd, buf.get(), kChunk, name)) piece(std::string_view(buf.get(), n));
}

std::string ReadAll(int fd, std::string_view name) {
  std::string out;
  ReadChunks(fd, name, [&](std::string_view piece) { out += piece; });
  return out;
}

// 64 << 20 = 67108864 bytes, which is 64 MiB.
std::uint64_t MaxReadBytes = 64ULL << 20;

Fd OpenRegularFile(const std::string& path) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer for ever.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) throw Error::Path("open", path, errno);
  struct stat st {};
  // fstat checks the descriptor rather than the name, so the checks apply to the file actually
  // opened even if the path changes in between.
  if (::fstat(fd.get(), &st) != 0) throw Error::Path("stat", path, errno);
  // A folder fails as reading it would have failed.
  if (S_ISDIR(st.st_mode)) throw Error::Path("read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) throw Error::NotRegular("open", path, st.st_mode);
  int flags = ::fcntl(fd.get(), F_GETFL);
  // Blocking reads are restored only when F_GETFL succeeds; otherwise the descriptor stays
  // non-blocking.
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::string ReadFile(const std::string& path) {
  Fd fd = OpenRegularFile(path);
  std::string out;
  ReadChunks(fd.get(), path, [&](std::string_view piece) {
    // Checked while reading: the file may grow after it was opened.
    if (out.size() + piece.size() > MaxReadBytes) throw Error::TooLarge(path, MaxReadBytes);
    out += piece;
  });
  return out;
}

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

namespace {

std::string Pattern(std::string_view prefix, std::string folder) {
  // Pattern("x", "") gives "/tmp/xXXXXXX" when TMPDIR is unset; a folder already ending in '/'
  // gets no second one.
  if (folder.empty()) folder = TempDir();
  if (folder.back() != '/') folder += '/';
  folder += prefix;
  folder += "XXXXXX";
  return folder;
}

}  // namespace

TempFile::TempFile(std::string_view prefix, std::string folder, std::string_view suffix) {
  std::string pattern = Pattern(prefix, std::move(folder)) + std::string(suffix);
  std::string name = pattern;
  // The suffix length tells mkostemps where the six X end. The copy `name` is filled in, while
  // `pattern` keeps its X for the error text.
  fd_.reset(::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
  if (!fd_) throw Error::Path("open", pattern, errno);
  path_ = std::move(name);
  // Listed only after creation succeeded, so a failed constructor leaves nothing on the list.
  ListTemporary(path_);
}

TempFile::~TempFile() { Remove(); }

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::exchange(other.path_, {})), kept_(other.kept_) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is removed first, as its destructor would.
    Remove();
    fd_ = std::move(other.fd_);
    path_ = std::exchange(other.path_, {});
    kept_ = other.kept_;
  }
  return *this;
}

void TempFile::Write(std::string_view bytes) { WriteAll(fd_.get(), bytes, path_); }

void TempFile::Close() {
  if (!fd_) return;
  // release() runs before close, so a failed close still leaves fd_ at -1 and the destructor does
  // not close it again.
  if (::close(fd_.release()) != 0) throw Error::Path("close", path_, errno);
}

void TempFile::Keep() {
  if (!kept_) KeepTemporary(path_);
  kept_ = true;
}

const std::string& TempFile::Release() {
  // Unlike Keep, the path stays on the list; the new owner removes it with RemoveTemporary.
  kept_ = true;
  return path_;
}

void TempFile::Remove() noexcept {
  // The descriptor is closed before the unlink. After a Keep or Release only the descriptor goes,
  // and the file stays.
  fd_.reset();
  if (!kept_ && !path_.empty()) {
    ::unlink(path_.c_str());
    KeepTemporary(path_);
  }
  path_.clear();
}

TempFolder::TempFolder(std::string_view prefix, std::string parent) {
  std::string pattern = Pattern(prefix, std::move(parent));
  std::string name = pattern;
  if (::mkdtemp(name.data()) == nullptr) throw Error::Path("mkdir", pattern, errno);
  path_ = std::move(name);
  ListTemporary(path_);
}

TempFolder::~TempFolder() { Remove(); }

TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})), kept_(other.kept_) {}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  if (this != &other) {
    Remove();
    path_ = std::exchange(other.path_, {});
    kept_ = other.kept_;
  }
  return *this;
}

void TempFolder::Keep() {
  if (!kept_) KeepTemporary(path_);
  kept_ = true;
}

const std::string& TempFolder::Release() {
  kept_ = true;
  return path_;
}

void TempFolder::Remove() noexcept {
  // RemoveTemporary removes the folder with everything in it and takes it off the list.
  if (!kept_ && !path_.empty()) RemoveTemporary(path_);
  path_.clear();
}

namespace {

std::string DirOf(const std::string& path) {
  // "a/b" gives "a", "/b" gives "/", "b" gives ".".
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a chain of links ends at; the path itself when it is no link.
std::string FollowLinks(const std::string& path) {
  std::string current = path;
  // After 40 links the chain fails with ELOOP. A path that lstat cannot read (a missing target) is
  // returned as it is.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    // A link's st_size is its target's length; when it is 0, PATH_MAX is used. The extra byte is
    // there because readlink adds no terminator, and only the returned n bytes are used.
    std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = ::readlink(current.c_str(), buf.data(), buf.size());
    if (n < 0) throw Error::Path("readlink", path, errno);
    std::string target(buf.data(), static_cast<std::size_t>(n));
    // A relative target is read from the link's own folder: "d/l" pointing to "x" gives "d/x".
    current = (!target.empty() && target.front() == '/') ? target : DirOf(current) + "/" + target;
  }
  throw Error::Path("open", path, ELOOP);
}

}  // namespace

namespace {

// Temporary files of earlier rewrites that were killed before their rename hold a
// full copy of the file, secrets included: ours (the same name pattern and owner)
// are removed once they are old enough that no rewrite running beside this one can
// still be using them.
void RemoveLeftovers(const std::string& folder, const std::string& base) {
  const std::string prefix = "." + base + ".";
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return;
  const time_t now = ::time(nullptr);
  while (auto* ent = ::readdir(d)) {
    std::string_view name = ent->d_name;
    // Matches only the names WriteFileAtomically makes: base "conf" gives ".conf." plus six
    // alphanumerics, such as ".conf.a1B2c3".
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) continue;
    std::string_view tail = name.substr(prefix.size());
    if (!std::all_of(tail.begin(), tail.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })) {
      continue;
    }
    struct stat st {};
    if (::fstatat(::dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Links and other users' files are skipped, and so is anything modified less than 60 seconds
    // ago. Any failure just skips the entry.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || now - st.st_mtime < 60) continue;
    ::unlinkat(::dirfd(d), ent->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t modeIfNew) {
  std::string target = FollowLinks(path);
  mode_t mode = modeIfNew;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw Error::Path("open", path, EISDIR);
    // The permission bits include setuid, setgid and sticky; a missing target uses modeIfNew
    // instead.
    mode = st.st_mode & 07777;
  }

  auto slash = target.rfind('/');
  // `folder` keeps its trailing slash, or is "." when the path has no slash. The temporary lands
  // beside the target, so the rename stays within one file system.
  std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1);
  auto fail = [&](std::string_view op, int err) { return Error::Path(op, path, err); };
  std::optional<TempFile> tmp;
  try {
    tmp.emplace("." + base + ".", folder);
  } catch (const Error& e) {
    // Rethrown to name `path` rather than the temporary. On any throw from here on, tmp's
    // destructor unlinks the temporary and the old file is untouched.
    throw fail("open", e.Errno());
  }
  if (int err = TryWriteAll(tmp->fd(), bytes); err != 0) throw fail("write", err);
  // The mode is set explicitly because mkostemps creates the file with mode 0600.
  if (::fchmod(tmp->fd(), mode) != 0) throw fail("chmod", errno);
  // Synced before the rename, so the name never points at bytes not yet on disk.
  if (::fsync(tmp->fd()) != 0) throw fail("sync", errno);
  try {
    tmp->Close();
  } catch (const Error& e) {
    throw fail("close", e.Errno());
  }
  if (::rename(tmp->path().c_str(), target.c_str()) != 0) throw fail("rename", errno);
  // Kept only after the rename succeeded, which takes the old temporary name off the list.
  tmp->Keep();
  RemoveLeftovers(folder, base);
}

std::vector<std::string> SortedNames(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) throw Error::Path("open", path, errno);
  std::vector<std::string> names;
  // readdir reports a failure only through errno with a null result, so errno is cleared first.
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) throw Error::Path("readdirent", path, err);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace platform::fs
