/*
 * Digests data maps by writing them as compact JSON and taking the MD5 of that text. The recursive
 * writer maps each yaml value kind to a JSON form: custom tags become Tag/Value records, ordered
 * maps become arrays of Key/Value records, and text-keyed maps become objects. Any value that the
 * writer or the key check rejects throws out of the digest call.
 */
#include "blueprint-library/pkg/util/hash.h"

#include "platform/crypto/crypto.h"
#include "platform/json/writer.h"

namespace bl::util {
namespace {

// Records opened with KeyOrder::AsWritten keep their fields in the order listed; a plain
// BeginObject uses the writer's default order.
void write(platform::json::Writer& w, const yaml::Value& v) {
  using K = yaml::Value::Kind;
  switch (v.kind()) {
    case K::Null: w.Null(); return;
    case K::Bool: w.Bool(*v.get<bool>()); return;
    case K::Int: w.Int(*v.get<int64_t>()); return;
    case K::Uint: w.Uint(*v.get<uint64_t>()); return;
    case K::Float: w.Float(*v.get<double>()); return;
    case K::String: w.String(*v.get<std::string>()); return;
    case K::CustomTag:
      w.BeginObject(platform::json::Writer::KeyOrder::AsWritten);
      w.Key("Tag");
      w.String(v.get<yaml::CustomTag>()->Tag);
      w.Key("Value");
      w.String(v.get<yaml::CustomTag>()->Value);
      w.EndObject();
      return;
    case K::Sequence:
      w.BeginArray();
      for (const auto& item : *v.get<yaml::Sequence>()) write(w, item);
      w.EndArray();
      return;
    case K::Mapping: {
      // Only maps keyed by texts are JSON objects.
      for (const auto& item : *v.get<yaml::Mapping>())
        if (!item.Key.is<std::string>())
          throw std::runtime_error("a map whose keys are not all texts cannot be written as JSON");
      // All keys are checked before the object is opened.
      w.BeginObject();
      for (const auto& item : *v.get<yaml::Mapping>()) {
        w.Key(*item.Key.get<std::string>());
        write(w, item.Value);
      }
      w.EndObject();
      return;
    }
    // A MapSlice keeps its order and may have keys of any kind, since each key is written as a
    // value, not as a JSON key.
    case K::MapSlice:
      w.BeginArray();
      for (const auto& item : *v.get<yaml::MapSlice>()) {
        w.BeginObject(platform::json::Writer::KeyOrder::AsWritten);
        w.Key("Key");
        write(w, item.Key);
        w.Key("Value");
        write(w, item.Value);
        w.EndObject();
      }
      w.EndArray();
      return;
  }
}

}  // namespace

// The top-level map becomes the outer object, so an empty map gives "{}".
std::string Md5HashFromMap(const std::map<std::string, yaml::Value>& data) {
  platform::json::Writer w;
  w.BeginObject();
  for (const auto& [k, v] : data) {
    w.Key(k);
    write(w, v);
  }
  w.EndObject();
  return platform::crypto::Md5Hex(w.str());
}

std::string Md5HashFromFilteredMap(const std::map<std::string, yaml::Value>& data, const std::vector<yaml::Value>& keys,
                                   bool exclude) {
  // An empty key list ignores exclude and digests the whole map.
  if (keys.empty()) return Md5HashFromMap(data);
  std::map<std::string, yaml::Value> filtered;
  for (const auto& [k, v] : data) {
    bool listed = false;
    for (const auto& key : keys)
      if (const auto* s = key.get<std::string>(); s && *s == k) {
        listed = true;
        break;
      }
    // Keeps listed keys when exclude is off and unlisted ones when it is on: with data {a, b} and
    // keys {"a"}, off keeps a and on keeps b.
    if (listed != exclude) filtered.emplace(k, v);
  }
  return Md5HashFromMap(filtered);
}

}  // namespace bl::util
