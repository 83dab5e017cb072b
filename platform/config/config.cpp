/*
 * Answers configuration lookups by dotted key from stored sources: values set by the program,
 * bound flags, the environment and one parsed YAML document. Text read from the file and values
 * passed to Set go through Insensitive, so every stored map has lower-case text keys. Lookups
 * lower-case the key, split it at dots and walk the trees with Search. Find fixes the precedence,
 * and Get, IsSet, AllSettings and the YAML text behind UnmarshalKey all go through it. Insert
 * creates missing intermediate maps, which Set and AllSettings rely on.
 */
#include "platform/config/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>

#include "platform/fs/fs.h"
#include "platform/proc/env.h"
#include "platform/text/ascii.h"
#include "yaml/encode.h"

namespace platform::config {

namespace {

// Built through the list constructor: the codec's defaulted constructor needs a type
// that its header leaves incomplete.
yaml::Mapping EmptyMap() { return yaml::Mapping(std::initializer_list<yaml::MapItem>{}); }

// Splits at every dot and keeps empty parts, so "a..b" gives a, "", b. On the last part dot is
// npos, so the length dot - start still reaches the end of the key.
std::vector<std::string> SplitKey(const std::string& key) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t dot = key.find('.', start);
    out.push_back(key.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

// Text keys are kept as they are; a key of any other kind, such as a number, takes the codec's
// formatted text.
std::string KeyText(const yaml::Value& k) {
  if (const auto* s = k.get<std::string>()) return *s;
  return yaml::FormatValue(k);
}

// Map keys in lower case at every depth, inside lists too; every map becomes a map
// with text keys.
yaml::Value Insensitive(const yaml::Value& v) {
  if (const auto* m = v.get<yaml::Mapping>()) {
    yaml::Mapping out = EmptyMap();
    for (const auto& item : *m) out.set(platform::text::ToLowerASCII(KeyText(item.Key)), Insensitive(item.Value));
    return out;
  }
  if (const auto* ms = v.get<yaml::MapSlice>()) {
    yaml::Mapping out = EmptyMap();
    for (const auto& item : *ms) out.set(platform::text::ToLowerASCII(KeyText(item.Key)), Insensitive(item.Value));
    return out;
  }
  if (const auto* seq = v.get<yaml::Sequence>()) {
    yaml::Sequence out;
    for (const auto& e : *seq) out.push_back(Insensitive(e));
    return out;
  }
  return v;
}

// Returns null as soon as a step is not a Mapping or lacks the part, and an empty path returns the
// root itself. Path parts must already be lower-case to match stored keys.
const yaml::Value* Search(const yaml::Value& root, const std::vector<std::string>& path) {
  const yaml::Value* cur = &root;
  for (const auto& part : path) {
    const auto* m = cur->get<yaml::Mapping>();
    if (!m) return nullptr;
    cur = m->find(yaml::Value(part));
    if (!cur) return nullptr;
  }
  return cur;
}

// Any non-map value met on the way is replaced by an empty map, so setting "a.b" discards an
// earlier scalar stored at "a". The last part overwrites whatever was there, and an empty path
// changes nothing.
void Insert(yaml::Value& root, const std::vector<std::string>& path, yaml::Value value) {
  yaml::Value* cur = &root;
  for (size_t i = 0; i < path.size(); i++) {
    if (!cur->is<yaml::Mapping>()) *cur = EmptyMap();
    yaml::Mapping& m = *cur->get<yaml::Mapping>();
    if (i + 1 == path.size()) {
      m.set(yaml::Value(path[i]), std::move(value));
      return;
    }
    cur = &m[yaml::Value(path[i])];
  }
}

// Every dotted leaf key of a tree.
void LeafKeys(const yaml::Value& v, const std::string& prefix, std::vector<std::string>& out) {
  // Lists and scalars are leaves. A root that is not a map adds nothing, because its prefix is
  // empty.
  const auto* m = v.get<yaml::Mapping>();
  if (!m) {
    if (!prefix.empty()) out.push_back(prefix);
    return;
  }
  for (const auto& item : *m)
    LeafKeys(item.Value, prefix.empty() ? KeyText(item.Key) : prefix + "." + KeyText(item.Key), out);
}

std::string FlagValueText(const platform::cli::Flag& f) { return f.value->String(); }

}  // namespace

// Fixed format with no precision gives the shortest digits that read back to the same double,
// without an exponent: 1.50 gives "1.5" and 1.0e+21 gives "1000000000000000000000". 400 bytes hold
// the longest such text. Null, lists and maps give "".
std::string ToString(const yaml::Value& v) {
  switch (v.kind()) {
    case yaml::Value::Kind::String: return *v.get<std::string>();
    case yaml::Value::Kind::Bool: return *v.get<bool>() ? "true" : "false";
    case yaml::Value::Kind::Int: return std::to_string(*v.get<int64_t>());
    case yaml::Value::Kind::Uint: return std::to_string(*v.get<uint64_t>());
    case yaml::Value::Kind::Float: {
      double d = *v.get<double>();
      if (std::isnan(d)) return "NaN";
      if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
      char buf[400];
      auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
      return std::string(buf, res.ptr);
    }
    default: return "";
  }
}

// Upper-cases ASCII letters, then applies each replacer pair in order to every occurrence.
// Advancing by to.size() skips the inserted text, so a replacement that contains `from` is not
// scanned again. With the pairs {"-","_"},{".","_"}, "qz-deploy.url" becomes "QZ_DEPLOY_URL". A
// pair with an empty `from` is skipped.
std::string Registry::EnvName(const std::string& key) const {
  std::string name = key;
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const auto& [from, to] : replacer_) {
    for (size_t p = 0; !from.empty() && (p = name.find(from, p)) != std::string::npos; p += to.size())
      name.replace(p, from.size(), to);
  }
  return name;
}

// Throws before touching the disk when no path is set; an error from reading a named path passes
// through unchanged.
void Registry::ReadInConfig() {
  if (configFile_.empty()) throw ConfigFileNotFound("Config File \"config\" Not Found");
  ReadConfig(platform::fs::ReadFile(configFile_));
}

// Parse errors get a "While parsing config: " prefix. A top level that is neither null nor a map
// is rejected. Any accepted text replaces the previous file contents wholesale.
void Registry::ReadConfig(std::string_view text) {
  yaml::Value v;
  try {
    yaml::Unmarshal(text, v);
  } catch (const yaml::Error& e) {
    throw platform::errors::Error(std::string("While parsing config: ") + e.what());
  }
  if (!v.isNull() && !v.is<yaml::Mapping>() && !v.is<yaml::MapSlice>()) {
    throw platform::errors::Error(
        "While parsing config: yaml: unmarshal errors:\n  line 1: cannot unmarshal into map[string]interface {}");
  }
  file_ = Insensitive(v);
}

// A null flag is ignored. Binding the same key twice keeps both entries, and Find uses the first
// one that matches.
void Registry::BindFlag(const std::string& key, platform::cli::Flag* flag) {
  if (flag) flags_.emplace_back(platform::text::ToLowerASCII(key), flag);
}

// A null value is stored, but Find skips null overrides, so it does not hide the other sources.
void Registry::Set(const std::string& key, yaml::Value value) {
  Insert(override_, SplitKey(platform::text::ToLowerASCII(key)), Insensitive(value));
}

// Precedence: a non-null set value; then a bound flag the user changed, as its text; then a
// non-empty environment variable; then a non-null file value; then, only when flagDefault is true,
// the first matching flag's default. For example, a null file key with no environment value falls
// back to the flag default.
yaml::Value Registry::Find(const std::string& rawKey, bool flagDefault) const {
  std::string key = platform::text::ToLowerASCII(rawKey);
  auto path = SplitKey(key);
  if (const auto* v = Search(override_, path); v && !v->isNull()) return *v;
  for (const auto& [k, f] : flags_)
    if (k == key && f->changed) return yaml::Value(FlagValueText(*f));
  if (automaticEnv_) {
    auto env = platform::proc::LookupEnv(EnvName(key));
    if (env && !env->empty()) return yaml::Value(*env);
  }
  if (const auto* v = Search(file_, path); v && !v->isNull()) return *v;
  if (flagDefault) {
    for (const auto& [k, f] : flags_)
      if (k == key) return yaml::Value(f->defValue);
  }
  return yaml::Value();
}

yaml::Value Registry::Get(const std::string& key) const { return Find(key, true); }

std::string Registry::GetString(const std::string& key) const { return ToString(Get(key)); }

// Passing false means a key given only by a flag's default counts as not set.
bool Registry::IsSet(const std::string& key) const { return !Find(key, false).isNull(); }

// Keys are gathered from set values, bound flags and the file, in that order. A path already
// present in `out` is skipped, so duplicates are resolved once. Each key is resolved through Get,
// so a file key overridden by the environment shows the environment value. Null results are left
// out.
yaml::Value Registry::AllSettings() const {
  std::vector<std::string> keys;
  LeafKeys(override_, "", keys);
  for (const auto& [k, f] : flags_) keys.push_back(k);
  LeafKeys(file_, "", keys);
  yaml::Value out = EmptyMap();
  for (const auto& k : keys) {
    auto path = SplitKey(k);
    if (Search(out, path)) continue;
    yaml::Value v = Get(k);
    if (!v.isNull()) Insert(out, path, std::move(v));
  }
  return out;
}

// Marshals the resolved value so that UnmarshalKey can decode it into a type; an absent key gives
// "", and UnmarshalKey then leaves `out` alone.
std::string Registry::KeyText(const std::string& key) const {
  yaml::Value v = Get(key);
  return v.isNull() ? "" : yaml::Marshal(v);
}

// A function-local static, created on the first call and shared afterwards.
Registry& Global() {
  static Registry registry;
  return registry;
}

}  // namespace platform::config
