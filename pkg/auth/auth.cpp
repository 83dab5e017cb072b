#include "pkg/auth/auth.h"

#include "blueprint-library/pkg/util/status.h"
#include "platform/gofmt/gofmt.h"
#include "platform/term/term.h"
#include "platform/url/url.h"

namespace auth {

namespace http = platform::http;

std::map<Product, session> sessionsByProduct;
std::map<Product, session> xsrfSessionsByProduct;
std::map<Product, Cookies> cookiesByProduct;

namespace {

constexpr const char* kXsrfCookie = "XSRF-TOKEN";

}  // namespace

platform::errors::Error AuthError::HttpCode(int status) {
  return platform::errors::Error(platform::gofmt::Sprintf("auth returned %d http code on login", status));
}

platform::errors::Error AuthError::MissingCookie(const std::string& name) {
  return platform::errors::Error(platform::gofmt::Sprintf("can't find cookie '%s'", name));
}

const http::Client& AuthClient() {
  static const http::Client client;
  return client;
}

std::string SessionCookieName(const Product& product) { return product == "qz-release" ? "JSESSIONID" : "SESSION_QZD"; }

std::string JoinServerUrl(const std::string& serverUrl, const std::string& path) {
  if (!serverUrl.empty() && serverUrl.back() == '/') return serverUrl + path;
  return serverUrl + "/" + path;
}

void Authenticate(http::Request& request, const Product& product, const std::string& authMethod,
                  const std::string& serverUrl, const std::string& username, const std::string& password,
                  bool fetchXsrf) {
  loginIfNeeded(product, authMethod, serverUrl, username, password);
  if (fetchXsrf) authIfNeeded(product, authMethod, serverUrl, username, password);
  addAuthInformation(request, product, authMethod, username, password);
}

void loginIfNeeded(const Product& product, const std::string& authMethod, const std::string& serverUrl,
                   const std::string& username, const std::string& password) {
  if (authMethod != "http" || sessionsByProduct.count(product)) return;
  auto [token, xsrf] = login(product, serverUrl, username, password);
  sessionsByProduct[product] = session{token, serverUrl};
  if (xsrf) xsrfSessionsByProduct[product] = session{*xsrf, serverUrl};
}

void authIfNeeded(const Product& product, const std::string& authMethod, const std::string& serverUrl,
                  const std::string& username, const std::string& password) {
  if (authMethod != "http" || xsrfSessionsByProduct.count(product)) return;
  std::string token = auth(product, serverUrl, authMethod, username, password);
  xsrfSessionsByProduct[product] = session{token, serverUrl};
}

void addAuthInformation(http::Request& request, const Product& product, const std::string& authMethod,
                        const std::string& username, const std::string& password) {
  if (authMethod == "basic") {
    request.headers.Set("Authorization", http::BasicAuth(username, password));
  } else if (authMethod == "token") {
    request.headers.Set("Authorization", http::BasicAuth("", password));
  } else if (authMethod == "http") {
    std::string sessionName = SessionCookieName(product);
    std::vector<std::pair<std::string, std::string>> cookies;
    auto s = sessionsByProduct.find(product);
    cookies.emplace_back(sessionName, s == sessionsByProduct.end() ? "" : s->second.Token);
    if (auto x = xsrfSessionsByProduct.find(product); x != xsrfSessionsByProduct.end()) {
      cookies.emplace_back(kXsrfCookie, x->second.Token);
      request.headers.Set("X-Xsrf-Token", x->second.Token);
    }
    if (auto c = cookiesByProduct.find(product); c != cookiesByProduct.end()) {
      for (const auto& cookie : c->second) {
        if (cookie.name != kXsrfCookie && cookie.name != sessionName) cookies.emplace_back(cookie.name, cookie.value);
      }
    }
    std::string existing = request.headers.Get("Cookie");
    std::string value = http::CookieHeader(cookies);
    request.headers.Set("Cookie", existing.empty() ? value : existing + "; " + value);
  }
}

std::pair<std::string, std::optional<std::string>> login(const Product& product, const std::string& serverUrl,
                                                         const std::string& username, const std::string& password) {
  auto request = http::Request::New("POST", JoinServerUrl(serverUrl, "login"),
                                    platform::url::Encode({{"password", {password}}, {"username", {username}}}));
  request.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  std::string sessionName = SessionCookieName(product);
  auto reply = AuthClient().Do(request);

  const std::string marker = "/login?error=";
  std::string location = reply.headers.Get("Location");
  if (auto at = location.find(marker); reply.status == 303 && at != std::string::npos) {
    std::string word = location.substr(at + marker.size());
    word = word.substr(0, word.find(marker));
    bl::util::Error("%s\n", platform::term::Printable(word));
    throw AuthError::HttpCode(reply.status);
  }
  if (reply.status >= 400) throw AuthError::HttpCode(reply.status);

  auto cookies = http::ParseSetCookies(reply.headers);
  std::optional<std::string> token, xsrf;
  for (const auto& c : cookies) {
    if (c.name == sessionName) token = c.value;
    if (c.name == kXsrfCookie) xsrf = c.value;
  }
  if (!token) throw AuthError::MissingCookie(sessionName);
  cookiesByProduct[product] = cookies;
  return {*token, xsrf};
}

std::string auth(const Product& product, const std::string& serverUrl, const std::string& authMethod,
                 const std::string& username, const std::string& password) {
  auto request =
      http::Request::New("GET", JoinServerUrl(serverUrl, product == "qz-deploy" ? "qzdeploy/auth" : "profile"));
  addAuthInformation(request, product, authMethod, username, password);
  auto reply = AuthClient().Do(request);
  if (reply.status >= 400) throw AuthError::HttpCode(reply.status);
  for (const auto& c : http::ParseSetCookies(reply.headers)) {
    if (c.name == kXsrfCookie) return c.value;
  }
  throw AuthError::MissingCookie(kXsrfCookie);
}

void Logout() {
  for (const auto& [product, s] : sessionsByProduct) {
    try {
      auto request = http::Request::New("GET", JoinServerUrl(s.ServerUrl, "logout"));
      request.headers.Set("Cookie", http::CookieHeader({{SessionCookieName(product), s.Token}}));
      AuthClient().Do(request);
    } catch (const std::exception&) {
      // A logout that fails changes nothing for the user.
    }
  }
}

platform::errors::Error HandleServer401Response(const Product& product, const std::string& authMethod,
                                                const std::string& serverUrl, const std::string& username,
                                                const std::string& password) {
  std::string isSet = password.empty() ? "not set" : "set";
  std::string shownUrl;
  try {
    shownUrl = platform::url::Parse(serverUrl).Redacted();
  } catch (const platform::url::Error&) {
    shownUrl = platform::url::RedactText(serverUrl);
  }
  std::string detail =
      authMethod == "token"
          ? platform::gofmt::Sprintf("Using %s on URL: %s auth method: %s and token is %s", product, shownUrl,
                                     authMethod, isSet)
          : platform::gofmt::Sprintf("Using for product %s on URL: %s auth method: %s with user: %s and password is %s",
                                     product, shownUrl, authMethod, username, isSet);
  return platform::errors::Error("401 Request unauthorized. Please check your credentials.\n" + detail);
}

void ResetSessions() {
  sessionsByProduct = {};
  xsrfSessionsByProduct = {};
  cookiesByProduct = {};
}

}  // namespace auth
