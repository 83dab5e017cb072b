/*
 * Implements the scripted test server. A constructor builds a plain or TLS httplib server and
 * starts it at once. Listen sends every method and path to Handle, binds a loopback port, and
 * waits until the server runs. Handle records each request under mu_, takes the newest rule that
 * matches the method and the target without its query, and answers in the reply's Flow. The
 * streaming forms poll stopping_ through Wait. The destructor sets stopping_ before stopping the
 * servers, so stalled handlers return and the joins can finish.
 */
#include "tests/fakes/fake_server.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>

extern char** environ;

namespace testkit {

std::string Recorded::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

bool Recorded::has(const std::string& name) const { return headers.find(name) != headers.end(); }

TlsFiles MakeTlsFiles(const std::filesystem::path& dir) {
  TlsFiles files{dir / "cert.pem", dir / "key.pem"};
  std::vector<std::string> args = {"openssl",  "req",
                                   "-x509",    "-newkey",
                                   "rsa:2048", "-nodes",
                                   "-days",    "2",
                                   "-subj",    "/CN=127.0.0.1",
                                   "-addext",  "subjectAltName=IP:127.0.0.1,DNS:localhost",
                                   "-keyout",  files.key.string(),
                                   "-out",     files.cert.string()};
  std::vector<char*> argv;
  // posix_spawnp needs a null-terminated array of char*, and `args` outlives the spawn, so
  // pointers into it stay valid.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // openssl's stdout and stderr go to /dev/null so its progress text stays out of the test output.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, "openssl", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  // Because of short-circuiting, waitpid runs only when the spawn succeeded.
  if (rc != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("openssl could not make a test certificate");
  }
  return files;
}

// The server listens from construction on, so rules can be added later; each request looks them up
// under the mutex.
FakeServer::FakeServer() : server_(std::make_unique<httplib::Server>()) { Start(); }

FakeServer::FakeServer(const TlsFiles& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.key.c_str())), tls_(true) {
  Start();
}

void FakeServer::Start() { Listen(*server_, port_, thread_); }

// Listen is shared by the main server and the second server. The handler captures this, so both
// servers use the same rules and record into the same list.
void FakeServer::Listen(httplib::Server& server, int& port, std::thread& thread) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
  // The regex ".*" matches every path, so every request of these methods reaches Handle.
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
  port = server.bind_to_any_port("127.0.0.1");
  if (port < 0) throw std::runtime_error("fake server cannot bind");
  // The thread holds a reference to the server; this is sound because the destructor joins the
  // thread before the server is freed.
  thread = std::thread([&server] { server.listen_after_bind(); });
  // A stop() before the server runs is ignored and the join would hang.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
  // stopping_ is set first so that handlers inside Wait or a streaming provider return and stop()
  // can complete.
  stopping_ = true;
  server_->stop();
  thread_.join();
  if (second_) {
    second_->stop();
    secondThread_.join();
  }
}

int FakeServer::secondPort() {
  // The second server is made on the first call, and it is always plain http, even when the main
  // server uses TLS.
  if (!second_) {
    second_ = std::make_unique<httplib::Server>();
    Listen(*second_, secondPort_, secondThread_);
  }
  return secondPort_;
}

std::string FakeServer::secondUrl(std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(secondPort()) + std::string(path);
}

// Returns true once the whole duration has passed and false as soon as stopping_ is set; it checks
// every 10 ms.
bool FakeServer::Wait(std::chrono::milliseconds d) const {
  auto until = std::chrono::steady_clock::now() + d;
  while (!stopping_) {
    if (std::chrono::steady_clock::now() >= until) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string FakeServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void FakeServer::on(std::string method, std::string rawPath, Reply reply) {
  // The reply is copied into the handler, so every matching request gets the same reply.
  on(std::move(method), std::move(rawPath), [reply](const Recorded&) { return reply; });
}

void FakeServer::on(std::string method, std::string rawPath, std::function<Reply(const Recorded&)> handler) {
  std::lock_guard lock(mu_);
  // Rules are only ever appended, and Handle searches from the back, so a later rule for the same
  // method and path overrides an earlier one.
  rules_.push_back({std::move(method), std::move(rawPath), std::move(handler)});
}

void FakeServer::Handle(const httplib::Request& req, httplib::Response& res) {
  // The request is recorded before any matching, so unmatched requests appear in requests() too.
  Recorded rec{req.method, req.target, req.body, req.headers};
  std::function<Reply(const Recorded&)> handler;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(rec);
    // The query is cut off before matching: "GET /x?a=1" matches a rule for path "/x".
    auto path = req.target.substr(0, req.target.find('?'));
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
      if (it->method == req.method && it->path == path) {
        // The handler is copied out and called after the lock is released, so a handler can call
        // on() or requests() without deadlocking.
        handler = it->handler;
        break;
      }
    }
  }
  Reply reply = handler ? handler(rec) : Reply{404, "not scripted", {}};
  if (reply.flow == Reply::Flow::StallBeforeHead) {
    // The handler holds the connection; the head goes out only when the server stops.
    Wait(std::chrono::hours(1));
    res.status = 503;
    return;
  }
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.headers.emplace(name, value);
  if (reply.flow == Reply::Flow::Whole) {
    res.body = reply.body;
    return;
  }
  // The chunked content type is the reply's own Content-Type header, or application/octet-stream
  // if it has none.
  std::string type = res.get_header_value("Content-Type");
  res.set_chunked_content_provider(
      type.empty() ? "application/octet-stream" : type,
      [this, reply, sent = size_t{0}](size_t, httplib::DataSink& sink) mutable {
        switch (reply.flow) {
          // Each call writes the whole body again until the server stops or a write fails.
          case Reply::Flow::Endless: return !stopping_ && sink.write(reply.body.data(), reply.body.size());
          case Reply::Flow::StallAfterBody:
            // The first call writes the body and sets sent to 1. Later calls only wait 100 ms and
            // continue while the server runs and the client is still connected.
            if (sent == 0 && !sink.write(reply.body.data(), reply.body.size())) return false;
            sent = 1;
            return Wait(std::chrono::milliseconds(100)) && sink.is_writable();
          case Reply::Flow::Trickle:
            // The byte index cycles through the body: a body "ab" goes out as a, b, a, ... at one
            // byte a second. An empty body ends the stream at once.
            if (reply.body.empty() || !sink.write(reply.body.data() + sent % reply.body.size(), 1)) return false;
            ++sent;
            return Wait(std::chrono::seconds(1));
          // Whole and StallBeforeHead return before this provider is set, so they never reach
          // here.
          default: return false;
        }
      });
}

std::vector<Recorded> FakeServer::requests() const {
  // Returns a copy taken under the lock, so callers can read it while server threads keep
  // appending.
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<std::string> FakeServer::lines() const {
  std::vector<std::string> out;
  // Targets are raw, so each line keeps the query exactly as sent.
  for (const auto& r : requests()) out.push_back(r.method + " " + r.target);
  return out;
}

}  // namespace testkit
