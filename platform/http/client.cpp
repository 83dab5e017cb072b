#include "platform/http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>

#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/http/proxy.h"
#include "platform/text/ascii.h"

namespace platform::http {

std::uint64_t MaxReplyBytes = 64ULL << 20;
std::uint64_t MaxDownloadBytes = 1ULL << 30;
std::chrono::seconds IdleLimit{600};

namespace {

// Below this many bytes a second (both ways together) a transfer counts as idle.
constexpr long kIdleBytesPerSecond = 1024;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string TitleCase(std::string_view method) {
  return method.empty() ? std::string() : method[0] + text::ToLowerASCII(method.substr(1));
}

std::string WithoutFragment(const url::Url& u) {
  url::Url copy = u;
  copy.fragment.clear();
  copy.rawFragment.clear();
  return copy.String();
}

struct Transfer {
  const BodySink* sink = nullptr;
  std::string body;
  std::string statusLine;
  Headers headers;
  std::exception_ptr sinkError;
  std::ifstream* upload = nullptr;
  bool dropRedirectBodies = false;  // a reply that will be followed has no reader
  std::uint64_t limit = 0;          // body bytes accepted
  std::uint64_t received = 0;
  bool overLimit = false;
};

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

int StatusOf(const std::string& statusLine) {
  auto space = statusLine.find(' ');
  return space == std::string::npos ? 0 : std::atoi(statusLine.c_str() + space + 1);
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new reply head (after "100 Continue" or a proxy's tunnel answer) starts over.
    t->statusLine = std::string(line);
    t->headers = Headers();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->headers.Add(line.substr(0, colon), value);
  }
  return size * n;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->dropRedirectBodies && IsRedirect(StatusOf(t->statusLine)) && t->headers.Has("Location")) return size * n;
  // Only a successful reply is a download: any other body is the server's message,
  // read into memory under the reply cap however the request was made.
  const bool download = t->sink && *t->sink && StatusOf(t->statusLine) < 300;
  if (!download) t->limit = std::min(t->limit, MaxReplyBytes);
  t->received += size * n;
  if (t->received > t->limit) {
    t->overLimit = true;
    return 0;
  }
  if (download) {
    try {
      (*t->sink)(std::string_view(data, size * n));
    } catch (...) {
      t->sinkError = std::current_exception();
      return 0;
    }
  } else {
    t->body.append(data, size * n);
  }
  return size * n;
}

size_t OnUpload(char* buffer, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->upload->read(buffer, static_cast<std::streamsize>(size * n));
  if (t->upload->bad()) return CURL_READFUNC_ABORT;
  return static_cast<size_t>(t->upload->gcount());
}

// The cause of a failed transfer in the words of the platform's network layer.
// The system's text of the transfer's errno value; a refused connection when the
// network layer recorded none.
std::string ErrnoText(long err) { return fs::ErrnoText(err ? static_cast<int>(err) : ECONNREFUSED); }

std::string CauseText(CURL* h, CURLcode rc, const char* errbuf, const url::Url& target, const std::string& proxy,
                      bool deadline) {
  long osErrno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
  std::string hostPort = target.Hostname();
  std::string port = target.Port();
  if (port.empty()) port = target.scheme == "https" ? "443" : "80";
  hostPort = (hostPort.find(':') != std::string::npos ? "[" + hostPort + "]" : hostPort) + ":" + port;
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
      if (!proxy.empty()) {
        url::Url p = url::Parse(proxy);
        return "proxyconnect tcp: dial tcp " + p.host + ": connect: " + ErrnoText(osErrno);
      }
      return "dial tcp " + hostPort + ": connect: " + ErrnoText(osErrno);
    case CURLE_COULDNT_RESOLVE_HOST: return "dial tcp: lookup " + target.Hostname() + ": no such host";
    case CURLE_OPERATION_TIMEDOUT:
      if (!deadline) return platform::gofmt::Sprintf("transfer stalled: next to nothing received for %v", IdleLimit);
      return "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
    case CURLE_PEER_FAILED_VERIFICATION:
      return std::string("tls: failed to verify certificate: ") + (errbuf[0] ? errbuf : curl_easy_strerror(rc));
    default: return errbuf[0] ? errbuf : curl_easy_strerror(rc);
  }
}

bool ValidHeaderName(const std::string& name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// Control characters (tab excepted) would end the header line early and let the
// rest of the value pass as headers of its own.
bool ValidHeaderValue(const std::string& value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

std::string Lower(std::string_view s) { return platform::text::ToLowerASCII(s); }

std::string EffectivePort(const url::Url& u) {
  std::string port = u.Port();
  if (!port.empty()) return port;
  std::string scheme = Lower(u.scheme);
  return scheme == "https" ? "443" : scheme == "http" ? "80" : "";
}

}  // namespace

bool SameOrigin(const url::Url& a, const url::Url& b) {
  return Lower(a.scheme) == Lower(b.scheme) && Lower(a.Hostname()) == Lower(b.Hostname()) &&
         EffectivePort(a) == EffectivePort(b);
}

void DropCredentials(Headers& headers) {
  for (const char* name : {"Authorization", "Www-Authenticate", "Proxy-Authorization", "Cookie", "Cookie2",
                           "X-Xsrf-Token", "Private-Token"}) {
    headers.Del(name);
  }
}

Request Request::New(std::string method, std::string_view urlText, std::optional<std::string> body) {
  Request r;
  r.method = method.empty() ? "GET" : std::move(method);
  r.url = url::Parse(urlText);
  r.body = std::move(body);
  return r;
}

TransportError::TransportError(std::string_view method, const url::Url& url, std::string_view cause)
    : errors::Error(TitleCase(method) + " \"" + url.Redacted() + "\": " + std::string(cause)), cause_(cause) {}

Client::Client() : Client(Options{}) {}
Client::Client(Options options) : options_(options) {}

Response Client::Send(const Request& request, const BodySink& sink, std::string_view errorMethod,
                      std::optional<std::chrono::steady_clock::time_point> deadline) const {
  // Without this check the library would guess a scheme and send the request somewhere else.
  const std::string scheme = platform::text::ToLowerASCII(request.url.scheme);
  if (scheme != "http" && scheme != "https") {
    throw TransportError(errorMethod, request.url,
                         "unsupported protocol scheme " + platform::gofmt::Sprintf("%q", request.url.scheme));
  }
  GlobalInit();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  CURL* h = handle.get();
  if (!h) throw TransportError(errorMethod, request.url, "cannot start a transfer");
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.sink = &sink;
  t.dropRedirectBodies = options_.followRedirects;
  t.limit = sink ? MaxDownloadBytes : MaxReplyBytes;

  std::string target = WithoutFragment(request.url);
  std::string proxy = ProxyFromEnvironment(target);
  curl_easy_setopt(h, CURLOPT_URL, target.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // A peer that stops answering (or answers a byte at a time) must not hold the run
  // for ever; there is no overall time-out, so a slow but working transfer goes on.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kIdleBytesPerSecond);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::int64_t>(IdleLimit.count(), 1)));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 60L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 60L);
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  if (deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  std::ifstream upload;
  bool hasBody = request.body.has_value() || request.bodyFile.has_value();
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.bodyFile) {
    upload.open(*request.bodyFile, std::ios::binary);
    if (!upload) {
      throw TransportError(errorMethod, request.url, fs::Error::Path("open", request.bodyFile->string(), errno).what());
    }
    t.upload = &upload;
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, OnUpload);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
  } else if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET" && hasBody) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
  }

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr, curl_slist_free_all);
  auto add = [&](const std::string& line) { list.reset(curl_slist_append(list.release(), line.c_str())); };
  for (const auto& [name, value] : request.headers.Entries()) {
    if (!ValidHeaderName(name)) {
      throw TransportError(errorMethod, request.url,
                           "net/http: invalid header field name " + platform::gofmt::Sprintf("%q", name));
    }
    if (!ValidHeaderValue(value)) {
      throw TransportError(errorMethod, request.url,
                           "net/http: invalid header field value for " + platform::gofmt::Sprintf("%q", name));
    }
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  add("Expect:");
  if (!request.headers.Has("Accept")) add("Accept:");
  // An empty POST still goes through the form-body path, which would add a form type.
  bool formPath = hasBody || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  if (formPath && !request.headers.Has("Content-Type")) add("Content-Type:");
  if (request.bodyFile && !request.headers.Has("Transfer-Encoding")) add("Transfer-Encoding: chunked");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

  CURLcode rc = curl_easy_perform(h);
  if (t.sinkError) std::rethrow_exception(t.sinkError);
  if (t.overLimit) {
    throw TransportError(errorMethod, request.url,
                         platform::gofmt::Sprintf("reply body larger than %d bytes", t.limit));
  }
  if (rc != CURLE_OK) {
    throw TransportError(errorMethod, request.url, CauseText(h, rc, errbuf, request.url, proxy, deadline.has_value()));
  }

  Response r;
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  r.status = static_cast<int>(code);
  auto space = t.statusLine.find(' ');
  r.statusText = space == std::string::npos ? std::to_string(code) : t.statusLine.substr(space + 1);
  r.headers = std::move(t.headers);
  r.body = std::move(t.body);
  r.url = request.url;
  return r;
}

Response Client::Do(const Request& request, const BodySink& sink) const {
  // The time-out covers the whole exchange, redirects included.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options_.timeout.count() > 0) deadline = std::chrono::steady_clock::now() + options_.timeout;
  if (!options_.followRedirects) return Send(request, sink, request.method, deadline);
  Request current = request;
  for (int redirects = 0;; ++redirects) {
    // Only the final reply's body reaches the caller.
    Response r = Send(current, sink, request.method, deadline);
    std::string location = r.headers.Get("Location");
    if (!IsRedirect(r.status) || location.empty()) return r;
    url::Url next;
    try {
      next = current.url.ResolveReference(url::Parse(location));
    } catch (const url::Error& e) {
      throw TransportError(
          request.method, current.url,
          std::string("failed to parse Location header ") + "\"" + url::RedactText(location) + "\": " + e.what());
    }
    if (options_.redirectDecodedPath) next.rawPath = next.path;
    if (redirects + 1 >= 10) throw TransportError(request.method, current.url, "stopped after 10 redirects");
    Request following;
    following.url = next;
    following.headers = current.headers;
    if (r.status == 307 || r.status == 308) {
      following.method = current.method;
      following.body = current.body;
      following.bodyFile = current.bodyFile;
    } else {
      following.method = current.method == "HEAD" ? "HEAD" : "GET";
      following.headers.Del("Content-Type");
      following.headers.Del("Content-Length");
      following.headers.Del("Transfer-Encoding");
    }
    // Once dropped they stay dropped, also when a later hop comes back to the origin:
    // a hop through plain http may have been seen and steered by anyone on the way.
    if (!SameOrigin(request.url, next)) DropCredentials(following.headers);
    current = std::move(following);
  }
}

std::string ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

}  // namespace platform::http
