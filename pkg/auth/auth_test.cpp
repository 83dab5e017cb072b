#include "pkg/auth/auth.h"

#include <gtest/gtest.h>

#include "tests/fakes/fake_server.h"
#include "tests/fakes/raw_proxy.h"
#include "tests/kit/sandbox.h"

namespace auth {
namespace {

using testkit::FakeServer;
using testkit::Recorded;
using testkit::Reply;
namespace http = platform::http;

class Auth : public ::testing::Test {
 protected:
  void SetUp() override { ResetSessions(); }
  void TearDown() override { ResetSessions(); }

  // Sends one authenticated GET of "api" and gives the request the server saw.
  Recorded Send(FakeServer& server, const Product& product, const std::string& method, bool xsrf = false,
                const std::string& user = "admin", const std::string& password = "pemko") {
    server.on("GET", "/api", Reply{200, "", {}});
    auto req = http::Request::New("GET", server.url("/api"));
    Authenticate(req, product, method, server.url(), user, password, xsrf);
    http::Client().Do(req);
    return server.requests().back();
  }

  testkit::OfflineEnv offline_;
};

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST_F(Auth, FormLoginOncePerProductWithCookiesInOrder) {
  FakeServer deploy, release;
  deploy.on("POST", "/login",
            Reply{302,
                  "",
                  {{"Set-Cookie", "other=o1"},
                   {"Set-Cookie", "SESSION_QZD=s1"},
                   {"Set-Cookie", "XSRF-TOKEN=x1"},
                   {"Set-Cookie", "SESSION_QZD=s2"},
                   {"Set-Cookie", "late=o2"},
                   {"Location", "/"}}});
  release.on("POST", "/login", Reply{200, "", {{"Set-Cookie", "JSESSIONID=j1"}}});

  auto first = Send(deploy, "qz-deploy", "http");
  EXPECT_EQ("SESSION_QZD=s2; XSRF-TOKEN=x1; other=o1; late=o2", first.header("Cookie"));
  EXPECT_EQ("x1", first.header("X-Xsrf-Token"));
  Send(deploy, "qz-deploy", "http", /*xsrf=*/true);
  EXPECT_EQ((std::vector<std::string>{"POST /login", "GET /api", "GET /api"}), deploy.lines())
      << "a login reply holding the XSRF token makes the fetch unnecessary";
  auto login = deploy.requests()[0];
  EXPECT_EQ("password=pemko&username=admin", login.body);
  EXPECT_EQ("application/x-www-form-urlencoded", login.header("Content-Type"));

  auto rel = Send(release, "qz-release", "http");
  EXPECT_EQ("JSESSIONID=j1", rel.header("Cookie"));
  EXPECT_FALSE(rel.has("X-Xsrf-Token"));
  EXPECT_EQ((std::vector<std::string>{"POST /login", "GET /api"}), release.lines());
}

TEST_F(Auth, ServerUrlWithOrWithoutSlashAndEscapedForm) {
  FakeServer server;
  server.on("POST", "/login", Reply{200, "", {{"Set-Cookie", "SESSION_QZD=s"}}});
  loginIfNeeded("qz-deploy", "http", server.url("/"), "a b", "p&w=+");
  EXPECT_EQ("password=p%26w%3D%2B&username=a+b", server.requests().at(0).body);
  EXPECT_EQ(server.url("/"), sessionsByProduct["qz-deploy"].ServerUrl);
  ResetSessions();
  loginIfNeeded("qz-deploy", "http", server.url(), "u", "p");
  EXPECT_EQ((std::vector<std::string>{"POST /login", "POST /login"}), server.lines());
}

TEST_F(Auth, XsrfFetchTakesTheFirstToken) {
  FakeServer deploy, release;
  deploy.on("POST", "/login", Reply{200, "", {{"Set-Cookie", "SESSION_QZD=s"}, {"Set-Cookie", "k=v"}}});
  deploy.on("GET", "/qzdeploy/auth",
            Reply{200, "", {{"Set-Cookie", "XSRF-TOKEN=first"}, {"Set-Cookie", "XSRF-TOKEN=second"}}});
  auto seen = Send(deploy, "qz-deploy", "http", true);
  EXPECT_EQ((std::vector<std::string>{"POST /login", "GET /qzdeploy/auth", "GET /api"}), deploy.lines());
  EXPECT_EQ("SESSION_QZD=s; k=v", deploy.requests()[1].header("Cookie"));
  EXPECT_EQ("SESSION_QZD=s; XSRF-TOKEN=first; k=v", seen.header("Cookie"));
  EXPECT_EQ("first", seen.header("X-Xsrf-Token"));

  release.on("POST", "/login", Reply{200, "", {{"Set-Cookie", "JSESSIONID=j"}}});
  release.on("GET", "/profile", Reply{200, "", {}});
  EXPECT_EQ("can't find cookie 'XSRF-TOKEN'", ErrorOf([&] { Send(release, "qz-release", "http", true); }));
  release.on("GET", "/profile", Reply{500, "", {}});
  EXPECT_EQ("auth returned 500 http code on login", ErrorOf([&] { Send(release, "qz-release", "http", true); }));
}

TEST_F(Auth, FailedLoginsStoreNothing) {
  struct Case {
    Product product;
    Reply reply;
    std::string error;
  } cases[] = {
      {"qz-deploy", Reply{200, "", {{"Set-Cookie", "JSESSIONID=j"}}}, "can't find cookie 'SESSION_QZD'"},
      {"qz-release", Reply{200, "", {{"Set-Cookie", "SESSION_QZD=s"}}}, "can't find cookie 'JSESSIONID'"},
      {"qz-release", Reply{401, "", {}}, "auth returned 401 http code on login"},
      {"qz-deploy", Reply{303, "", {{"Location", "/other"}}}, "can't find cookie 'SESSION_QZD'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    FakeServer server;
    server.on("POST", "/login", c.reply);
    EXPECT_EQ(c.error, ErrorOf([&] { Send(server, c.product, "http"); }));
    EXPECT_EQ(ErrorOf([&] { Send(server, c.product, "http"); }), c.error);
    EXPECT_EQ((std::vector<std::string>{"POST /login", "POST /login"}), server.lines());
    EXPECT_TRUE(sessionsByProduct.empty());
    EXPECT_TRUE(cookiesByProduct.empty());
  }
}

TEST_F(Auth, LoginErrorRedirectPrintsTheWord) {
  FakeServer server;
  server.on("POST", "/login", Reply{303, "", {{"Location", "http://h/login?error=LOCKED"}}});
  testing::internal::CaptureStderr();
  auto error = ErrorOf([&] { Send(server, "qz-deploy", "http"); });
  EXPECT_EQ("\x1b[1;33mLOCKED\n\x1b[0m", testing::internal::GetCapturedStderr());
  EXPECT_EQ("auth returned 303 http code on login", error);
}

TEST_F(Auth, BasicTokenAndUnknownMethods) {
  FakeServer server;
  auto basic = Send(server, "qz-release", "basic");
  EXPECT_EQ("Basic YWRtaW46cGVta28=", basic.header("Authorization"));
  auto token = Send(server, "qz-release", "token", false, "", "tok");
  EXPECT_EQ("Basic OnRvaw==", token.header("Authorization"));
  EXPECT_FALSE(token.has("Cookie"));
  auto other = Send(server, "qz-release", "Basic");
  EXPECT_FALSE(other.has("Authorization"));
  EXPECT_FALSE(other.has("Cookie"));
  EXPECT_EQ(3u, server.requests().size()) << "no login for these methods";
  EXPECT_TRUE(sessionsByProduct.empty());
}

TEST_F(Auth, LogoutPerSessionAndAfterReset) {
  Logout();  // nothing open: nothing sent
  FakeServer deploy, release;
  deploy.on("POST", "/login", Reply{200, "", {{"Set-Cookie", "SESSION_QZD=d"}}});
  release.on("POST", "/login", Reply{200, "", {{"Set-Cookie", "JSESSIONID=r"}, {"Set-Cookie", "XSRF-TOKEN=x"}}});
  Send(deploy, "qz-deploy", "http");
  ResetSessions();
  Send(release, "qz-release", "http");
  Logout();
  EXPECT_EQ((std::vector<std::string>{"POST /login", "GET /api"}), deploy.lines());
  auto out = release.requests().back();
  EXPECT_EQ("GET /logout", out.method + " " + out.target);
  EXPECT_EQ("JSESSIONID=r", out.header("Cookie"));

  sessionsByProduct["qz-deploy"] = session{"t", "http://127.0.0.1:" + std::to_string(testkit::ClosedPort())};
  sessionsByProduct["qz-x"] = session{"t", "not a url\x7f"};
  EXPECT_NO_THROW(Logout());
}

TEST_F(Auth, UnauthorizedTextsNeverShowSecrets) {
  EXPECT_EQ(
      "401 Request unauthorized. Please check your credentials.\n"
      "Using for product qz-deploy on URL: http://u:xxxxx@h/ auth method: http with user: admin and password is not "
      "set",
      std::string(HandleServer401Response("qz-deploy", "http", "http://u:secret@h/", "admin", "").what()));
  EXPECT_EQ(
      "401 Request unauthorized. Please check your credentials.\n"
      "Using qz-release on URL: http://h/ auth method: token and token is set",
      std::string(HandleServer401Response("qz-release", "token", "http://h/", "", "tok").what()));
}

}  // namespace
}  // namespace auth
