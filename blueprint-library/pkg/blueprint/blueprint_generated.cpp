/*
 * Writes generated blueprint files under the working folder, refusing a path that climbs out of it
 * or passes through a symlink, and undoes the run afterwards. GetOutputFile splits the path, walks
 * and creates folders one descriptor at a time through openFolder, then opens or creates the file
 * through openTarget, which first saves a copy of a file already there. Each folder made, file
 * made and copy saved is noted in an undo journal before the change, and each path written goes
 * into CreatedPaths. Cleanup walks CreatedPaths, removes or restores files not kept, removes empty
 * folders deepest first and clears the journal.
 */
#include "blueprint-library/pkg/blueprint/blueprint_generated.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <unordered_set>

#include "blueprint-library/pkg/blueprint/blueprint_doc.h"
#include "blueprint-library/pkg/util/status.h"
#include "platform/errors/errors.h"
#include "platform/props/props.h"
#include "platform/term/term.h"

namespace bl::blueprint {

using platform::errors::Errorf;
using platform::fs::Error;

bool isDirectory(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a folder counts as a folder.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isDirectoryEmpty(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened reports false, not empty.
  if (dir == nullptr) return false;
  bool empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    // readdir also lists "." and ".."; any other entry ends the scan.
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
  // lstat is used, so a dangling link still exists.
  return ::lstat(path.c_str(), &st) == 0;
}

OutsideWorkingFolder OutsideWorkingFolder::File(std::string_view source, std::string_view target) {
  return OutsideWorkingFolder(
      // Shown printable here: an error's text is read as a C string, and a NUL in
      // the path would cut the rest of it off.
      platform::gofmt::Sprintf("file [%s] would be written outside the working folder: %s",
                               platform::term::Printable(source), platform::term::Printable(target)));
}

namespace {

// Joins the first count elements, so {"a","b","c"} with count 2 gives "a/b"; count must not exceed
// the size.
std::string Join(const std::vector<std::string>& elements, std::size_t count) {
  if (count == 0) return ".";
  std::string out = elements[0];
  for (std::size_t i = 1; i < count; ++i) out += "/" + elements[i];
  return out;
}

// The next folder below `at`, as writing and clean-up both open it: never through
// a link, which could lead anywhere.
platform::fs::Fd OpenBelow(int at, const std::string& name) {
  // O_NOFOLLOW with O_DIRECTORY makes the open fail on a link or a non-folder, leaving an empty Fd
  // with errno set.
  return platform::fs::Fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

GeneratedBlueprint::Backups::~Backups() {
  // Cleanup clears the journal itself and resets noted, so this runs only when noted steps are
  // left.
  if (noted) platform::fs::ClearUndoJournal();
}

// With folders {a,b} and name f, elements(1) is {a} and elements(3) is {a,b,f}.
std::vector<std::string> GeneratedBlueprint::Target::elements(std::size_t count) const {
  std::vector<std::string> out(folders.begin(),
                               folders.begin() + static_cast<std::ptrdiff_t>(std::min(count, folders.size())));
  if (count > folders.size()) out.push_back(name);
  return out;
}

GeneratedBlueprint::Target GeneratedBlueprint::Split(const std::string& path) {
  // The system reads a name only up to its first NUL: "..\0x" would pass a check
  // of the whole text and still climb out.
  if (path.find('\0') != std::string::npos) throw OutsideWorkingFolder::File(path, path);
  Target target;
  // The empty first piece of an absolute path is then dropped with the other empty pieces.
  target.absolute = !path.empty() && path.front() == '/';
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = path.find('/', from);
    const std::string name = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    // ".." is refused anywhere, as a folder or as the final name.
    if (name == "..") throw OutsideWorkingFolder::File(path, path);
    if (slash == std::string::npos) {
      target.name = name;
      return target;
    }
    // "./a//b/f" gives folders {a,b} and name f; a trailing slash leaves an empty name, which
    // openTarget refuses.
    if (!name.empty() && name != ".") target.folders.push_back(name);
    from = slash + 1;
  }
}

platform::fs::Fd GeneratedBlueprint::openFolder(const Target& target, const std::string& path) {
  const bool absolute = target.absolute;
  const std::vector<std::string>& elements = target.folders;
  std::vector<std::string> shown = elements;
  // shown serves only messages.
  if (absolute && !shown.empty()) shown.front() = "/" + shown.front();
  // For absolute {usr,lib}, prefix(0) is "/" and prefix(2) is "/usr/lib"; for a relative path
  // prefix(0) is ".".
  auto prefix = [&](std::size_t count) { return count == 0 && absolute ? std::string("/") : Join(shown, count); };

  platform::fs::Fd at(::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at) throw Error::Path("open", absolute ? "/" : ".", errno);
  // Gives an empty Fd only when the name is missing (ENOENT); a link is refused as outside, and a
  // non-folder is an error.
  auto step = [&](std::size_t i) {
    platform::fs::Fd next = OpenBelow(at.get(), elements[i]);
    if (!next) {
      const int err = errno;
      struct stat st {};
      if (::fstatat(at.get(), elements[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) throw OutsideWorkingFolder::File(path, path);
        if (!S_ISDIR(st.st_mode)) throw Errorf("%s exists but is not a directory", prefix(i + 1));
      }
      if (err != ENOENT) throw Error::Path("open", prefix(i + 1), err);
    }
    return next;
  };

  // Walks the folders already there; existing ends as their count.
  std::size_t existing = 0;
  while (existing < elements.size()) {
    platform::fs::Fd next = step(existing);
    if (!next) break;
    at = std::move(next);
    ++existing;
  }
  // With three folders and existing 1, this logs prefix(3), prefix(2), then prefix(1).
  for (std::size_t i = elements.size() + 1; i-- > existing;) {
    util::Verbose("[file] Checking whether path %s exists\n", prefix(i));
  }
  for (std::size_t i = existing; i < elements.size(); ++i) {
    const std::string created = prefix(i + 1);
    util::Verbose("[file] Creating directory %s\n", created);
    // Noted before mkdir so an interrupted run can remove the folder; cancelled when mkdir fails.
    const platform::fs::UndoStep undo = platform::fs::NoteCreatedFolder(absolute, target.elements(i + 1));
    backups_->noted = true;
    if (::mkdirat(at.get(), elements[i].c_str(), 0777) != 0) {
      const int err = errno;
      platform::fs::CancelUndoStep(undo);
      throw Error::Path("mkdir", created, err);
    }
    CreatedPaths.push_back(created);
    // Reopened without following links, since something else could take the name after mkdir.
    platform::fs::Fd next = step(i);
    if (!next) throw Error::Path("open", created, ENOENT);
    at = std::move(next);
  }
  return at;
}

void GeneratedBlueprint::save(int in, mode_t mode, const Target& target, const std::string& path) {
  // The copies folder is made at the first save and registered with the journal.
  if (!backups_->folder) {
    backups_->folder = std::make_unique<platform::fs::TempFolder>("qz-blueprint-backup-");
    platform::fs::NoteCopiesFolder(backups_->folder->path());
  }
  // Copies are named 0, 1, 2, … in order of saving.
  std::string copy = backups_->folder->path() + "/" + std::to_string(backups_->files.size());
  // Noted before the copy is made, so that a signal takes a half-made copy away;
  // the original may be overwritten only once the copy is whole.
  const platform::fs::UndoStep undo =
      platform::fs::NoteSavedCopy(target.absolute, target.elements(target.folders.size() + 1), copy);
  backups_->noted = true;
  // O_EXCL refuses an existing name.
  platform::fs::Fd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out) {
    const int err = errno;
    platform::fs::CancelUndoStep(undo);
    throw Error::Path("open", copy, err);
  }
  // Reads the target through its own descriptor, so openTarget must seek back afterwards.
  platform::fs::ReadChunks(in, path, [&](std::string_view piece) { platform::fs::WriteAll(out.get(), piece, copy); });
  platform::fs::SavedCopyComplete(undo, mode);
  // The mode is kept so Cleanup restores the permission bits.
  backups_->files[path] = Saved{copy, mode};
}

platform::fs::Fd GeneratedBlueprint::openTarget(int folder, const Target& target, const std::string& path,
                                                mode_t mode) {
  const std::string& name = target.name;
  // An empty name comes from a trailing slash.
  if (name.empty()) throw Error::Path("open", path, ENOENT);
  if (name == ".") throw Error::Path("open", path, EISDIR);
  struct stat st {};
  // A stat that does not follow links decides between creating and overwriting.
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) throw Error::Path("open", path, errno);
    // Made exclusively, so that the file the journal will remove is this run's.
    const platform::fs::UndoStep undo =
        platform::fs::NoteCreatedFile(target.absolute, target.elements(target.folders.size() + 1));
    backups_->noted = true;
    // If a file appeared since the stat, O_EXCL makes this fail.
    platform::fs::Fd fd(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
      const int err = errno;
      platform::fs::CancelUndoStep(undo);
      // ELOOP means a link took the name between stat and open.
      if (err == ELOOP) throw OutsideWorkingFolder::File(path, path);
      throw Error::Path("open", path, err);
    }
    return fd;
  }
  if (S_ISLNK(st.st_mode)) throw OutsideWorkingFolder::File(path, path);
  if (S_ISDIR(st.st_mode)) throw Error::Path("open", path, EISDIR);
  if (!S_ISREG(st.st_mode)) throw Error::NotRegular("open", path, st.st_mode);

  // Without O_NONBLOCK a named pipe put there since would hold the run; it is
  // refused below, before anything is written.
  platform::fs::Fd fd(::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP) throw OutsideWorkingFolder::File(path, path);
    throw Error::Path("open", path, errno);
  }
  // Checks the opened file itself, since the name could change between fstatat and openat.
  if (::fstat(fd.get(), &st) != 0) throw Error::Path("stat", path, errno);
  if (!S_ISREG(st.st_mode)) throw Error::NotRegular("open", path, st.st_mode);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // Writes that follow block as usual.
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

  // A file this run wrote already has nothing of the user's left to save.
  if (indexed_ > CreatedPaths.size()) {
    created_.clear();
    indexed_ = 0;
  }
  // created_ mirrors CreatedPaths incrementally; indexed_ counts the entries already added.
  for (; indexed_ < CreatedPaths.size(); ++indexed_) created_.insert(CreatedPaths[indexed_]);
  // Only the first write of a file that was already there saves it, so a later write never
  // replaces the saved original.
  if (created_.count(path) == 0 && backups_->files.count(path) == 0) {
    save(fd.get(), static_cast<mode_t>(st.st_mode & 07777), target, path);
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) throw Error::Path("seek", path, errno);
  }
  // Truncated only after the copy is whole.
  if (::ftruncate(fd.get(), 0) != 0) throw Error::Path("truncate", path, errno);
  return fd;
}

platform::fs::Fd GeneratedBlueprint::GetOutputFile(const std::string& path, mode_t mode, bool forceMode) {
  const Target target = Split(path);
  platform::fs::Fd folder = openFolder(target, path);
  util::Verbose("[file] Creating file %s\n", path);
  platform::fs::Fd fd = openTarget(folder.get(), target, path, mode);
  // The mode given to open applies only to a new file, so forceMode sets it on an existing one
  // too.
  if (forceMode && ::fchmod(fd.get(), mode) != 0) throw Error::Path("chmod", path, errno);
  // Recorded for existing files as well, so Cleanup visits them; repeats are skipped there.
  CreatedPaths.push_back(path);
  return fd;
}

namespace {

// The folder that holds a recorded path and the path's last name, reached again
// as writing reached it; no folder when the way is no longer there as folders
// (removed, or a link now), since then nothing there is the run's.
struct Reached {
  platform::fs::Fd folder;
  std::string name;
};

}  // namespace

void GeneratedBlueprint::Cleanup(const std::vector<std::string>& keep) {
  // Walks the path again without following links, giving no folder when any step fails.
  auto reach = [](const std::string& path) {
    Reached out;
    Target target;
    try {
      target = Split(path);
    } catch (const OutsideWorkingFolder&) {
      return out;  // never written, then
    }
    platform::fs::Fd at(::open(target.absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const auto& name : target.folders) {
      if (!at) return out;
      at = OpenBelow(at.get(), name);
    }
    out.folder = std::move(at);
    out.name = target.name;
    return out;
  };
  std::vector<std::string> folders;
  const std::unordered_set<std::string> kept(keep.begin(), keep.end());
  std::unordered_set<std::string> done;
  std::unordered_set<std::string> restored;
  // Undoing goes on past a failure, so that every original it can put back is back;
  // the first failure is reported once all is done.
  std::exception_ptr failure;
  for (const auto& path : CreatedPaths) {
    const Reached at = reach(path);
    struct stat st {};
    // A path that is gone or can no longer be reached is skipped.
    if (!at.folder || at.name.empty() || ::fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      folders.push_back(path);
      continue;
    }
    if (kept.count(path) != 0) continue;
    // A path written more than once is handled once.
    if (!done.insert(path).second) continue;
    // The run makes regular files only; anything else there now is not its own.
    if (!S_ISREG(st.st_mode)) continue;
    auto saved = backups_->files.find(path);
    try {
      if (saved == backups_->files.end()) {
        // No saved copy means this run made the file, so it is removed.
        if (::unlinkat(at.folder.get(), at.name.c_str(), 0) != 0) throw Error::Path("remove", path, errno);
        continue;
      }
      platform::fs::Fd in = platform::fs::OpenRegularFile(saved->second.copy);
      platform::fs::Fd out(
          ::openat(at.folder.get(), at.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!out) throw Error::Path("open", path, errno);
      platform::fs::ReadChunks(in.get(), saved->second.copy,
                               [&](std::string_view piece) { platform::fs::WriteAll(out.get(), piece, path); });
      if (::fchmod(out.get(), saved->second.mode) != 0) throw Error::Path("chmod", path, errno);
      restored.insert(path);
    } catch (const platform::errors::Error&) {
      // Only the first error is kept; the loop goes on.
      if (!failure) failure = std::current_exception();
    }
  }
  // Reverse order puts "a/b" before "a", so children go before their parents; unique drops
  // repeats.
  std::sort(folders.begin(), folders.end(), std::greater<>());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  bool outputFolderLeft = false;
  for (const auto& folder : folders) {
    util::Verbose("[file] Removing directory %s\n", folder);
    const Reached at = reach(folder);
    struct stat st {};
    if (!at.folder || ::fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode)) {
      continue;
    }
    // Removing only ever takes an empty folder.
    if (::unlinkat(at.folder.get(), at.name.c_str(), AT_REMOVEDIR) == 0) continue;
    // A folder that is not empty holds something left in place, which is not an error.
    if (errno != ENOTEMPTY && errno != EEXIST) {
      if (!failure) failure = std::make_exception_ptr(Error::Path("remove", folder, errno));
      continue;
    }
    // A folder ending in OutputFolderName that was not empty leads to one rmdir of
    // OutputFolderName below.
    if (folder.ends_with(OutputFolderName)) outputFolderLeft = true;
  }
  // Only ever an empty folder: a file of that name is the user's.
  if (outputFolderLeft && ::rmdir(OutputFolderName) != 0 && !failure) {
    failure = std::make_exception_ptr(Error::Path("remove", OutputFolderName, errno));
  }
  // An original that could not be put back keeps its only copy: the copies
  // folder stays, and the failure says where.
  std::string keptCopies;
  // Lists each original neither restored nor kept, joined by "; ".
  for (const auto& [path, saved] : backups_->files) {
    if (restored.count(path) != 0 || kept.count(path) != 0) continue;
    keptCopies += platform::gofmt::Sprintf("%sthe original of %s is kept in %s", keptCopies.empty() ? "" : "; ", path,
                                           saved.copy);
  }
  // State is reset before any throw, so the destructor finds nothing noted.
  platform::fs::ClearUndoJournal();
  backups_->noted = false;
  backups_->files.clear();
  if (!keptCopies.empty()) backups_->folder->Keep();
  backups_->folder.reset();
  // The message is the first failure's text followed by the list of kept copies.
  if (!keptCopies.empty()) {
    std::string text = keptCopies;
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        text = std::string(e.what()) + "; " + keptCopies;
      }
    }
    throw platform::errors::Error(text);
  }
  if (failure) std::rethrow_exception(failure);
}

void writeDataToFile(GeneratedBlueprint& generated, const std::string& path, const std::string& text, mode_t mode,
                     bool forceMode) {
  util::Verbose("[file] Creating blueprint output file %s\n", path);
  platform::fs::Fd fd = generated.GetOutputFile(path, mode, forceMode);
  platform::fs::WriteAll(fd.get(), text, path);
  util::Verbose("\tWrote %d bytes \n", text.size());
  if (::fsync(fd.get()) != 0) throw Error::Path("sync", path, errno);
  // release hands the descriptor to close, so the Fd does not close it a second time.
  if (::close(fd.release()) != 0) throw Error::Path("close", path, errno);
  util::Info("[file] Blueprint output file '%s' generated successfully\n", path);
}

void writeConfigToFile(const std::string& header, const DataMap& data, GeneratedBlueprint& generated,
                       const std::string& path, mode_t mode, bool forceMode) {
  platform::props::CheckedProperties table;
  // Each value carries its secret flag into the table.
  for (const auto& [key, value] : data) table.Set(key, ValueText(value), data.IsSecret(key));
  platform::fs::Fd fd = generated.GetOutputFile(path, mode, forceMode);
  // The header line comes first, then the formatted properties.
  std::string text = header + "\n" + platform::props::Format(table.props());
  platform::fs::WriteAll(fd.get(), text, path);
  util::Verbose("\tWrote %d bytes \n", text.size());
  util::Info("[file] Blueprint output file '%s' generated successfully\n", path);
  if (::close(fd.release()) != 0) throw Error::Path("close", path, errno);
}

}  // namespace bl::blueprint
