#pragma once
// A raw TCP listener on 127.0.0.1 standing in for a proxy: it records the head of
// every request it receives ("GET http://host/x HTTP/1.1 ..." or "CONNECT host:port
// HTTP/1.1 ...") and answers each with the same canned bytes, then closes.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

class RawProxy {
 public:
  explicit RawProxy(std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nproxy");
  ~RawProxy();
  RawProxy(const RawProxy&) = delete;
  RawProxy& operator=(const RawProxy&) = delete;

  int port() const { return port_; }
  std::string url() const;                 // "http://127.0.0.1:<port>"
  std::vector<std::string> heads() const;  // request heads in arrival order

 private:
  void Serve();
  std::string reply_;
  int listen_fd_ = -1;
  int port_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::string> heads_;
};

// An unused loopback port: connections to it are refused at once.
int ClosedPort();

}  // namespace testkit
