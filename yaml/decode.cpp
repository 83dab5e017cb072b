/*
 * Turns parsed YAML node trees into generic Values, or into records described by field tables, and
 * supplies what Values need: equality and hashing, an insertion-ordered Mapping that adds a hash
 * index once it holds 16 entries, and Go-style and compact text forms. The decoder walks nodes
 * through value(), which follows aliases, counts nodes and nesting with enter and leave, and picks
 * Mapping or MapSlice from the mapIsSlice flag. Type mismatches are collected in terrors while
 * decoding goes on, but structural problems throw at once through failf. DocumentRun takes one
 * document at a time from the parser and recycles the previous one, and finish() turns the
 * collected messages into one TypeError.
 */
#include "yaml/decode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <istream>
#include <limits>
#include <mutex>

#include "platform/gofmt/gofmt.h"
#include "platform/text/ascii.h"
#include "yaml/node.h"
#include "yaml/resolve.h"

namespace yaml {

// ---------------------------------------------------------------------------
// Errors

namespace {
// A header, then each message on its own line indented by two spaces, e.g. {"a","b"} gives "yaml:
// unmarshal errors:\n  a\n  b".
std::string typeErrorText(const std::vector<std::string>& errors) {
  std::string text = "yaml: unmarshal errors:";
  for (const auto& e : errors) text += "\n  " + e;
  return text;
}
}  // namespace

// The message list is kept as Errors as well as joined into the text, along with the position the
// caller passes.
TypeError::TypeError(std::vector<std::string> errors, int64_t line, int64_t column)
    : Error(typeErrorText(errors)), Errors(std::move(errors)), line(line), column(column) {}

// ---------------------------------------------------------------------------
// Value and Mapping

bool operator==(const Value& a, const Value& b) {
  // Kinds must match exactly, so Int 1 and Uint 1 differ. Floats compare with ==, so NaN never
  // equals itself and 0.0 equals -0.0. Mappings compare without regard to order.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return *a.get<bool>() == *b.get<bool>();
    case Value::Kind::Int: return *a.get<int64_t>() == *b.get<int64_t>();
    case Value::Kind::Uint: return *a.get<uint64_t>() == *b.get<uint64_t>();
    case Value::Kind::Float: return *a.get<double>() == *b.get<double>();
    case Value::Kind::String: return *a.get<std::string>() == *b.get<std::string>();
    case Value::Kind::CustomTag: return *a.get<CustomTag>() == *b.get<CustomTag>();
    case Value::Kind::Sequence: return *a.get<Sequence>() == *b.get<Sequence>();
    case Value::Kind::Mapping: return *a.get<Mapping>() == *b.get<Mapping>();
    case Value::Kind::MapSlice: return *a.get<MapSlice>() == *b.get<MapSlice>();
  }
  return false;
}

size_t Value::hash() const {
  // The kind, scaled by a fixed constant, seeds the hash so equal payloads of different kinds tend
  // to differ.
  size_t k = static_cast<size_t>(kind()) * 0x9e3779b97f4a7c15ULL;
  switch (kind()) {
    case Kind::Null: return k;
    case Kind::Bool: return k ^ std::hash<bool>()(*get<bool>());
    case Kind::Int: return k ^ std::hash<int64_t>()(*get<int64_t>());
    case Kind::Uint: return k ^ std::hash<uint64_t>()(*get<uint64_t>());
    case Kind::Float: {
      double d = *get<double>();
      // Zero is special-cased because 0.0 and -0.0 compare equal under operator== and so must hash
      // alike.
      return k ^ (d == 0 ? 0 : std::hash<double>()(d));
    }
    case Kind::String: return k ^ std::hash<std::string>()(*get<std::string>());
    case Kind::CustomTag:
      return k ^ std::hash<std::string>()(get<CustomTag>()->Tag) ^
             (std::hash<std::string>()(get<CustomTag>()->Value) << 1);
    // Containers hash by size alone, which equal containers always share, so the hash stays
    // consistent with operator== without walking the contents.
    case Kind::Sequence: return k ^ get<Sequence>()->size();
    case Kind::Mapping: return k ^ get<Mapping>()->size();
    case Kind::MapSlice: return k ^ get<MapSlice>()->size();
  }
  return k;
}

namespace {
// Below this many entries, lookups scan the items; at this count set() builds the hash index.
constexpr size_t indexThreshold = 16;
}

// Maps a key's hash to its position in items_; several keys can share a hash, so find() still
// compares the keys.
struct Mapping::Index {
  std::unordered_multimap<size_t, uint32_t> byHash;
};

Mapping::Mapping() = default;
Mapping::Mapping(std::initializer_list<MapItem> items) {
  for (const auto& it : items) set(it.Key, it.Value);
}
// The index holds positions, so it is rebuilt from the copied items instead of being shared. A
// copy gets an index only if the source had one.
Mapping::Mapping(const Mapping& o) : items_(o.items_) {
  if (o.index_) rebuildIndex();
}
Mapping::Mapping(Mapping&&) noexcept = default;
// Clears the old index first, so a target that had one ends up without it when the source had
// none.
Mapping& Mapping::operator=(const Mapping& o) {
  if (this != &o) {
    items_ = o.items_;
    index_.reset();
    if (o.index_) rebuildIndex();
  }
  return *this;
}
Mapping& Mapping::operator=(Mapping&&) noexcept = default;
Mapping::~Mapping() = default;

// Every position is re-entered. Space for twice the entry count is reserved so the following
// inserts rarely rehash.
void Mapping::rebuildIndex() {
  index_ = std::make_unique<Index>();
  index_->byHash.reserve(items_.size() * 2);
  for (uint32_t i = 0; i < items_.size(); ++i) index_->byHash.emplace(items_[i].Key.hash(), i);
}

// With an index, only entries whose key hashes alike are compared; without one, the scan is
// linear. The pointer points into items_ and goes stale after any later insert or erase.
const Value* Mapping::find(const Value& key) const {
  if (index_) {
    auto [lo, hi] = index_->byHash.equal_range(key.hash());
    for (auto it = lo; it != hi; ++it)
      if (items_[it->second].Key == key) return &items_[it->second].Value;
    return nullptr;
  }
  for (const auto& it : items_)
    if (it.Key == key) return &it.Value;
  return nullptr;
}

// Shares the const lookup; the cast is sound because this object is non-const.
Value* Mapping::find(const Value& key) { return const_cast<Value*>(std::as_const(*this).find(key)); }

// An existing key keeps its position and only its value is replaced, so the first insertion
// decides the order.
void Mapping::set(Value key, Value value) {
  if (Value* v = find(key)) {
    *v = std::move(value);
    return;
  }
  items_.push_back(MapItem{std::move(key), std::move(value)});
  // A new entry extends an existing index. Without one, the 16th entry triggers a full build.
  if (index_) {
    index_->byHash.emplace(items_.back().Key.hash(), static_cast<uint32_t>(items_.size() - 1));
  } else if (items_.size() >= indexThreshold) {
    rebuildIndex();
  }
}

// A missing key is added with a null Value, and a reference to it is returned.
Value& Mapping::operator[](const Value& key) {
  if (Value* v = find(key)) return *v;
  set(key, Value());
  return items_.back().Value;
}

// Erasing shifts every later position down by one, so the whole index is rebuilt rather than
// patched.
bool Mapping::erase(const Value& key) {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].Key == key) {
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      if (index_) rebuildIndex();
      return true;
    }
  }
  return false;
}

// Dropping the index means the map grows again without one until it reaches 16 entries.
void Mapping::clear() {
  items_.clear();
  index_.reset();
}

// set() keeps keys unique, so equal size plus every key of a found in b with an equal value makes
// the maps equal, in any order.
bool operator==(const Mapping& a, const Mapping& b) {
  if (a.size() != b.size()) return false;
  for (const auto& it : a) {
    const Value* v = b.find(it.Key);
    if (!v || !(*v == it.Value)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Text forms

namespace {

// Go's %v formatting of a float, through the gofmt helpers.
std::string formatFloatImpl(double f) { return platform::gofmt::Sprintf("%v", f); }

}  // namespace

std::string QuoteText(std::string_view s) { return platform::gofmt::Quote(s); }

std::string FormatFloat(double f) { return formatFloatImpl(f); }

// Converts a Value into a gofmt argument that carries Go type names, so %v and %#v print it as the
// matching Go value would print. Unsigned numbers are labelled uint64.
platform::gofmt::Arg GoValue(const Value& v) {
  using platform::gofmt::Arg;
  switch (v.kind()) {
    case Value::Kind::Null: return Arg::Nil();
    case Value::Kind::Bool: return Arg::Bool(*v.get<bool>());
    case Value::Kind::Int: return Arg::Int(*v.get<int64_t>());
    case Value::Kind::Uint: return Arg::Uint(*v.get<uint64_t>(), "uint64");
    case Value::Kind::Float: return Arg::Float(*v.get<double>());
    case Value::Kind::String: return Arg::String(*v.get<std::string>());
    case Value::Kind::CustomTag: return GoValue(*v.get<CustomTag>());
    case Value::Kind::Sequence: {
      std::vector<Arg> items;
      for (const auto& it : *v.get<Sequence>()) items.push_back(GoValue(it));
      return Arg::List(std::move(items), "[]interface {}");
    }
    case Value::Kind::Mapping: {
      std::vector<std::pair<Arg, Arg>> entries;
      for (const auto& it : *v.get<Mapping>()) entries.emplace_back(GoValue(it.Key), GoValue(it.Value));
      return Arg::Map(std::move(entries), "map[interface {}]interface {}");
    }
    case Value::Kind::MapSlice: {
      std::vector<Arg> items;
      for (const auto& it : *v.get<MapSlice>())
        items.push_back(Arg::Struct({{"Key", GoValue(it.Key)}, {"Value", GoValue(it.Value)}}, "yaml.MapItem"));
      return Arg::List(std::move(items), "yaml.MapSlice");
    }
  }
  return Arg::Nil();
}

platform::gofmt::Arg GoValue(const CustomTag& t) {
  using platform::gofmt::Arg;
  return Arg::Struct({{"Tag", Arg::String(t.Tag)}, {"Value", Arg::String(t.Value)}}, "yaml.CustomTag");
}

// The %v form of the value.
std::string FormatValue(const Value& v) { return platform::gofmt::Sprintf("%v", v); }

// The %#v form, with Go type names, as used in messages such as invalid map keys.
std::string LiteralValue(const Value& v) { return platform::gofmt::Sprintf("%#v", v); }

// The compact form used by yaml_probe --decode. Strings are quoted, custom tags are shown as
// !<tag> "value", and Bool, Int and Uint fall through to the %v form.
std::string RenderValue(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Float: {
      std::string f = formatFloatImpl(*v.get<double>());
      // A float whose text holds only digits and a minus sign gets ".0", so 3.0 prints as "3.0"
      // and stays distinct from the integer 3. Forms like "1e+06" or "NaN" are left unchanged.
      if (f.find_first_not_of("-0123456789") == std::string::npos) f += ".0";
      return f;
    }
    case Value::Kind::String: return QuoteText(*v.get<std::string>());
    case Value::Kind::CustomTag: return "!<" + v.get<CustomTag>()->Tag + "> " + QuoteText(v.get<CustomTag>()->Value);
    case Value::Kind::Sequence: {
      std::string out = "[";
      bool first = true;
      for (const auto& it : *v.get<Sequence>()) {
        if (!first) out += ", ";
        first = false;
        out += RenderValue(it);
      }
      return out + "]";
    }
    case Value::Kind::Mapping:
    case Value::Kind::MapSlice: {
      // Mapping and MapSlice print alike, each in its own item order.
      const auto& items = v.kind() == Value::Kind::Mapping ? v.get<Mapping>()->items() : *v.get<MapSlice>();
      std::string out = "{";
      bool first = true;
      for (const auto& it : items) {
        if (!first) out += ", ";
        first = false;
        out += RenderValue(it.Key) + ": " + RenderValue(it.Value);
      }
      return out + "}";
    }
    default: return FormatValue(v);
  }
}

void Time::UnmarshalText(std::string_view text) {
  // A text that does not parse throws Error with the quoted text.
  if (!parseRFC3339(text, *this)) throw Error("parsing time " + QuoteText(text) + ": not an RFC 3339 date and time");
}

namespace detail {

std::string literalOf(const std::string& s) { return QuoteText(s); }
std::string literalOf(int64_t i) { return std::to_string(i); }
// Unsigned numbers take the %#v form of a Uint Value.
std::string literalOf(uint64_t u) { return LiteralValue(Value(u)); }
std::string literalOf(double f) { return formatFloatImpl(f); }
std::string literalOf(bool b) { return b ? "true" : "false"; }

// ---------------------------------------------------------------------------
// Field tables

StructInfo buildStructInfo(std::string_view typeName, const std::vector<RawField>& fields) {
  StructInfo info;
  info.Name = std::string(typeName);
  // Keys must be unique across the struct, lifted inline fields included. Id is the field's
  // position in FieldsList.
  auto add = [&](fieldInfo fi) {
    if (info.FieldsMap.count(fi.Key)) throw Fault("Duplicated key '" + fi.Key + "' in struct " + info.Name);
    fi.Id = static_cast<int>(info.FieldsList.size());
    info.FieldsMap.emplace(fi.Key, fi.Id);
    info.FieldsList.push_back(std::move(fi));
  };
  for (size_t i = 0; i < fields.size(); ++i) {
    const RawField& f = fields[i];
    // Members lists every field, even those skipped with "-".
    info.Members.push_back({std::string(f.name), f.access, f.ops});
    if (f.annotation == "-") continue;
    std::string_view ann = f.annotation;
    // The key is the text before the first comma and each later piece is a flag, e.g.
    // "name,omitempty,flow" gives key "name" with OmitEmpty and Flow set. Any other flag is a
    // Fault.
    size_t comma = ann.find(',');
    std::string key(ann.substr(0, comma));
    bool omitEmpty = false, flow = false, isInline = false;
    while (comma != std::string_view::npos) {
      size_t next = ann.find(',', comma + 1);
      std::string_view flag =
          ann.substr(comma + 1, next == std::string_view::npos ? std::string_view::npos : next - comma - 1);
      if (flag == "omitempty")
        omitEmpty = true;
      else if (flag == "flow")
        flow = true;
      else if (flag == "inline")
        isInline = true;
      else
        throw Fault("Unsupported flag " + QuoteText(flag) + " in tag " + QuoteText(ann) + " of type " + info.Name);
      comma = next;
    }
    // An inline map becomes the struct's one catch-all for unknown keys; an inline record's fields
    // are lifted into this struct; any other inline field is a Fault.
    if (isInline) {
      if (f.isMap) {
        if (info.InlineMap >= 0) throw Fault("Multiple ,inline maps in struct " + info.Name);
        if (!f.ops->inlineMap) throw Fault("Option ,inline needs a map with string keys in struct " + info.Name);
        info.InlineMap = static_cast<int>(i);
        info.InlineMapAccess = f.access;
        info.InlineOps = f.ops->inlineMap;
      } else if (f.isRecord) {
        const StructInfo& sub = f.ops->structInfo();
        for (const fieldInfo& sf : sub.FieldsList) {
          fieldInfo fi = sf;
          // A direct subfield's Inline path is this field's index and the subfield's own number.
          // An already-lifted one has this index put in front of its existing chain.
          if (sf.Inline.empty()) {
            fi.Inline = {static_cast<int>(i), sf.Num};
          } else {
            fi.Inline = {static_cast<int>(i)};
            fi.Inline.insert(fi.Inline.end(), sf.Inline.begin(), sf.Inline.end());
          }
          // The accessor chain likewise starts with this field's accessor, so locating the field
          // first reaches the embedded record.
          fi.Path = {f.access};
          fi.Path.insert(fi.Path.end(), sf.Path.begin(), sf.Path.end());
          add(std::move(fi));
        }
      } else {
        throw Fault("Option ,inline needs a struct value field");
      }
      continue;
    }
    fieldInfo fi;
    // With no key given, the key is the field name in lower case, e.g. "Name" gives "name".
    if (key.empty()) {
      key = platform::text::ToLowerASCII(f.name);
    }
    fi.Key = key;
    fi.Num = static_cast<int>(i);
    fi.OmitEmpty = omitEmpty;
    fi.Flow = flow;
    fi.Name = std::string(f.name);
    fi.Path = {f.access};
    fi.Ops = f.ops;
    add(std::move(fi));
  }
  return info;
}

}  // namespace detail

namespace {
struct Registry {
  // Guards records, since registrations can come from different threads.
  std::mutex mu;
  std::vector<std::pair<std::string, const detail::StructInfo& (*)()>> records;
};
Registry& registry() {
  // Built on first use, so registrations made during static initialization find it ready.
  static Registry r;
  return r;
}
}  // namespace

// Always returns true.
bool registerRecord(std::string_view name, const detail::StructInfo& (*build)()) {
  std::lock_guard lock(registry().mu);
  registry().records.emplace_back(std::string(name), build);
  return true;
}

size_t buildRegisteredRecords() {
  std::vector<const detail::StructInfo& (*)()> builds;
  {
    // The builders are copied under the lock and called after it is released, so a builder that
    // registers or builds other records does not wait on mu. Returns how many it ran.
    std::lock_guard lock(registry().mu);
    for (const auto& r : registry().records) builds.push_back(r.second);
  }
  for (auto b : builds) b();
  return builds.size();
}

// ---------------------------------------------------------------------------
// The decoder

namespace detail {
namespace {

constexpr uint64_t aliasRatioLow = 400000;
constexpr uint64_t aliasRatioHigh = 4000000;

// The share of alias-decoded nodes a document may have: generous for small
// documents, tightening as the count grows, so that layered aliases fail
// before they exhaust memory.
double allowedAliasRatio(uint64_t decoded) {
  // Worked example: with 2,200,000 decoded nodes, halfway between the bounds, the allowed share is
  // 0.99 - 0.445 = 0.545.
  if (decoded <= aliasRatioLow) return 0.99;
  if (decoded >= aliasRatioHigh) return 0.10;
  return 0.99 -
         0.89 * (static_cast<double>(decoded - aliasRatioLow) / static_cast<double>(aliasRatioHigh - aliasRatioLow));
}

// Resolves a reference to its node in the owning document.
const Node& nodeOf(NodeRef n) { return n.doc->node(n.index); }

}  // namespace

decoder::decoder(bool strict) : strict(strict) {}
decoder::~decoder() = default;

NodeKind decoder::kind(NodeRef n) const { return nodeOf(n).kind; }
size_t decoder::length(NodeRef n) const { return nodeOf(n).count; }
NodeRef decoder::child(NodeRef n, size_t i) const { return NodeRef{n.doc, n.doc->child(nodeOf(n), i)}; }

// Throws at once and ends the whole decode. Per-node mismatches go to terrors instead.
void decoder::failf(std::string message) { throw Error("yaml: " + message); }

void decoder::enter(NodeRef n) {
  // Every node entered counts, and those entered while inside an alias also count as alias nodes.
  ++decodeCount_;
  if (aliasDepth_ > 0) ++aliasCount_;
  // The ratio is only checked once there are more than 100 alias nodes and 1000 nodes in all. E.g.
  // 150 of 1200 is 0.125, under 0.99, and passes.
  if (aliasCount_ > 100 && decodeCount_ > 1000 &&
      static_cast<double>(aliasCount_) / static_cast<double>(decodeCount_) > allowedAliasRatio(decodeCount_))
    failf("too many alias expansions in document");
  NodeKind k = kind(n);
  // Only containers add depth, and leave() must take it back for the same node.
  if (k == NodeKind::mapping || k == NodeKind::sequence) {
    if (++depth_ > max_nesting_depth)
      failf("line " + std::to_string(nodeOf(n).line + 1) + ": nesting deeper than " +
            std::to_string(max_nesting_depth) + " levels");
  }
}

void decoder::leave(NodeRef n) {
  NodeKind k = kind(n);
  if (k == NodeKind::mapping || k == NodeKind::sequence) --depth_;
}

NodeRef decoder::enterAlias(NodeRef alias) {
  // An alias already on the stack of aliases being expanded means its anchor's value contains
  // itself. The target node is returned to be decoded in its place.
  for (uint32_t a : aliases_)
    if (a == alias.index) failf("anchor '" + std::string(alias.doc->text(nodeOf(alias))) + "' value contains itself");
  aliases_.push_back(alias.index);
  ++aliasDepth_;
  return NodeRef{alias.doc, nodeOf(alias).first};
}

void decoder::leaveAlias(NodeRef) {
  aliases_.pop_back();
  --aliasDepth_;
}

std::optional<NodeRef> decoder::documentRoot(NodeRef doc) {
  const Node& d = nodeOf(doc);
  // A document without exactly one child, such as an empty one, has no root, and value() then
  // reports nothing decoded.
  if (d.count != 1) return std::nullopt;
  doc_ = doc.doc;
  return child(doc, 0);
}

bool decoder::isNullNode(NodeRef n) const {
  const Node& nd = nodeOf(n);
  if (nd.kind != NodeKind::scalar) return false;
  std::string_view tag = n.doc->tag(nd);
  // Null is an explicit null tag, or an untagged "null" or "~", or an empty implicit scalar. An
  // empty quoted scalar is not null.
  if (tag == nullTag) return true;
  if (!tag.empty()) return false;
  std::string_view text = n.doc->text(nd);
  return text == "null" || text == "~" || (text.empty() && nd.implicit);
}

bool decoder::resolveScalar(NodeRef n) {
  const Node& nd = nodeOf(n);
  std::string_view tag = n.doc->tag(nd);
  std::string_view text = n.doc->text(nd);
  curBinary_ = false;
  // An untagged scalar that is not implicit (quoted, for instance) stays a string without
  // resolution, so "1" in quotes is not an int.
  if (tag.empty() && !nd.implicit) {
    cur_.tag = strTag;
    cur_.value = std::string(text);
    return false;
  }
  cur_ = resolve(tag, text);
  // A !!binary value is decoded from base64 into binary_, and curBinary_ makes sourceText return
  // those bytes instead of the node's text.
  if (cur_.tag == binaryTag) {
    if (!decodeBase64(std::get<std::string>(cur_.value), binary_)) failf("!!binary value contains invalid base64 data");
    cur_.value = binary_;
    curBinary_ = true;
  }
  // Reports true when resolution gave null.
  return std::holds_alternative<std::monostate>(cur_.value);
}

std::string_view decoder::sourceText(NodeRef n) const {
  if (curBinary_) return binary_;
  return n.doc->text(nodeOf(n));
}

bool decoder::terror(NodeRef n, std::string_view tag, std::string_view typeName) {
  const Node& nd = nodeOf(n);
  std::string_view own = n.doc->tag(nd);
  // The node's own tag is named when it has one, else the tag passed in.
  std::string_view shown = own.empty() ? tag : own;
  std::string valuePart;
  if (shown != seqTag && shown != mapTag) {
    std::string_view text = n.doc->text(nd);
    // Texts over 10 characters are cut to 7 plus "...", e.g. "abcdefghijk" shows as `abcdefg...`.
    // Sequences and mappings show no value.
    std::string cut = text.size() > 10 ? std::string(text.substr(0, 7)) + "..." : std::string(text);
    valuePart = " `" + cut + "`";
  }
  terrors.push_back("line " + std::to_string(nd.line + 1) + ": cannot unmarshal " + shortTag(shown) + valuePart +
                    " into " + std::string(typeName));
  // Always false, so callers can return the call as their own result.
  return false;
}

// The three helpers differ only in the tag named when the node has none: the resolved scalar's
// tag, or the sequence or mapping tag.
bool decoder::scalarMismatch(NodeRef n, std::string_view typeName) { return terror(n, cur_.tag, typeName); }
bool decoder::seqMismatch(NodeRef n, std::string_view typeName) { return terror(n, seqTag, typeName); }
bool decoder::mapMismatch(NodeRef n, std::string_view typeName) { return terror(n, mapTag, typeName); }

bool decoder::scalarBool(NodeRef n, bool& out, std::string_view typeName) {
  if (auto* b = std::get_if<bool>(&cur_.value)) {
    out = *b;
    return true;
  }
  return scalarMismatch(n, typeName);
}

// Signed results in [min, max] come from an int, an unsigned value up to max, or a float truncated
// toward zero (3.9 gives 3, -2.5 gives -2). Duration strings, parsed to nanoseconds, are accepted
// only when duration is set.
bool decoder::scalarInt(NodeRef n, int64_t min, int64_t max, int64_t& out, std::string_view typeName, bool duration) {
  if (auto* i = std::get_if<int64_t>(&cur_.value)) {
    if (*i >= min && *i <= max) {
      out = *i;
      return true;
    }
  } else if (auto* u = std::get_if<uint64_t>(&cur_.value)) {
    if (*u <= static_cast<uint64_t>(max)) {
      out = static_cast<int64_t>(*u);
      return true;
    }
  } else if (auto* f = std::get_if<double>(&cur_.value)) {
    // Range first: casting NaN or an out-of-range value is undefined.
    double t = std::trunc(*f);
    // The bounds are -2^63, inclusive, and 2^63, exclusive, both exact doubles, so the cast below
    // stays in range.
    if (!std::isnan(t) && t >= -9223372036854775808.0 && t < 9223372036854775808.0) {
      auto v = static_cast<int64_t>(t);
      if (v >= min && v <= max) {
        out = v;
        return true;
      }
    }
  } else if (duration) {
    if (auto* s = std::get_if<std::string>(&cur_.value)) {
      int64_t ns = 0;
      if (parseDuration(*s, ns)) {
        out = ns;
        return true;
      }
    }
  }
  return scalarMismatch(n, typeName);
}

// Negative ints and negative floats are refused. A float must also truncate below 2^64 before the
// cast.
bool decoder::scalarUint(NodeRef n, uint64_t max, uint64_t& out, std::string_view typeName) {
  if (auto* i = std::get_if<int64_t>(&cur_.value)) {
    if (*i >= 0 && static_cast<uint64_t>(*i) <= max) {
      out = static_cast<uint64_t>(*i);
      return true;
    }
  } else if (auto* u = std::get_if<uint64_t>(&cur_.value)) {
    if (*u <= max) {
      out = *u;
      return true;
    }
  } else if (auto* f = std::get_if<double>(&cur_.value)) {
    double t = std::trunc(*f);
    // Written as !(*f < 0) so that NaN gets past this test and is refused by isnan instead. -0.5
    // is refused even though it truncates to zero.
    if (!std::isnan(t) && !(*f < 0) && t < 18446744073709551616.0) {
      auto v = static_cast<uint64_t>(t);
      if (v <= max) {
        out = v;
        return true;
      }
    }
  }
  return scalarMismatch(n, typeName);
}

// Ints, unsigned values and floats all convert to double; any other resolved kind is a mismatch.
bool decoder::scalarFloat(NodeRef n, bool f32, double& out, std::string_view typeName) {
  double v = 0;
  if (auto* i = std::get_if<int64_t>(&cur_.value))
    v = static_cast<double>(*i);
  else if (auto* u = std::get_if<uint64_t>(&cur_.value))
    v = static_cast<double>(*u);
  else if (auto* f = std::get_if<double>(&cur_.value))
    v = *f;
  else
    return scalarMismatch(n, typeName);
  // For 32-bit targets, a finite value past the float maximum becomes the maximum while it is
  // within half the gap between the top two floats, and infinity beyond that, as rounding to float
  // would give.
  if (f32 && std::isfinite(v) && std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) {
    // Past the 32-bit range only when rounding cannot bring it back.
    double limit = static_cast<double>(std::numeric_limits<float>::max());
    // 2^103 is half the spacing of 32-bit floats at the top exponent.
    double ulpHalf = std::ldexp(1.0, 127 - 24);
    if (std::fabs(v) >= limit + ulpHalf)
      v = v > 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    else
      v = v > 0 ? limit : -limit;
  }
  out = v;
  return true;
}

bool decoder::scalarString(NodeRef n, std::string& out) {
  // Any scalar is taken as its source text, e.g. a resolved 123 gives "123". Binary data gives the
  // decoded bytes.
  out.assign(sourceText(n));
  return true;
}

bool decoder::scalarCustomTag(NodeRef n, CustomTag& out, std::string_view typeName) {
  if (auto* t = std::get_if<CustomTag>(&cur_.value)) {
    out = std::move(*t);
    return true;
  }
  return scalarMismatch(n, typeName);
}

bool decoder::scalarTime(NodeRef n, Time& out) {
  // A Time that resolved as one is used directly. Otherwise the text is parsed, and a bad one
  // throws an Error rather than recording a mismatch.
  if (auto* t = std::get_if<Time>(&cur_.value)) {
    out = *t;
    return true;
  }
  out.UnmarshalText(sourceText(n));
  return true;
}

void decoder::checkArrayLength(NodeRef n, size_t want) {
  size_t got = length(n);
  // A length mismatch is fatal, not a per-node message.
  if (got != want) failf("invalid array: want " + std::to_string(want) + " elements but got " + std::to_string(got));
}

bool decoder::isMerge(NodeRef key) const {
  const Node& nd = nodeOf(key);
  // A merge key is "<<" that is plain or carries the merge tag.
  return nd.kind == NodeKind::scalar && key.doc->text(nd) == "<<" && (nd.implicit || key.doc->tag(nd) == mergeTag);
}

void decoder::merge(NodeRef value, const std::function<bool(NodeRef)>& into) {
  static const char* const bad = "map merge requires map or sequence of maps as the value";
  auto aliasOfMap = [&](NodeRef a) {
    // An alias whose anchor cannot be found (target below zero) passes here and is left to the
    // alias decode.
    int64_t target = a.doc->anchor(a.doc->text(nodeOf(a)));
    return target < 0 || a.doc->node(static_cast<uint32_t>(target)).kind == NodeKind::mapping;
  };
  switch (kind(value)) {
    case NodeKind::mapping: into(value); return;
    case NodeKind::alias:
      if (!aliasOfMap(value)) failf(bad);
      into(value);
      return;
    case NodeKind::sequence:
      // A sequence of maps is applied from last to first, so wherever a later write replaces an
      // earlier one, the first map in the list wins.
      for (size_t i = length(value); i-- > 0;) {
        NodeRef item = child(value, i);
        NodeKind k = kind(item);
        if (!(k == NodeKind::mapping || (k == NodeKind::alias && aliasOfMap(item)))) failf(bad);
        into(item);
      }
      return;
    default: failf(bad);
  }
}

void decoder::checkMapKey(const Value& key) {
  auto k = key.kind();
  // Sequences and maps cannot be keys; such a key is fatal.
  if (k == Value::Kind::Sequence || k == Value::Kind::Mapping || k == Value::Kind::MapSlice)
    failf("invalid map key: " + LiteralValue(key));
}

bool decoder::allowSet(bool present, NodeRef valueNode, const std::string& literal) {
  // Duplicates matter only in strict mode, where they are recorded and the caller skips the value.
  if (strict && present) {
    terrors.push_back("line " + std::to_string(nodeOf(valueNode).line + 1) + ": key " + literal +
                      " already set in map");
    return false;
  }
  return true;
}

std::vector<std::string> decoder::takeMessagesFrom(size_t from) {
  // Moves out the messages from index from onward and shrinks terrors back to from entries.
  std::vector<std::string> out(std::make_move_iterator(terrors.begin() + static_cast<std::ptrdiff_t>(from)),
                               std::make_move_iterator(terrors.end()));
  terrors.resize(from);
  return out;
}

bool decoder::value(NodeRef n, Value& out) {
  switch (kind(n)) {
    // Documents and aliases are passed through without enter(): only the node they lead to is
    // counted.
    case NodeKind::document: {
      auto root = documentRoot(n);
      return root ? value(*root, out) : false;
    }
    case NodeKind::alias: {
      NodeRef target = enterAlias(n);
      // The guard pops the alias when this scope ends, on a throw as well.
      AliasGuard g{*this, n};
      return value(target, out);
    }
    default: break;
  }
  enter(n);
  Guard<Value> g{*this, n};
  switch (kind(n)) {
    case NodeKind::scalar: return scalarValue(n, out);
    case NodeKind::sequence: return sequenceValue(n, out);
    case NodeKind::mapping:
      // mapping() and mapSlice() set this flag around their children and restore it afterwards, so
      // a nested map takes the kind of the map around it.
      if (mapIsSlice) {
        MapSlice ms;
        if (!mapSlice(n, ms)) return false;
        out = Value(std::move(ms));
        return true;
      } else {
        Mapping m;
        mapping(n, m);
        out = Value(std::move(m));
        return true;
      }
    default: throw Fault("internal error: unknown node kind: " + std::to_string(static_cast<int>(kind(n))));
  }
}

bool decoder::scalarValue(NodeRef n, Value& out) {
  if (resolveScalar(n)) {
    out = Value();
    return true;
  }
  // Timestamps stay as their source text instead of becoming Time values.
  if (cur_.tag == timestampTag) {
    out = Value(std::string(sourceText(n)));
    return true;
  }
  // Cases follow the positions of the alternatives in cur_.value: 1 bool, 2 int64, 3 uint64, 4
  // double, 5 string, 7 CustomTag. Any other alternative falls back to the source text.
  switch (cur_.value.index()) {
    case 1: out = Value(std::get<bool>(cur_.value)); break;
    case 2: out = Value(std::get<int64_t>(cur_.value)); break;
    case 3: out = Value(std::get<uint64_t>(cur_.value)); break;
    case 4: out = Value(std::get<double>(cur_.value)); break;
    case 5: out = Value(std::move(std::get<std::string>(cur_.value))); break;
    case 7: out = Value(std::move(std::get<CustomTag>(cur_.value))); break;
    default: out = Value(std::string(sourceText(n))); break;
  }
  return true;
}

bool decoder::sequenceValue(NodeRef n, Value& out) {
  size_t len = length(n);
  Sequence seq;
  seq.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    Value item;
    // Items whose decode yields nothing are left out, so the sequence can be shorter than the
    // node.
    if (value(child(n, i), item)) seq.push_back(std::move(item));
  }
  out = Value(std::move(seq));
  return true;
}

bool decoder::mapping(NodeRef n, Mapping& out) {
  bool saved = mapIsSlice;
  mapIsSlice = false;
  size_t len = length(n);
  out.reserve(out.size() + len / 2);
  // Children alternate key and value; i + 1 < len ignores a lone trailing key.
  for (size_t i = 0; i + 1 < len; i += 2) {
    NodeRef k = child(n, i), v = child(n, i + 1);
    if (isMerge(k)) {
      merge(v, [&](NodeRef m) { return yaml::unmarshal(*this, m, out); });
      continue;
    }
    Value key;
    // A pair is skipped when either its key or its value yields nothing.
    if (!value(k, key)) continue;
    checkMapKey(key);
    Value elem;
    if (!value(v, elem)) continue;
    // In strict mode a repeated key is recorded as a message and the first value kept. Otherwise
    // set() replaces the value at the first key's position.
    if (strict) {
      if (out.contains(key)) {
        allowSet(true, v, LiteralValue(key));
        continue;
      }
    }
    out.set(std::move(key), std::move(elem));
  }
  mapIsSlice = saved;
  return true;
}

bool decoder::mapSlice(NodeRef n, MapSlice& out) {
  bool saved = mapIsSlice;
  mapIsSlice = true;
  size_t len = length(n);
  MapSlice items;
  items.reserve(len / 2);
  for (size_t i = 0; i + 1 < len; i += 2) {
    NodeRef k = child(n, i), v = child(n, i + 1);
    if (isMerge(k)) {
      merge(v, [&](NodeRef m) { return yaml::unmarshal(*this, m, out); });
      continue;
    }
    MapItem item;
    // Unlike Mapping, a MapSlice keeps repeated keys and the document's order.
    if (value(k, item.Key) && value(v, item.Value)) items.push_back(std::move(item));
  }
  out = std::move(items);
  mapIsSlice = saved;
  return true;
}

bool decoder::record(NodeRef n, const StructInfo& info, void* rec, bool (*decodeSelf)(decoder&, NodeRef, void*)) {
  // The inline map is reset before any keys are read into it.
  if (info.InlineMap >= 0) info.InlineOps->reset(info.InlineMapAccess(rec));
  // Per-field "already set" flags are needed only in strict mode, so lenient runs allocate none.
  std::vector<bool> done(strict ? info.FieldsList.size() : 0);
  size_t len = length(n);
  for (size_t i = 0; i + 1 < len; i += 2) {
    NodeRef k = child(n, i), v = child(n, i + 1);
    if (isMerge(k)) {
      merge(v, [&](NodeRef m) { return decodeSelf(*this, m, rec); });
      continue;
    }
    std::string key;
    // Keys are decoded as strings; a key that yields nothing skips its pair.
    if (!yaml::unmarshal(*this, k, key)) continue;
    auto it = info.FieldsMap.find(key);
    if (it != info.FieldsMap.end()) {
      const fieldInfo& fi = info.FieldsList[static_cast<size_t>(it->second)];
      if (strict) {
        if (done[static_cast<size_t>(it->second)]) {
          terrors.push_back("line " + std::to_string(nodeOf(k).line + 1) + ": field " + key + " already set in type " +
                            info.Name);
          continue;
        }
        done[static_cast<size_t>(it->second)] = true;
      }
      // Known fields decode in place through their ops at the location the field's path gives.
      fi.Ops->decode(*this, v, fi.locate(rec));
    } else if (info.InlineMap >= 0) {
      info.InlineOps->decodeEntry(*this, v, std::move(key), info.InlineMapAccess(rec));
    } else if (strict) {
      terrors.push_back("line " + std::to_string(nodeOf(k).line + 1) + ": field " + key + " not found in type " +
                        info.Name);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Entry points

DocumentRun::DocumentRun(parser& p, bool strict) : p_(p), dec_(strict) {}
DocumentRun::~DocumentRun() {
  // A document still held is returned to the parser for reuse.
  if (doc_) p_.recycle(std::move(doc_));
}

bool DocumentRun::next() {
  // The previous document is recycled before the next parse. False means the parser gave no
  // further document.
  if (doc_) p_.recycle(std::move(doc_));
  doc_ = p_.parse();
  return doc_ != nullptr;
}

Position DocumentRun::finish() {
  const Node& d = doc_->node(0);
  // The document node's position is returned, and it is the position carried by any TypeError
  // thrown for collected messages.
  Position pos{d.line, d.column};
  if (!dec_.terrors.empty()) throw TypeError(std::move(dec_.terrors), pos.line, pos.column);
  return pos;
}

}  // namespace detail

// Each constructor feeds the parser from a different input: a stream, a text, or a reader
// callback.
Decoder::Decoder(std::istream& in) : parser_(new detail::parser()) { parser_->setInput(in); }         // NOLINT
Decoder::Decoder(std::string_view text) : parser_(new detail::parser()) { parser_->setInput(text); }  // NOLINT
Decoder::Decoder(yaml_input_reader_t reader) : parser_(new detail::parser()) {                        // NOLINT
  parser_->setInput(std::move(reader));
}
Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

}  // namespace yaml
