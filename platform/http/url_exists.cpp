#include "platform/http/url_exists.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/http/proxy.h"

namespace platform::http {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t Discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

bool URLExists(const std::string& url, std::chrono::milliseconds timeout) {
  GlobalInit();
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  std::string current = url;
  // Each hop is its own transfer so that the proxy follows the rules for the host
  // of that hop; nothing of the first request (credentials, cookies) travels on.
  for (int redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
    if (!h) return false;
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_URL, current.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    const std::string proxy = ProxyFromEnvironment(current);
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Discard);
    if (curl_easy_perform(c) != CURLE_OK) return false;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* next = nullptr;
    if (IsRedirect(status) && curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) {
      // Ten requests in all: the tenth redirect is refused.
      if (redirects + 1 >= 10) return false;
      current = next;
      continue;
    }
    return status == 200;
  }
}

}  // namespace platform::http
