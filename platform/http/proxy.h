#pragma once
// The proxy for one request, chosen from the environment by the rules Go programs
// follow (libcurl's own reading of the variables differs).
#include <string>

namespace platform::http {

// HTTPS_PROXY or HTTP_PROXY by the URL's scheme, each upper case first, then lower
// case; NO_PROXY (then no_proxy) lists hosts, domains (".x.com" or "x.com", which
// also covers its subdomains), IPs and CIDRs, each with an optional port, or "*".
// "localhost" and loopback addresses always go direct. A proxy without a scheme
// gets "http://". Gives "" for a direct connection.
std::string ProxyFromEnvironment(const std::string& url);

}  // namespace platform::http
