#include "platform/yamljson/yamljson.h"

#include <charconv>
#include <cstdint>

#include "platform/errors/errors.h"
#include "platform/json/decode.h"
#include "platform/json/writer.h"
#include "yaml/encode.h"
#include "yaml/yaml.h"

namespace platform::yamljson {

namespace {

yaml::Value FromJson(const json::Value& v) {
  switch (v.kind) {
    case json::Value::Kind::Null: return yaml::Value();
    case json::Value::Kind::Bool: return yaml::Value(v.boolean);
    case json::Value::Kind::Number: {
      if (v.text.find_first_of(".eE") == std::string::npos) {
        int64_t whole = 0;
        const auto* end = v.text.data() + v.text.size();
        const auto r = std::from_chars(v.text.data(), end, whole);
        if (r.ec == std::errc() && r.ptr == end) return yaml::Value(whole);
      }
      return yaml::Value(v.number);
    }
    case json::Value::Kind::String: return yaml::Value(v.text);
    case json::Value::Kind::Array: {
      yaml::Sequence items;
      items.reserve(v.items.size());
      for (const auto& item : v.items) items.push_back(FromJson(item));
      return yaml::Value(std::move(items));
    }
    case json::Value::Kind::Object: {
      yaml::Mapping map;
      // A later duplicate wins, as JSON readers do.
      for (const auto& m : v.members) map.set(yaml::Value(m.key), FromJson(m.value));
      return yaml::Value(std::move(map));
    }
  }
  return yaml::Value();
}

std::string KeyText(const yaml::Value& key) {
  switch (key.kind()) {
    case yaml::Value::Kind::Null: return "null";
    case yaml::Value::Kind::Bool: return *key.get<bool>() ? "true" : "false";
    case yaml::Value::Kind::Int: return std::to_string(*key.get<int64_t>());
    case yaml::Value::Kind::Uint: return std::to_string(*key.get<uint64_t>());
    case yaml::Value::Kind::Float: return json::FormatFloat(*key.get<double>());
    case yaml::Value::Kind::String: return *key.get<std::string>();
    default: return yaml::FormatValue(key);
  }
}

void WriteJson(json::Writer& w, const yaml::Value& v) {
  switch (v.kind()) {
    case yaml::Value::Kind::Null: w.Null(); return;
    case yaml::Value::Kind::Bool: w.Bool(*v.get<bool>()); return;
    case yaml::Value::Kind::Int: w.Float(static_cast<double>(*v.get<int64_t>())); return;
    case yaml::Value::Kind::Uint: w.Float(static_cast<double>(*v.get<uint64_t>())); return;
    case yaml::Value::Kind::Float: w.Float(*v.get<double>()); return;
    case yaml::Value::Kind::String: w.String(*v.get<std::string>()); return;
    case yaml::Value::Kind::Sequence:
      w.BeginArray();
      for (const auto& item : *v.get<yaml::Sequence>()) WriteJson(w, item);
      w.EndArray();
      return;
    case yaml::Value::Kind::Mapping:
      w.BeginObject();
      for (const auto& item : *v.get<yaml::Mapping>()) {
        w.Key(KeyText(item.Key));
        WriteJson(w, item.Value);
      }
      w.EndObject();
      return;
    case yaml::Value::Kind::MapSlice:
      w.BeginObject();
      for (const auto& item : *v.get<yaml::MapSlice>()) {
        w.Key(KeyText(item.Key));
        WriteJson(w, item.Value);
      }
      w.EndObject();
      return;
    default: w.String(yaml::FormatValue(v)); return;
  }
}

}  // namespace

std::string JsonToYaml(std::string_view text) { return yaml::Marshal(FromJson(json::Parse(text))); }

std::string YamlToJson(std::string_view text) {
  yaml::Value value;
  yaml::Unmarshal(text, value);
  json::Writer w;
  try {
    WriteJson(w, value);
  } catch (const json::UnsupportedValueError& e) {
    throw errors::Error(e.what());
  }
  return w.str();
}

}  // namespace platform::yamljson
