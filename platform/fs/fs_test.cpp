/*
 * Tests the file helpers against the real file system. Covers error texts built from an operation,
 * a path and errno, and reads and writes on pipes. Also covers whole-file reads with a size cap,
 * sorted folder listings, and private temporary files and folders that go with their owner. Last
 * comes whole-file replacement, which keeps an existing mode and link. Each test works in a
 * testkit::TempDir and compares a failure as the exact text ErrorOf captures. Tests that change
 * process-wide state (a signal action, TMPDIR, MaxReadBytes) put it back before they end.
 */
#include "platform/fs/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/kit/helpers.h"
#include "tests/kit/run.h"

namespace platform::fs {
namespace {

namespace stdfs = std::filesystem;
using testkit::ErrorOf;

// Masks st_mode to the permission, setuid, setgid and sticky bits, so a regular file with st_mode
// 0100600 gives 0600; a failed stat records a test failure and yields 0.
mode_t ModeOf(const stdfs::path& p) {
  struct stat st {};
  EXPECT_EQ(0, ::stat(p.c_str(), &st));
  return st.st_mode & 07777;
}

// directory_iterator skips "." and "..", so an empty folder counts 0.
std::size_t EntriesIn(const stdfs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(dir)) ++n;
  return n;
}

TEST(ErrnoText, LowerCaseWording) {
  EXPECT_EQ("no such file or directory", ErrnoText(ENOENT));
  EXPECT_EQ("permission denied", ErrnoText(EACCES));
  EXPECT_EQ("exec format error", ErrnoText(ENOEXEC));
  EXPECT_EQ("input/output error", ErrnoText(EIO));
}

// Each text reads "<op> <path>: <reason>", with a path holding a space left unquoted, and Errno()
// gives back the number passed in.
TEST(Error, PathReadsOpPathReasonAndKeepsErrno) {
  struct Case {
    const char* op;
    const char* path;
    int err;
    const char* text;
  } cases[] = {
      {"open", "x", ENOENT, "open x: no such file or directory"},
      {"mkdir", "/a b", EEXIST, "mkdir /a b: file exists"},
      {"read", "f", EIO, "read f: input/output error"},
      {"write", "f", ENOSPC, "write f: no space left on device"},
      {"open", "f", EACCES, "open f: permission denied"},
  };
  for (const auto& c : cases) {
    Error e = Error::Path(c.op, c.path, c.err);
    EXPECT_EQ(c.text, std::string(e.what()));
    EXPECT_EQ(c.err, e.Errno());
  }
  EXPECT_TRUE(errors::Is<errors::Error>(Error::Path("open", "x", ENOENT)));
}

TEST(WriteAll, WholeTextReachesAPipeAndFailuresNameTheFile) {
  int p[2];
  ASSERT_EQ(0, ::pipe(p));
  Fd in(p[0]), out(p[1]);
  std::string text(50000, 'q');  // fits in a pipe's buffer
  WriteAll(out.get(), text, "pipe");
  // Closing the write end is what lets ReadAll see end of file; left open, ReadAll would wait with
  // no writer.
  out.reset();
  EXPECT_EQ(text, ReadAll(in.get(), "pipe"));

  // TryWriteAll hands back the errno instead of throwing.
  EXPECT_EQ(EBADF, TryWriteAll(-1, "x"));
  EXPECT_EQ("write f: bad file descriptor", ErrorOf([] { WriteAll(-1, "x", "f"); }));
  EXPECT_EQ(0, TryWriteAll(-1, "")) << "nothing to write is no failure";
}

TEST(ReadSome, TakesOnlyWhatIsAskedAndNamesTheFileOnFailure) {
  int p[2];
  ASSERT_EQ(0, ::pipe(p));
  Fd in(p[0]), out(p[1]);
  WriteAll(out.get(), "ab\ncd", "pipe");
  out.reset();
  char c = 0;
  std::string line;
  while (ReadSome(in.get(), &c, 1, "pipe") == 1 && c != '\n') line += c;
  EXPECT_EQ("ab", line);
  EXPECT_EQ("cd", ReadAll(in.get(), "pipe")) << "what follows the line end stays for the next reader";
  // At end of file with the writer closed, ReadSome returns 0 rather than throwing.
  EXPECT_EQ(0u, ReadSome(in.get(), &c, 1, "pipe"));
  EXPECT_EQ("read f: bad file descriptor", ErrorOf([&] { ReadSome(-1, &c, 1, "f"); }));
}

void IgnoreSignal(int) {}

TEST(ReadSome, ReadsOnWhenASignalCutsTheWaitShort) {
  // Without SA_RESTART the signal makes the waiting read fail with EINTR.
  struct sigaction act {
  }, old{};
  act.sa_handler = IgnoreSignal;
  sigemptyset(&act.sa_mask);
  ASSERT_EQ(0, ::sigaction(SIGUSR1, &act, &old));
  int p[2];
  ASSERT_EQ(0, ::pipe(p));
  Fd in(p[0]), out(p[1]);
  // Taken before the thread starts, so the signal goes to this thread while it waits inside
  // ReadSome.
  const pthread_t reader = ::pthread_self();
  // The signal lands about 100 ms into the wait on the empty pipe; the byte comes 100 ms later, so
  // ReadSome must retry after EINTR to return it.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::pthread_kill(reader, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    WriteAll(out.get(), "x", "pipe");
  });
  char c = 0;
  std::size_t n = 0;
  std::string error;
  try {
    n = ReadSome(in.get(), &c, 1, "pipe");
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Joined before the old action is restored, so no SIGUSR1 can arrive under the default action,
  // which would end the test process.
  writer.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ("", error);
  EXPECT_EQ(1u, n);
  EXPECT_EQ('x', c);
}

TEST(ReadFile, ContentOrTheFailingCall) {
  testkit::TempDir dir;
  // The explicit length of 11 keeps the NUL, checking that ReadFile returns every byte rather than
  // stopping at it.
  auto file = dir.Write("a.txt", std::string("line\n\0bytes", 11));
  EXPECT_EQ(std::string("line\n\0bytes", 11), ReadFile(file));
  EXPECT_EQ("open " + (dir / "none").string() + ": no such file or directory",
            ErrorOf([&] { ReadFile(dir / "none"); }));
  // A folder opens but fails on read, so the text names "read", not "open".
  EXPECT_EQ("read " + dir.path().string() + ": is a directory", ErrorOf([&] { ReadFile(dir.path()); }));
}

TEST(SortedNames, EntriesInByteOrderOrTheFailingCall) {
  testkit::TempDir dir;
  for (const char* name : {"b", "a.tgz", "B", ".hidden", "sub/x"}) dir.Write(name, "");
  // Byte order puts '.' before capitals before small letters, and dot-named entries are listed;
  // "sub" appears once, for the folder made by writing "sub/x".
  EXPECT_EQ((std::vector<std::string>{".hidden", "B", "a.tgz", "b", "sub"}), SortedNames(dir.path().string()));
  EXPECT_EQ("open " + (dir / "none").string() + ": no such file or directory",
            ErrorOf([&] { SortedNames((dir / "none").string()); }));
}

TEST(ReadFile, OtherKindsFailAtOnceAndSizeIsCapped) {
  testkit::TempDir dir;
  auto fifo = dir.path() / "pipe";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  struct Case {
    std::string path, want;
  } cases[] = {
      {fifo.string(), "open " + fifo.string() + ": not a regular file (a named pipe)"},
      {"/dev/zero", "open /dev/zero: not a regular file (a character device)"},
      {dir.path().string(), "read " + dir.path().string() + ": is a directory"},
      {(dir.path() / "none").string(), "open " + (dir.path() / "none").string() + ": no such file or directory"},
  };
  // A named pipe and a device are refused at open with their kind named, rather than read.
  for (const auto& c : cases) EXPECT_EQ(c.want, ErrorOf([&] { ReadFile(c.path); })) << c.path;

  auto file = dir.Write("ten", "0123456789");
  EXPECT_EQ("0123456789", ReadFile(file.string()));
  // MaxReadBytes is a process-wide setting; at 9 the 10-byte file fails, and the restored value
  // must be 64 << 20, 67108864 bytes.
  auto saved = MaxReadBytes;
  MaxReadBytes = 9;
  EXPECT_EQ("read " + file.string() + ": larger than 9 bytes", ErrorOf([&] { ReadFile(file.string()); }));
  MaxReadBytes = saved;
  EXPECT_EQ(64u << 20, MaxReadBytes);
}

TEST(TempFile, PrivateAndRemovedUnlessKept) {
  testkit::TempDir dir;
  std::string kept;
  {
    TempFile t("spool-", dir.path());
    EXPECT_EQ(0600u, ModeOf(t.path()));
    EXPECT_EQ(0u, t.path().rfind((dir / "spool-").string(), 0)) << t.path();
    // The name is the prefix followed by exactly 6 characters.
    EXPECT_EQ((dir / "spool-").string().size() + 6, t.path().size());
    t.Write("abc");
    t.Close();
    t.Close();  // closing twice is harmless
    EXPECT_EQ("abc", ReadFile(t.path()));
    // The move hands over the file; it must still exist afterwards.
    TempFile moved = std::move(t);
    EXPECT_TRUE(stdfs::exists(moved.path()));
  }
  // Both t and moved are gone here, and the folder is empty.
  EXPECT_EQ(0u, EntriesIn(dir.path()));
  {
    TempFile t("keep-", dir.path());
    t.Keep();
    kept = t.path();
  }
  EXPECT_TRUE(stdfs::exists(kept));
  // The failure names the template with its six X, and the suffix when one is given.
  EXPECT_EQ("open " + (dir / "missing/x-XXXXXX").string() + ": no such file or directory",
            ErrorOf([&] { TempFile("x-", dir / "missing"); }));
  EXPECT_EQ("open " + (dir / "missing/x-XXXXXX.yaml").string() + ": no such file or directory",
            ErrorOf([&] { TempFile("x-", dir / "missing", ".yaml"); }));
}

TEST(TempFile, SuffixFollowsTheRandomCharacters) {
  testkit::TempDir dir;
  TempFile t("values-", dir.path(), ".yaml");
  const std::string name = stdfs::path(t.path()).filename().string();
  EXPECT_TRUE(name.starts_with("values-")) << name;
  EXPECT_TRUE(name.ends_with(".yaml")) << name;
  EXPECT_EQ(std::string("values-XXXXXX.yaml").size(), name.size());
  // All six X are replaced, even with a suffix after them.
  EXPECT_EQ(std::string::npos, name.find("XXXXXX")) << name;
  EXPECT_EQ(0600u, ModeOf(t.path()));
}

TEST(TempFile, EmptyFolderMeansTheTemporaryDirectory) {
  testkit::TempDir dir;
  const char* old = std::getenv("TMPDIR");
  // Copied, since a later setenv may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  EXPECT_EQ(dir.path().string(), TempDir());
  {
    TempFile t("q");
    EXPECT_EQ(dir.path(), stdfs::path(t.path()).parent_path());
  }
  ::setenv("TMPDIR", "", 1);
  // An empty TMPDIR counts as unset and falls back to "/tmp".
  EXPECT_EQ("/tmp", TempDir());
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST(TempFolder, PrivateAndRemovedWithItsContentUnlessKept) {
  testkit::TempDir dir;
  auto outside = dir.Write("outside/keep.txt", "stays");
  {
    TempFolder t("work-", dir.path());
    EXPECT_EQ(0700u, ModeOf(t.path()));
    stdfs::create_directories(stdfs::path(t.path()) / "a/b");
    // The link points at a folder outside; removing the temporary folder must drop the link, not
    // delete through it.
    stdfs::create_symlink(outside.parent_path(), stdfs::path(t.path()) / "link");
  }
  EXPECT_EQ(1u, EntriesIn(dir.path())) << "only the folder outside remains";
  EXPECT_EQ("stays", ReadFile(outside)) << "a link inside is removed, not followed";
  std::string kept;
  {
    TempFolder t("keep-", dir.path());
    t.Keep();
    kept = t.path();
  }
  EXPECT_TRUE(stdfs::is_directory(kept));
  // A temporary folder fails at mkdir, so that call is named.
  EXPECT_EQ("mkdir " + (dir / "none/w-XXXXXX").string() + ": no such file or directory",
            ErrorOf([&] { TempFolder("w-", dir / "none"); }));
}

TEST(WriteFileAtomically, NewFileGetsModeExistingKeepsItsOwn) {
  testkit::TempDir dir;
  auto file = dir / "config.yaml";
  WriteFileAtomically(file, "a: 1\n", 0600);
  EXPECT_EQ("a: 1\n", testkit::ReadFile(file));
  EXPECT_EQ(0600u, ModeOf(file));

  stdfs::permissions(file, stdfs::perms(0640));
  WriteFileAtomically(file, "b: 2\n", 0600);
  EXPECT_EQ("b: 2\n", testkit::ReadFile(file));
  // The existing file keeps its 0640; the 0600 passed in applies only to a new file.
  EXPECT_EQ(0640u, ModeOf(file));
  EXPECT_EQ(1u, EntriesIn(dir.path())) << "no temporary file is left behind";
}

TEST(WriteFileAtomically, LinkStaysAndItsTargetIsReplaced) {
  testkit::TempDir dir;
  auto real = dir.Write("real/config.yaml", "old");
  stdfs::permissions(real, stdfs::perms(0604));
  stdfs::create_directory(dir / "home");
  stdfs::create_symlink("../real/config.yaml", dir / "home/config.yaml");
  // Writing through the link must rewrite the target in its own folder, leave the link as a link,
  // and keep the target's 0604.
  WriteFileAtomically(dir / "home/config.yaml", "new", 0600);
  EXPECT_TRUE(stdfs::is_symlink(dir / "home/config.yaml"));
  EXPECT_EQ("new", testkit::ReadFile(real));
  EXPECT_EQ(0604u, ModeOf(real));
  EXPECT_EQ(1u, EntriesIn(dir / "home"));
  EXPECT_EQ(1u, EntriesIn(dir / "real"));
}

// Only the hour-old ".config.yaml.Ab12Cd" goes. The fresh one of the same shape may belong to a
// rewrite still running. The ".bak" is just as old but lacks that shape.
TEST(WriteFileAtomically, LeftoversOfKilledRewritesAreRemoved) {
  testkit::TempDir dir;
  auto target = dir.path() / "config.yaml";
  auto old = dir.Write(".config.yaml.Ab12Cd", "password: s3cret");
  auto fresh = dir.Write(".config.yaml.Xy34Zw", "a rewrite running beside this one");
  auto other = dir.Write(".config.yaml.bak", "not ours");
  // Both access and modification times are set an hour back.
  struct timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, old.c_str(), times, 0));
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, other.c_str(), times, 0));
  WriteFileAtomically(target.string(), "new", 0600);
  EXPECT_EQ("new", ReadFile(target.string()));
  EXPECT_FALSE(stdfs::exists(old));
  EXPECT_TRUE(stdfs::exists(fresh));
  EXPECT_TRUE(stdfs::exists(other));
}

TEST(WriteFileAtomically, FailuresNameTheTarget) {
  testkit::TempDir dir;
  dir.Write("plain", "x");
  stdfs::create_directory(dir / "folder");
  struct Case {
    stdfs::path path;
    std::string reason;
  } cases[] = {
      {dir / "missing/config.yaml", "no such file or directory"},
      {dir / "plain/config.yaml", "not a directory"},
      {dir / "folder", "is a directory"},
  };
  for (const auto& c : cases) {
    // Each fails at open and names the target, not a temporary name.
    EXPECT_EQ("open " + c.path.string() + ": " + c.reason, ErrorOf([&] { WriteFileAtomically(c.path, "x", 0600); }));
  }
  // Only "plain" and "folder" remain, so no temporary is left from a failed rewrite.
  EXPECT_EQ(2u, EntriesIn(dir.path()));
  EXPECT_EQ(0u, EntriesIn(dir / "folder"));
}

}  // namespace
}  // namespace platform::fs
