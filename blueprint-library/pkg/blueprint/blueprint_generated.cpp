#include "blueprint-library/pkg/blueprint/blueprint_generated.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <unordered_set>

#include "blueprint-library/pkg/blueprint/blueprint_doc.h"
#include "blueprint-library/pkg/util/status.h"
#include "platform/errors/errors.h"
#include "platform/props/props.h"

namespace bl::blueprint {

using platform::errors::Errorf;
using platform::fs::Error;

namespace {

std::string ParentOf(const std::string& path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

}  // namespace

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isDirectoryEmpty(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

OutsideWorkingFolder OutsideWorkingFolder::File(std::string_view source, std::string_view target) {
  return OutsideWorkingFolder(
      platform::gofmt::Sprintf("file [%s] would be written outside the working folder: %s", source, target));
}

namespace {

// The elements of a relative path, "." and empty ones left out.
std::vector<std::string> Elements(const std::string& path) {
  std::vector<std::string> out;
  for (const auto& part : std::filesystem::path(path)) {
    const std::string name = part.string();
    if (!name.empty() && name != "." && name != "/") out.push_back(name);
  }
  return out;
}

std::string Join(const std::vector<std::string>& elements, std::size_t count) {
  if (count == 0) return ".";
  std::string out = elements[0];
  for (std::size_t i = 1; i < count; ++i) out += "/" + elements[i];
  return out;
}

}  // namespace

platform::fs::Fd GeneratedBlueprint::openFolder(const std::string& folder, const std::string& target) {
  const bool absolute = !folder.empty() && folder.front() == '/';
  const std::vector<std::string> elements = Elements(folder);
  std::vector<std::string> shown = elements;
  if (absolute && !shown.empty()) shown.front() = "/" + shown.front();
  auto prefix = [&](std::size_t count) { return count == 0 && absolute ? std::string("/") : Join(shown, count); };

  platform::fs::Fd at(::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at) throw Error::Path("open", absolute ? "/" : ".", errno);
  // Each folder is opened from its parent without following a link: a link
  // anywhere on the way could lead the file out of the working folder.
  auto step = [&](std::size_t i) {
    platform::fs::Fd next(::openat(at.get(), elements[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      const int err = errno;
      struct stat st {};
      if (::fstatat(at.get(), elements[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) throw OutsideWorkingFolder::File(target, target);
        if (!S_ISDIR(st.st_mode)) throw Errorf("%s exists but is not a directory", prefix(i + 1));
      }
      if (err != ENOENT) throw Error::Path("open", prefix(i + 1), err);
    }
    return next;
  };

  std::size_t existing = 0;
  while (existing < elements.size()) {
    platform::fs::Fd next = step(existing);
    if (!next) break;
    at = std::move(next);
    ++existing;
  }
  for (std::size_t i = elements.size() + 1; i-- > existing;) {
    util::Verbose("[file] Checking whether path %s exists\n", prefix(i));
  }
  for (std::size_t i = existing; i < elements.size(); ++i) {
    const std::string created = prefix(i + 1);
    util::Verbose("[file] Creating directory %s\n", created);
    if (::mkdirat(at.get(), elements[i].c_str(), 0777) != 0) throw Error::Path("mkdir", created, errno);
    CreatedPaths.push_back(created);
    platform::fs::Fd next = step(i);
    if (!next) throw Error::Path("open", created, ENOENT);
    at = std::move(next);
  }
  return at;
}

void GeneratedBlueprint::saveIfPresent(int folder, const std::string& name, const std::string& path) {
  // A file this run wrote already has nothing of the user's left to save.
  if (indexed_ > CreatedPaths.size()) {
    created_.clear();
    indexed_ = 0;
  }
  for (; indexed_ < CreatedPaths.size(); ++indexed_) created_.insert(CreatedPaths[indexed_]);
  if (created_.count(path) != 0) return;
  if (backups_->files.count(path) != 0) return;
  platform::fs::Fd in(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) {
    if (errno == ENOENT) return;
    if (errno == ELOOP) throw OutsideWorkingFolder::File(path, path);
    throw Error::Path("open", path, errno);
  }
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) throw Error::Path("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return;
  if (!backups_->folder) backups_->folder = std::make_unique<platform::fs::TempFolder>("qz-blueprint-backup-");
  std::string copy = backups_->folder->path() + "/" + std::to_string(backups_->files.size());
  platform::fs::Fd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out) throw Error::Path("open", copy, errno);
  platform::fs::ReadChunks(in.get(), path,
                           [&](std::string_view piece) { platform::fs::WriteAll(out.get(), piece, copy); });
  backups_->files[path] = Saved{copy, static_cast<mode_t>(st.st_mode & 07777)};
}

platform::fs::Fd GeneratedBlueprint::GetOutputFile(const std::string& path, mode_t mode, bool forceMode) {
  const std::filesystem::path p(path);
  const std::string name = p.filename().string();
  platform::fs::Fd folder = openFolder(ParentOf(path), path);
  util::Verbose("[file] Creating file %s\n", path);
  saveIfPresent(folder.get(), name, path);
  platform::fs::Fd fd(::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) {
    if (errno == ELOOP) throw OutsideWorkingFolder::File(path, path);
    throw Error::Path("open", path, errno);
  }
  if (forceMode && ::fchmod(fd.get(), mode) != 0) throw Error::Path("chmod", path, errno);
  CreatedPaths.push_back(path);
  return fd;
}

void GeneratedBlueprint::Cleanup(const std::vector<std::string>& keep) {
  std::vector<std::string> folders;
  const std::unordered_set<std::string> kept(keep.begin(), keep.end());
  std::unordered_set<std::string> done;
  for (const auto& path : CreatedPaths) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      folders.push_back(path);
      continue;
    }
    if (kept.count(path) != 0) continue;
    if (!done.insert(path).second) continue;
    auto saved = backups_->files.find(path);
    if (saved == backups_->files.end()) {
      if (::unlink(path.c_str()) != 0) throw Error::Path("remove", path, errno);
      continue;
    }
    platform::fs::Fd in = platform::fs::OpenRegularFile(saved->second.copy);
    platform::fs::Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) throw Error::Path("open", path, errno);
    platform::fs::ReadChunks(in.get(), saved->second.copy,
                             [&](std::string_view piece) { platform::fs::WriteAll(out.get(), piece, path); });
    if (::fchmod(out.get(), saved->second.mode) != 0) throw Error::Path("chmod", path, errno);
  }
  std::sort(folders.begin(), folders.end(), std::greater<>());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  bool outputFolderLeft = false;
  for (const auto& folder : folders) {
    util::Verbose("[file] Removing directory %s\n", folder);
    if (!isDirectory(folder)) continue;
    if (isDirectoryEmpty(folder)) {
      if (::rmdir(folder.c_str()) != 0) throw Error::Path("remove", folder, errno);
    } else if (folder.ends_with(OutputFolderName)) {
      outputFolderLeft = true;
    }
  }
  // Only ever an empty folder: a file of that name is the user's.
  if (outputFolderLeft && ::rmdir(OutputFolderName) != 0) throw Error::Path("remove", OutputFolderName, errno);
  backups_->files.clear();
  backups_->folder.reset();
}

void writeDataToFile(GeneratedBlueprint& generated, const std::string& path, const std::string& text, mode_t mode,
                     bool forceMode) {
  util::Verbose("[file] Creating blueprint output file %s\n", path);
  platform::fs::Fd fd = generated.GetOutputFile(path, mode, forceMode);
  platform::fs::WriteAll(fd.get(), text, path);
  util::Verbose("\tWrote %d bytes \n", text.size());
  if (::fsync(fd.get()) != 0) throw Error::Path("sync", path, errno);
  if (::close(fd.release()) != 0) throw Error::Path("close", path, errno);
  util::Info("[file] Blueprint output file '%s' generated successfully\n", path);
}

void writeConfigToFile(const std::string& header, const DataMap& data, GeneratedBlueprint& generated,
                       const std::string& path, mode_t mode, bool forceMode) {
  platform::props::CheckedProperties table;
  for (const auto& [key, value] : data) table.Set(key, ValueText(value), data.IsSecret(key));
  platform::fs::Fd fd = generated.GetOutputFile(path, mode, forceMode);
  std::string text = header + "\n" + platform::props::Format(table.props());
  platform::fs::WriteAll(fd.get(), text, path);
  util::Verbose("\tWrote %d bytes \n", text.size());
  util::Info("[file] Blueprint output file '%s' generated successfully\n", path);
  if (::close(fd.release()) != 0) throw Error::Path("close", path, errno);
}

}  // namespace bl::blueprint
