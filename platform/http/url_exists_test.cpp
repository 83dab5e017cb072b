#include "platform/http/url_exists.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::http {
namespace {

using namespace std::chrono_literals;

class LocalServer {
 public:
  httplib::Server svr;
  int port = -1;
  void Start() {
    port = svr.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr.listen_after_bind(); });
    while (!svr.is_running()) std::this_thread::sleep_for(1ms);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  ~LocalServer() {
    if (thread_.joinable()) {
      svr.stop();
      thread_.join();
    }
  }

 private:
  std::thread thread_;
};

// A loopback listener. Answering, it plays a proxy: it records the request head
// and sends a canned reply. Silent, it accepts and never says a word.
class RawListener {
 public:
  explicit RawListener(std::optional<std::string> reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawListener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string Head() {
    std::lock_guard<std::mutex> lock(mu_);
    return head_;
  }
  int port = -1;

 private:
  void Serve() {
    std::vector<int> held;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) continue;
      if (!reply_) {
        held.push_back(conn);
        continue;
      }
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        head_ = head;
      }
      (void)!::write(conn, reply_->data(), reply_->size());
      ::close(conn);
    }
    for (int c : held) ::close(c);
  }
  int fd_ = -1;
  std::optional<std::string> reply_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string head_;
  std::thread thread_;
};

class ProxyVars {
 public:
  explicit ProxyVars(const std::map<std::string, std::string>& vars) {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
      const char* v = std::getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
      unsetenv(name);
    }
    for (const auto& [k, v] : vars) setenv(k.c_str(), v.c_str(), 1);
  }
  ~ProxyVars() {
    for (const auto& [k, v] : saved_) {
      if (v) {
        setenv(k.c_str(), v->c_str(), 1);
      } else {
        unsetenv(k.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(URLExists, OnlyAFinal200Counts) {
  LocalServer s;
  s.svr.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("body", "text/plain"); });
  s.svr.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  s.svr.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok", 302); });
  s.svr.Get("/moved-far", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/moved", 301);
  });
  s.svr.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/missing", 307); });
  s.svr.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
  s.svr.Get("/nocontent", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  s.svr.Get(R"(/chain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("end", "text/plain");
    } else {
      res.set_redirect("/chain/" + std::to_string(n - 1), 302);
    }
  });
  s.Start();
  // A proxy at a closed port must not matter: loopback is never proxied.
  ProxyVars vars(std::map<std::string, std::string>{{"HTTP_PROXY", "http://127.0.0.1:9"}});

  struct Case {
    std::string path;
    bool want;
  };
  const std::vector<Case> cases = {
      {"/ok", true},       {"/missing", false}, {"/moved", true},    {"/moved-far", true},
      {"/gone", false},    {"/loop", false},    {"/nocontent", false}, {"/chain/9", true},
      {"/chain/10", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, URLExists(s.Url(c.path), 2s)) << c.path;
}

TEST(URLExists, UnreachableAndMalformed) {
  EXPECT_FALSE(URLExists("http://127.0.0.1:9/x", 2s));
  EXPECT_FALSE(URLExists("not a url", 2s));
  EXPECT_FALSE(URLExists("file:///etc/passwd", 2s));
}

TEST(URLExists, GivesUpWhenTheServerNeverAnswers) {
  RawListener silent(std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(URLExists("http://127.0.0.1:" + std::to_string(silent.port) + "/x", 2s));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 10s);
}

TEST(URLExists, GoesThroughTheProxyForOtherHosts) {
  RawListener proxy(std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"));
  ProxyVars vars({{"HTTP_PROXY", "127.0.0.1:" + std::to_string(proxy.port)}});
  EXPECT_TRUE(URLExists("http://qz-probe.invalid/index.json", 2s));
  const std::string head = proxy.Head();
  EXPECT_EQ(0u, head.rfind("GET http://qz-probe.invalid/index.json HTTP/1.1\r\n", 0)) << head;
}

}  // namespace
}  // namespace platform::http
