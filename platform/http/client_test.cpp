#include "platform/http/client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/http/cookies.h"
#include "tests/fakes/fake_server.h"
#include "tests/fakes/raw_proxy.h"
#include "tests/kit/helpers.h"
#include "tests/kit/run.h"

namespace platform::http {
namespace {

using testkit::FakeServer;
using testkit::Reply;

// Sets or clears environment variables for one test, restoring them afterwards.
class EnvGuard {
 public:
  void Set(const std::string& name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

void ClearProxies(EnvGuard& env) {
  for (const char* n : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
    env.Set(n, nullptr);
  }
}

TEST(HttpHeaders, CanonicalNamesAndLookup) {
  EXPECT_EQ("X-Xsrf-Token", CanonicalHeaderKey("x-xsrf-TOKEN"));
  EXPECT_EQ("Content-Type", CanonicalHeaderKey("content-type"));
  EXPECT_EQ("bad name", CanonicalHeaderKey("bad name"));
  Headers h;
  h.Add("set-cookie", "a=1");
  h.Add("Set-Cookie", "b=2");
  h.Set("accept", "x");
  EXPECT_EQ((std::vector<std::string>{"a=1", "b=2"}), h.Values("SET-COOKIE"));
  EXPECT_EQ("Set-Cookie", h.Entries()[0].first);
  EXPECT_EQ("x", h.Get("Accept"));
  h.Del("set-cookie");
  EXPECT_FALSE(h.Has("Set-Cookie"));
  EXPECT_EQ("Basic YWRtaW46cGVta28=", BasicAuth("admin", "pemko"));
  EXPECT_EQ("Basic OnRvaw==", BasicAuth("", "tok"));
}

TEST(HttpCookies, ParseKeepsOrderAndDuplicates) {
  Headers h;
  h.Add("Set-Cookie", "SESSION_QZD=one; Path=/; HttpOnly");
  h.Add("Set-Cookie", "XSRF-TOKEN=\"x y\"; Secure");
  h.Add("Set-Cookie", "no-equals-sign");
  h.Add("Set-Cookie", "bad name=1");
  h.Add("Set-Cookie", "SESSION_QZD=two; Max-Age=0; Domain=example.test");
  auto cookies = ParseSetCookies(h);
  ASSERT_EQ(3u, cookies.size()) << "malformed lines are skipped";
  EXPECT_EQ("one", cookies[0].value);
  EXPECT_TRUE(cookies[0].httpOnly);
  EXPECT_EQ("/", cookies[0].path);
  EXPECT_EQ("x y", cookies[1].value);
  EXPECT_TRUE(cookies[1].secure);
  EXPECT_EQ("two", cookies[2].value);
  EXPECT_EQ(-1, cookies[2].maxAge);
  EXPECT_EQ("example.test", cookies[2].domain);
  EXPECT_EQ("a=1; b=\"x y\"", CookieHeader({{"a", "1"}, {"b", "x y"}}));
}

TEST(HttpClient, SendsOnlyTheHeadersAskedFor) {
  EnvGuard env;
  ClearProxies(env);
  FakeServer server;
  server.on("POST", "/p", Reply{201, "made", {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}});
  auto req = Request::New("POST", server.url("/p?q=a%2Fb"), std::string(2 << 20, 'x'));
  req.headers.Set("x-empty", "");
  req.headers.Set("x-custom", "v");
  auto r = Client().Do(req);
  EXPECT_EQ(201, r.status);
  EXPECT_EQ("201 Created", r.statusText);
  EXPECT_EQ("made", r.body);
  EXPECT_EQ((std::vector<std::string>{"a=1", "b=2"}), r.headers.Values("Set-Cookie"));
  ASSERT_EQ(1u, server.requests().size());
  auto seen = server.requests()[0];
  EXPECT_EQ("/p?q=a%2Fb", seen.target);
  EXPECT_EQ(size_t(2 << 20), seen.body.size());
  EXPECT_FALSE(seen.has("Accept"));
  EXPECT_FALSE(seen.has("Expect"));
  EXPECT_FALSE(seen.has("User-Agent"));
  EXPECT_FALSE(seen.has("Content-Type"));
  EXPECT_EQ("v", seen.header("X-Custom"));

  // The parsing server drops empty headers; a raw listener shows what went out.
  testkit::RawProxy raw("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  auto empty = Request::New("DELETE", raw.url() + "/d", std::string("body"));
  empty.headers.Set("x-empty", "");
  EXPECT_EQ(204, Client().Do(empty).status);
  auto head = raw.heads().at(0);
  EXPECT_EQ(0u, head.find("DELETE /d HTTP/1.1\r\n")) << head;
  EXPECT_NE(std::string::npos, head.find("\r\nX-Empty:\r\n")) << head;
  EXPECT_EQ(std::string::npos, head.find("Content-Type")) << head;
  EXPECT_EQ(std::string::npos, head.find("Accept")) << head;

  server.on("POST", "/bare", Reply{200, "", {}});
  EXPECT_EQ(200, Client().Do(Request::New("POST", server.url("/bare"))).status);
  auto bare = server.requests().back();
  EXPECT_FALSE(bare.has("Content-Type"));
  EXPECT_EQ("0", bare.header("Content-Length"));
}

TEST(HttpClient, RefusesHeaderValuesThatWouldSplitTheHead) {
  EnvGuard env;
  ClearProxies(env);
  FakeServer server;
  auto req = Request::New("POST", server.url("/p"));
  req.headers.Set("X-Nuvemtra-Scm-Author", "me\r\nX-Injected: 1");
  try {
    Client().Do(req);
    FAIL() << "no error";
  } catch (const TransportError& e) {
    EXPECT_EQ("Post \"" + server.url("/p") + "\": net/http: invalid header field value for \"X-Nuvemtra-Scm-Author\"",
              std::string(e.what()));
  }
  auto bad = Request::New("GET", server.url("/p"));
  bad.headers.Set("Bad Name", "v");
  EXPECT_THROW(Client().Do(bad), TransportError);
  EXPECT_TRUE(server.requests().empty());
  auto tab = Request::New("GET", server.url("/p"));
  tab.headers.Set("X-Tab", "a\tb");
  EXPECT_EQ(404, Client().Do(tab).status);
}

TEST(HttpClient, RefusesSchemesOtherThanHttp) {
  EnvGuard env;
  ClearProxies(env);
  for (const char* text : {"httpdocs.zip", "ftp://127.0.0.1/x", "file:///etc/passwd"}) {
    auto req = Request::New("GET", text);
    try {
      Client().Do(req);
      FAIL() << text;
    } catch (const TransportError& e) {
      EXPECT_NE(std::string(e.what()).find("unsupported protocol scheme"), std::string::npos) << e.what();
    }
  }
}

TEST(HttpClient, RedirectsWithTheirDecodedPath) {
  EnvGuard env;
  ClearProxies(env);
  FakeServer server;
  server.on("GET", "/start", Reply{302, "", {{"Location", "/charts/a%2Bb.tgz"}}});
  server.on("GET", "/charts/a+b.tgz", Reply{200, "chart", {}});
  EXPECT_EQ("chart", Client({.followRedirects = true, .redirectDecodedPath = true})
                         .Do(Request::New("GET", server.url("/start")))
                         .body);
  EXPECT_EQ("GET /charts/a+b.tgz", server.lines().back());
  Client({.followRedirects = true}).Do(Request::New("GET", server.url("/start")));
  EXPECT_EQ("GET /charts/a%2Bb.tgz", server.lines().back());
}

TEST(HttpClient, StreamsAFileBodyChunkedAndABodyIntoASink) {
  EnvGuard env;
  ClearProxies(env);
  testkit::TempDir dir;
  std::string content(300000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  auto file = dir.Write("a.zip", content);
  FakeServer server;
  server.on("POST", "/up", [](const testkit::Recorded& r) { return Reply{200, r.body, {}}; });
  Request req = Request::New("POST", server.url("/up"));
  req.bodyFile = file;
  req.headers.Set("Content-Type", "application/zip");
  std::string sunk;
  auto r = Client().Do(req, [&](std::string_view piece) { sunk.append(piece); });
  EXPECT_EQ("", r.body);
  EXPECT_EQ(content, sunk);
  auto seen = server.requests().at(0);
  EXPECT_EQ("chunked", seen.header("Transfer-Encoding"));
  EXPECT_FALSE(seen.has("Content-Length"));
  EXPECT_EQ("application/zip", seen.header("Content-Type"));

  req.bodyFile = dir.path() / "missing.zip";
  EXPECT_THROW(Client().Do(req), TransportError);
}

TEST(HttpClient, RedirectsHandedBackOrFollowed) {
  EnvGuard env;
  ClearProxies(env);
  FakeServer server;
  struct Case {
    int status;
    std::string method, wantMethod;
    bool keepsBody;
  } cases[] = {
      {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "PUT", "GET", false},
      {307, "POST", "POST", true}, {308, "PUT", "PUT", true},   {302, "HEAD", "HEAD", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    FakeServer s;
    s.on(c.method, "/from", Reply{c.status, "", {{"Location", "/to"}}});
    s.on(c.wantMethod, "/to", Reply{200, "", {}});
    auto req =
        Request::New(c.method, s.url("/from"), c.method == "HEAD" ? std::nullopt : std::optional<std::string>("data"));
    if (req.body) req.headers.Set("Content-Type", "text/plain");
    auto direct = Client().Do(req);
    EXPECT_EQ(c.status, direct.status);
    EXPECT_EQ("/to", direct.headers.Get("Location"));
    EXPECT_EQ(1u, s.requests().size());
    auto followed = Client({.followRedirects = true}).Do(req);
    EXPECT_EQ(200, followed.status);
    EXPECT_EQ("/to", followed.url.path);
    auto seen = s.requests().back();
    EXPECT_EQ(c.wantMethod + " /to", seen.method + " " + seen.target);
    EXPECT_EQ(c.keepsBody ? "data" : "", seen.body);
    EXPECT_EQ(c.keepsBody, seen.has("Content-Type"));
  }
}

TEST(HttpClient, CredentialsFollowARedirectOnlyWithinTheirOrigin) {
  EnvGuard env;
  ClearProxies(env);
  testkit::TempDir dir;
  auto tls = testkit::MakeTlsFiles(dir.path());
  env.Set("SSL_CERT_FILE", tls.cert.c_str());
  const char* secrets[] = {"Authorization", "Cookie", "X-Xsrf-Token", "Private-Token", "Proxy-Authorization"};
  FakeServer plain;
  FakeServer secure(tls);
  plain.on("GET", "/land", Reply{200, "", {}});
  secure.on("GET", "/land", Reply{200, "", {}});
  plain.on("GET", "/back", Reply{302, "", {{"Location", secure.url("/land")}}});
  struct Case {
    std::string name, from, to;
    bool kept;
  } cases[] = {
      {"same origin", plain.url("/from"), "/land", true},
      {"same origin, explicit default port", "http://127.0.0.1:" + std::to_string(plain.port()) + "/from",
       plain.url("/land"), true},
      {"another port of the same host", plain.url("/from"), plain.secondUrl("/land"), false},
      {"another host name for the same address", plain.url("/from"),
       "http://localhost:" + std::to_string(plain.port()) + "/land", false},
      {"https to http", secure.url("/from"), plain.url("/land"), false},
      {"https to http and back to the origin", secure.url("/from"), plain.url("/back"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer& origin = c.from.rfind("https", 0) == 0 ? secure : plain;
    origin.on("GET", "/from", Reply{302, "", {{"Location", c.to}}});
    size_t plainBefore = plain.requests().size(), secureBefore = secure.requests().size();
    auto req = Request::New("GET", c.from);
    for (const char* h : secrets) req.headers.Set(h, "secret");
    req.headers.Set("X-Other", "kept");
    try {
      Client({.followRedirects = true}).Do(req);
    } catch (const TransportError& e) {
      ADD_FAILURE() << e.what();
    }
    std::vector<testkit::Recorded> seen;
    auto p = plain.requests(), q = secure.requests();
    seen.insert(seen.end(), p.begin() + static_cast<long>(plainBefore), p.end());
    seen.insert(seen.end(), q.begin() + static_cast<long>(secureBefore), q.end());
    ASSERT_GE(seen.size(), 2u);
    for (const auto& r : seen) {
      if (r.target == "/from") {
        EXPECT_EQ("secret", r.header("Authorization"));
        continue;
      }
      for (const char* h : secrets) EXPECT_EQ(c.kept, r.has(h)) << h << " " << r.target;
      EXPECT_EQ("kept", r.header("X-Other"));
    }
  }
}

TEST(HttpClient, SameOriginComparesSchemeHostAndPort) {
  auto same = [](const char* a, const char* b) { return SameOrigin(url::Parse(a), url::Parse(b)); };
  EXPECT_TRUE(same("https://Host.test/a", "HTTPS://host.test:443/b?c"));
  EXPECT_TRUE(same("http://h.test:80/", "http://h.test/x"));
  EXPECT_FALSE(same("http://h.test/", "https://h.test/"));
  EXPECT_FALSE(same("http://h.test:8080/", "http://h.test:8081/"));
  EXPECT_FALSE(same("http://h.test/", "http://sub.h.test/"));
  EXPECT_FALSE(same("http://h.test/", "http://h.test.evil/"));
}

TEST(HttpClient, StopsAfterTenRedirects) {
  EnvGuard env;
  ClearProxies(env);
  FakeServer server;
  server.on("GET", "/loop", [](const testkit::Recorded& r) {
    int n = std::stoi(r.target.substr(r.target.find('=') + 1));
    return Reply{302, "", {{"Location", "/loop?n=" + std::to_string(n + 1)}}};
  });
  try {
    Client({.followRedirects = true}).Do(Request::New("GET", server.url("/loop?n=0")));
    FAIL() << "no error";
  } catch (const TransportError& e) {
    EXPECT_EQ("Get \"" + server.url("/loop?n=9") + "\": stopped after 10 redirects", std::string(e.what()));
  }
  EXPECT_EQ(10u, server.requests().size());
}

TEST(HttpClient, TransportErrorsNameMethodAndRedactedUrl) {
  EnvGuard env;
  ClearProxies(env);
  int port = testkit::ClosedPort();
  std::string base = "http://me:secret@127.0.0.1:" + std::to_string(port) + "/x";
  try {
    Client().Do(Request::New("POST", base));
    FAIL() << "no error";
  } catch (const TransportError& e) {
    EXPECT_EQ("Post \"http://me:xxxxx@127.0.0.1:" + std::to_string(port) +
                  "/x\": dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused",
              std::string(e.what()));
  }
}

TEST(HttpClient, ProxyFromTheEnvironmentButNeverForLoopback) {
  EnvGuard env;
  ClearProxies(env);
  testkit::RawProxy proxy("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  env.Set("HTTP_PROXY", proxy.url().c_str());
  env.Set("HTTPS_PROXY", proxy.url().c_str());
  auto r = Client().Do(Request::New("GET", "http://outside.example.test/a?b=1"));
  EXPECT_EQ(502, r.status);
  EXPECT_THROW(Client().Do(Request::New("GET", "https://outside.example.test/s")), TransportError);
  auto heads = proxy.heads();
  ASSERT_EQ(2u, heads.size());
  EXPECT_EQ(0u, heads[0].find("GET http://outside.example.test/a?b=1 HTTP/1.1\r\n")) << heads[0];
  EXPECT_EQ(0u, heads[1].find("CONNECT outside.example.test:443 HTTP/1.1\r\n")) << heads[1];

  FakeServer local;
  local.on("GET", "/direct", Reply{200, "direct", {}});
  EXPECT_EQ("direct", Client().Do(Request::New("GET", local.url("/direct"))).body);
  EXPECT_EQ(2u, proxy.heads().size());
}

TEST(HttpClient, HttpsVerifiedAgainstTrustedCertificatesOnly) {
  EnvGuard env;
  ClearProxies(env);
  env.Set("SSL_CERT_FILE", nullptr);
  testkit::TempDir dir;
  auto tls = testkit::MakeTlsFiles(dir.path());
  FakeServer server(tls);
  server.on("GET", "/s", Reply{200, "secure", {}});
  EXPECT_THROW(Client().Do(Request::New("GET", server.url("/s"))), TransportError);
  env.Set("SSL_CERT_FILE", tls.cert.c_str());
  EXPECT_EQ("secure", Client().Do(Request::New("GET", server.url("/s"))).body);
}

TEST(HttpClient, TimeOut) {
  EnvGuard env;
  ClearProxies(env);
  FakeServer server;
  server.on("GET", "/slow", [](const testkit::Recorded&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    return Reply{200, "late", {}};
  });
  try {
    Client({.timeout = std::chrono::milliseconds(200)}).Do(Request::New("GET", server.url("/slow")));
    FAIL() << "no error";
  } catch (const TransportError& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("Client.Timeout exceeded"));
  }
}

TEST(HttpClient, RepliesAndDownloadsAreCapped) {
  EnvGuard env;
  ClearProxies(env);
  FakeServer server;
  server.on("GET", "/endless", Reply::Endless());
  server.on("GET", "/small", Reply{200, std::string(1000, 'a'), {}});
  auto savedReply = MaxReplyBytes;
  auto savedDownload = MaxDownloadBytes;
  MaxReplyBytes = 1 << 20;
  MaxDownloadBytes = 2 << 20;
  std::uint64_t streamed = 0;
  auto count = [&](std::string_view piece) { streamed += piece.size(); };
  EXPECT_EQ("Get \"" + server.url("/endless") + "\": reply body larger than 1048576 bytes",
            testkit::ErrorOf([&] { Client().Do(Request::New("GET", server.url("/endless"))); }));
  EXPECT_EQ("Get \"" + server.url("/endless") + "\": reply body larger than 2097152 bytes",
            testkit::ErrorOf([&] { Client().Do(Request::New("GET", server.url("/endless")), count); }));
  EXPECT_LE(streamed, 2u << 20);
  // An error reply is the server's message, never a download: held to the reply cap.
  server.on("GET", "/failing", Reply{500, std::string(64 * 1024, 'e'), {}, Reply::Flow::Endless});
  server.on("GET", "/refused", Reply{404, "no such thing", {}});
  streamed = 0;
  EXPECT_EQ("Get \"" + server.url("/failing") + "\": reply body larger than 1048576 bytes",
            testkit::ErrorOf([&] { Client().Do(Request::New("GET", server.url("/failing")), count); }));
  auto refused = Client().Do(Request::New("GET", server.url("/refused")), count);
  EXPECT_EQ(404, refused.status);
  EXPECT_EQ("no such thing", refused.body);
  EXPECT_EQ(0u, streamed);
  MaxReplyBytes = 1000;
  EXPECT_EQ(1000u, Client().Do(Request::New("GET", server.url("/small"))).body.size());
  MaxReplyBytes = 999;
  EXPECT_THROW(Client().Do(Request::New("GET", server.url("/small"))), TransportError);
  MaxReplyBytes = savedReply;
  MaxDownloadBytes = savedDownload;
  EXPECT_EQ(64u << 20, MaxReplyBytes);
  EXPECT_EQ(1u << 30, MaxDownloadBytes);
}

TEST(HttpClient, IdleTransfersFail) {
  EnvGuard env;
  ClearProxies(env);
  FakeServer server;
  server.on("GET", "/before", Reply{200, "", {}, Reply::Flow::StallBeforeHead});
  server.on("GET", "/midway", Reply{200, "start", {}, Reply::Flow::StallAfterBody});
  server.on("GET", "/trickle", Reply{200, "abcdef", {}, Reply::Flow::Trickle});
  auto saved = IdleLimit;
  IdleLimit = std::chrono::seconds(1);
  for (const char* path : {"/before", "/midway", "/trickle"}) {
    SCOPED_TRACE(path);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ("Get \"" + server.url(path) + "\": transfer stalled: next to nothing received for 1s",
              testkit::ErrorOf([&] { Client().Do(Request::New("GET", server.url(path))); }));
    // The fakes would stall for ever; the margin leaves room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
  }
  IdleLimit = saved;
  EXPECT_EQ(std::chrono::seconds(600), IdleLimit);
}

}  // namespace
}  // namespace platform::http
