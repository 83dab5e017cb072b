#include "platform/http/url_exists.h"

#include <exception>

#include "platform/http/client.h"

namespace platform::http {

bool URLExists(const std::string& url, std::chrono::milliseconds timeout) {
  // Each hop is its own request, so the proxy follows the rules for that hop's
  // host; the first request carries no credentials that could travel on.
  try {
    Client client({.followRedirects = true, .timeout = timeout});
    return client.Do(Request::New("GET", url), [](std::string_view) {}).status == 200;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace platform::http
