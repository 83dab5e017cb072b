#pragma once
// Authentication against the deploy and release servers: one session per server
// product for the whole run, credentials added to every request, logout at the end.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/http/client.h"
#include "platform/http/cookies.h"

namespace auth {

// "qz-deploy" or "qz-release".
using Product = std::string;

struct session {
  std::string Token;      // a cookie's value
  std::string ServerUrl;  // the server URL the session was opened under
};

using Cookies = std::vector<platform::http::Cookie>;

// Process-wide, written once per product and run; ResetSessions empties them.
extern std::map<Product, session> sessionsByProduct;
extern std::map<Product, session> xsrfSessionsByProduct;
extern std::map<Product, Cookies> cookiesByProduct;

// The client of login, XSRF fetch and logout: no redirects followed, no time-out.
const platform::http::Client& AuthClient();

// "SESSION_QZD" for the deploy server, "JSESSIONID" otherwise.
std::string SessionCookieName(const Product& product);

// The server URL text with exactly one "/" before the relative path.
std::string JoinServerUrl(const std::string& serverUrl, const std::string& path);

// Logs in when needed, fetches the XSRF token when asked, and adds the method's
// credentials to the request. Throws the first failure unchanged.
void Authenticate(platform::http::Request& request, const Product& product, const std::string& authMethod,
                  const std::string& serverUrl, const std::string& username, const std::string& password,
                  bool fetchXsrf);

void loginIfNeeded(const Product& product, const std::string& authMethod, const std::string& serverUrl,
                   const std::string& username, const std::string& password);
void authIfNeeded(const Product& product, const std::string& authMethod, const std::string& serverUrl,
                  const std::string& username, const std::string& password);
void addAuthInformation(platform::http::Request& request, const Product& product, const std::string& authMethod,
                        const std::string& username, const std::string& password);

// The form login: the session cookie's value and the XSRF token when the reply set one.
std::pair<std::string, std::optional<std::string>> login(const Product& product, const std::string& serverUrl,
                                                         const std::string& username, const std::string& password);
// The XSRF fetch: the token.
std::string auth(const Product& product, const std::string& serverUrl, const std::string& authMethod,
                 const std::string& username, const std::string& password);

// One logout request per open session; every failure ignored.
void Logout();

// The text for an unauthorised request; the password or token is never shown.
platform::errors::Error HandleServer401Response(const Product& product, const std::string& authMethod,
                                                const std::string& serverUrl, const std::string& username,
                                                const std::string& password);

// Forgets every session, so that the next request logs in again and Logout sees
// only sessions opened after this point.
void ResetSessions();

// The failure texts of this module.
struct AuthError {
  static platform::errors::Error HttpCode(int status);                    // "auth returned %d http code on login"
  static platform::errors::Error MissingCookie(const std::string& name);  // "can't find cookie '%s'"
};

}  // namespace auth
