#pragma once
// A one-shot probe: does a URL answer a GET with 200?
#include <chrono>
#include <string>

namespace platform::http {

// GET of the URL, redirects followed (at most 10), the proxy chosen per hop by
// ProxyFromEnvironment, TLS verified, 30 s to connect and `timeout` for the whole
// exchange. True only when the final reply is 200; the body is discarded and every
// failure gives false.
bool URLExists(const std::string& url, std::chrono::milliseconds timeout);

}  // namespace platform::http
