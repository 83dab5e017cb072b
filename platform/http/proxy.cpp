/*
 * Chooses the proxy for a request URL from HTTPS_PROXY or HTTP_PROXY, honoring NO_PROXY.
 * ProxyFromEnvironment picks the variable and a default port by scheme. ParseNoProxy turns the
 * exclusion list into CIDR, IP and domain rules, and UseProxy tests the host and port against them
 * after exempting localhost and loopback addresses. ProxyUrl adds an http scheme where the value
 * lacks one, and an empty result means connect directly.
 */
#include "platform/http/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/text/ascii.h"
#include "platform/url/url.h"

namespace platform::http {

namespace {

using Ip = std::array<std::uint8_t, 16>;  // IPv4 held as IPv4-mapped IPv6

// The upper-case name wins, and a variable set to an empty string counts as unset.
std::string FirstSet(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return "";
}

std::string Trim(std::string_view s) { return std::string(text::TrimSpaceASCII(s)); }

bool IsV4(const Ip& ip) {
  static constexpr std::uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::equal(kPrefix, kPrefix + 12, ip.begin());
}

std::optional<Ip> ParseIp(const std::string& s) {
  Ip ip{};
  in_addr v4{};
  if (s.find(':') == std::string::npos) {
    if (inet_pton(AF_INET, s.c_str(), &v4) != 1) return std::nullopt;
    ip[10] = ip[11] = 0xff;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&v4), 4, ip.begin() + 12);
    return ip;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) != 1) return std::nullopt;
  std::copy_n(reinterpret_cast<const std::uint8_t*>(&v6), 16, ip.begin());
  return ip;
}

bool IsLoopback(const Ip& ip) {
  if (IsV4(ip)) return ip[12] == 127;
  static constexpr Ip kV6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip == kV6Loopback;
}

struct Cidr {
  Ip ip;
  bool v4;
  int bits;  // prefix length within the family's own width
  bool Contains(const Ip& other) const {
    if (IsV4(other) != v4) return false;
    const int offset = v4 ? 96 : 0;
    for (int b = 0; b < bits; ++b) {
      const int i = offset + b;
      const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (i % 8));
      if ((ip[static_cast<std::size_t>(i / 8)] & mask) != (other[static_cast<std::size_t>(i / 8)] & mask)) {
        return false;
      }
    }
    return true;
  }
};

std::optional<Cidr> ParseCidr(const std::string& s) {
  const auto slash = s.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto ip = ParseIp(s.substr(0, slash));
  const std::string digits = s.substr(slash + 1);
  if (!ip || digits.empty() || digits.size() > 3 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const bool v4 = s.substr(0, slash).find(':') == std::string::npos;
  const int bits = std::atoi(digits.c_str());
  if (bits > (v4 ? 32 : 128)) return std::nullopt;
  return Cidr{*ip, v4, bits};
}

// Splits "host:port" or "[v6]:port"; nothing when the text is not of that form.
std::optional<std::pair<std::string, std::string>> SplitHostPort(const std::string& s) {
  // Splitting at the last colon lets "[::1]:8080" yield ::1 and 8080, while a bare "::1" leaves a
  // colon in the host and is rejected, so it is later read as an address without port.
  const auto colon = s.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = s.substr(0, colon);
  const std::string port = s.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of(":[]") != std::string::npos) {
    return std::nullopt;
  }
  return std::make_pair(host, port);
}

struct IpMatch {
  Ip ip;
  std::string port;
};

struct DomainMatch {
  std::string suffix;  // with its leading "."
  std::string port;
  bool matchHost;  // the entry named the host itself, not only its subdomains
};

struct NoProxy {
  bool all = false;
  std::vector<Cidr> cidrs;
  std::vector<IpMatch> ips;
  std::vector<DomainMatch> domains;
};

NoProxy ParseNoProxy(const std::string& value) {
  NoProxy np;
  // "*" as the whole value, or as any entry below, turns the proxy off for every host.
  if (value == "*") {
    np.all = true;
    return np;
  }
  std::size_t start = 0;
  for (;;) {
    const auto comma = value.find(',', start);
    const std::string entry =
        text::ToLowerASCII(Trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    start = comma == std::string::npos ? std::string::npos : comma + 1;
    if (entry == "*") {
      np.all = true;
      return np;
    }
    if (!entry.empty()) {
      // Each entry is tried as a CIDR, then split into host and optional port, then read as an IP
      // or else a domain; ":80", with an empty host, is dropped.
      if (auto cidr = ParseCidr(entry)) {
        np.cidrs.push_back(*cidr);
      } else {
        std::string host = entry, port;
        bool usable = true;
        if (auto hp = SplitHostPort(entry)) {
          host = hp->first;
          port = hp->second;
          usable = !host.empty();
        }
        if (usable) {
          if (auto ip = ParseIp(host)) {
            np.ips.push_back({*ip, port});
          } else if (!host.empty()) {
            // "*.example.com" and ".example.com" keep a leading dot and match subdomains only,
            // while "example.com" gets a dot added and matchHost set, so it also matches
            // example.com itself.
            if (host.starts_with("*.")) host.erase(0, 1);
            const bool matchHost = host.front() != '.';
            if (matchHost) host.insert(0, ".");
            np.domains.push_back({host, port, matchHost});
          }
        }
      }
    }
    if (start == std::string::npos) break;
  }
  return np;
}

bool UseProxy(const std::string& rawHost, const std::string& port, const NoProxy& np) {
  // localhost and loopback addresses bypass the proxy even with NO_PROXY empty; the "localhost"
  // check is exact and case-sensitive.
  if (rawHost == "localhost") return false;
  const auto ip = ParseIp(rawHost);
  if (ip && IsLoopback(*ip)) return false;
  if (np.all) return false;
  const std::string host = text::ToLowerASCII(Trim(rawHost));
  if (ip) {
    for (const auto& c : np.cidrs) {
      if (c.Contains(*ip)) return false;
    }
    for (const auto& m : np.ips) {
      if (m.ip == *ip && (m.port.empty() || m.port == port)) return false;
    }
  }
  for (const auto& d : np.domains) {
    // Domain rules are checked for every host, IP literals included, and a rule with a port
    // matches only when the port string is equal.
    if (host.ends_with(d.suffix) || (d.matchHost && host == d.suffix.substr(1))) {
      if (d.port.empty() || d.port == port) return false;
    }
  }
  return true;
}

// The proxy as a URL; a value such as "proxy:3128" is read as "http://proxy:3128".
std::string ProxyUrl(const std::string& value) {
  try {
    const url::Url u = url::Parse(value);
    if (!u.scheme.empty() && !u.host.empty()) return value;
  } catch (const url::Error&) {}
  try {
    url::Parse("http://" + value);
    return "http://" + value;
  } catch (const url::Error&) {
    // Left as given: the transfer then fails on it, as it should.
    return value;
  }
}

}  // namespace

std::string ProxyFromEnvironment(const std::string& requestUrl) {
  url::Url u;
  try {
    u = url::Parse(requestUrl);
  } catch (const url::Error&) {
    return "";
  }
  std::string proxy;
  std::string defaultPort;
  // Schemes other than http and https leave proxy empty, so they never use a proxy.
  if (u.scheme == "https") {
    proxy = FirstSet("HTTPS_PROXY", "https_proxy");
    defaultPort = "443";
  } else if (u.scheme == "http") {
    proxy = FirstSet("HTTP_PROXY", "http_proxy");
    defaultPort = "80";
  }
  if (proxy.empty()) return "";
  std::string port = u.Port();
  if (port.empty()) port = defaultPort;
  if (!UseProxy(u.Hostname(), port, ParseNoProxy(FirstSet("NO_PROXY", "no_proxy")))) return "";
  return ProxyUrl(proxy);
}

}  // namespace platform::http
