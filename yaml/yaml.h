#pragma once
// The YAML codec's public face: the generic value, ordered maps, custom tags,
// record field tables, the errors, and the decoding entry points (`Unmarshal`,
// `Decoder`). Templates here only dispatch by target type; resolution, the
// acceptance rules and every message live in decode.cpp and resolve.cpp.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "yaml/yamlh.h"

namespace yaml {

// ---------------------------------------------------------------------------
// Errors

// Every failure the codec reports: the whole text, beginning "yaml: ".
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Per-node messages gathered while a document was decoded; the target holds
// whatever did decode. `line`/`column` are the document's 0-based position
// when a `Decoder` reports it.
class TypeError : public Error {
 public:
  explicit TypeError(std::vector<std::string> errors, int64_t line = 0, int64_t column = 0);
  std::vector<std::string> Errors;
  int64_t line = 0;
  int64_t column = 0;
};

// The end of a `Decoder`'s stream; callers compare the type to stop reading.
class EndOfInput : public Error {
 public:
  EndOfInput() : Error("EOF") {}
};

// ---------------------------------------------------------------------------
// Values

// A deep-copying owner, so that recursive values keep value semantics.
template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  Box(T v) : p_(std::make_unique<T>(std::move(v))) {}  // NOLINT: implicit by design
  Box(const Box& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : std::make_unique<T>()) {}
  Box(Box&& o) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : std::make_unique<T>();
    return *this;
  }
  Box& operator=(Box&& o) noexcept = default;
  ~Box() = default;
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  T* get() { return p_.get(); }
  const T* get() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

// A scalar with an application tag: `Tag` is the whole tag ("!value", or a
// "tag:" URI), `Value` the scalar's text.
struct CustomTag {
  std::string Tag;
  std::string Value;
  friend bool operator==(const CustomTag&, const CustomTag&) = default;
};

// A span of time in nanoseconds, with a type of its own so that "1m30s" decodes into it.
struct Duration {
  int64_t ns = 0;
  friend bool operator==(const Duration&, const Duration&) = default;
};

// A point in time: seconds since 1970 (UTC), nanoseconds, and the zone offset
// in seconds east of UTC in which it was written.
struct Time {
  int64_t sec = 0;
  int32_t nsec = 0;
  int32_t offset = 0;
  friend bool operator==(const Time&, const Time&) = default;
  // RFC 3339 text with an optional fraction of a second (the text hook).
  void UnmarshalText(std::string_view text);
};

class Value;
class Mapping;
struct MapItem;
using Sequence = std::vector<Value>;
using MapSlice = std::vector<MapItem>;

// The generic value: null, a boolean, a signed or (above the signed range)
// unsigned whole number, a floating number, a text, a `CustomTag`, a list, a
// generic map or an ordered map.
class Value {
 public:
  enum class Kind : uint8_t { Null, Bool, Int, Uint, Float, String, CustomTag, Sequence, Mapping, MapSlice };
  using Storage = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Box<yaml::CustomTag>,
                               yaml::Sequence, Box<yaml::Mapping>, Box<yaml::MapSlice>>;

  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}  // NOLINT
  Value(bool b) : v_(b) {}           // NOLINT
  template <std::signed_integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I i) : v_(static_cast<int64_t>(i)) {}  // NOLINT
  template <std::unsigned_integral U>
  requires(!std::same_as<U, bool> && !std::same_as<U, char>) Value(U u) : v_(static_cast<uint64_t>(u)) {}  // NOLINT
  Value(double d) : v_(d) {}                                                                               // NOLINT
  Value(float f) : v_(static_cast<double>(f)) {}                                                           // NOLINT
  Value(std::string s) : v_(std::move(s)) {}                                                               // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}                                                        // NOLINT
  Value(const char* s) : v_(std::string(s)) {}                                                             // NOLINT
  Value(yaml::CustomTag t);                                                                                // NOLINT
  Value(yaml::Sequence s) : v_(std::move(s)) {}                                                            // NOLINT
  Value(yaml::Mapping m);                                                                                  // NOLINT
  Value(yaml::MapSlice m);                                                                                 // NOLINT

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return v_.index() == 0; }

  // The content as T, or null when the value holds something else. T is one
  // of bool, int64_t, uint64_t, double, std::string, CustomTag, Sequence,
  // Mapping, MapSlice.
  template <class T>
  const T* get() const;
  template <class T>
  T* get() {
    return const_cast<T*>(std::as_const(*this).template get<T>());
  }
  template <class T>
  bool is() const {
    return get<T>() != nullptr;
  }

  const Storage& storage() const { return v_; }

  // Equal by kind and value: 1, uint 1, 1.0, "1" and true differ; NaN equals nothing.
  friend bool operator==(const Value& a, const Value& b);
  size_t hash() const;

 private:
  Storage v_;
};
static_assert(sizeof(Value) <= 40, "the generic value must stay small: decoding is held to 8x its input");

struct MapItem {
  yaml::Value Key;
  yaml::Value Value;
  friend bool operator==(const MapItem&, const MapItem&) = default;
};

// The generic map: keys equal by kind and value, insertion order kept, an
// index only once the map is large.
class Mapping {
 public:
  Mapping();
  Mapping(std::initializer_list<MapItem> items);
  Mapping(const Mapping& o);
  Mapping(Mapping&&) noexcept;
  Mapping& operator=(const Mapping& o);
  Mapping& operator=(Mapping&&) noexcept;
  ~Mapping();

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  std::vector<MapItem>::const_iterator begin() const { return items_.begin(); }
  std::vector<MapItem>::const_iterator end() const { return items_.end(); }
  const std::vector<MapItem>& items() const { return items_; }

  const Value* find(const Value& key) const;
  Value* find(const Value& key);
  bool contains(const Value& key) const { return find(key) != nullptr; }
  // Stores the value under the key; a key already present keeps its place.
  void set(Value key, Value value);
  // The value under the key, inserted as null when absent.
  Value& operator[](const Value& key);
  bool erase(const Value& key);
  void clear();
  // Room for n entries in all, so that filling a map of known size moves nothing.
  void reserve(size_t n) { items_.reserve(n); }

  // Equal when both hold the same keys with equal values, whatever the order.
  friend bool operator==(const Mapping& a, const Mapping& b);

 private:
  struct Index;
  void rebuildIndex();
  std::vector<MapItem> items_;
  std::unique_ptr<Index> index_;
};

inline Value::Value(yaml::CustomTag t) : v_(Box<yaml::CustomTag>(std::move(t))) {}
inline Value::Value(yaml::Mapping m) : v_(Box<yaml::Mapping>(std::move(m))) {}
inline Value::Value(yaml::MapSlice m) : v_(Box<yaml::MapSlice>(std::move(m))) {}

template <class T>
const T* Value::get() const {
  if constexpr (std::is_same_v<T, yaml::CustomTag> || std::is_same_v<T, yaml::Mapping> ||
                std::is_same_v<T, yaml::MapSlice>) {
    auto* b = std::get_if<Box<T>>(&v_);
    return b ? b->get() : nullptr;
  } else {
    return std::get_if<T>(&v_);
  }
}

}  // namespace yaml
namespace platform::gofmt {
class Arg;
}
namespace yaml {

// The formatter's view of a value, so that %v and %#v print it as Go would.
platform::gofmt::Arg GoValue(const Value& v);
platform::gofmt::Arg GoValue(const CustomTag& t);

// The `%v` form of a value ("<nil>", "map[a:1]", "[a b]", "{!value x}") and
// the literal form of `%#v` used in key messages.
std::string FormatValue(const Value& v);
std::string LiteralValue(const Value& v);

// ---------------------------------------------------------------------------
// Records and field tables

template <class T>
struct Record;  // specialised per record type: `name` and `fields`

template <class T>
concept IsRecord = requires {
  { Record<T>::name } -> std::convertible_to<std::string_view>;
  Record<T>::fields;
};

template <auto Member>
struct FieldSpec {
  static constexpr auto member = Member;
  std::string_view annotation;  // "key,omitempty,flow,inline" or "-"
  std::string_view name;        // the member's own name (default key, lower-cased)
};

template <auto Member>
constexpr FieldSpec<Member> field(std::string_view annotation, std::string_view name = {}) {
  return FieldSpec<Member>{annotation, name};
}

#define YAML_FIELD(T, member, annotation) ::yaml::field<&T::member>(annotation, #member)

namespace detail {
class decoder;
class Document;
struct NodeRef {
  const Document* doc = nullptr;
  uint32_t index = 0;
};
struct StructInfo;
}  // namespace detail

using Accessor = void* (*)(void*);

struct InlineMapOps;

// What the non-template code needs to know of a C++ type.
struct TypeOps {
  std::string (*typeName)();
  bool (*decode)(detail::decoder& d, detail::NodeRef n, void* target);
  bool (*isZero)(const void* value);
  const detail::StructInfo& (*structInfo)();  // records only
  const InlineMapOps* inlineMap;              // maps with text keys only
  bool isMap;
  // Record utilities: zero as "never set" (a list or map only when absent, a
  // record when all its members are), and a deep copy of one value onto another.
  bool (*isUnset)(const void* value);
  void (*assign)(void* dst, const void* src);
};

struct InlineMapOps {
  void (*reset)(void* map);
  // Decodes the value node into a fresh element and stores it under `key`
  // (the strict duplicate test applies), whether or not its decoding succeeded.
  void (*decodeEntry)(detail::decoder& d, detail::NodeRef valueNode, std::string key, void* map);
  size_t (*size)(const void* map);
  // Calls f for each entry in key order (the encoder's use).
  void (*forEach)(const void* map, void* ctx, void (*f)(void* ctx, const std::string& key, const void* elem));
  const TypeOps* elem;
};

template <class T>
const TypeOps& opsOf();

struct fieldInfo {
  std::string Key;
  int Num = 0;
  bool OmitEmpty = false;
  bool Flow = false;
  int Id = 0;
  std::vector<int> Inline;
  // Beyond the table: the member's C++ name, the accessors from the outer
  // record down to the field, and the field type's operations.
  std::string Name;
  std::vector<Accessor> Path;
  const TypeOps* Ops = nullptr;

  void* locate(void* record) const {
    for (Accessor a : Path) record = a(record);
    return record;
  }
  const void* locate(const void* record) const { return locate(const_cast<void*>(record)); }
};

namespace detail {
struct StructInfo {
  std::string Name;                                // "module.Type"
  std::unordered_map<std::string, int> FieldsMap;  // key -> position in FieldsList
  std::vector<fieldInfo> FieldsList;
  int InlineMap = -1;
  Accessor InlineMapAccess = nullptr;
  const InlineMapOps* InlineOps = nullptr;
  // Every declared member, "-" ones too, for record utilities that go by name.
  struct Member {
    std::string Name;
    Accessor Access;
    const TypeOps* Ops;
  };
  std::vector<Member> Members;
};

struct RawField {
  std::string_view annotation;
  std::string_view name;
  Accessor access;
  const TypeOps* ops;
  bool isRecord;
  bool isMap;
};
// Builds the table of a record from its declared fields; a fault on a bad table.
StructInfo buildStructInfo(std::string_view typeName, const std::vector<RawField>& fields);

template <class C, class M>
M memberTypeOf(M C::*);

template <class T>
std::vector<RawField> rawFields() {
  std::vector<RawField> out;
  std::apply(
      [&](const auto&... spec) {
        (
            [&](const auto& s) {
              constexpr auto member = std::remove_cvref_t<decltype(s)>::member;
              using M = decltype(memberTypeOf(member));
              Accessor acc = [](void* rec) -> void* { return &(static_cast<T*>(rec)->*member); };
              out.push_back(RawField{s.annotation, s.name, acc, &opsOf<M>(), IsRecord<M>, opsOf<M>().isMap});
            }(spec),
            ...);
      },
      Record<T>::fields);
  return out;
}
}  // namespace detail

// The field table of a record type, built once.
template <class T>
requires IsRecord<T>
const detail::StructInfo& getStructInfo() {
  static const detail::StructInfo info = detail::buildStructInfo(Record<T>::name, detail::rawFields<T>());
  return info;
}

// Registration, so that one test can build every record table of the program.
bool registerRecord(std::string_view name, const detail::StructInfo& (*build)());
template <class T>
bool registerRecord() {
  return registerRecord(Record<T>::name, &getStructInfo<T>);
}
// Builds every registered table; the first bad one raises its fault.
size_t buildRegisteredRecords();

// ---------------------------------------------------------------------------
// Hooks

class NodeDecoder;

template <class T>
concept HasUnmarshalYAML = requires(T& t, const NodeDecoder& u) {
  t.UnmarshalYAML(u);
};
template <class T>
concept HasIsZero = requires(const T& t) {
  { t.IsZero() } -> std::convertible_to<bool>;
};
template <class T>
concept HasUnmarshalText = requires(T& t, std::string_view s) {
  t.UnmarshalText(s);
};

// ---------------------------------------------------------------------------
// The decoder's non-template core (decode.cpp)

namespace detail {

enum class NodeKind : uint8_t { document = 1, mapping = 2, sequence = 4, scalar = 8, alias = 16 };

// A scalar's resolution, as the acceptance rules see it.
struct Resolved {
  using Data = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Time, CustomTag>;
  std::string_view tag;  // long form
  Data value;
};

class decoder {
 public:
  explicit decoder(bool strict);
  ~decoder();

  bool strict;
  bool mapIsSlice = false;  // mappings into generic values become ordered maps
  std::vector<std::string> terrors;

  // Node access.
  NodeKind kind(NodeRef n) const;
  size_t length(NodeRef n) const;
  NodeRef child(NodeRef n, size_t i) const;

  // Counting and bounds: every decoded node passes here.
  void enter(NodeRef n);
  void leave(NodeRef n);
  // An alias: its target, after the self-containment test.
  NodeRef enterAlias(NodeRef alias);
  void leaveAlias(NodeRef alias);
  // A document node with one child gives that child.
  std::optional<NodeRef> documentRoot(NodeRef doc);

  // The null test of `prepare`.
  bool isNullNode(NodeRef n) const;
  // Resolves a scalar node; true when it resolved to null.
  bool resolveScalar(NodeRef n);
  const Resolved& resolved() const { return cur_; }
  // The text a text target or text hook receives (decoded bytes for !!binary).
  std::string_view sourceText(NodeRef n) const;

  // Acceptance rules (on the scalar resolved last).
  bool scalarBool(NodeRef n, bool& out, std::string_view typeName);
  bool scalarInt(NodeRef n, int64_t min, int64_t max, int64_t& out, std::string_view typeName, bool duration);
  bool scalarUint(NodeRef n, uint64_t max, uint64_t& out, std::string_view typeName);
  bool scalarFloat(NodeRef n, bool f32, double& out, std::string_view typeName);
  bool scalarString(NodeRef n, std::string& out);
  bool scalarCustomTag(NodeRef n, CustomTag& out, std::string_view typeName);
  bool scalarTime(NodeRef n, Time& out);
  bool scalarMismatch(NodeRef n, std::string_view typeName);

  // The per-node message; always false.
  bool terror(NodeRef n, std::string_view tag, std::string_view typeName);
  bool seqMismatch(NodeRef n, std::string_view typeName);
  bool mapMismatch(NodeRef n, std::string_view typeName);
  [[noreturn]] void failf(std::string message);

  void checkArrayLength(NodeRef n, size_t want);
  bool isMerge(NodeRef key) const;
  void merge(NodeRef value, const std::function<bool(NodeRef)>& into);
  void checkMapKey(const Value& key);
  // Strict: the duplicate-key message; false when the key must not be stored.
  bool allowSet(bool present, NodeRef valueNode, const std::string& literal);

  // Whole rules without templates.
  bool value(NodeRef n, Value& out);
  bool mapping(NodeRef n, Mapping& out);
  bool mapSlice(NodeRef n, MapSlice& out);
  bool record(NodeRef n, const StructInfo& info, void* rec, bool (*decodeSelf)(decoder&, NodeRef, void*));

  // Hooks.
  size_t messageCount() const { return terrors.size(); }
  std::vector<std::string> takeMessagesFrom(size_t from);

 private:
  bool unmarshalValue(NodeRef n, Value& out);
  bool scalarValue(NodeRef n, Value& out);
  bool sequenceValue(NodeRef n, Value& out);

  Resolved cur_;
  std::string binary_;  // decoded !!binary bytes of the scalar resolved last
  bool curBinary_ = false;
  std::vector<uint32_t> aliases_;
  const Document* doc_ = nullptr;
  int depth_ = 0;
  int aliasDepth_ = 0;
  uint64_t decodeCount_ = 0;
  uint64_t aliasCount_ = 0;
};

// Literal forms of typed keys in "key %#v already set in map".
std::string literalOf(const std::string& s);
std::string literalOf(int64_t i);
std::string literalOf(uint64_t u);
std::string literalOf(double f);
std::string literalOf(bool b);
inline std::string literalOf(const Value& v) { return LiteralValue(v); }

}  // namespace detail

// ---------------------------------------------------------------------------
// Codecs: one per target kind. `decode` of a node is the common driver
// `unmarshal` below; a codec answers for scalars, sequences and mappings.

template <class T>
struct Codec;

template <class T>
concept HasCodec = requires {
  Codec<T>::typeName();
};

template <class T>
bool unmarshal(detail::decoder& d, detail::NodeRef n, T& out);

template <class T>
bool isZero(const T& v);

template <class T>
std::string typeNameOf();

template <class T>
bool recordIsZero(const T& v);

template <class T>
struct CodecDefaults {
  static bool scalar(detail::decoder& d, detail::NodeRef n, T&) { return d.scalarMismatch(n, Codec<T>::typeName()); }
  static bool sequence(detail::decoder& d, detail::NodeRef n, T&) { return d.seqMismatch(n, Codec<T>::typeName()); }
  static bool mapping(detail::decoder& d, detail::NodeRef n, T&) { return d.mapMismatch(n, Codec<T>::typeName()); }
};

template <>
struct Codec<bool> : CodecDefaults<bool> {
  static std::string typeName() { return "bool"; }
  static bool scalar(detail::decoder& d, detail::NodeRef n, bool& out) { return d.scalarBool(n, out, typeName()); }
  static bool isZero(bool v) { return !v; }
};

template <std::integral I>
requires(!std::same_as<I, bool>) struct Codec<I> : CodecDefaults<I> {
  static std::string typeName() {
    std::string bits = std::to_string(sizeof(I) * 8);
    return std::is_signed_v<I> ? "int" + bits : "uint" + bits;
  }
  static bool scalar(detail::decoder& d, detail::NodeRef n, I& out) {
    if constexpr (std::is_signed_v<I>) {
      int64_t v = 0;
      if (!d.scalarInt(n, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), v, typeName(), false))
        return false;
      out = static_cast<I>(v);
    } else {
      uint64_t v = 0;
      if (!d.scalarUint(n, std::numeric_limits<I>::max(), v, typeName())) return false;
      out = static_cast<I>(v);
    }
    return true;
  }
  static bool isZero(I v) { return v == 0; }
};

template <std::floating_point F>
struct Codec<F> : CodecDefaults<F> {
  static std::string typeName() { return sizeof(F) == 4 ? "float32" : "float64"; }
  static bool scalar(detail::decoder& d, detail::NodeRef n, F& out) {
    double v = 0;
    if (!d.scalarFloat(n, sizeof(F) == 4, v, typeName())) return false;
    out = static_cast<F>(v);
    return true;
  }
  static bool isZero(F v) { return v == 0; }
};

template <>
struct Codec<std::string> : CodecDefaults<std::string> {
  static std::string typeName() { return "string"; }
  static bool scalar(detail::decoder& d, detail::NodeRef n, std::string& out) { return d.scalarString(n, out); }
  static bool isZero(const std::string& v) { return v.empty(); }
};

template <>
struct Codec<Duration> : CodecDefaults<Duration> {
  static std::string typeName() { return "yaml.Duration"; }
  static bool scalar(detail::decoder& d, detail::NodeRef n, Duration& out) {
    return d.scalarInt(n, INT64_MIN, INT64_MAX, out.ns, typeName(), true);
  }
  static bool isZero(const Duration& v) { return v.ns == 0; }
};

template <>
struct Codec<Time> : CodecDefaults<Time> {
  static std::string typeName() { return "yaml.Time"; }
  static bool scalar(detail::decoder& d, detail::NodeRef n, Time& out) { return d.scalarTime(n, out); }
  static bool isZero(const Time& v) { return v.sec == 0 && v.nsec == 0; }
};

template <>
struct Codec<CustomTag> : CodecDefaults<CustomTag> {
  static std::string typeName() { return "yaml.CustomTag"; }
  static bool scalar(detail::decoder& d, detail::NodeRef n, CustomTag& out) {
    return d.scalarCustomTag(n, out, typeName());
  }
  static bool isZero(const CustomTag& v) { return v.Tag.empty() && v.Value.empty(); }
};

template <>
struct Codec<Value> {
  static std::string typeName() { return "interface {}"; }
  static bool isZero(const Value& v) { return v.isNull(); }
};

template <>
struct Codec<Mapping> : CodecDefaults<Mapping> {
  static std::string typeName() { return "map[interface {}]interface {}"; }
  static bool mapping(detail::decoder& d, detail::NodeRef n, Mapping& out) { return d.mapping(n, out); }
  static bool isZero(const Mapping& v) { return v.empty(); }
};

template <>
struct Codec<MapItem> : CodecDefaults<MapItem> {
  static std::string typeName() { return "yaml.MapItem"; }
  static bool isZero(const MapItem& v) { return v.Key.isNull() && v.Value.isNull(); }
};

template <>
struct Codec<MapSlice> : CodecDefaults<MapSlice> {
  static std::string typeName() { return "yaml.MapSlice"; }
  static bool mapping(detail::decoder& d, detail::NodeRef n, MapSlice& out) { return d.mapSlice(n, out); }
  static bool sequence(detail::decoder& d, detail::NodeRef n, MapSlice& out) {
    size_t len = d.length(n);
    MapSlice items;
    for (size_t i = 0; i < len; ++i) {
      MapItem item;
      if (unmarshal(d, d.child(n, i), item)) items.push_back(std::move(item));
    }
    out = std::move(items);
    return true;
  }
  static bool isZero(const MapSlice& v) { return v.empty(); }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string typeName() { return "*" + typeNameOf<T>(); }
  static bool isZero(const std::optional<T>& v) { return !v.has_value(); }
};

template <class T>
struct Codec<std::unique_ptr<T>> {
  static std::string typeName() { return "*" + typeNameOf<T>(); }
  static bool isZero(const std::unique_ptr<T>& v) { return v == nullptr; }
};

template <class T>
struct Codec<std::vector<T>> : CodecDefaults<std::vector<T>> {
  static std::string typeName() { return "[]" + typeNameOf<T>(); }
  static bool sequence(detail::decoder& d, detail::NodeRef n, std::vector<T>& out) {
    size_t len = d.length(n);
    std::vector<T> items;
    items.reserve(len);
    for (size_t i = 0; i < len; ++i) {
      T item{};
      if (unmarshal(d, d.child(n, i), item)) items.push_back(std::move(item));
    }
    out = std::move(items);
    return true;
  }
  static bool isZero(const std::vector<T>& v) { return v.empty(); }
};

template <class T, size_t N>
struct Codec<std::array<T, N>> : CodecDefaults<std::array<T, N>> {
  static std::string typeName() { return "[" + std::to_string(N) + "]" + typeNameOf<T>(); }
  static bool sequence(detail::decoder& d, detail::NodeRef n, std::array<T, N>& out) {
    d.checkArrayLength(n, N);
    size_t j = 0;
    for (size_t i = 0; i < N; ++i) {
      T item{};
      if (unmarshal(d, d.child(n, i), item)) out[j++] = std::move(item);
    }
    return true;
  }
  static bool isZero(const std::array<T, N>&) { return false; }
};

template <class K, class V>
struct Codec<std::map<K, V>> : CodecDefaults<std::map<K, V>> {
  static std::string typeName() { return "map[" + typeNameOf<K>() + "]" + typeNameOf<V>(); }
  static bool mapping(detail::decoder& d, detail::NodeRef n, std::map<K, V>& out) {
    size_t len = d.length(n);
    for (size_t i = 0; i + 1 < len; i += 2) {
      detail::NodeRef k = d.child(n, i), v = d.child(n, i + 1);
      if (d.isMerge(k)) {
        d.merge(v, [&](detail::NodeRef m) { return unmarshal(d, m, out); });
        continue;
      }
      K key{};
      if (!unmarshal(d, k, key)) continue;
      if constexpr (std::is_same_v<K, Value>) d.checkMapKey(key);
      V elem{};
      if (unmarshal(d, v, elem)) setMapIndex(d, v, out, std::move(key), std::move(elem));
    }
    return true;
  }
  static void setMapIndex(detail::decoder& d, detail::NodeRef valueNode, std::map<K, V>& out, K key, V elem) {
    auto it = out.find(key);
    if (d.strict && it != out.end()) {
      d.allowSet(true, valueNode, literal(key));
      return;
    }
    out.insert_or_assign(std::move(key), std::move(elem));
  }
  static std::string literal(const K& key) {
    if constexpr (std::is_same_v<K, std::string> || std::is_same_v<K, Value> || std::is_same_v<K, bool>)
      return detail::literalOf(key);
    else if constexpr (std::is_floating_point_v<K>)
      return detail::literalOf(static_cast<double>(key));
    else if constexpr (std::is_signed_v<K>)
      return detail::literalOf(static_cast<int64_t>(key));
    else
      return detail::literalOf(static_cast<uint64_t>(key));
  }
  static bool isZero(const std::map<K, V>& v) { return v.empty(); }
};

// Records go through their field table.
template <class T>
requires IsRecord<T>
struct Codec<T> : CodecDefaults<T> {
  static std::string typeName() { return std::string(Record<T>::name); }
  static bool mapping(detail::decoder& d, detail::NodeRef n, T& out) {
    return d.record(n, getStructInfo<T>(), &out, opsOf<T>().decode);
  }
  // A free template defined further down: some compilers refuse an out-of-line
  // member of a constrained partial specialisation.
  static bool isZero(const T& v) { return recordIsZero(v); }
};

// Types with only a text hook take every scalar's text.
template <class T>
requires(HasUnmarshalText<T> && !IsRecord<T> && !std::same_as<T, Time>) struct Codec<T> : CodecDefaults<T> {
  static std::string typeName() { return "text"; }
  static bool scalar(detail::decoder& d, detail::NodeRef n, T& out) {
    out.UnmarshalText(d.sourceText(n));
    return true;
  }
  static bool isZero(const T& v) {
    if constexpr (HasIsZero<T>) return v.IsZero();
    return false;
  }
};

// ---------------------------------------------------------------------------
// The decoding hook's callback: decodes the node being decoded into any target.

class NodeDecoder {
 public:
  NodeDecoder(detail::decoder& d, detail::NodeRef n) : d_(&d), n_(n) {}
  // Throws the per-node messages as a `TypeError`, and stops as `Error`.
  template <class U>
  void operator()(U& target) const {
    size_t before = d_->messageCount();
    unmarshal(*d_, n_, target);
    if (d_->messageCount() > before) throw TypeError(d_->takeMessagesFrom(before));
  }

 private:
  detail::decoder* d_;
  detail::NodeRef n_;
};

template <class T>
struct IsOptionalLike : std::false_type {};
template <class T>
struct IsOptionalLike<std::optional<T>> : std::true_type {
  static void make(std::optional<T>& o) { o.emplace(); }
};
template <class T>
struct IsOptionalLike<std::unique_ptr<T>> : std::true_type {
  static void make(std::unique_ptr<T>& o) { o = std::make_unique<T>(); }
};

namespace detail {
template <class T>
struct Guard {
  decoder& d;
  NodeRef n;
  ~Guard() { d.leave(n); }
};
struct AliasGuard {
  decoder& d;
  NodeRef n;
  ~AliasGuard() { d.leaveAlias(n); }
};
}  // namespace detail

template <class T>
std::string typeNameOf() {
  if constexpr (HasCodec<T>)
    return Codec<T>::typeName();
  else if constexpr (IsRecord<T>)
    return std::string(Record<T>::name);
  else
    return "value";
}

// Types without a codec of their own (written only, or decoded through a hook)
// take no scalar, sequence or mapping.
template <class T>
struct NoCodec {
  static bool scalar(detail::decoder& d, detail::NodeRef n, T&) { return d.scalarMismatch(n, typeNameOf<T>()); }
  static bool sequence(detail::decoder& d, detail::NodeRef n, T&) { return d.seqMismatch(n, typeNameOf<T>()); }
  static bool mapping(detail::decoder& d, detail::NodeRef n, T&) { return d.mapMismatch(n, typeNameOf<T>()); }
};
template <class T>
using CodecFor = std::conditional_t<HasCodec<T>, Codec<T>, NoCodec<T>>;

// Decodes node n into out; true when something was stored.
template <class T>
bool unmarshal(detail::decoder& d, detail::NodeRef n, T& out) {
  using detail::NodeKind;
  if constexpr (std::is_same_v<T, Value>) {
    return d.value(n, out);
  } else {
    switch (d.kind(n)) {
      case NodeKind::document: {
        auto root = d.documentRoot(n);
        return root ? unmarshal(d, *root, out) : false;
      }
      case NodeKind::alias: {
        detail::NodeRef target = d.enterAlias(n);
        detail::AliasGuard g{d, n};
        return unmarshal(d, target, out);
      }
      default: break;
    }
    if constexpr (IsOptionalLike<T>::value) {
      if (d.isNullNode(n)) {
        d.resolveScalar(n);
        out = T{};
        return true;
      }
      if (!out) IsOptionalLike<T>::make(out);
      return unmarshal(d, n, *out);
    } else {
      if constexpr (HasUnmarshalYAML<T>) {
        if (!d.isNullNode(n)) {
          // The hook's per-node messages join the decoder's; any other error passes.
          try {
            out.UnmarshalYAML(NodeDecoder(d, n));
          } catch (const TypeError& e) {
            d.terrors.insert(d.terrors.end(), e.Errors.begin(), e.Errors.end());
            return false;
          }
          return true;
        }
      }
      d.enter(n);
      detail::Guard<T> g{d, n};
      using C = CodecFor<T>;
      NodeKind k = d.kind(n);
      if (k == NodeKind::scalar) {
        if (d.resolveScalar(n)) {
          out = T{};
          return true;
        }
        return C::scalar(d, n, out);
      }
      if (k == NodeKind::sequence) return C::sequence(d, n, out);
      if (k == NodeKind::mapping) return C::mapping(d, n, out);
      throw Fault("internal error: unknown node kind: " + std::to_string(static_cast<int>(k)));
    }
  }
}

// The zero test of "omitempty".
template <class T>
bool isZero(const T& v) {
  if constexpr (HasIsZero<T>) {
    return v.IsZero();
  } else if constexpr (HasCodec<T>) {
    return Codec<T>::isZero(v);
  } else {
    return false;
  }
}

template <class T>
bool recordIsZero(const T& v) {
  const auto& info = getStructInfo<T>();
  for (auto it = info.Members.rbegin(); it != info.Members.rend(); ++it)
    if (!it->Ops->isZero(it->Access(const_cast<T*>(&v)))) return false;
  return true;
}

template <class T>
struct IsMapType : std::false_type {};
template <class K, class V>
struct IsMapType<std::map<K, V>> : std::true_type {};
template <>
struct IsMapType<Mapping> : std::true_type {};

template <class T>
struct InlineMapOpsOf {
  static const InlineMapOps* get() { return nullptr; }
};
template <class V>
struct InlineMapOpsOf<std::map<std::string, V>> {
  using M = std::map<std::string, V>;
  static const InlineMapOps* get() {
    static const InlineMapOps ops{[](void* m) { static_cast<M*>(m)->clear(); },
                                  [](detail::decoder& d, detail::NodeRef valueNode, std::string key, void* m) {
                                    V elem{};
                                    unmarshal(d, valueNode, elem);
                                    Codec<M>::setMapIndex(d, valueNode, *static_cast<M*>(m), std::move(key),
                                                          std::move(elem));
                                  },
                                  [](const void* m) { return static_cast<const M*>(m)->size(); },
                                  [](const void* m, void* ctx, void (*f)(void*, const std::string&, const void*)) {
                                    for (const auto& [k, v] : *static_cast<const M*>(m)) f(ctx, k, &v);
                                  },
                                  &opsOf<V>()};
    return &ops;
  }
};

template <class T>
struct IsListOrMap : std::false_type {};
template <class T>
struct IsListOrMap<std::vector<T>> : std::true_type {};
template <class K, class V>
struct IsListOrMap<std::map<K, V>> : std::true_type {};
template <>
struct IsListOrMap<Mapping> : std::true_type {};

// Never set: an absent optional, a null value, a record whose members are all
// unset, a zero scalar. An existing list or map counts as set, even empty.
template <class T>
bool isUnset(const T& v) {
  if constexpr (IsOptionalLike<T>::value) {
    return !v;
  } else if constexpr (IsRecord<T>) {
    for (const auto& m : getStructInfo<T>().Members)
      if (!m.Ops->isUnset(m.Access(const_cast<T*>(&v)))) return false;
    return true;
  } else if constexpr (IsListOrMap<T>::value || std::is_same_v<T, MapSlice>) {
    return false;
  } else if constexpr (std::is_same_v<T, Value>) {
    return v.isNull();
  } else {
    return yaml::isZero(v);
  }
}

template <class T>
struct IsUniquePtr : std::false_type {};
template <class T>
struct IsUniquePtr<std::unique_ptr<T>> : std::true_type {
  using element = T;
};

template <class T>
void assignValue(T& dst, const T& src) {
  if constexpr (IsUniquePtr<T>::value) {
    using E = typename IsUniquePtr<T>::element;
    dst = src ? std::make_unique<E>(*src) : nullptr;
  } else if constexpr (std::is_copy_assignable_v<T>) {
    dst = src;
  }
}

template <class T>
const TypeOps& opsOf() {
  static const TypeOps ops = [] {
    TypeOps o{};
    o.typeName = [] { return typeNameOf<T>(); };
    o.decode = [](detail::decoder& d, detail::NodeRef n, void* t) { return unmarshal(d, n, *static_cast<T*>(t)); };
    o.isZero = [](const void* v) { return yaml::isZero(*static_cast<const T*>(v)); };
    if constexpr (IsRecord<T>) o.structInfo = []() -> const detail::StructInfo& { return getStructInfo<T>(); };
    o.isUnset = [](const void* v) { return isUnset(*static_cast<const T*>(v)); };
    o.assign = [](void* dst, const void* src) { assignValue(*static_cast<T*>(dst), *static_cast<const T*>(src)); };
    if constexpr (IsMapType<T>::value) {
      o.isMap = true;
      o.inlineMap = InlineMapOpsOf<T>::get();
    }
    return o;
  }();
  return ops;
}

// ---------------------------------------------------------------------------
// Entry points

struct Position {
  int64_t line = 0;
  int64_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

namespace detail {
class parser;
struct ParserDeleter {
  void operator()(parser* p) const;
};
struct DocumentDeleter {
  void operator()(Document* d) const;
};
using ParserPtr = std::unique_ptr<parser, ParserDeleter>;
ParserPtr newTextParser(std::string_view text);
ParserPtr newStreamParser(yaml_input_reader_t reader);

// One document's run: the node tree from the builder and a fresh decoder.
class DocumentRun {
 public:
  DocumentRun(parser& p, bool strict);
  ~DocumentRun();
  // Builds the next document; false at the end of the stream.
  bool next();
  NodeRef root() const { return NodeRef{doc_.get(), 0}; }
  decoder& dec() { return dec_; }
  // The document's position; throws the per-node messages as a `TypeError`.
  Position finish();

 private:
  parser& p_;
  decoder dec_;
  std::unique_ptr<Document, DocumentDeleter> doc_;
};
}  // namespace detail

// Decodes the first document of text into out. An empty text (or only
// comments) leaves out unchanged. Throws `Error` for a stop and `TypeError`
// for per-node messages, after filling what did decode.
template <class T>
void Unmarshal(std::string_view text, T& out, bool strict = false) {
  auto p = detail::newTextParser(text);
  detail::DocumentRun run(*p, strict);
  if (!run.next()) return;
  unmarshal(run.dec(), run.root(), out);
  run.finish();
}

// A stream decoder: one document per call.
class Decoder {
 public:
  explicit Decoder(std::istream& in);
  explicit Decoder(std::string_view text);  // the text must outlive the decoder
  explicit Decoder(yaml_input_reader_t reader);
  ~Decoder();
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;

  void SetStrict(bool strict) { strict_ = strict; }

  // The next document into out, with its 0-based start. Throws `EndOfInput`
  // at the end (and at every later call), `Error` for a stop (and the same
  // error at every later call), `TypeError` carrying the position.
  template <class T>
  Position DecodeWithPosition(T& out) {
    if (sticky_) std::rethrow_exception(sticky_);
    detail::DocumentRun run(*parser_, strict_);
    try {
      if (!run.next()) throw EndOfInput();
      unmarshal(run.dec(), run.root(), out);
    } catch (const EndOfInput&) {
      throw;
    } catch (const Error&) {
      sticky_ = std::current_exception();
      throw;
    }
    return run.finish();
  }
  template <class T>
  void Decode(T& out) {
    DecodeWithPosition(out);
  }

 private:
  detail::ParserPtr parser_;
  bool strict_ = false;
  std::exception_ptr sticky_;
};

}  // namespace yaml
