/*
 * Checks ProxyFromEnvironment against a table of environment settings and URLs, where each case
 * names the proxy expected or "" for a direct connection. Each case gets its own ProxyVars, which
 * clears every proxy variable, sets only the case's own, and restores the earlier values when the
 * loop body ends. Cases therefore cannot leak into one another or into later tests. A failure
 * prints the URL followed by the variables that were set.
 */
#include "platform/http/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/http/proxy_vars_for_tests.h"

namespace platform::http {
namespace {

TEST(ProxyFromEnvironment, FollowsTheEnvironmentRules) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string url, want;
  };
  // Values that already carry a scheme come back unchanged, so p serves both as an input and as
  // the expected answer.
  const std::string p = "http://proxy:3128";
  const std::vector<Case> cases = {
      // Which variable.
      {{}, "http://h.example/x", ""},
      {{{"HTTP_PROXY", p}}, "http://h.example/x", p},
      {{{"http_proxy", p}}, "http://h.example/x", p},
      {{{"HTTP_PROXY", p}, {"http_proxy", "http://lower:1"}}, "http://h.example/x", p},
      {{{"HTTP_PROXY", ""}, {"http_proxy", "http://lower:1"}}, "http://h.example/x", "http://lower:1"},
      {{{"HTTP_PROXY", p}}, "https://h.example/x", ""},
      {{{"HTTPS_PROXY", p}}, "https://h.example/x", p},
      {{{"https_proxy", p}}, "https://h.example/x", p},
      {{{"HTTPS_PROXY", p}}, "http://h.example/x", ""},
      {{{"ALL_PROXY", p}, {"all_proxy", p}}, "http://h.example/x", ""},
      {{{"HTTP_PROXY", p}}, "ftp://h.example/x", ""},
      // A value without a scheme.
      {{{"HTTP_PROXY", "proxy:3128"}}, "http://h.example/", "http://proxy:3128"},
      {{{"HTTP_PROXY", "127.0.0.1:9"}}, "http://h.example/", "http://127.0.0.1:9"},
      {{{"HTTP_PROXY", "socks5://s:1080"}}, "http://h.example/", "socks5://s:1080"},
      // Loopback always goes direct.
      {{{"HTTP_PROXY", p}}, "http://localhost:8080/x", ""},
      {{{"HTTP_PROXY", p}}, "http://127.0.0.1:8080/x", ""},
      {{{"HTTP_PROXY", p}}, "http://127.3.4.5/x", ""},
      {{{"HTTP_PROXY", p}}, "http://[::1]:8080/x", ""},
      {{{"HTTP_PROXY", p}}, "http://localhost.example/x", p},
      // NO_PROXY entries.
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "*"}}, "http://h.example/", ""},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "a.test, *"}}, "http://h.example/", ""},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "h.example"}}, "http://h.example/", ""},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "H.Example"}}, "http://h.EXAMPLE/", ""},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "example"}}, "http://h.example/", ""},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", ".example"}}, "http://h.example/", ""},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", ".h.example"}}, "http://h.example/", p},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "*.h.example"}}, "http://a.h.example/", ""},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "xample"}}, "http://h.example/", p},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "h.example:8080"}}, "http://h.example:8080/", ""},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "h.example:8080"}}, "http://h.example/", p},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "h.example:80"}}, "http://h.example/", ""},
      {{{"HTTPS_PROXY", p}, {"NO_PROXY", "h.example:443"}}, "https://h.example/", ""},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "10.1.2.3"}}, "http://10.1.2.3/", ""},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "10.1.2.3:81"}}, "http://10.1.2.3/", p},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "10.1.2.3:81"}}, "http://10.1.2.3:81/", ""},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "10.0.0.0/8"}}, "http://10.200.0.1/", ""},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "10.0.0.0/8"}}, "http://11.0.0.1/", p},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "2001:db8::/32"}}, "http://[2001:db8::5]/", ""},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "[2001:db8::5]:80"}}, "http://[2001:db8::5]/", ""},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "2001:db8::5"}}, "http://[2001:db8::5]:9/", ""},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "other.test,  h.example  ,x"}}, "http://h.example/", ""},
      // Upper case wins even when it excludes less.
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "other.test"}, {"no_proxy", "h.example"}}, "http://h.example/", p},
      {{{"HTTP_PROXY", p}, {"no_proxy", "h.example"}}, "http://h.example/", ""},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so its destructor puts the environment back before the next case
    // sets its own; it cannot be copied, so each case builds a fresh one.
    ProxyVars env(c.env);
    std::string desc = c.url;
    // c.env is a std::map, so the variables are listed sorted by name and the failure text is the
    // same on every run.
    for (const auto& [k, v] : c.env) desc += " " + k + "=" + v;
    EXPECT_EQ(c.want, ProxyFromEnvironment(c.url)) << desc;
  }
}

}  // namespace
}  // namespace platform::http
