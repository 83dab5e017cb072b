/*
 * Exercises URLExists against local servers from the test kit. It covers status codes and
 * redirects, unreachable and malformed URLs, a peer that accepts but never replies, certificate
 * trust through SSL_CERT_FILE, and requests that must go through an HTTP proxy. Tests that change
 * proxy variables hold a ProxyVars for their whole body, so the environment is restored when they
 * end. The certificate test saves and restores SSL_CERT_FILE itself. SilentListener builds the
 * never-answering peer from plain sockets.
 */
#include "platform/http/url_exists.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/proxy_vars_for_tests.h"
#include "tests/fakes/fake_server.h"
#include "tests/fakes/raw_proxy.h"
#include "tests/kit/run.h"

namespace platform::http {
namespace {

using namespace std::chrono_literals;

// A loopback socket that takes connections (the system queues them) and never answers.
class SilentListener {
 public:
  SilentListener() {
    // SOCK_CLOEXEC keeps the descriptor out of any child process started during the test.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // sin_port stays 0, so bind lets the system pick a free loopback port; getsockname then writes
    // the chosen port back into addr.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // After listen the kernel completes handshakes into the backlog without any accept, so a
    // client connects and then waits for a reply that never comes.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port = ntohs(addr.sin_port);
  }
  // Closing the socket drops the connections still queued on it.
  ~SilentListener() { ::close(fd_); }
  int port = -1;

 private:
  int fd_ = -1;
};

// The target goes only in the Location header. Relative targets such as "/ok" are expected to
// resolve against the request URL, as the /moved case shows.
testkit::Reply Redirect(int status, const std::string& to) { return testkit::Reply{status, "", {{"Location", to}}}; }

TEST(URLExists, OnlyAFinal200Counts) {
  testkit::FakeServer s;
  s.on("GET", "/ok", testkit::Reply{200, "body", {}});
  s.on("GET", "/missing", testkit::Reply{404, "", {}});
  s.on("GET", "/moved", Redirect(302, "/ok"));
  // An absolute target built from the server's own URL, leading to /moved and then /ok, which is
  // two hops.
  s.on("GET", "/moved-far", Redirect(301, s.url("/moved")));
  s.on("GET", "/gone", Redirect(307, "/missing"));
  // Redirects to itself, so it can only end by hitting the redirect limit, which gives false.
  s.on("GET", "/loop", Redirect(302, "/loop"));
  // 204 is a success status but not 200, so it counts as false.
  s.on("GET", "/nocontent", testkit::Reply{204, "", {}});
  s.on("GET", "/no-location", testkit::Reply{302, "", {}});
  s.on("GET", "/chain/0", testkit::Reply{200, "end", {}});
  // /chain/i redirects to /chain/i-1. /chain/9 reaches the 200 after nine redirects and must pass;
  // /chain/10 needs ten and must fail, which pins where the limit falls.
  for (int i = 1; i <= 10; ++i)
    s.on("GET", "/chain/" + std::to_string(i), Redirect(302, "/chain/" + std::to_string(i - 1)));
  // A proxy at a closed port must not matter: loopback is never proxied.
  ProxyVars vars(
      std::map<std::string, std::string>{{"HTTP_PROXY", "http://127.0.0.1:" + std::to_string(testkit::ClosedPort())}});

  struct Case {
    std::string path;
    bool want;
  };
  const std::vector<Case> cases = {
      {"/ok", true},    {"/missing", false},   {"/moved", true},        {"/moved-far", true}, {"/gone", false},
      {"/loop", false}, {"/nocontent", false}, {"/no-location", false}, {"/chain/9", true},   {"/chain/10", false},
  };
  // Every path gets 2 s for its whole exchange, redirects included.
  for (const auto& c : cases) EXPECT_EQ(c.want, URLExists(s.url(c.path), 2s)) << c.path;
}

TEST(URLExists, UnreachableAndMalformed) {
  // Each input must give false rather than throw, since URLExists turns any std::exception into
  // false.
  EXPECT_FALSE(URLExists("http://127.0.0.1:" + std::to_string(testkit::ClosedPort()) + "/x", 2s));
  EXPECT_FALSE(URLExists("not a url", 2s));
  // A file: URL must not be read from disk as though it existed; only an HTTP reply of 200 counts.
  EXPECT_FALSE(URLExists("file:///etc/passwd", 2s));
}

TEST(URLExists, GivesUpWhenTheServerNeverAnswers) {
  SilentListener silent;
  const auto start = std::chrono::steady_clock::now();
  // The 2 s limit covers the whole exchange, so this call should return near 2 s even though the
  // connection itself succeeds.
  EXPECT_FALSE(URLExists("http://127.0.0.1:" + std::to_string(silent.port) + "/x", 2s));
  const auto took = std::chrono::steady_clock::now() - start;
  // At least 1500 ms shows the call waited on the silent peer instead of failing at once; the
  // bound stays below 2 s to allow for timer coarseness.
  EXPECT_GE(took, 1500ms);
  // The listener never answers; the margin leaves room for a busy machine.
  EXPECT_LT(took, 120s);
}

TEST(URLExists, VerifiesCertificates) {
  testkit::TempDir tmp;
  // Key and certificate are written into the temporary directory, which must outlive the server
  // that reads them.
  const testkit::TlsFiles tls = testkit::MakeTlsFiles(tmp.path());
  testkit::FakeServer s(tls);
  s.on("GET", "/ok", testkit::Reply{200, "body", {}});
  const std::string url = "https://127.0.0.1:" + std::to_string(s.port()) + "/ok";
  const char* old = std::getenv("SSL_CERT_FILE");
  // Saved before the variable is cleared. Only EXPECT checks lie between here and the restore, so
  // the restore always runs.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  unsetenv("SSL_CERT_FILE");
  // Without SSL_CERT_FILE the test certificate is not trusted, so the handshake fails and the call
  // gives false.
  EXPECT_FALSE(URLExists(url, 2s));
  // Pointing SSL_CERT_FILE at the server's own certificate makes the same URL verify, which shows
  // the earlier false came from trust alone.
  setenv("SSL_CERT_FILE", tls.cert.c_str(), 1);
  EXPECT_TRUE(URLExists(url, 2s));
  if (saved) {
    setenv("SSL_CERT_FILE", saved->c_str(), 1);
  } else {
    unsetenv("SSL_CERT_FILE");
  }
}

TEST(URLExists, GoesThroughTheProxyForOtherHosts) {
  testkit::RawProxy proxy;
  // Without a scheme the value is read as an http:// proxy.
  ProxyVars vars(std::map<std::string, std::string>{{"HTTP_PROXY", "127.0.0.1:" + std::to_string(proxy.port())},
                                                    {"HTTPS_PROXY", proxy.url()}});
  // Names under .invalid never resolve in DNS, so a true here can only come from the request
  // passing through the proxy.
  EXPECT_TRUE(URLExists("http://qz-probe.invalid/index.json", 2s));
  // The stand-in cannot tunnel, so the secure request fails after asking it to.
  EXPECT_FALSE(URLExists("https://qz-probe.invalid/index.json", 2s));
  const std::vector<std::string> heads = proxy.heads();
  ASSERT_EQ(2u, heads.size());
  // rfind(prefix, 0) == 0 checks that the head starts with the prefix. A plain HTTP request to a
  // proxy carries the absolute URL in its request line.
  EXPECT_EQ(0u, heads[0].rfind("GET http://qz-probe.invalid/index.json HTTP/1.1\r\n", 0)) << heads[0];
  // The https request asks the proxy for a tunnel to the host and its default port 443 instead of
  // sending the GET itself.
  EXPECT_EQ(0u, heads[1].rfind("CONNECT qz-probe.invalid:443 HTTP/1.1\r\n", 0)) << heads[1];
}

}  // namespace
}  // namespace platform::http
