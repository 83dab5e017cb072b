/*
 * Runs an httplib server on a loopback port in its own thread. It records each POST's target,
 * Content-Type and parsed file parts under mu_ and answers each with the same JSON reply; seen
 * returns a copy.
 */
#include "tests/fakes/upload_server.h"

#include <chrono>
#include <utility>

namespace testkit {

UploadServer::UploadServer(std::string reply) {
  // ".*" matches every path. The handler runs on the server's threads, hence the lock.
  server_.Post(".*", [this, reply = std::move(reply)](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back({req.target, req.get_header_value("Content-Type"), req.files});
    res.set_content(reply, "application/json");
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  // The constructor then waits until the server is running, so a request sent right after
  // construction is served.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UploadServer::~UploadServer() {
  server_.stop();
  thread_.join();
}

std::string UploadServer::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::vector<UploadServer::Seen> UploadServer::seen() {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_;
}

}  // namespace testkit
