// qz_fakecmd: one program that stands in for kubectl, helm, yq, docker, keytool,
// oc and stty in tests. It is linked into a folder under those names; the base
// name of argv[0] says which program it plays. See tests/kit/fake_bin.h for the
// rules file and the call log it writes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/json/decode.h"
#include "platform/json/writer.h"

// Used below to log every environment variable of the call.
extern char** environ;

namespace {

using platform::json::Value;

// Writes the message straight to fd 2 and exits with status 127. _Exit runs no destructors; the
// process exit closes any held lock file, which releases its flock.
[[noreturn]] void Die(const std::string& why) {
  std::string text = "qz_fakecmd: " + why + "\n";
  (void)!::write(2, text.data(), text.size());
  std::_Exit(127);
}

void WriteAll(int fd, std::string_view text) { platform::fs::TryWriteAll(fd, text); }

// A missing or unreadable file reads as "", which callers treat as no rules, no hits or a sequence
// of 0.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Holds an exclusive lock on a file of the fake folder while alive.
class Lock {
 public:
  // The file is created if missing. O_CLOEXEC keeps the descriptor out of child processes. flock
  // is retried on EINTR, and any other error ends the program.
  explicit Lock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0) Die("cannot open " + path + ": " + platform::fs::ErrnoText(errno));
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) Die("cannot lock " + path);
    }
  }
  // Closing the descriptor releases the flock.
  ~Lock() { ::close(fd_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  int fd_;
};

// A string "*" matches any single argument, and any other string must match exactly. An object's
// "re" must match the whole argument, because regex_match is used. Any other item never matches.
bool MatchItem(const Value& item, const std::string& arg) {
  if (item.kind == Value::Kind::String) return item.text == "*" || item.text == arg;
  if (item.IsObject()) {
    if (const Value* re = item.Find("re")) return std::regex_match(arg, std::regex(re->text));
  }
  return false;
}

// Items are matched to arguments in order, and "**" accepts all remaining arguments, including
// none. Without it the counts must be equal: ["get","*"] matches "get pods" but neither "get" nor
// "get pods -o".
bool MatchArgs(const Value& pattern, const std::vector<std::string>& args, size_t i = 0, size_t a = 0) {
  for (; i < pattern.items.size(); ++i, ++a) {
    const Value& item = pattern.items[i];
    if (item.kind == Value::Kind::String && item.text == "**") return true;
    if (a >= args.size() || !MatchItem(item, args[a])) return false;
  }
  return a == args.size();
}

// A rule with neither prog nor args matches every call.
bool Matches(const Value& rule, const std::string& prog, const std::vector<std::string>& args) {
  if (const Value* p = rule.Find("prog"); p && p->text != prog) return false;
  if (const Value* a = rule.Find("args"); a && !MatchArgs(*a, args)) return false;
  return true;
}

// Hit counts of the rules, one number per rule, kept in the fake folder so that
// `times` counts across calls.
std::vector<long> ReadHits(const std::string& path) {
  // Reads numbers separated by whitespace, stopping at the first one that does not parse.
  std::vector<long> hits;
  std::istringstream in(ReadFile(path));
  long n;
  while (in >> n) hits.push_back(n);
  return hits;
}

void WriteHits(const std::string& path, const std::vector<long>& hits) {
  std::string text;
  // Each number is followed by a space, for example "1 0 2 ".
  for (long n : hits) text += std::to_string(n) + " ";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Increments the stored counter, so the first call returns 1. It runs under the lock, so
// concurrent calls get distinct numbers.
long NextSeq(const std::string& path) {
  long seq = 0;
  std::istringstream(ReadFile(path)) >> seq;
  ++seq;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << seq;
  return seq;
}

std::string Text(const Value& rule, const char* key) {
  const Value* v = rule.Find(key);
  return v ? v->text : std::string();
}

// Listens on the local port and forwards every connection to `to` (host:port)
// until the parent process is gone.
[[noreturn]] void Relay(int localPort, const std::string& to, const std::string& announce) {
  int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(localPort));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(ls, 16) != 0) {
    Die("relay cannot listen on port " + std::to_string(localPort) + ": " + platform::fs::ErrnoText(errno));
  }
  // The announcement goes out only once the socket listens, so whoever reads stdout can connect as
  // soon as it appears.
  WriteAll(1, announce);
  // `to` is split at its last colon, and the host part must be a dotted IPv4 address for
  // inet_pton.
  auto colon = to.rfind(':');
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_port = htons(static_cast<uint16_t>(std::atoi(to.substr(colon + 1).c_str())));
  ::inet_pton(AF_INET, to.substr(0, colon).c_str(), &dest.sin_addr);
  const pid_t parent = ::getppid();
  // The 100 ms poll timeout makes the parent check run often. Once the parent exits, the process
  // gets a new parent, getppid changes and the loop ends.
  while (::getppid() == parent) {
    pollfd p{ls, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int in = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    if (in < 0) continue;
    // Each connection gets a detached thread that copies bytes in both directions; these threads
    // end with the process at _Exit.
    std::thread([in, dest] {
      int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(out, reinterpret_cast<const sockaddr*>(&dest), sizeof dest) == 0) {
        pollfd fds[2] = {{in, POLLIN, 0}, {out, POLLIN, 0}};
        char buf[16384];
        for (bool open = true; open;) {
          if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
          for (int i = 0; i < 2 && open; ++i) {
            if (!fds[i].revents) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            // When either side closes or fails, both directions end and both sockets are closed.
            if (n <= 0) {
              open = false;
            } else {
              WriteAll(fds[1 - i].fd, std::string_view(buf, static_cast<size_t>(n)));
            }
          }
        }
      }
      ::close(out);
      ::close(in);
    }).detach();
  }
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string prog = argv[0];
  // Only the base name of argv[0] chooses the program being played.
  if (auto slash = prog.rfind('/'); slash != std::string::npos) prog = prog.substr(slash + 1);
  std::vector<std::string> args(argv + 1, argv + argc);

  const char* dirVar = std::getenv("QZ_FAKE_DIR");
  if (!dirVar || !*dirVar) Die("QZ_FAKE_DIR is not set");
  const std::string dir = dirVar;

  Value rules;
  // With a missing or empty rules.json, rules has no items, so nothing matches and each call only
  // logs and exits 0.
  if (std::string text = ReadFile(dir + "/rules.json"); !text.empty()) {
    try {
      rules = platform::json::Parse(text);
    } catch (const std::exception& e) {
      Die(std::string("rules.json: ") + e.what());
    }
  }

  long seq = 0;
  std::optional<size_t> chosen;
  {
    // The lock serialises the sequence number and hit counts among fakes running at the same time.
    Lock lock(dir + "/state.lock");
    seq = NextSeq(dir + "/seq");
    std::vector<long> hits = ReadHits(dir + "/hits");
    // resize pads counts for newly added rules with zeros and drops counts beyond the rule list.
    hits.resize(rules.items.size(), 0);
    for (size_t i = 0; i < rules.items.size(); ++i) {
      const Value& rule = rules.items[i];
      const Value* times = rule.Find("times");
      // A rule with times is skipped once it has been hit that many times; with times 1, a second
      // identical call falls through to a later rule. The first rule in file order that matches
      // wins.
      if (times && hits[i] >= static_cast<long>(times->number)) continue;
      if (!Matches(rule, prog, args)) continue;
      chosen = i;
      ++hits[i];
      break;
    }
    // Hits are written back even when no rule matched.
    WriteHits(dir + "/hits", hits);
  }
  const Value none;
  // The empty Value stands in when nothing matched, so the lookups below find no keys.
  const Value& rule = chosen ? rules.items[*chosen] : none;

  std::optional<std::string> input;
  // Standard input is read only when the rule asks for it, and before logging so the log line can
  // include it.
  if (const Value* rs = rule.Find("read_stdin"); rs && rs->boolean) input = platform::fs::ReadAll(0, "standard input");

  char cwd[4096];
  // cwd is logged as "" when getcwd fails, for example when the path exceeds 4096 bytes.
  if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  platform::json::Writer w;
  // AsWritten keeps the keys of each log line in the order they are written here.
  w.BeginObject(platform::json::Writer::KeyOrder::AsWritten);
  w.Key("seq");
  w.Int(seq);
  w.Key("pid");
  w.Int(::getpid());
  w.Key("prog");
  w.String(prog);
  w.Key("argv");
  w.BeginArray();
  for (const auto& a : args) w.String(a);
  w.EndArray();
  w.Key("cwd");
  w.String(cwd);
  w.Key("env");
  w.BeginObject();
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    // Entries without '=' are skipped.
    if (eq == std::string_view::npos) continue;
    w.Key(kv.substr(0, eq));
    w.String(kv.substr(eq + 1));
  }
  w.EndObject();
  w.Key("stdin_tty");
  w.Bool(::isatty(0) == 1);
  // The stdin key appears only when standard input was read.
  if (input) {
    w.Key("stdin");
    w.String(*input);
  }
  w.Key("rule");
  if (chosen) {
    w.Int(static_cast<int64_t>(*chosen));
  } else {
    w.Null();
  }
  w.EndObject();
  {
    const std::string logPath = dir + "/log.jsonl";
    // Appending under an exclusive lock keeps the lines of concurrent calls from interleaving, and
    // a short write ends the program.
    int fd = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) Die("cannot open " + logPath);
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
    const std::string line = w.str() + "\n";
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) Die("short write to the log");
    ::close(fd);
  }

  // With no matching rule the fake prints nothing and exits 0.
  if (!chosen) return 0;
  // The rule's effects run in this order: sleep, wait_for, write_after, kill_parent, relay, and
  // finally output and exit code.
  if (const Value* ms = rule.Find("sleep_ms")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(ms->number)));
  }
  if (const Value* file = rule.Find("wait_for")) {
    // Held until the test lets go; the limit only ends a test that never does.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The file is checked every 20 ms.
    while (!std::filesystem::exists(file->text) && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (const Value* wa = rule.Find("write_after")) {
    // Finds the first occurrence of the flag that has a value after it and writes data to the file
    // that value names: with arg "-o", the arguments "-o out.json" write out.json.
    const std::string flag = Text(*wa, "arg");
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] != flag) continue;
      std::ofstream out(args[i + 1], std::ios::binary | std::ios::trunc);
      if (!out) Die("cannot write " + args[i + 1]);
      out << Text(*wa, "data");
      break;
    }
  }
  // The kill is sent before any output, and the fake itself then goes on to print and exit as
  // usual.
  if (const Value* kill = rule.Find("kill_parent"); kill != nullptr && kill->boolean) {
    // A run killed half-way: the caller gets no chance to tidy up.
    ::kill(::getppid(), SIGKILL);
  }
  if (const Value* relay = rule.Find("relay")) {
    // The first argument that fully matches arg_re supplies the local port from capture group 1.
    // stderr is written at once, and stdout becomes the announcement sent after listening; Relay
    // never returns.
    const std::regex re(Text(*relay, "arg_re"));
    for (const auto& a : args) {
      std::smatch m;
      if (std::regex_match(a, m, re) && m.size() > 1) {
        WriteAll(2, Text(rule, "stderr"));
        Relay(std::atoi(m[1].str().c_str()), Text(*relay, "to"), Text(rule, "stdout"));
      }
    }
    // Reached only when no argument matches.
    Die("relay: no argument matches " + Text(*relay, "arg_re"));
  }
  // stdout is written before stderr, and the exit code comes from "exit", defaulting to 0.
  WriteAll(1, Text(rule, "stdout"));
  WriteAll(2, Text(rule, "stderr"));
  const Value* code = rule.Find("exit");
  return code ? static_cast<int>(code->number) : 0;
}
