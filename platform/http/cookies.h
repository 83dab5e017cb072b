#pragma once
// Cookies read from "Set-Cookie" headers and written into one "Cookie" header.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/headers.h"

namespace platform::http {

struct Cookie {
  std::string name, value;
  std::string path, domain, expires;  // attributes as written
  int maxAge = 0;                     // 0: not given; <0: delete now
  bool secure = false, httpOnly = false;
  std::string sameSite;
  std::string raw;  // the whole header line
};

// Every valid "Set-Cookie" of the headers, in order, duplicates kept; malformed
// lines are skipped.
std::vector<Cookie> ParseSetCookies(const Headers& headers);

// "a=1; b=2"; a value holding a blank or a comma is written in double quotes.
std::string CookieHeader(const std::vector<std::pair<std::string, std::string>>& cookies);

}  // namespace platform::http
