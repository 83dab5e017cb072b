#pragma once
// A scripted HTTP(S) server on 127.0.0.1 for tests: every request is recorded with
// its raw target, and answered by the latest rule for its method and raw path
// (404 when nothing is scripted). Runs on its own thread until destroyed.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testkit {

struct Recorded {
  std::string method;
  std::string target;  // as sent: path and query, undecoded
  std::string body;
  httplib::Headers headers;
  std::string header(const std::string& name) const;  // first value, "" when absent
  bool has(const std::string& name) const;
};

struct Reply {
  // How the body goes out: whole; `body` repeated without end; `body`, then
  // nothing more while the connection stays open; one byte of `body` a second; or
  // no reply head at all while the connection stays open. The streaming forms end
  // when the client goes away or the server is destroyed.
  enum class Flow { Whole, Endless, StallAfterBody, Trickle, StallBeforeHead };
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  Flow flow = Flow::Whole;

  static Reply Endless(std::string chunk = std::string(64 * 1024, 'x')) {
    return {200, std::move(chunk), {}, Flow::Endless};
  }
};

// A self-signed certificate for 127.0.0.1 and localhost, made with the openssl tool.
struct TlsFiles {
  std::filesystem::path cert, key;
};
TlsFiles MakeTlsFiles(const std::filesystem::path& dir);

class FakeServer {
 public:
  FakeServer();
  explicit FakeServer(const TlsFiles& tls);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path = "") const;  // "http://127.0.0.1:<port>" + path
  // A second port of the same host served by the same rules and recorded alike
  // (plain http); opened at the first call.
  int secondPort();
  std::string secondUrl(std::string_view path = "");
  void on(std::string method, std::string rawPath, Reply reply);
  void on(std::string method, std::string rawPath, std::function<Reply(const Recorded&)> handler);
  std::vector<Recorded> requests() const;  // arrival order
  std::vector<std::string> lines() const;  // "POST /login", "GET /x?a=1"

 private:
  struct Rule {
    std::string method, path;
    std::function<Reply(const Recorded&)> handler;
  };
  void Start();
  void Listen(httplib::Server& server, int& port, std::thread& thread);
  void Handle(const httplib::Request& req, httplib::Response& res);
  // Sleeps until the server is being destroyed; false when it is.
  bool Wait(std::chrono::milliseconds d) const;

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = -1;
  std::thread thread_;
  std::unique_ptr<httplib::Server> second_;
  int secondPort_ = -1;
  std::thread secondThread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::vector<Rule> rules_;
  std::vector<Recorded> requests_;
};

}  // namespace testkit
