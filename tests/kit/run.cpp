/*
 * Runs a program as a child process with pipes on all three standard streams, an environment built
 * from this one plus the options, an optional working folder and optional memory and file-size
 * limits. BuildEnv and FindProgram prepare the environment and the program's path without changing
 * this process's variables. Run then spawns the child, feeds its input while polling both output
 * pipes until they close or the deadline passes, and reaps it. TempDir and ReadFile are the file
 * helpers the tests share.
 */
#include "tests/kit/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testkit {

namespace {

// Order matters: inherited variables first (only PATH under clean_env), then unset removes, then
// opts.env overrides, so a name both in unset and in env ends up set; entries without '=' are
// dropped, and the map yields sorted, unique names.
std::vector<std::string> BuildEnv(const RunOptions& opts) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    std::string k = kv.substr(0, eq);
    if (opts.clean_env && k != "PATH") continue;
    env[k] = kv.substr(eq + 1);
  }
  for (const auto& k : opts.unset) env.erase(k);
  for (const auto& [k, v] : opts.env) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// The program's path: a name holding "/" as it is, else the first executable of
// that name on the child's PATH (the name itself when there is none).
std::string FindProgram(const std::string& name, const RunOptions& opts) {
  // An empty PATH entry means the current folder: with PATH "/a::/b" the candidates are /a/name,
  // ./name and /b/name.
  if (name.find('/') != std::string::npos) return name;
  auto it = opts.env.find("PATH");
  const char* inherited = getenv("PATH");
  const std::string path = it != opts.env.end() ? it->second : inherited ? inherited : "";
  size_t start = 0;
  for (;;) {
    const size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) return name;
    start = end + 1;
  }
}

}  // namespace

// A whole number from 1 to 100 is used as is; "3" gives 3, while "3x", "0" and "500" all give 1.
int TimeScale() {
  const char* v = getenv("QZ_TEST_TIME_SCALE");
  if (!v || !*v) return 1;
  char* end = nullptr;
  long n = strtol(v, &end, 10);
  return *end == '\0' && n >= 1 && n <= 100 ? static_cast<int>(n) : 1;
}

RunResult Run(const std::vector<std::string>& argv, const RunOptions& opts) {
  // Close-on-exec keeps these pipes out of other children that threads spawn at the same time; a
  // copy that dup2 places on 0, 1 or 2 in the child stays open.
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  // With combined, both streams share one write end, so their order is kept in out and err_pipe
  // just reaches end of file.
  posix_spawn_file_actions_adddup2(&fa, opts.combined ? out_pipe[1] : err_pipe[1], 2);
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
    posix_spawn_file_actions_addclose(&fa, fd);
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());

  std::vector<std::string> env = BuildEnv(opts);
  std::vector<char*> envp, args;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  // Copied because the spawn calls need non-const char pointers.
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  // The program is looked up on the child's PATH, without touching this
  // process's environment (tests run children from several threads).
  const std::string program = FindProgram(argv[0], opts);
  pid_t pid;
  // The limits must hold before the child can grow: it starts stopped and goes on
  // once they are set.
  bool limited = opts.memory_limit_bytes || opts.file_size_limit_bytes;
  std::vector<std::string> wrapped;
  std::vector<char*> wrappedArgs;
  if (limited) {
    // The shell stops itself; once resumed it execs "$0" (the program) with "$@" (the original
    // arguments), so the limits set while it is stopped carry over to the program; the loop skips
    // args' trailing null.
    wrapped = {"/bin/sh", "-c", "kill -STOP $$; exec \"$0\" \"$@\""};
    wrapped.push_back(program);
    for (size_t i = 1; i + 1 < args.size(); ++i) wrapped.emplace_back(args[i]);
    for (auto& s : wrapped) wrappedArgs.push_back(s.data());
    wrappedArgs.push_back(nullptr);
  }
  // The child starts with the default broken-pipe action, as a shell starts it,
  // whatever this process chose for itself below.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  int rc = posix_spawn(&pid, limited ? wrappedArgs[0] : program.c_str(), &fa, &attr,
                       limited ? wrappedArgs.data() : args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc == 0 && limited) {
    int st = 0;
    // WUNTRACED returns once the shell has stopped; the limits are then set on it, soft and hard
    // alike, and SIGCONT lets it continue.
    waitpid(pid, &st, WUNTRACED);
    if (opts.memory_limit_bytes) {
      rlimit lim{opts.memory_limit_bytes, opts.memory_limit_bytes};
      prlimit(pid, RLIMIT_AS, &lim, nullptr);
    }
    if (opts.file_size_limit_bytes) {
      rlimit lim{opts.file_size_limit_bytes, opts.file_size_limit_bytes};
      prlimit(pid, RLIMIT_FSIZE, &lim, nullptr);
    }
    kill(pid, SIGCONT);
  }
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops the child's ends, so the output pipes reach end of file when the child and
  // its descendants close them.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult res;
  // On a failed spawn status stays -1 and err carries the reason.
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    res.err = "spawn failed: " + platform::fs::ErrnoText(rc);
    return res;
  }

  // With SIGPIPE ignored, writing to a child that has closed its input fails with an error instead
  // of ending this process.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  // Empty input gives the child end of file at once; otherwise writes are non-blocking, so a full
  // input pipe never stops the output from being drained.
  if (opts.input.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  } else {
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  }
  // For example, the default 300 seconds with QZ_TEST_TIME_SCALE=2 allows 600 seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opts.timeout_seconds) * TimeScale();
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out_pipe[0], POLLIN, 0});
    if (err_open) fds.push_back({err_pipe[0], POLLIN, 0});
    if (in_pipe[1] >= 0) fds.push_back({in_pipe[1], POLLOUT, 0});
    // The 100 ms timeout lets the deadline be checked even while the child is silent; after the
    // kill, the loop ends and waitpid reaps the child.
    int n = poll(fds.data(), fds.size(), 100);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    if (n <= 0) continue;
    for (auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == in_pipe[1]) {
        // Writes may be partial; the input is closed on an error or once every byte has gone.
        ssize_t w = write(in_pipe[1], opts.input.data() + written, opts.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == opts.input.size()) {
          close(in_pipe[1]);
          in_pipe[1] = -1;
        }
        continue;
      }
      // End of file or a read error closes that stream only.
      ssize_t r = read(p.fd, buf, sizeof buf);
      if (r <= 0) {
        if (p.fd == out_pipe[0])
          out_open = false;
        else
          err_open = false;
        continue;
      }
      (p.fd == out_pipe[0] ? res.out : res.err).append(buf, static_cast<size_t>(r));
    }
  }
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // A child ended by SIGKILL (9) gives 137.
  res.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return res;
}

// The resolved path matches what a child reports as its working folder, so tests can compare the
// two texts.
TempDir::TempDir() : folder_("qztest.") { path_ = std::filesystem::canonical(folder_.path()); }

// Truncates any existing file.
std::filesystem::path TempDir::Write(const std::string& rel, const std::string& content) const {
  auto p = path_ / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << content;
  return p;
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace testkit
