// Versions: semver, semverCompare. Regex (RE2 syntax): regexMatch, regexFindAll,
// regexFind, regexReplaceAll, regexReplaceAllLiteral, regexSplit. URLs: urlParse, urlJoin.
#include "platform/regex/regex.h"
#include "platform/semver/semver.h"
#include "platform/tmpl/internal.h"
#include "platform/url/url.h"

namespace platform::tmpl::detail {

namespace {

using Args = std::vector<Value>;

// Builds the record a template sees for a parsed version. Its text is the normalized form and its
// six fields hold the parts, while Original keeps the input as written, so "v1.2.3-beta.1+b5"
// prints as 1.2.3-beta.1+b5 but .Original still has the leading v.
Value SemverRecord(const semver::Version& v) {
  Record r;
  r.type = "*semver.Version";
  r.text = v.String();
  r.fields = {{"Major", Value(static_cast<int64_t>(v.major))},
              {"Minor", Value(static_cast<int64_t>(v.minor))},
              {"Patch", Value(static_cast<int64_t>(v.patch))},
              {"Prerelease", Value(v.prerelease)},
              {"Metadata", Value(v.metadata)},
              {"Original", Value(v.original)}};
  return Value(std::move(r));
}

// Narrows a template count for the regex calls. Anything above INT32_MAX is clamped to INT32_MAX
// and every negative value becomes -1, so -7 behaves like -1, which the tests show returns all
// matches.
int Count(const Value& v) {
  int64_t n = ToInt64(v);
  if (n > INT32_MAX) return INT32_MAX;
  if (n < 0) return -1;
  return static_cast<int>(n);
}

// Checks the element count against the result cap before the list is built, so an oversized match
// or split result fails instead of being returned. The list is tagged as holding strings.
Value Strings(std::vector<std::string> parts) {
  CheckResultItems(parts.size());
  return Value(List(parts.begin(), parts.end()), Value::Sub::Strings);
}

// A missing key and a value that is not a string both yield an empty string, so urlJoin leaves
// that URL part empty instead of failing. A numeric value under "host", for example, is dropped.
std::string DictText(const Map& d, const char* key) {
  auto it = d.find(key);
  return it != d.end() && it->second.kind() == Value::Kind::String ? it->second.str() : std::string();
}

}  // namespace

void AddVersionFunctions(FuncMap& m) {
  // Parse errors propagate to the caller, which the tests show as "Invalid Semantic Version".
  Def(m, "semver", 1, 1, [](Args& a) { return SemverRecord(semver::Parse(Str(a[0]))); });
  Def(m, "semverCompare", 2, 2, [](Args& a) {
    // The constraint is parsed before the version, so a bad constraint is reported even when the
    // version is also bad.
    auto c = semver::Constraints::Parse(Str(a[0]));
    return Value(c.Check(semver::Parse(Str(a[1]))));
  });
}

void AddRegexFunctions(FuncMap& m) {
  Def(m, "regexMatch", 2, 2, [](Args& a) {
    // Unlike the other regex functions, a pattern that fails to compile is caught here and gives
    // false instead of an error.
    try {
      return Value(regex::MatchString(Str(a[0]), Str(a[1])));
    } catch (const regex::Error&) {
      return Value(false);
    }
  });
  Def(m, "regexFindAll", 3, 3, [](Args& a) {
    return Strings(regex::Regexp::Compile(Str(a[0])).FindAllString(Str(a[1]), Count(a[2])));
  });
  Def(m, "regexFind", 2, 2, [](Args& a) { return Value(regex::Regexp::Compile(Str(a[0])).FindString(Str(a[1]))); });
  Def(m, "regexReplaceAll", 3, 3, [](Args& a) {
    std::string out = regex::Regexp::Compile(Str(a[0])).ReplaceAllString(Str(a[1]), Str(a[2]));
    // The cap applies to the finished string, after every replacement has been expanded.
    CheckResultBytes(out.size());
    return Value(out);
  });
  Def(m, "regexReplaceAllLiteral", 3, 3, [](Args& a) {
    std::string out = regex::Regexp::Compile(Str(a[0])).ReplaceAllLiteralString(Str(a[1]), Str(a[2]));
    CheckResultBytes(out.size());
    return Value(out);
  });
  Def(m, "regexSplit", 3, 3, [](Args& a) {
    return Strings(regex::Regexp::Compile(Str(a[0])).Split(Str(a[1]), Count(a[2])));
  });
}

void AddUrlFunctions(FuncMap& m) {
  Def(m, "urlParse", 1, 1, [](Args& a) {
    url::Url u;
    try {
      // Any exception from the parser becomes a template error prefixed with "unable to parse url:
      // ".
      u = url::Parse(Str(a[0]));
    } catch (const std::exception& e) {
      throw FuncError(std::string("unable to parse url: ") + e.what());
    }
    Map d;
    d["scheme"] = Value(u.scheme);
    d["host"] = Value(u.host);
    d["hostname"] = Value(u.Hostname());
    d["path"] = Value(u.path);
    d["query"] = Value(u.rawQuery);
    d["opaque"] = Value(u.opaque);
    d["fragment"] = Value(u.fragment);
    // Userinfo is empty when the URL has no user part.
    d["userinfo"] = Value(u.user ? u.user->String() : std::string());
    return Value::NewMap(std::move(d));
  });
  Def(m, "urlJoin", 1, 1, [](Args& a) {
    // A non-map argument is rejected with the same message format that set uses for a wrong
    // receiver.
    if (a[0].kind() != Value::Kind::Map)
      throw FuncError("wrong type for value; expected map[string]interface {}; got " + a[0].TypeName());
    const Map& d = a[0].map();
    url::Url u;
    u.scheme = DictText(d, "scheme");
    u.host = DictText(d, "host");
    u.path = DictText(d, "path");
    u.rawQuery = DictText(d, "query");
    u.opaque = DictText(d, "opaque");
    u.fragment = DictText(d, "fragment");
    std::string userinfo = DictText(d, "userinfo");
    if (!userinfo.empty()) {
      try {
        u.user = url::Parse("proto://" + userinfo + "@host").user;
      } catch (const std::exception& e) {
        throw FuncError(std::string("unable to parse userinfo in dict: ") + e.what());
      }
    }
    // Serializing escapes the parts as needed; the tests show a path of "/p q" coming out as
    // /p%20q.
    return Value(u.String());
  });
}

}  // namespace platform::tmpl::detail
