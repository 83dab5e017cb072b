/*
 * Path and file helpers: existence checks through stat, home expansion of "~", the config file's
 * place, a sorted listing of files by extension, and checks and conversions of absolute paths.
 * Paths are joined and cleaned with platform::url rather than with the file system.
 * FindByExtInDirSorted turns open and listing failures into platform errors, with a missing folder
 * as NotExist.
 */
#include "blueprint-library/pkg/util/util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>

#include "blueprint-library/pkg/util/status.h"
#include "platform/fs/fs.h"
#include "platform/http/url_exists.h"
#include "platform/url/url.h"

namespace bl::util {

namespace {

namespace errors = platform::errors;
namespace proc = platform::proc;

// Lets the unique_ptr close the listing on every way out, throws included; closedir also closes
// the descriptor handed to fdopendir.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The extension includes its dot and starts at the last one: "a.tar.gz" gives ".gz", "README"
// gives "", ".bashrc" gives ".bashrc".
std::string Ext(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

}  // namespace

bool PathExists(const std::string& path, bool dirOnly) {
  struct stat st {};
  // Any stat failure, missing or denied, gives false.
  if (::stat(path.c_str(), &st) != 0) return false;
  return !dirOnly || S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool URLExists(const std::string& url) { return platform::http::URLExists(url, std::chrono::seconds(2)); }

std::string ExpandHomeDirIfNeeded(const std::string& path, const proc::User& user) {
  if (path == "~" || path == "~/") {
    Verbose("[path] path is user home directory [~]\n");
    return user.homeDir;
  }
  // "~/" alone was handled above; "~name" and "~x" come back unchanged.
  if (path.size() >= 3 && path.starts_with("~/")) {
    Verbose("[path] expanding local relative path [%s] for user [%s]\n", path, user.username);
    return platform::url::Join({user.homeDir, path.substr(2)});
  }
  return path;
}

std::string DefaultConfigfilePath() { return platform::url::Join({proc::HomeDir(), ".nuvemtra", "config.yaml"}); }

std::vector<std::string> FindByExtInDirSorted(const std::string& dir, const std::string& ext) {
  // Opened first as a descriptor so that open's errno can tell a missing folder (ENOENT, thrown as
  // NotExist) from other failures.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    const std::string text = "open " + dir + ": " + platform::fs::ErrnoText(err);
    if (err == ENOENT) throw errors::NotExist(text);
    throw errors::Error(text);
  }
  std::unique_ptr<DIR, DirCloser> d(::fdopendir(fd));
  if (!d) {
    const int err = errno;
    ::close(fd);
    throw platform::fs::Error::Path("readdirent", dir, err);
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; errno is cleared before each call so only
  // a real failure leaves it set.
  errno = 0;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool folder = e->d_type == DT_DIR;
    // Some file systems report no type; fstatat without following links decides then. If fstatat
    // fails the entry counts as a non-folder and is kept when its extension matches.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      folder = ::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (!folder && Ext(name) == ext) names.push_back(name);
    // Cleared again because fstatat or the string work may have set errno.
    errno = 0;
  }
  if (errno != 0) throw platform::fs::Error::Path("readdirent", dir, errno);
  // Names are sorted before the folder is joined on, so the order is byte order of the names
  // alone.
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const auto& n : names) paths.push_back(platform::url::Join({dir, n}));
  return paths;
}

void ValidateFilePath(const std::string& path, const std::string& context) {
  // Only a leading "/" is refused; "" and relative paths pass.
  if (!path.empty() && path[0] == '/') {
    throw errors::Error("absolute path is not allowed in " + context + ": " + path + "\n");
  }
}

// No working folder is consulted; the result comes from platform::url::Dir on the text alone.
std::string AbsoluteFileDir(const std::string& path) { return platform::url::Dir(path); }

std::vector<std::string> ToAbsolutePaths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    if (!p.empty() && p[0] == '/') {
      out.push_back(platform::url::Clean(p));
      continue;
    }
    // The working folder is read again for each relative path.
    try {
      out.push_back(platform::url::Join({proc::Getwd(), p}));
    } catch (const errors::Error&) {
      // An empty entry keeps the output aligned position by position with the input.
      out.emplace_back();
    }
  }
  return out;
}

}  // namespace bl::util
