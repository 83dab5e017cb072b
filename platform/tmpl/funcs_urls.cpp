// URLs: urlParse (a dict of scheme, host, hostname, path, query, opaque, fragment,
// userinfo) and urlJoin (the reverse).
#include "platform/tmpl/internal.h"
#include "platform/url/url.h"

namespace platform::tmpl::detail {

namespace {

using Args = std::vector<Value>;

// Yields "" both for a missing key and for a value that is not text, so urlJoin treats numbers or
// nil in the dict as absent parts.
std::string DictText(const Map& d, const char* key) {
  auto it = d.find(key);
  return it != d.end() && it->second.kind() == Value::Kind::String ? it->second.str() : std::string();
}

}  // namespace

void AddUrlFunctions(FuncMap& m) {
  Def(m, "urlParse", 1, 1, [](Args& a) {
    url::Url u;
    try {
      u = url::Parse(Str(a[0]));
    } catch (const std::exception& e) {
      // Any exception from url::Parse resurfaces as a FuncError whose message is prefixed with
      // "unable to parse url: ".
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
    // With no user part, userinfo is "" rather than missing, so the dict always has all eight
    // keys.
    d["userinfo"] = Value(u.user ? u.user->String() : std::string());
    return Value::NewMap(std::move(d));
  });
  Def(m, "urlJoin", 1, 1, [](Args& a) {
    if (a[0].kind() != Value::Kind::Map)
      throw FuncError("wrong type for value; expected map[string]interface {}; got " + a[0].TypeName());
    const Map& d = a[0].map();
    url::Url u;
    // A "hostname" key is ignored; only "host" contributes to the joined URL.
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
    return Value(u.String());
  });
}

}  // namespace platform::tmpl::detail
