/*
 * Checks the multipart writer three ways: exact bytes for a fixed boundary, the shape and
 * uniqueness of random boundaries, and a round trip through a local httplib server that parses the
 * upload.
 */
#include "platform/http/multipart.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "platform/http/client.h"
#include "tests/kit/sandbox.h"

namespace platform::http {
namespace {

TEST(Multipart, ExactFraming) {
  // The file name holds a quote and a backslash-quote, which must come out as \" and \\\" inside
  // filename.
  MultipartFile part("file", "my \"odd\\\" name.jar", "b0undary");
  // The content holds a NUL and a CRLF to show bytes pass through untouched; the explicit length 5
  // keeps the NUL in the string.
  std::istringstream content(std::string("A\0B\r\n", 5));
  std::string expected =
      std::string(
          "--b0undary\r\n"
          "Content-Disposition: form-data; name=\"file\"; filename=\"my \\\"odd\\\\\\\" name.jar\"\r\n"
          "Content-Type: application/octet-stream\r\n"
          "\r\n") +
      std::string("A\0B\r\n", 5) + "\r\n--b0undary--\r\n";
  EXPECT_EQ(expected, part.Body(content));
  EXPECT_EQ("multipart/form-data; boundary=b0undary", part.ContentType());
  std::istringstream again(std::string("A\0B\r\n", 5));
  // A fresh stream is needed because the first Body call drained content.
  EXPECT_EQ(part.Body(again).size(), part.ContentLength(5));
}

TEST(Multipart, BoundaryIsSixtyRandomHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string b = MultipartFile("file", "x").Boundary();
    ASSERT_EQ(60u, b.size());
    EXPECT_EQ(std::string::npos, b.find_first_not_of("0123456789abcdef")) << b;
    seen.insert(b);
  }
  // Twenty distinct values out of twenty show the boundary is not fixed or reused.
  EXPECT_EQ(20u, seen.size());
}

// A server that parses form uploads, so the body is read as a real peer reads it.
TEST(Multipart, ServerReadsOnePartByteForByte) {
  testkit::OfflineEnv offline;
  httplib::Server server;
  httplib::MultipartFormDataMap files;
  std::string contentType;
  server.Post("/upload", [&](const httplib::Request& req, httplib::Response& res) {
    files = req.files;
    contentType = req.get_header_value("Content-Type");
    res.set_content("ok", "text/plain");
  });
  // Binding to any free port on loopback avoids a fixed port, and the loop below waits until the
  // listening thread is serving.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::string bytes;
  // 300000 bytes cover every byte value and exceed the 65536-byte read buffer, so Body takes
  // several reads.
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i % 256);
  MultipartFile part("file", "plugin-1.0.0.jar");
  std::istringstream content(bytes);
  auto request = Request::New("POST", "http://127.0.0.1:" + std::to_string(port) + "/upload", part.Body(content));
  request.headers.Set("Content-Type", part.ContentType());
  auto reply = Client().Do(request);
  // The server is stopped before joining; otherwise listen_after_bind would not return and join
  // would block.
  server.stop();
  t.join();

  EXPECT_EQ(200, reply.status);
  EXPECT_EQ(part.ContentType(), contentType);
  ASSERT_EQ(1u, files.size());
  const auto& f = files.begin()->second;
  EXPECT_EQ("file", files.begin()->first);
  EXPECT_EQ("plugin-1.0.0.jar", f.filename);
  EXPECT_EQ("application/octet-stream", f.content_type);
  EXPECT_TRUE(f.content == bytes);
}

}  // namespace
}  // namespace platform::http
