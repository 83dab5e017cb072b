#include "platform/url/url.h"

#include <gtest/gtest.h>

namespace platform::url {
namespace {

TEST(UrlParse, PrintsBackAsWritten) {
  for (const char* text : {
           "http://localhost:4516/",
           "https://user:pa%20ss@example.test:8443/a%2Fb/c?x=1&y=%20#frag",
           "http://127.0.0.1:5516",
           "http://[::1]:80/x",
           "mailto:someone@example.test",
           "/relative/path?q",
           "file:///tmp/x.zip",
           "http://h/a b",
       }) {
    SCOPED_TRACE(text);
    auto u = Parse(text);
    if (std::string(text) == "http://h/a b") {
      EXPECT_EQ("http://h/a%20b", u.String());
    } else {
      EXPECT_EQ(text, u.String());
    }
  }
}

TEST(UrlParse, Parts) {
  auto u = Parse("https://me:secret@host.test:8080/p%2Fq/r?a=1#top");
  EXPECT_EQ("https", u.scheme);
  ASSERT_TRUE(u.user.has_value());
  EXPECT_EQ("me", u.user->username);
  EXPECT_EQ("secret", u.user->password);
  EXPECT_EQ("host.test:8080", u.host);
  EXPECT_EQ("host.test", u.Hostname());
  EXPECT_EQ("8080", u.Port());
  EXPECT_EQ("/p/q/r", u.path);
  EXPECT_EQ("/p%2Fq/r", u.EscapedPath());
  EXPECT_EQ("a=1", u.rawQuery);
  EXPECT_EQ("top", u.fragment);
  EXPECT_EQ("/p%2Fq/r?a=1", u.RequestURI());
  EXPECT_EQ("https://me:xxxxx@host.test:8080/p%2Fq/r?a=1#top", u.Redacted());
  // A user name alone is often a token.
  EXPECT_EQ("http://xxxxx@h/", Parse("http://TOKEN@h/").Redacted());
  EXPECT_EQ("http://h/", Parse("http://h/").Redacted());
}

TEST(UrlParse, Errors) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"http://h/%zz", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
      {"http://h/%4", R"(parse "http://h/%4": invalid URL escape "%4")"},
      {"http://h:port/", R"(parse "http://h:port/": invalid port ":port" after host)"},
      {"a:b/c:d", nullptr},
      {"1ab:/x", R"(parse "1ab:/x": first path segment in URL cannot contain colon)"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"http://h/\x7f", "parse \"http://h/\\x7f\": net/url: invalid control character in URL"},
      {"http://a b/", R"(parse "http://a b/": invalid character " " in host name)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      // Credentials never show in the message, whatever broke the URL.
      {"http://me:s3cret@h:port/", R"(parse "http://me:xxxxx@h:port/": invalid port ":port" after host)"},
      {"http://TOKEN@a b/", R"(parse "http://xxxxx@a b/": invalid character " " in host name)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (!c.message) {
      EXPECT_NO_THROW(Parse(c.text));
      continue;
    }
    try {
      Parse(c.text);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(c.message, std::string(e.what()));
    }
  }
}

TEST(UrlText, UserinfoMaskedOrRemovedByText) {
  struct Case {
    const char* text;
    const char* redacted;
    const char* without;
  } cases[] = {
      {"https://u:t%zz@h.example/r.git", "https://u:xxxxx@h.example/r.git", "https://h.example/r.git"},
      {"https://tok en@h.example/r", "https://xxxxx@h.example/r", "https://h.example/r"},
      {"https://u:p@ss@h.example/r", "https://u:xxxxx@h.example/r", "https://h.example/r"},
      {"https://u:pa/ss@h.example/r", "https://u:xxxxx@h.example/r", "https://h.example/r"},
      {"https://h.example/a b", "https://h.example/a b", "https://h.example/a b"},
      // Short remotes: the user part ahead of the host is user information too.
      {"git@h.example:team/r.git", "xxxxx@h.example:team/r.git", "h.example:team/r.git"},
      {"deploy-tok@[::1]:o/r.git", "xxxxx@[::1]:o/r.git", "[::1]:o/r.git"},
      {"a@b@h.example:r", "xxxxx@h.example:r", "h.example:r"},
      {"h.example:team/r.git", "h.example:team/r.git", "h.example:team/r.git"},
      {"./me@h.example:r", "./me@h.example:r", "./me@h.example:r"},
      {"runner@example.test", "runner@example.test", "runner@example.test"},
      {"mail me@h.example: now", "mail me@h.example: now", "mail me@h.example: now"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.redacted, RedactByText(c.text)) << c.text;
    EXPECT_EQ(c.redacted, RedactText(c.text)) << c.text;
    EXPECT_EQ(c.without, WithoutUserinfoText(c.text)) << c.text;
  }
}

TEST(UrlText, UserinfoMaskedWhereverItStandsBeforeAHost) {
  struct Case {
    const char* text;
    const char* redacted;
    const char* without;
  } cases[] = {
      // Any letter case of the scheme, kept as written.
      {"HTTP://u:pw@h.example/c.tgz", "HTTP://u:xxxxx@h.example/c.tgz", "HTTP://h.example/c.tgz"},
      {"Https://TOKEN@h.example/c.tgz", "Https://xxxxx@h.example/c.tgz", "Https://h.example/c.tgz"},
      {"//u:pw@h.example/r", "//u:xxxxx@h.example/r", "//h.example/r"},
      // Without a scheme.
      {"user:pw@h.example", "user:xxxxx@h.example", "h.example"},
      {"user:pw@h.example/path", "user:xxxxx@h.example/path", "h.example/path"},
      {"user:pw@h.example:8080", "user:xxxxx@h.example:8080", "h.example:8080"},
      // Short remotes with a password, and the conventional user alone.
      {"tok:pw@h.example:o/r.git", "tok:xxxxx@h.example:o/r.git", "h.example:o/r.git"},
      {"git@h.example:o/r.git", "xxxxx@h.example:o/r.git", "h.example:o/r.git"},
      // Not user information: an "@" in a path, after a blank, or with no host after it.
      {"https://h.example/@team/r.git", "https://h.example/@team/r.git", "https://h.example/@team/r.git"},
      {"/srv/u:pw@h/r", "/srv/u:pw@h/r", "/srv/u:pw@h/r"},
      {"note: me@h.example", "note: me@h.example", "note: me@h.example"},
      {"user:pw@", "user:pw@", "user:pw@"},
      {"http://@h.example/", "http://@h.example/", "http://h.example/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.redacted, RedactText(c.text)) << c.text;
    EXPECT_EQ(c.without, WithoutUserinfoText(c.text)) << c.text;
  }
  // Parsed URLs show the same; a parse failure shows the text masked.
  EXPECT_EQ("user:xxxxx@h.example", Parse("user:pw@h.example").Redacted());
  EXPECT_EQ("https://h.example/@team", Parse("https://h.example/@team").Redacted());
  try {
    Parse("1tok:pw@h.example/r");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(R"(parse "1tok:xxxxx@h.example/r": first path segment in URL cannot contain colon)",
              std::string(e.what()));
  }
}

TEST(UrlText, HttpLocations) {
  for (const char* text :
       {"http://h/c.tgz", "https://h/c.tgz", "HTTP://u:pw@h/c.tgz", "hTtPs://h/c.tgz", "httpdocs.zip"}) {
    EXPECT_TRUE(IsHttpLocation(text)) << text;
  }
  for (const char* text : {"/srv/c.tgz", "HTTPdocs.zip", "Https:/h", "ftp://h/c.tgz", ""}) {
    EXPECT_FALSE(IsHttpLocation(text)) << text;
  }
}

TEST(UrlParse, RequestURI) {
  EXPECT_EQ("/x/y", ParseRequestURI("/x/y").path);
  EXPECT_EQ("a=1", ParseRequestURI("http://h/p?a=1").rawQuery);
  EXPECT_THROW(ParseRequestURI("http://h#frag"), Error);
  EXPECT_THROW(ParseRequestURI("x/y"), Error);
  EXPECT_THROW(ParseRequestURI(""), Error);
}

TEST(UrlResolve, References) {
  auto base = Parse("http://a/b/c/d;p?q");
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"../g", "http://a/b/g"},
      {"../../../g", "http://a/g"},
      {"", "http://a/b/c/d;p?q"},
      {"https://o/x", "https://o/x"},
      {"..", "http://a/b/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(c.want, base.ResolveReference(Parse(c.ref)).String());
  }
}

TEST(UrlEscape, Components) {
  EXPECT_EQ("a+b%2Fc%3F%26%3D%25", QueryEscape("a b/c?&=%"));
  EXPECT_EQ("a%20b%2Fc%3F&=%25", PathEscape("a b/c?&=%"));
  EXPECT_EQ("a b", QueryUnescape("a+b"));
  EXPECT_EQ("a+b", PathUnescape("a+b"));
  EXPECT_THROW(QueryUnescape("%g1"), Error);
  EXPECT_EQ("password=p%26w+d&username=admin", Encode({{"username", {"admin"}}, {"password", {"p&w d"}}}));
  auto v = ParseQuery("a=1&b=x+y&a=2&bad=%zz");
  EXPECT_EQ((std::vector<std::string>{"1", "2"}), v["a"]);
  EXPECT_EQ("x y", v["b"][0]);
  EXPECT_EQ(0u, v.count("bad"));
}

TEST(UrlPath, CleanJoinBaseDir) {
  struct Case {
    const char* in;
    const char* clean;
    const char* base;
    const char* dir;
  } cases[] = {
      {"", ".", ".", "."},
      {"/", "/", "/", "/"},
      {"a/b/../c/", "a/c", "", "a/b/../c"},
      {"/../x", "/x", "x", "/.."},
      {"../../a", "../../a", "a", "../.."},
      {"a//b/./c", "a/b/c", "c", "a/b"},
      {"x", "x", "x", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.clean, Clean(c.in));
    if (*c.base) {
      EXPECT_EQ(c.base, Base(c.in));
    }
    EXPECT_EQ(Clean(c.dir), Dir(c.in));
  }
  EXPECT_EQ("c", Base("a/b/c/"));
  EXPECT_EQ("a/b/c", Join({"", "a", "", "b/", "c"}));
  EXPECT_EQ("", Join({"", ""}));
}

}  // namespace
}  // namespace platform::url
