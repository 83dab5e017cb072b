/*
 * Serves fixed bytes to whatever connects to a loopback port and records each request head. The
 * constructor binds an ephemeral port and starts one thread running Serve. Serve handles one
 * connection at a time: it reads up to the blank line, records the head under mu_, sends reply_
 * and closes. stop_ is the only signal to that thread. Every wait in Serve polls in 50 ms steps,
 * so the destructor's join returns soon after stop_ is set.
 */
#include "tests/fakes/raw_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace testkit {

namespace {

// Binding port 0 lets the kernel pick a free port, which getsockname reads back. The port comes
// back through the reference and the fd as the result.
int BindLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

RawProxy::RawProxy(std::string reply) : reply_(std::move(reply)) {
  listen_fd_ = BindLoopback(port_);
  if (listen(listen_fd_, 16) != 0) throw std::runtime_error("listen failed");
  thread_ = std::thread([this] { Serve(); });
}

RawProxy::~RawProxy() {
  stop_ = true;
  thread_.join();
  close(listen_fd_);
}

std::string RawProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> RawProxy::heads() const {
  std::lock_guard lock(mu_);
  return heads_;
}

void RawProxy::Serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string head;
    char buf[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Reads until the blank line arrives, the client closes, 5 seconds pass or stop is requested.
    // A head that never completes is still recorded as far as it came, empty if nothing came.
    while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline && !stop_) {
      pollfd c{fd, POLLIN, 0};
      if (poll(&c, 1, 50) <= 0) continue;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    // Cuts off the blank line and any body bytes that were read with it.
    auto end = head.find("\r\n\r\n");
    if (end != std::string::npos) head.resize(end);
    {
      std::lock_guard lock(mu_);
      heads_.push_back(head);
    }
    size_t sent = 0;
    while (sent < reply_.size()) {
      // MSG_NOSIGNAL turns a write to a client that already closed into an error instead of
      // SIGPIPE.
      ssize_t w = send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
      if (w <= 0) break;
      sent += static_cast<size_t>(w);
    }
    shutdown(fd, SHUT_WR);
    close(fd);
  }
}

// The port was free a moment ago, and nothing listens on it now.
int ClosedPort() {
  int port = 0;
  int fd = BindLoopback(port);
  close(fd);  // bound but never listening, then released: nothing answers there
  return port;
}

}  // namespace testkit
