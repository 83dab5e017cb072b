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
  std::vector<std::string> args = {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                   "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                                   "-keyout", files.key.string(), "-out", files.cert.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, "openssl", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("openssl could not make a test certificate");
  }
  return files;
}

FakeServer::FakeServer() : server_(std::make_unique<httplib::Server>()) { Start(); }

FakeServer::FakeServer(const TlsFiles& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.cert.c_str(), tls.key.c_str())), tls_(true) {
  Start();
}

void FakeServer::Start() {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ < 0) throw std::runtime_error("fake server cannot bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop() before the server runs is ignored and the join would hang.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
  server_->stop();
  thread_.join();
}

std::string FakeServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void FakeServer::on(std::string method, std::string rawPath, Reply reply) {
  on(std::move(method), std::move(rawPath), [reply](const Recorded&) { return reply; });
}

void FakeServer::on(std::string method, std::string rawPath, std::function<Reply(const Recorded&)> handler) {
  std::lock_guard lock(mu_);
  rules_.push_back({std::move(method), std::move(rawPath), std::move(handler)});
}

void FakeServer::Handle(const httplib::Request& req, httplib::Response& res) {
  Recorded rec{req.method, req.target, req.body, req.headers};
  std::function<Reply(const Recorded&)> handler;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(rec);
    auto path = req.target.substr(0, req.target.find('?'));
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
      if (it->method == req.method && it->path == path) {
        handler = it->handler;
        break;
      }
    }
  }
  Reply reply = handler ? handler(rec) : Reply{404, "not scripted", {}};
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.headers.emplace(name, value);
  res.body = reply.body;
}

std::vector<Recorded> FakeServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<std::string> FakeServer::lines() const {
  std::vector<std::string> out;
  for (const auto& r : requests()) out.push_back(r.method + " " + r.target);
  return out;
}

}  // namespace testkit
