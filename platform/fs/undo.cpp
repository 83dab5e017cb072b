// The undo journal and the undo that the ending-signal handler runs.
//
// The handler may interrupt any code on any thread, so it reads only what was
// prepared before: entries in blocks that are never moved, each published by an
// atomic count and holding its path as names copied when it was noted. Ordinary
// code changes the journal under a lock that the handler never takes; the handler
// and the clearing take turns through one atomic flag, so that no entry is freed
// while the handler reads it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/fs/fs.h"

namespace platform::fs {

namespace {

enum Kind : int {
  kDone = 0,       // nothing (left) to undo
  kCreatedFolder,  // remove when empty
  kCreatedFile,    // remove
  kSavingCopy,     // remove the copy
  kOverwritten,    // put the copy back, then remove it
};

struct Entry {
  std::atomic<int> kind{kDone};
  bool absolute = false;
  int count = 0;                  // elements
  std::unique_ptr<char[]> names;  // the elements, each ended by NUL
  std::unique_ptr<char[]> copy;   // kSavingCopy, kOverwritten
  mode_t mode = 0;                // kOverwritten
};

constexpr std::size_t kPerBlock = 512;
// Far more files and folders than a run writes; a run that needs more fails
// before the change that could not be noted.
constexpr std::size_t kBlocks = 8192;
// Never freed: the handler may read them up to the process's last instruction.
std::atomic<Entry*> gBlocks[kBlocks];
std::atomic<std::size_t> gCount{0};
// Held by the handler while it undoes, and by ClearUndoJournal while it frees.
std::atomic<bool> gBusy{false};
std::mutex gLock;

// One per run that saved copies; a run beyond them leaves its folder on the list
// of temporaries, which the handler empties only after the undo.
constexpr std::size_t kCopiesFolders = 8;
std::atomic<char*> gCopiesFolders[kCopiesFolders];

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free && std::atomic<Entry*>::is_always_lock_free);

Entry& At(std::size_t index) noexcept { return gBlocks[index / kPerBlock].load()[index % kPerBlock]; }

UndoStep Note(Kind kind, bool absolute, const std::vector<std::string>& elements, const std::string& copy) {
  if (elements.empty()) throw std::invalid_argument("undo journal: no path");
  std::size_t size = 0;
  for (const auto& e : elements) {
    if (e.empty() || e == "." || e == ".." || e.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
      throw std::invalid_argument("undo journal: not a plain name");
    size += e.size() + 1;
  }
  auto names = std::make_unique<char[]>(size);
  char* at = names.get();
  for (const auto& e : elements) {
    std::memcpy(at, e.c_str(), e.size() + 1);
    at += e.size() + 1;
  }
  std::unique_ptr<char[]> copied;
  if (!copy.empty()) {
    if (copy.find('\0') != std::string::npos) throw std::invalid_argument("undo journal: NUL in a copy's path");
    copied = std::make_unique<char[]>(copy.size() + 1);
    std::memcpy(copied.get(), copy.c_str(), copy.size() + 1);
  }

  std::lock_guard<std::mutex> lock(gLock);
  const std::size_t index = gCount.load();
  const std::size_t block = index / kPerBlock;
  if (block >= kBlocks) throw std::length_error("undo journal: full");
  if (gBlocks[block].load() == nullptr) gBlocks[block].store(new Entry[kPerBlock]);
  Entry& entry = At(index);
  entry.absolute = absolute;
  entry.count = static_cast<int>(elements.size());
  entry.names = std::move(names);
  entry.copy = std::move(copied);
  entry.mode = 0;
  entry.kind.store(kind, std::memory_order_release);
  gCount.store(index + 1, std::memory_order_release);
  return index;
}

// Opens the folder that holds the entry's last element, walking from the working
// folder (or "/") one name at a time without following a link; -1 when it is not
// there as a folder any more. `name` is set to the last element.
int OpenHolder(const Entry& entry, const char** name) noexcept {
  int at = ::open(entry.absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const char* element = entry.names.get();
  for (int i = 0; at >= 0 && i + 1 < entry.count; ++i) {
    const int next = ::openat(at, element, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(at);
    at = next;
    element += std::strlen(element) + 1;
  }
  *name = element;
  return at;
}

// The copy's bytes back into the file, in place, so that the file keeps its
// inode and links; then its saved mode. The copy goes only once it is back.
void PutBack(int holder, const char* name, const Entry& entry) noexcept {
  struct stat st {};
  if (::fstatat(holder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) return;
  const int in = ::open(entry.copy.get(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return;
  const int out = ::openat(holder, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  bool whole = out >= 0;
  if (whole) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        whole = n == 0;
        break;
      }
      if (TryWriteAll(out, std::string_view(buf, static_cast<std::size_t>(n))) != 0) {
        whole = false;
        break;
      }
    }
    if (::fchmod(out, entry.mode) != 0) whole = false;
    ::close(out);
  }
  ::close(in);
  if (whole) ::unlink(entry.copy.get());
}

void Undo(Entry& entry, int kind) noexcept {
  const char* name = nullptr;
  if (kind == kSavingCopy) {
    ::unlink(entry.copy.get());
    return;
  }
  const int holder = OpenHolder(entry, &name);
  if (holder < 0) return;
  switch (kind) {
    case kCreatedFolder:
      // Fails, as it should, for a folder that holds anything.
      ::unlinkat(holder, name, AT_REMOVEDIR);
      break;
    case kCreatedFile: {
      struct stat st {};
      if (::fstatat(holder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) ::unlinkat(holder, name, 0);
      break;
    }
    case kOverwritten: PutBack(holder, name, entry); break;
    default: break;
  }
  ::close(holder);
}

}  // namespace

UndoStep NoteCreatedFolder(bool absolute, const std::vector<std::string>& elements) {
  return Note(kCreatedFolder, absolute, elements, {});
}

UndoStep NoteCreatedFile(bool absolute, const std::vector<std::string>& elements) {
  return Note(kCreatedFile, absolute, elements, {});
}

UndoStep NoteSavedCopy(bool absolute, const std::vector<std::string>& elements, const std::string& copy) {
  if (copy.empty()) throw std::invalid_argument("undo journal: no copy");
  return Note(kSavingCopy, absolute, elements, copy);
}

void SavedCopyComplete(UndoStep step, mode_t mode) noexcept {
  std::lock_guard<std::mutex> lock(gLock);
  if (step >= gCount.load()) return;
  Entry& entry = At(step);
  entry.mode = mode;
  int expected = kSavingCopy;
  entry.kind.compare_exchange_strong(expected, kOverwritten, std::memory_order_release);
}

void CancelUndoStep(UndoStep step) noexcept {
  std::lock_guard<std::mutex> lock(gLock);
  if (step < gCount.load()) At(step).kind.store(kDone);
}

void NoteCopiesFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(gLock);
  for (auto& slot : gCopiesFolders) {
    if (slot.load() != nullptr) continue;
    char* copy = ::strdup(folder.c_str());
    if (copy == nullptr) return;
    slot.store(copy);
    KeepTemporary(folder);
    return;
  }
}

void ClearUndoJournal() noexcept {
  std::lock_guard<std::mutex> lock(gLock);
  // A handler undoing now ends the process; what it reads stays.
  if (gBusy.exchange(true)) return;
  const std::size_t count = gCount.exchange(0);
  for (std::size_t i = 0; i < count; ++i) {
    Entry& entry = At(i);
    entry.kind.store(kDone);
    entry.names.reset();
    entry.copy.reset();
  }
  for (auto& slot : gCopiesFolders) {
    if (char* folder = slot.exchange(nullptr)) {
      ListTemporary(folder);
      std::free(folder);
    }
  }
  gBusy.store(false);
}

void UndoNotedChanges() noexcept {
  if (gBusy.exchange(true)) return;
  const int savedErrno = errno;
  for (std::size_t i = gCount.load(std::memory_order_acquire); i-- > 0;) {
    Entry& entry = At(i);
    const int kind = entry.kind.exchange(kDone, std::memory_order_acq_rel);
    if (kind != kDone) Undo(entry, kind);
  }
  // Empty now that every copy is back where it came from.
  for (auto& slot : gCopiesFolders) {
    if (const char* folder = slot.load()) ::unlinkat(AT_FDCWD, folder, AT_REMOVEDIR);
  }
  errno = savedErrno;
  gBusy.store(false);
}

}  // namespace platform::fs
