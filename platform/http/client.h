#pragma once
// The HTTP client every outside request goes through. libcurl stays inside this
// layer; callers see requests, replies and errors in the system's own words.
//
// Each request: the proxy chosen by ProxyFromEnvironment (loopback always direct);
// no user agent, no "Accept" or "Expect" of the library's own; a connect time-out of
// 30 s; TLS always verified (SSL_CERT_FILE names extra trusted certificates);
// redirects followed by our own loop or not at all; credentials only ever sent to
// the origin they were given for. A reply read into memory is capped at
// MaxReplyBytes, one streamed into a sink at MaxDownloadBytes; only a successful
// reply (below 300) goes to a sink, any other is read into memory under
// MaxReplyBytes; a transfer that goes idle for IdleLimit fails; TCP keep-alive is on.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/http/headers.h"
#include "platform/url/url.h"

namespace platform::http {

struct Request {
  std::string method = "GET";
  url::Url url;
  Headers headers;
  std::optional<std::string> body;                // bytes sent with their length
  std::optional<std::filesystem::path> bodyFile;  // streamed, length not announced (chunked)

  // Throws url::Error when the text is not a URL.
  static Request New(std::string method, std::string_view urlText, std::optional<std::string> body = std::nullopt);
};

struct Response {
  int status = 0;
  std::string statusText;  // "200 OK": the code and the reason as the server sent them
  Headers headers;
  std::string body;  // empty when a sink took it
  url::Url url;      // the URL that gave this reply (after redirects)
};

// The failure of a request before a reply: `Get "http://h/x": <cause>`, the URL's
// password shown as "xxxxx".
class TransportError : public errors::Error {
 public:
  TransportError(std::string_view method, const url::Url& url, std::string_view cause);
  const std::string& Cause() const { return cause_; }

 private:
  std::string cause_;
};

// Receives the reply body piece by piece; throwing aborts the transfer.
using BodySink = std::function<void(std::string_view)>;

class Client {
 public:
  struct Options {
    bool followRedirects = false;          // 3xx replies are handed back when off
    std::chrono::milliseconds timeout{0};  // whole exchange; 0: none
    bool redirectDecodedPath = false;      // redirect targets sent with their decoded path
  };
  Client();
  explicit Client(Options options);

  // Sends the request; the body is read into the reply, or into the sink when one
  // is given and the status is below 300. Throws TransportError.
  Response Do(const Request& request, const BodySink& sink = nullptr) const;

 private:
  Response Send(const Request& request, const BodySink& sink, std::string_view errorMethod,
                std::optional<std::chrono::steady_clock::time_point> deadline) const;
  Options options_;
};

// Process-wide limits, set once from the configuration before the first request.
extern std::uint64_t MaxReplyBytes;     // a body read into memory; default 64 MiB
extern std::uint64_t MaxDownloadBytes;  // a body handed to a sink; default 1 GiB
extern std::chrono::seconds IdleLimit;  // next to nothing received for this long; default 10 minutes

// Scheme, host and port alike (a missing port counts as the scheme's own).
bool SameOrigin(const url::Url& a, const url::Url& b);

// The headers that carry credentials: dropped from a request that leaves the
// origin they were given for.
void DropCredentials(Headers& headers);

// "OK", "Not Found", ...; "" for an unknown code.
std::string ReasonPhrase(int status);

}  // namespace platform::http
