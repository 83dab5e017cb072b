#pragma once
// A peer on 127.0.0.1 that parses form uploads, so a file part is read as a server
// reads it (the scripted FakeServer keeps bodies, not parts). Every POST is recorded
// and answered with the same JSON reply.
#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

class UploadServer {
 public:
  struct Seen {
    std::string target, contentType;
    httplib::MultipartFormDataMap files;
  };
  explicit UploadServer(std::string reply);
  ~UploadServer();
  UploadServer(const UploadServer&) = delete;
  UploadServer& operator=(const UploadServer&) = delete;

  std::string url() const;  // "http://127.0.0.1:<port>/"
  std::vector<Seen> seen();

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

}  // namespace testkit
