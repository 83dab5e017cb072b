/*
 * Replaces a file's contents through a temporary file in the same folder, which is written, given
 * permissions, synced, closed and then renamed over the target. Links are resolved first, so the
 * rename replaces the linked file rather than the link. TempFile ties cleanup to scope: a thrown
 * error closes the descriptor and deletes the temporary file unless it was marked kept. Every
 * error names the caller's path.
 */
#include "blueprint-library/pkg/util/fileutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/proc/env.h"

namespace bl::util {
namespace {

// Builds the "<op> <path>: <reason>" text that the header promises; each caller here passes the
// path it was given.
[[noreturn]] void Fail(std::string_view op, const std::string& path, int err) {
  throw platform::errors::Error(std::string(op) + " " + path + ": " + platform::proc::ErrnoText(err));
}

// Parent folder of a path: "." when there is no slash, and "/" for a name directly under the root.
std::string DirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a chain of links ends at; the path itself when it is no link.
std::string FollowLinks(const std::string& path) {
  std::string current = path;
  // Stops after 40 links and reports ELOOP, so a cycle of links cannot loop forever. A relative
  // target is joined to the folder of the link that holds it, not to the working folder.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    // The buffer is one byte larger than the link's stated length; when lstat reports no size,
    // PATH_MAX is used instead.
    std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = ::readlink(current.c_str(), buf.data(), buf.size());
    if (n < 0) Fail("readlink", path, errno);
    std::string target(buf.data(), static_cast<std::size_t>(n));
    current = (!target.empty() && target.front() == '/') ? target : DirOf(current) + "/" + target;
  }
  Fail("open", path, ELOOP);
}

// Owns the temporary file: the destructor closes fd_ if it is still open and unlinks name_ unless
// kept_ is set, so an early throw removes the partial file.
class TempFile {
 public:
  explicit TempFile(std::string name) : name_(std::move(name)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(name_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  std::string name_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t modeIfNew) {
  std::string target = FollowLinks(path);
  mode_t mode = modeIfNew;
  struct stat st {};
  // An existing target lends its permission bits; a directory is refused as EISDIR before anything
  // is created.
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) Fail("open", path, EISDIR);
    mode = st.st_mode & 07777;
  }

  // The temporary file sits beside the target as ".<name>.XXXXXX", so the rename stays within one
  // file system.
  std::string slash = target.rfind('/') == std::string::npos ? "" : target.substr(0, target.rfind('/') + 1);
  std::string base = target.substr(slash.size());
  TempFile tmp(slash + "." + base + ".XXXXXX");
  // mkstemp rewrites the X's in place, so it needs a writable, terminated copy; name_ is updated
  // afterwards so that cleanup removes the file actually created.
  std::vector<char> name(tmp.name_.begin(), tmp.name_.end());
  name.push_back('\0');
  tmp.fd_ = ::mkstemp(name.data());
  if (tmp.fd_ < 0) {
    tmp.kept_ = true;  // nothing was created
    Fail("open", path, errno);
  }
  tmp.name_ = name.data();

  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(tmp.fd_, bytes.data() + done, bytes.size() - done);
    // Interrupted writes are retried, and short writes continue from where they stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("write", path, errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(tmp.fd_, mode) != 0) Fail("chmod", path, errno);
  if (::fsync(tmp.fd_) != 0) Fail("sync", path, errno);
  // fd_ is cleared before close, so the destructor never closes it a second time, even when close
  // fails.
  int fd = tmp.fd_;
  tmp.fd_ = -1;
  if (::close(fd) != 0) Fail("close", path, errno);
  if (::rename(tmp.name_.c_str(), target.c_str()) != 0) Fail("rename", path, errno);
  // After the rename the temporary name is gone; kept_ stops the destructor from unlinking
  // anything.
  tmp.kept_ = true;
}

}  // namespace bl::util
