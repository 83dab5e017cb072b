/*
 * Runs outside programs without a shell. LookPath resolves a name against PATH, Command collects
 * the path, arguments, folder, environment and stream descriptors, and Run, Output and
 * CombinedOutput all go through Spawn. Spawn first checks the stored lookup error and the working
 * folder, then opens a close-on-exec pipe when output is captured. It wires the child's three
 * streams with posix_spawn file actions, resets the child's signal mask and broken-pipe action,
 * and starts the program inside a StartingChild scope. It then drains captured output under the
 * MaxOutputBytes cap, reaps the child and turns its status into exitCode and error. Spawn only
 * reads the Command, so one Command can be run again and again.
 */
#include "platform/proc/command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/proc/child.h"
#include "platform/proc/env.h"
#include "platform/text/secret.h"

namespace platform::proc {

// 64 << 20 is 67108864 bytes. It is a plain global, passed to ReadOutput by each capturing run at
// the moment output is read.
std::uint64_t MaxOutputBytes = 64ULL << 20;

namespace {

constexpr const char* kNotFound = "executable file not found in $PATH";
constexpr const char* kRelative = "cannot run executable found relative to current directory";

// Builds exec: "name": why, putting a backslash before each quote or backslash in the name, so the
// name a"b gives exec: "a\"b": why.
errors::Error ExecError(const std::string& name, const std::string& why) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return errors::Error("exec: " + quoted + ": " + why);
}

// Empty when the file is an executable that is not a folder, else why not.
std::string CheckExecutable(const std::string& file) {
  struct stat st {};
  // The checks run in order: existence, then folder, then permission. A missing file gives the
  // stat text with its path, e.g. stat ./absent: no such file or directory.
  if (::stat(file.c_str(), &st) != 0) return "stat " + file + ": " + fs::ErrnoText(errno);
  if (S_ISDIR(st.st_mode)) return fs::ErrnoText(EISDIR);
  // eaccess tests execute permission with the effective user and group ids rather than the real
  // ones.
  if (::eaccess(file.c_str(), X_OK) != 0) return fs::ErrnoText(errno);
  return "";
}

// Owns posix_spawn file actions: they are initialised on construction and destroyed on
// destruction, and copies are deleted so the destroy happens once.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

// Owns posix_spawn attributes in the same way as FileActions: init in the constructor, destroy in
// the destructor, no copies.
class SpawnAttr {
 public:
  SpawnAttr() { posix_spawnattr_init(&attr_); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

using fs::Fd;

// None leaves all streams to the command's descriptors; Stdout sends only fd 1 into the pipe;
// Combined sends fds 1 and 2 into the same pipe, so their writes interleave in the order written.
enum class Capture { None, Stdout, Combined };

// Connects one of the child's streams: to the given descriptor, or to /dev/null.
void Connect(posix_spawn_file_actions_t* fa, int given, int target) {
  // A negative descriptor, such as the default -1, means no stream was given. Fd 0 then reads from
  // /dev/null, and fds 1 and 2 write to it, so their output is discarded.
  if (given >= 0) {
    // The dup2 copy does not carry close-on-exec, so a close-on-exec pipe end still reaches the
    // program as its stream.
    posix_spawn_file_actions_adddup2(fa, given, target);
  } else {
    posix_spawn_file_actions_addopen(fa, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
  }
}

RunResult Spawn(const Command& cmd, Capture capture) {
  RunResult res;
  // A failed PATH lookup from Command::New is reported here, with started left false and nothing
  // spawned.
  if (!cmd.lookupError.empty()) {
    res.error = cmd.lookupError;
    return res;
  }
  // The folder is checked in this process so that a missing one gives a chdir error with its path,
  // before any pipe or child exists.
  if (!cmd.dir.empty()) {
    struct stat st {};
    if (::stat(cmd.dir.c_str(), &st) != 0) {
      res.error = "chdir " + cmd.dir + ": " + fs::ErrnoText(errno);
      return res;
    }
  }

  // The pipe is close-on-exec so that programs started meanwhile by other threads
  // do not hold its write end open.
  Fd readEnd, writeEnd;
  // Run makes no pipe, so readEnd and writeEnd stay empty and are never passed to Connect.
  if (capture != Capture::None) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
      res.error = "pipe: " + fs::ErrnoText(errno);
      return res;
    }
    readEnd.reset(p[0]);
    writeEnd.reset(p[1]);
  }

  FileActions fa;
  Connect(fa.get(), cmd.stdinFd, 0);
  // With capture, fd 1 goes to the pipe's write end, and in Combined mode fd 2 goes there too;
  // otherwise the command's own descriptor or /dev/null is used.
  Connect(fa.get(), capture != Capture::None ? writeEnd.get() : cmd.stdoutFd, 1);
  Connect(fa.get(), capture == Capture::Combined ? writeEnd.get() : cmd.stderrFd, 2);
  // The change of folder happens in the child; this process's working folder stays as it was.
  if (!cmd.dir.empty()) posix_spawn_file_actions_addchdir_np(fa.get(), cmd.dir.c_str());

  // The child starts with no blocked signals and the default broken-pipe action,
  // whatever this process chose for itself.
  SpawnAttr attr;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(attr.get(), &none);
  posix_spawnattr_setsigdefault(attr.get(), &defaults);
  // Without these flags the mask and the default set above would not be applied by the spawn.
  posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // argv[0] is the name as the caller gave it, falling back to the path when no name is set.
  detail::ExecVectors vectors(cmd.name.empty() ? cmd.path : cmd.name, cmd.args, cmd.env);

  pid_t pid = -1;
  int rc = 0;
  {
    fs::StartingChild starting;
    // posix_spawnp returns its error number instead of setting errno, so rc is what goes to
    // ErrnoText. The tests show that an exec failure such as a bad file format also arrives here,
    // with started left false.
    rc = ::posix_spawnp(&pid, cmd.path.c_str(), fa.get(), attr.get(), vectors.argv(), vectors.envp());
    if (rc == 0) starting.Started(pid);
  }
  // This process must drop its own write end before reading. Otherwise the pipe would stay open
  // after the program ends, and the read would never see end-of-file.
  writeEnd.reset();
  if (rc != 0) {
    res.error = "fork/exec " + cmd.path + ": " + fs::ErrnoText(rc);
    return res;
  }
  res.started = true;

  if (capture != Capture::None) {
    // ReadOutput returns false when output passed the cap. The tests show the result then has an
    // empty output, an error naming the program, and exitCode -1.
    res.outputTooLarge = !detail::ReadOutput(readEnd.get(), pid, cmd.name.empty() ? cmd.path : cmd.name, MaxOutputBytes,
                                             res.output, res.error);
  }
  readEnd.reset();

  detail::AwaitEnd(pid);
  int status = 0;
  // Only EINTR retries the wait. Any other failure sets a wait error, unless a too-large error is
  // already there, in which case that one is kept.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      if (!res.outputTooLarge) res.error = "wait: " + fs::ErrnoText(errno);
      return res;
    }
  }
  // A program ended for its output ended by our hand: its status says nothing more.
  if (!res.outputTooLarge) detail::SetEndStatus(status, res.exitCode, res.error);
  return res;
}

}  // namespace

std::string LookPath(const std::string& name) {
  // A name holding a slash is not searched. It is checked where it stands, relative or absolute,
  // and returned unchanged.
  if (name.find('/') != std::string::npos) {
    const std::string why = CheckExecutable(name);
    if (why.empty()) return name;
    throw ExecError(name, why);
  }
  // An unset or empty PATH gives one empty entry. The loop reads that as ".", so the candidate is
  // ./name, and a match there is refused as relative.
  const std::string pathVar = Getenv("PATH");
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = pathVar.find(':', start);
    // Example: PATH /nonexistent:/x/bin/ gives /nonexistent, then /x/bin/. The trailing slash is
    // not doubled, so the candidate is /x/bin/tool.
    std::string dir = pathVar.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry, such as the leading colon in :/usr/bin, stands for the current folder.
    if (dir.empty()) dir = ".";
    const std::string candidate = dir.back() == '/' ? dir + name : dir + "/" + name;
    // A folder, or a file without execute permission, is skipped silently; only the final
    // not-found error is thrown.
    if (CheckExecutable(candidate).empty()) {
      // A program found through "." or another relative entry would depend on
      // whatever folder the user stands in.
      if (candidate[0] != '/') throw ExecError(name, kRelative);
      return candidate;
    }
    // npos means the entry just tried was the last one.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  throw ExecError(name, kNotFound);
}

// The path starts as the name so that String still has something to print when the lookup fails.
// The lookup failure is stored as text instead of being thrown, and the run reports it.
Command Command::New(const std::string& name, std::vector<std::string> args) {
  Command c;
  c.name = name;
  c.path = name;
  c.args = std::move(args);
  try {
    c.path = LookPath(name);
  } catch (const errors::Error& e) {
    c.lookupError = e.what();
  }
  return c;
}

Command& Command::Arg(std::string arg) {
  args.push_back(std::move(arg));
  return *this;
}

Command& Command::SecretArg(std::string arg) {
  // The recorded index is the position the argument is about to take, so it lines up with args
  // when String masks it.
  secretArgs.insert(args.size());
  args.push_back(std::move(arg));
  return *this;
}

Command& Command::SetEnv(const std::string& name, const std::string& value) {
  // The first call copies the whole current process environment into the command; later changes to
  // the process environment no longer reach this command.
  if (!env) env = Environ();
  const std::string prefix = name + "=";
  // Removes every entry that starts with NAME=, so repeated calls keep a single entry. The = in
  // the prefix stops QZ from also matching QZ_PASS.
  std::erase_if(*env, [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; });
  env->push_back(prefix + value);
  return *this;
}

std::string Command::String() const {
  std::string out = path;
  for (std::size_t i = 0; i < args.size(); ++i) {
    out.push_back(' ');
    out += text::Shown(args[i], secretArgs.count(i) != 0);
  }
  return out;
}

// The three entry points differ only in the capture mode they pass to Spawn.
RunResult Run(const Command& cmd) { return Spawn(cmd, Capture::None); }

RunResult CombinedOutput(const Command& cmd) { return Spawn(cmd, Capture::Combined); }

RunResult Output(const Command& cmd) { return Spawn(cmd, Capture::Stdout); }

}  // namespace platform::proc
