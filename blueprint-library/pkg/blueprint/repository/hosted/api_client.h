#pragma once
// The part every hosted git API client shares: one API origin, the headers sent
// with every call, and credentials that never leave that origin (a link on another
// host, or a redirect to one, is requested without them).
#include <string>

#include "platform/errors/errors.h"
#include "platform/http/client.h"
#include "platform/http/headers.h"
#include "platform/url/url.h"

namespace bl::repository {

// "qz/<version>" by default; the program may set its own.
extern std::string HostedUserAgent;

// An answer with a failure status: "<METHOD> <url>: <code> <message>", the message
// being the service's "message" field, else the reason ("404 Not Found"). The
// text is made printable (platform::term::Printable).
class ApiError : public platform::errors::Error {
 public:
  ApiError(const std::string& method, const platform::http::Response& response);
  ApiError(const platform::http::Response& response, std::string text);  // text as given
  // The "message" field of a JSON answer, "" when there is none.
  static std::string ServiceMessage(const platform::http::Response& response);
  int Status;
  platform::http::Headers Headers;
  std::string Body;
};

class ApiClient {
 public:
  // `fixed` goes with every API call, `credentials` only to the base's origin.
  ApiClient(platform::url::Url base, platform::http::Headers fixed, platform::http::Headers credentials);

  const platform::url::Url& Base() const { return base_; }
  // A GET with the fixed headers (and `extra`, replacing fixed ones of that name).
  platform::http::Response Get(const platform::url::Url& target, const platform::http::Headers& extra = {}) const;
  // A GET with no header of ours but the credentials where they belong.
  platform::http::Response GetPlain(const platform::url::Url& target) const;

 private:
  platform::http::Response Send(const platform::url::Url& target, platform::http::Headers headers) const;
  platform::url::Url base_;
  platform::http::Headers fixed_;
  platform::http::Headers credentials_;
  platform::http::Client http_;
};

}  // namespace bl::repository
