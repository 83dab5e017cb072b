// The encoder: turns a value into the events of one YAML document for the
// emitter, and `Marshal`, which gives the document's text. `toValue` takes the
// same walk but builds a generic value instead.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "yaml/emitter.h"
#include "yaml/sorter.h"
#include "yaml/yaml.h"

namespace yaml {

// Encoding hooks. `MarshalYAML` gives a generic value written in the value's
// place (throwing on failure); `MarshalText` gives the value's text.
template <class T>
concept HasMarshalYAML = requires(const T& t) {
  { t.MarshalYAML() } -> std::convertible_to<Value>;
};
// Checked after `HasMarshalYAML` in `marshal`, so a type with both hooks is written through
// `MarshalYAML`.
template <class T>
concept HasMarshalText = requires(const T& t) {
  { t.MarshalText() } -> std::convertible_to<std::string>;
};

namespace detail {

// Holds one emitter and its output string. The call order is `init`, `documentStart`, one value's
// events, `documentEnd`, `finish`, and then `take`. Every start must be paired with its end, or
// the depth count drifts. Copying is deleted because the constructor binds the emitter to this
// object's own `out_`.
class encoder {
 public:
  encoder();
  ~encoder();
  encoder(const encoder&) = delete;
  encoder& operator=(const encoder&) = delete;

  void init();
  void documentStart();
  void documentEnd();
  void finish();
  // The bytes written so far.
  std::string take() { return std::move(out_); }

  // Scalars.
  void nilv();
  void boolv(bool v);
  void intv(int64_t v);
  void uintv(uint64_t v);
  void floatv(double v, int bits);
  void stringv(std::string_view tag, std::string_view text);
  void timev(const Time& t);
  void durationv(const Duration& d);
  void customtagv(const CustomTag& t);

  // Collections; `flow` is read and cleared by each start.
  void mappingStart();
  void mappingEnd();
  void sequenceStart();
  void sequenceEnd();
  // Only the next `mappingStart` or `sequenceStart` sees this flag, because each start clears it.
  void setFlow(bool flow) { flow_ = flow; }

  // Generic values, by what they hold.
  void value(const Value& v);
  void mapv(const Mapping& m);
  void itemsv(const MapSlice& items);
  void slicev(const Sequence& items);

 private:
  void emit(yaml_event_t&& event);
  void emitScalar(std::string value, std::string tag, yaml_scalar_style_t style);
  void enter();

  // Bound to `out_` in the constructor. Each event goes through `emit`, which throws on failure.
  yaml_emitter_t emitter_;
  std::string out_;
  bool flow_ = false;
  bool doneInit_ = false;
  // Number of currently open collections, checked against `max_nesting_depth` in `enter`.
  int depth_ = 0;
};

// Stops encoding with "yaml: " and the message.
[[noreturn]] void encodeFailf(const std::string& message);
// Depth guard for values built in code, which may nest without bound.
void checkEncodeDepth(int depth);
// "Can't have key %q in inlined map; conflicts with struct field": a fault.
[[noreturn]] void inlineKeyConflict(const std::string& key);

std::string formatFloat(double v, int bits);
std::string formatDuration(int64_t ns);
std::string formatTime(const Time& t);
bool validUtf8(std::string_view s);
SortKey valueSortKey(const Value& v);

// Matches only `std::map` with its default comparator and allocator.
template <class T>
struct IsStdMap : std::false_type {};
template <class K, class V>
struct IsStdMap<std::map<K, V>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
// Owning pointers count as optional: a null pointer is written as null, and a set one as its
// target.
template <class T>
struct IsOptional<std::unique_ptr<T>> : std::true_type {};
template <class T>
struct IsOptional<std::shared_ptr<T>> : std::true_type {};

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};
template <class T, std::size_t N>
struct IsList<std::array<T, N>> : std::true_type {};

// C strings are not included here; `marshal` and `toValueAt` handle them separately.
template <class T>
constexpr bool isText = std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>;

template <class I>
constexpr KeyKind signedKind() {
  // Chosen by size: for example, int16_t gives Int16, and anything wider than 4 bytes gives Int64.
  switch (sizeof(I)) {
    case 1: return KeyKind::Int8;
    case 2: return KeyKind::Int16;
    case 4: return KeyKind::Int32;
    default: return KeyKind::Int64;
  }
}
template <class U>
constexpr KeyKind unsignedKind() {
  switch (sizeof(U)) {
    case 1: return KeyKind::Uint8;
    case 2: return KeyKind::Uint16;
    case 4: return KeyKind::Uint32;
    default: return KeyKind::Uint64;
  }
}

template <class K>
SortKey sortKeyOf(const K& k) {
  if constexpr (std::is_same_v<K, Value>) {
    return valueSortKey(k);
  } else if constexpr (isText<K>) {
    return SortKey::string(k);
  } else if constexpr (std::is_same_v<K, bool>) {
    return SortKey::boolean(k);
  } else if constexpr (std::is_integral_v<K> && std::is_signed_v<K>) {
    return SortKey::signedNumber(static_cast<int64_t>(k), signedKind<K>());
  } else if constexpr (std::is_integral_v<K>) {
    return SortKey::unsignedNumber(static_cast<uint64_t>(k), unsignedKind<K>());
  } else if constexpr (std::is_floating_point_v<K>) {
    return SortKey::floating(static_cast<double>(k), sizeof(K) == 4 ? KeyKind::Float32 : KeyKind::Float64);
  } else if constexpr (IsOptional<K>::value) {
    // An empty optional sorts as its own kind, and a set one sorts as its content.
    return k ? sortKeyOf(*k) : SortKey::other(KeyKind::Optional);
  } else if constexpr (IsStdMap<K>::value) {
    return SortKey::other(KeyKind::Map);
  } else if constexpr (IsList<K>::value) {
    return SortKey::other(KeyKind::List);
  } else {
    return SortKey::other(KeyKind::Record);
  }
}

// The entries of a map in the natural key order. The order is no strict weak
// order (not-a-number keys), so only a stable merge sort may use it.
template <class It, class KeyOf>
std::vector<It> sortedEntries(It begin, It end, KeyOf keyOf) {
  // Each key is computed once. The stable sort keeps keys that compare equal in the map's own
  // iteration order. The returned iterators stay valid only while the container is unchanged.
  std::vector<std::pair<SortKey, It>> keyed;
  for (It it = begin; it != end; ++it) keyed.emplace_back(sortKeyOf(keyOf(*it)), it);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return keyLess(a.first, b.first); });
  std::vector<It> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(k.second);
  return out;
}

struct Annotation {
  bool skip = false;
  bool inlined = false;
};
Annotation parseAnnotation(std::string_view annotation);

// Walks a record's fields in table order: inlined records in place, empty
// "omitempty" fields left out. Calls field(key, flow, value) for each written
// field and inlineMap(map) for the inline map, if any.
template <class T, class Field, class InlineMap>
void forEachField(const T& rec, const StructInfo& info, std::size_t& id, Field&& field, InlineMap&& inlineMap) {
  // Expands over `Record<T>::fields` in declaration order. `id` indexes `info.FieldsList` and is
  // shared by reference with inlined records, so their fields take the next slots. `FieldsList`
  // must therefore list exactly the non-skipped, non-inlined fields in this walk order. Omitted
  // fields still use up their slot.
  std::apply(
      [&](const auto&... spec) {
        (
            [&](const auto& s) {
              constexpr auto member = std::remove_cvref_t<decltype(s)>::member;
              using M = decltype(memberTypeOf(member));
              const M& v = rec.*member;
              Annotation a = parseAnnotation(s.annotation);
              if (a.skip) return;
              if (a.inlined) {
                if constexpr (IsRecord<M>) {
                  forEachField(v, info, id, field, inlineMap);
                } else if constexpr (IsStdMap<M>::value) {
                  inlineMap(v);
                }
                return;
              }
              const fieldInfo& f = info.FieldsList.at(id++);
              // The field is left out after its slot is taken, so later fields keep their indices.
              if (f.OmitEmpty && yaml::isZero(v)) return;
              field(f.Key, f.Flow, v);
            }(spec),
            ...);
      },
      Record<T>::fields);
}

template <class T>
void marshal(encoder& e, const T& v);

template <class M>
void marshalInlineMap(encoder& e, const StructInfo& info, const M& m) {
  // An empty inline map adds no entries.
  if (m.empty()) return;
  // Cleared before each key and value, so a flow flag left over from an earlier field cannot reach
  // these entries.
  e.setFlow(false);
  for (auto it : sortedEntries(
           m.begin(), m.end(), [](const auto& kv) -> const auto& { return kv.first; })) {
    // An inline key equal to a declared field key would give the mapping a duplicate key, so it
    // stops encoding with a `Fault`.
    if (info.FieldsMap.count(it->first) != 0) inlineKeyConflict(it->first);
    e.stringv("", it->first);
    e.setFlow(false);
    marshal(e, it->second);
  }
}

template <class T>
void marshalRecord(encoder& e, const T& rec) {
  const StructInfo& info = getStructInfo<T>();
  e.mappingStart();
  std::size_t id = 0;
  // The inline map is deferred until every field has been written, so its keys always come after
  // the fields. The closure refers to a member of `rec`, which outlives this call.
  std::function<void()> inlined;
  forEachField(
      rec, info, id,
      [&](const std::string& key, bool flow, const auto& v) {
        e.stringv("", key);
        e.setFlow(flow);
        marshal(e, v);
      },
      [&](const auto& m) { inlined = [&e, &info, &m] { marshalInlineMap(e, info, m); }; });
  if (inlined) inlined();
  e.mappingEnd();
}

template <class T>
void marshal(encoder& e, const T& v) {
  // A `Codec` specialisation comes first and overrides every built-in rule below. Branch order
  // matters because a type can match several tests. Nesting depth is guarded by the encoder's
  // collection starts, not here.
  if constexpr (requires { Codec<T>::encode(e, v); }) {
    Codec<T>::encode(e, v);
  } else if constexpr (IsOptional<T>::value) {
    if (!v) {
      e.nilv();
    } else {
      marshal(e, *v);
    }
  } else if constexpr (std::is_same_v<T, Value>) {
    e.value(v);
  } else if constexpr (std::is_same_v<T, Time>) {
    e.timev(v);
  } else if constexpr (HasMarshalYAML<T>) {
    // A hook's exception passes out unchanged.
    Value r = v.MarshalYAML();
    e.value(r);
  } else if constexpr (HasMarshalText<T>) {
    std::string text = v.MarshalText();
    e.stringv("", text);
  } else if constexpr (std::is_same_v<T, Mapping>) {
    e.mapv(v);
  } else if constexpr (std::is_same_v<T, MapSlice>) {
    e.itemsv(v);
  } else if constexpr (std::is_same_v<T, Sequence>) {
    e.slicev(v);
  } else if constexpr (std::is_same_v<T, CustomTag>) {
    e.customtagv(v);
  } else if constexpr (std::is_same_v<T, Duration>) {
    e.durationv(v);
  } else if constexpr (IsRecord<T>) {
    marshalRecord(e, v);
  } else if constexpr (IsStdMap<T>::value) {
    e.mappingStart();
    for (auto it : sortedEntries(
             v.begin(), v.end(), [](const auto& kv) -> const auto& { return kv.first; })) {
      marshal(e, it->first);
      marshal(e, it->second);
    }
    e.mappingEnd();
  } else if constexpr (IsList<T>::value) {
    e.sequenceStart();
    for (const auto& item : v) marshal(e, item);
    e.sequenceEnd();
  } else if constexpr (isText<T>) {
    e.stringv("", v);
  } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
    // A null C string is written as an empty string, not as null.
    e.stringv("", v ? std::string_view(v) : std::string_view());
  } else if constexpr (std::is_same_v<T, bool>) {
    e.boolv(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    e.intv(static_cast<int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    e.uintv(static_cast<uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    e.floatv(static_cast<double>(v), sizeof(T) == 4 ? 32 : 64);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    e.nilv();
  } else {
    static_assert(sizeof(T) == 0, "cannot marshal type");
  }
}

// The generic-value walk.
template <class T>
Value toValueAt(const T& v, int depth);

template <class T>
Value recordToValue(const T& rec, int depth) {
  const StructInfo& info = getStructInfo<T>();
  MapSlice out;
  std::size_t id = 0;
  std::function<void()> inlined;
  forEachField(
      rec, info, id,
      [&](const std::string& key, bool, const auto& v) {
        // Children are converted one level deeper than the record itself.
        out.push_back(MapItem{Value(key), toValueAt(v, depth + 1)});
      },
      [&](const auto& m) {
        inlined = [&out, &info, &m, depth] {
          for (auto it : sortedEntries(
                   m.begin(), m.end(), [](const auto& kv) -> const auto& { return kv.first; })) {
            if (info.FieldsMap.count(it->first) != 0) inlineKeyConflict(it->first);
            out.push_back(MapItem{Value(it->first), toValueAt(it->second, depth + 1)});
          }
        };
      });
  if (inlined) inlined();
  // The result is an ordered map slice, so fields keep declaration order, followed by the sorted
  // inline entries.
  return Value(std::move(out));
}

template <class T>
Value toValueAt(const T& v, int depth) {
  // A container is checked against the limit before its elements are walked. Optionals pass their
  // own depth through, so they add no level.
  if constexpr (IsRecord<T> || IsStdMap<T>::value || IsList<T>::value) checkEncodeDepth(depth + 1);
  if constexpr (IsOptional<T>::value) {
    return v ? toValueAt(*v, depth) : Value();
  } else if constexpr (std::is_same_v<T, Value>) {
    return v;
  } else if constexpr (std::is_same_v<T, Time>) {
    // Times and durations become their YAML text, not timestamp or number values.
    return Value(formatTime(v));
  } else if constexpr (HasMarshalYAML<T>) {
    return v.MarshalYAML();
  } else if constexpr (HasMarshalText<T>) {
    return Value(std::string(v.MarshalText()));
  } else if constexpr (std::is_same_v<T, Mapping> || std::is_same_v<T, MapSlice> || std::is_same_v<T, CustomTag>) {
    return Value(v);
  } else if constexpr (std::is_same_v<T, Duration>) {
    return Value(formatDuration(v.ns));
  } else if constexpr (IsRecord<T>) {
    return recordToValue(v, depth);
  } else if constexpr (IsStdMap<T>::value) {
    Mapping m(std::initializer_list<MapItem>{});
    // Keys are converted too, so typed keys become generic values inside a generic mapping.
    for (const auto& [k, x] : v) m.set(toValueAt(k, depth + 1), toValueAt(x, depth + 1));
    return Value(std::move(m));
  } else if constexpr (IsList<T>::value) {
    Sequence s;
    s.reserve(v.size());
    for (const auto& x : v) s.push_back(toValueAt(x, depth + 1));
    return Value(std::move(s));
  } else if constexpr (isText<T>) {
    return Value(std::string(v));
  } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
    // Unlike `marshal`, a null C string becomes null here.
    return v ? Value(std::string(v)) : Value();
  } else if constexpr (std::is_arithmetic_v<T>) {
    // Covers bool, all integer and all floating types through the matching `Value` constructor.
    return Value(v);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return Value();
  } else {
    static_assert(sizeof(T) == 0, "cannot marshal type");
  }
}

}  // namespace detail

// One YAML document of the value: UTF-8, indent 2, width 80, LF, no "---" and
// no "...". Throws `Error` ("yaml: ...") when the value cannot be written, and
// a hook's own error unchanged.
template <class T>
std::string Marshal(const T& value) {
  detail::encoder e;
  // `documentStart` would call `init` itself; the explicit call is harmless because `init` runs
  // only once.
  e.init();
  e.documentStart();
  detail::marshal(e, value);
  e.documentEnd();
  e.finish();
  return e.take();
}

// The value as a generic value: records become ordered maps in field order
// (empty "omitempty" fields left out), typed maps generic maps.
template <class T>
Value toValue(const T& value) {
  // Conversion starts at depth 0, so the top-level container counts as level 1 against the limit.
  return detail::toValueAt(value, 0);
}

}  // namespace yaml
