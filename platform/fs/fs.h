// Files and folders as the rest of qz needs them: the system's failure texts in the
// words qz prints, descriptors that close themselves, complete writes, private
// temporary files and folders, and whole-file replacement that a reader never sees
// half done.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"

namespace platform::fs {

// The system's text of an errno value in lower case: "no such file or directory".
std::string ErrnoText(int err);

// A failed file-system call, reading "<op> <path>: <reason>".
class Error : public errors::Error {
 public:
  // "open x: no such file or directory" for Path("open", "x", ENOENT).
  static Error Path(std::string_view op, std::string_view path, int err);
  // "open x: not a regular file (a named pipe)": what a file of that mode is.
  static Error NotRegular(std::string_view op, std::string_view path, mode_t mode);
  // "read x: larger than 67108864 bytes".
  static Error TooLarge(std::string_view path, std::uint64_t limit);
  // The errno value of the failed call.
  int Errno() const { return errno_; }

 private:
  Error(std::string text, int err) : errors::Error(std::move(text)), errno_(err) {}
  int errno_;
};

// An open file descriptor that is closed when the object goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over; the caller closes it.
  int release();
  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_;
};

// Writes all of `bytes` to `fd`, writing on after short writes and signals. Returns
// 0, or the errno value of the write that failed.
int TryWriteAll(int fd, std::string_view bytes) noexcept;
// The same; a failure throws Error::Path("write", name, errno).
void WriteAll(int fd, std::string_view bytes, std::string_view name);

// One read of at most `size` bytes into `buf`, read again when a signal cuts it
// short: the count read, 0 at the end; a failure throws Error::Path("read", name,
// errno). For readers that take the bytes as they need them.
std::size_t ReadSome(int fd, void* buf, std::size_t size, std::string_view name);
// Reads `fd` to its end, reading on after signals, and hands each piece read to
// `piece` as it arrives; a failure throws Error::Path("read", name, errno).
void ReadChunks(int fd, std::string_view name, const std::function<void(std::string_view)>& piece);
// The same, all of it in one string.
std::string ReadAll(int fd, std::string_view name);

// The names of the folder's entries but "." and "..", in byte order. Throws
// Error ("open <path>: ...", "readdirent <path>: ...").
std::vector<std::string> SortedNames(const std::string& path);

// The most a file named by the user, a repository or a blueprint (configuration,
// answers, values, sources) may hold when it is read into memory; set with the
// reply cap.
extern std::uint64_t MaxReadBytes;
// Opens a file for reading that must be a regular file: a named pipe, device or
// socket fails at once (NotRegular), without waiting for a writer; a folder fails
// as reading it would ("read <path>: is a directory"). Readers that stream a file
// of any size start here.
Fd OpenRegularFile(const std::string& path);
// The whole content of such a file, at most MaxReadBytes (TooLarge otherwise):
// what every file read into memory goes through, so that none can block or grow
// without end ("open <path>: ..." or "read <path>: ...").
std::string ReadFile(const std::string& path);

// The folder for temporary files: TMPDIR when it is set and not empty, else "/tmp".
std::string TempDir();

// The run's temporary paths: files and folders it made for its own use and
// removes itself. Every TempFile and TempFolder is on the list from its creation
// until it is removed or kept. After RemoveTemporariesOnSignals, a SIGINT, SIGTERM,
// SIGHUP or SIGQUIT, or a SIGPIPE of a write to standard output or standard error
// whose reader is gone, ends the running outside programs, removes everything on
// the list (a folder with all in it) and then ends the process by that signal, as
// the signal would have without it. Another write whose reader is gone fails with
// EPIPE as if the signal were ignored.
void RemoveTemporariesOnSignals();
// Puts a path on the list.
void ListTemporary(const std::string& path) noexcept;
// Takes a path off the list and leaves it where it is: it is no longer temporary.
void KeepTemporary(const std::string& path) noexcept;
// Removes the path (a file, or a folder with everything in it; a missing one is no
// failure) and takes it off the list.
void RemoveTemporary(const std::string& path) noexcept;

// The outside programs running now. An ending signal asks each of them to end
// (SIGTERM, then SIGKILL when one does not in time), waits for them, bounded, and
// only then removes the temporaries, so that no program writes after the clean-up.
//
// Held while a program is started, from before its start until its pid is listed:
// signals wait meanwhile on this thread, and a signal taken on another thread
// waits for the pid.
class StartingChild {
 public:
  StartingChild() noexcept;
  ~StartingChild();
  StartingChild(const StartingChild&) = delete;
  StartingChild& operator=(const StartingChild&) = delete;
  // Lists the started program.
  void Started(pid_t pid) noexcept;

 private:
  sigset_t saved_;
  int slot_ = -1;
};
// Takes an ended program off the list; called before it is reaped, so that a
// signal never reaches another program that took its pid.
void UnlistChild(pid_t pid) noexcept;
// Asks the program to end and waits for it as an ending signal does, without
// reaping it.
void EndChild(pid_t pid) noexcept;
// Whether the program has ended (it may wait to be reaped) or is gone already.
bool ChildHasEnded(pid_t pid) noexcept;
// Returns at once unless an ending signal is being handled; then waits for the
// process's end. For a thread that saw its program end: the end may be the
// signal's doing, and the run must not go on meanwhile.
void HoldWhileEnding() noexcept;
// For the ending-signal handler (async-signal-safe): ends every listed program as
// EndChild does, all at once; from then on HoldWhileEnding holds.
void EndListedChildren() noexcept;
// For the same handler: whether standard output or standard error is a pipe or
// socket whose reader is gone.
bool BrokenPipeFromConsole() noexcept;

// A private temporary file (mkstemp: mode 0600, a name no one else has) that is
// removed when the object goes, unless Keep() or Release() was called.
class TempFile {
 public:
  // Creates "<folder>/<prefix>" plus six random characters and `suffix`; `folder`
  // empty means TempDir(). A failure throws
  // Error::Path("open", "<folder>/<prefix>XXXXXX<suffix>", errno).
  explicit TempFile(std::string_view prefix, std::string folder = "", std::string_view suffix = "");
  ~TempFile();
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  // The open descriptor; -1 after Close().
  int fd() const { return fd_.get(); }
  // WriteAll under the file's own name.
  void Write(std::string_view bytes);
  // Closes the descriptor ("close <path>: ..." when that fails); the file stays
  // until the object goes.
  void Close();
  // Leaves the file in place when the object goes, and off the list of temporaries.
  void Keep();
  // Hands the file over: it stays in place, and on the list of temporaries until
  // RemoveTemporary(path()).
  const std::string& Release();

 private:
  void Remove() noexcept;

  Fd fd_;
  std::string path_;
  bool kept_ = false;
};

// A private temporary folder (mkdtemp: mode 0700, a name no one else has) that is
// removed with everything in it when the object goes, unless Keep() was called;
// on the list of temporaries until then.
class TempFolder {
 public:
  // Creates "<parent>/<prefix>" plus six random characters; `parent` empty means
  // TempDir(). A failure throws Error::Path("mkdir", "<parent>/<prefix>XXXXXX", errno).
  explicit TempFolder(std::string_view prefix, std::string parent = "");
  ~TempFolder();
  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // Leaves the folder in place when the object goes, and off the list of temporaries.
  void Keep();
  // Hands the folder over: it stays in place, and on the list of temporaries until
  // RemoveTemporary(path()).
  const std::string& Release();

 private:
  void Remove() noexcept;

  std::string path_;
  bool kept_ = false;
};

// Replaces the content of the file at `path` with `bytes` so that a reader sees
// either the old bytes or the new ones and a failure leaves the old file as it was:
// writes a private temporary file in the same folder, gives it the old file's
// permissions (or `modeIfNew` when there is no file yet), flushes it to disk and
// renames it over the target. When `path` is a symbolic link, the file it points to
// is replaced and the link stays. Failures name `path`, never the temporary file
// ("open <path>: ...", "write <path>: ...", "rename <path>: ...").
void WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t modeIfNew);

}  // namespace platform::fs

// The undo journal: what a run changed in the user's folders, put back when an
// ending signal stops the run half way.
//
// Code that changes files the user owns notes each change here before it makes
// it; the ending-signal handler (RemoveTemporariesOnSignals) then undoes the noted
// changes, newest first, before the temporaries go: a created file is removed, a
// created folder is removed when it is empty, an overwritten file gets its saved
// bytes and mode back. A path is noted as its elements, relative to the working
// folder (from "/" when `absolute`), and is walked again element by element,
// never through a link. Every element must be a plain name: not empty, not "."
// or "..", without "/" or NUL (std::invalid_argument otherwise).
namespace platform::fs {

// A noted change, to be completed or cancelled.
using UndoStep = std::size_t;

// The folder is about to be created.
UndoStep NoteCreatedFolder(bool absolute, const std::vector<std::string>& elements);
// The file is about to be created.
UndoStep NoteCreatedFile(bool absolute, const std::vector<std::string>& elements);
// The file's content is about to be saved to `copy`: until SavedCopyComplete, an
// undo removes only the copy.
UndoStep NoteSavedCopy(bool absolute, const std::vector<std::string>& elements, const std::string& copy);
// The copy holds all of the file, whose mode was `mode`: the file may be
// overwritten now, and an undo puts the copy's bytes and that mode back into it,
// then removes the copy.
void SavedCopyComplete(UndoStep step, mode_t mode) noexcept;
// The change was not made after all.
void CancelUndoStep(UndoStep step) noexcept;
// The private folder that holds the saved copies: taken off the list of
// temporaries, since removing it unread would lose the originals; an undo removes
// it once the copies in it are put back.
void NoteCopiesFolder(const std::string& folder);
// The run is done, or its own code undid it: the journal is emptied, and the
// copies folders are plain temporaries again.
void ClearUndoJournal() noexcept;
// Undoes every noted change, newest first, each once. Safe in a signal handler:
// no heap, no locks, no exceptions.
void UndoNotedChanges() noexcept;

}  // namespace platform::fs
