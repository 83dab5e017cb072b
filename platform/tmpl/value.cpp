/*
 * Implements the dynamic Value used by templates. A Value is a kind tag with inline bool, integer
 * and float storage, plus a shared, type-erased pointer for strings, times, lists, maps, records
 * and callables. Collection constructors record a nesting level and throw through CheckDepth once
 * it passes kMaxDepth, and the destructor tears deep structures down without recursion. Around
 * these sit conversions: from YAML, to gofmt arguments for printing, and lenient number and list
 * converters. A MapArena records the maps made through NewMap. When it ends, it empties those its
 * root cannot reach and passes the reachable ones to the enclosing arena.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>

#include "platform/tmpl/internal.h"

namespace platform::tmpl {

namespace {

// Held as changeable objects, so that a value being destroyed can move its parts out.
template <class T>
std::shared_ptr<const void> Hold(T v) {
  // Accessors cast the pointer back by kind, so T must match the kind the constructor sets.
  return std::make_shared<T>(std::move(v));
}

// Kinds whose payload holds other Values, so they count toward nesting levels and take the
// iterative teardown.
bool Nests(Value::Kind kind) {
  return kind == Value::Kind::List || kind == Value::Kind::Map || kind == Value::Kind::Record;
}

}  // namespace

// Linear search in field order; returns the first field with that name, or null.
const Value* Record::find(std::string_view name) const {
  for (const auto& [k, v] : fields)
    if (k == name) return &v;
  return nullptr;
}

// Kept distinct from the default Nil so an absent key can be told from a null one; TypeName, Truth
// and GoArg treat the two alike.
Value Value::Missing() {
  Value v;
  v.kind_ = Kind::Missing;
  return v;
}

// A bool is stored in the integer slot as 1 or 0, which is how ToInt64 reads bools through
// integer().
Value::Value(bool b) : kind_(Kind::Bool), i_(b ? 1 : 0) {}
Value::Value(int64_t v, Sub sub) : kind_(Kind::Int), sub_(sub), i_(v) {}
Value::Value(double v) : kind_(Kind::Float), f_(v) {}
Value::Value(std::string s) : kind_(Kind::String), p_(Hold(std::move(s))) {}
Value::Value(tmpl::Time t) : kind_(Kind::Time), p_(Hold(std::move(t))) {}
// A collection's level is one more than the highest level among its elements, taken before they
// are moved into storage. SetLevels throws past kMaxDepth, so an over-deep value fails when it is
// built; the map and record constructors do the same.
Value::Value(List l, Sub sub) : kind_(Kind::List), sub_(sub) {
  int inner = 0;
  for (const auto& x : l) inner = std::max<int>(inner, x.levels_);
  SetLevels(inner);
  p_ = Hold(std::move(l));
}
// Keeps the caller's pointer, so Values built from one pointer see one map; unlike NewMap, it does
// not register the map with the arena.
Value::Value(std::shared_ptr<tmpl::Map> m, Sub sub) : kind_(Kind::Map), sub_(sub) {
  int inner = 0;
  for (const auto& [k, x] : *m) inner = std::max<int>(inner, x.levels_);
  SetLevels(inner);
  p_ = std::move(m);
}
Value::Value(tmpl::Record r) : kind_(Kind::Record) {
  int inner = 0;
  for (const auto& [k, x] : r.fields) inner = std::max<int>(inner, x.levels_);
  SetLevels(inner);
  p_ = Hold(std::move(r));
}
Value::Value(Callable f) : kind_(Kind::Func), p_(Hold(std::move(f))) {}

// The check runs before the narrowing to uint16_t, so a stored level is always at most kMaxDepth.
void Value::SetLevels(int inner) {
  detail::CheckDepth(inner + 1);
  levels_ = static_cast<uint16_t>(inner + 1);
}

// Destroying a value nested thousands of levels deep the ordinary way would take
// stack frames per level. Its lists, maps and records are moved out level by level
// instead, and each is destroyed once it is the last holder's and has no nested
// parts left, whether the parts form a chain, a tree or share branches.
Value::~Value() {
  auto nested = [](const Value& v) { return v.p_ && Nests(v.kind_); };
  // Only the last holder of a nested collection does any work; shared payloads and scalars return
  // at once.
  if (!nested(*this) || p_.use_count() != 1) return;
  // Calls f on each part of a collection held at `object`.
  auto each = [](Kind kind, const void* object, auto&& f) {
    void* o = const_cast<void*>(object);
    if (kind == Kind::List) {
      for (auto& x : *static_cast<List*>(o))
        if (f(x)) return true;
    } else if (kind == Kind::Map) {
      for (auto& [k, x] : *static_cast<tmpl::Map*>(o))
        if (f(x)) return true;
    } else {
      for (auto& [k, x] : static_cast<tmpl::Record*>(o)->fields)
        if (f(x)) return true;
    }
    return false;
  };
  // Most values hold no collections and go the ordinary way.
  if (!each(kind_, p_.get(), nested)) return;
  // Explicit stack of payloads taken out of their Values. Moving p_ out leaves each inner Value
  // empty, so its own destructor returns early instead of recursing.
  std::vector<std::pair<Kind, std::shared_ptr<const void>>> parts;
  parts.emplace_back(kind_, std::move(p_));
  while (!parts.empty()) {
    auto [kind, held] = std::move(parts.back());
    parts.pop_back();
    // Held elsewhere too: dropping this reference destroys nothing.
    if (held.use_count() != 1) continue;
    // Inner collections are pushed before `held` is released at the end of this pass, so freeing
    // this payload destroys only Values with nothing nested.
    each(kind, held.get(), [&](Value& x) {
      if (nested(x)) parts.emplace_back(x.kind_, std::move(x.p_));
      return false;
    });
  }
}

// Registering with the thread's current arena lets a map that ends up holding itself be emptied
// when the run ends; with no arena active, the map is simply not tracked.
Value Value::NewMap(tmpl::Map m, Sub sub) {
  auto p = std::make_shared<tmpl::Map>(std::move(m));
  detail::RegisterMap(p);
  return Value(std::move(p), sub);
}

// Non-strings read as a shared empty string; time(), map(), record() and func() have no such guard
// and need the matching kind.
const std::string& Value::str() const {
  static const std::string empty;
  return kind_ == Kind::String ? *static_cast<const std::string*>(p_.get()) : empty;
}
const tmpl::Time& Value::time() const { return *static_cast<const tmpl::Time*>(p_.get()); }
const List& Value::list() const {
  static const List empty;
  return kind_ == Kind::List ? *static_cast<const List*>(p_.get()) : empty;
}
// The payload was created non-const by make_shared, so casting away const here lets callers change
// a map in place through a const Value.
tmpl::Map& Value::map() const { return *static_cast<tmpl::Map*>(const_cast<void*>(p_.get())); }
std::shared_ptr<tmpl::Map> Value::mapPtr() const {
  return std::static_pointer_cast<tmpl::Map>(std::const_pointer_cast<void>(p_));
}
const tmpl::Record& Value::record() const { return *static_cast<const tmpl::Record*>(p_.get()); }
const Callable& Value::func() const { return *static_cast<const Callable*>(p_.get()); }

// Go-style type names for error messages such as "len of type int"; sub_ picks int or int64 and
// general or string-only lists and maps.
std::string Value::TypeName() const {
  switch (kind_) {
    case Kind::Missing:
    case Kind::Nil: return "<nil>";
    case Kind::Bool: return "bool";
    case Kind::Int: return sub_ == Sub::Int64 ? "int64" : "int";
    case Kind::Float: return "float64";
    case Kind::String: return "string";
    case Kind::Time: return "time.Time";
    case Kind::List: return sub_ == Sub::Strings ? "[]string" : sub_ == Sub::Int64 ? "[]int" : "[]interface {}";
    case Kind::Map: return sub_ == Sub::Strings ? "map[string]string" : "map[string]interface {}";
    case Kind::Record: return record().type;
    case Kind::Func: return "func(...interface {}) interface {}";
  }
  return "";
}

// Coarser names for messages such as "Cannot <fn> on type slice"; nil reads as invalid, and scalar
// kinds fall back to their type name.
std::string Value::KindName() const {
  switch (kind_) {
    case Kind::Missing:
    case Kind::Nil: return "invalid";
    case Kind::List: return "slice";
    case Kind::Map: return "map";
    case Kind::Record:
    case Kind::Time: return "struct";
    case Kind::Func: return "func";
    default: return TypeName();
  }
}

// Zero numbers, empty strings, empty lists and maps, and nil or missing values are false; times,
// records and callables are always true.
bool Value::Truth() const {
  switch (kind_) {
    case Kind::Missing:
    case Kind::Nil: return false;
    case Kind::Bool:
    case Kind::Int: return i_ != 0;
    case Kind::Float: return f_ != 0;
    case Kind::String: return !str().empty();
    case Kind::List: return !list().empty();
    case Kind::Map: return !map().empty();
    default: return true;
  }
}

std::string Value::String() const { return gofmt::Sprint(detail::GoArg(*this)); }

namespace {
// If either side is nil, both must be. Ints must also agree in sub type, so int 3 and int64 3
// differ. A map compared with itself is equal at once. Records compare fields by position, not by
// name. Callables and other kinds never compare equal.
bool DeepEqualAt(const Value& a, const Value& b, int depth) {
  detail::CheckDepth(depth);
  if (a.isNil() || b.isNil()) return a.isNil() && b.isNil();
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Bool: return a.boolean() == b.boolean();
    case Value::Kind::Int: return a.sub() == b.sub() && a.integer() == b.integer();
    case Value::Kind::Float: return a.floating() == b.floating();
    case Value::Kind::String: return a.str() == b.str();
    case Value::Kind::Time: return a.time() == b.time();
    case Value::Kind::List: {
      if (a.sub() != b.sub() || a.list().size() != b.list().size()) return false;
      for (size_t i = 0; i < a.list().size(); ++i)
        if (!DeepEqualAt(a.list()[i], b.list()[i], depth + 1)) return false;
      return true;
    }
    case Value::Kind::Map: {
      if (a.mapPtr() == b.mapPtr()) return true;
      if (a.sub() != b.sub() || a.map().size() != b.map().size()) return false;
      for (const auto& [k, v] : a.map()) {
        auto it = b.map().find(k);
        if (it == b.map().end() || !DeepEqualAt(v, it->second, depth + 1)) return false;
      }
      return true;
    }
    case Value::Kind::Record: {
      const auto& ra = a.record();
      const auto& rb = b.record();
      if (ra.type != rb.type || ra.fields.size() != rb.fields.size()) return false;
      for (size_t i = 0; i < ra.fields.size(); ++i)
        if (!DeepEqualAt(ra.fields[i].second, rb.fields[i].second, depth + 1)) return false;
      return true;
    }
    default: return false;
  }
}
}  // namespace

bool DeepEqual(const Value& a, const Value& b) { return DeepEqualAt(a, b, 0); }

// Unsigned values above INT64_MAX become doubles and lose precision. Non-string mapping keys
// become their YAML text, so two keys with the same text keep the later value. Custom tags become
// a yaml.CustomTag record with Tag and Value fields.
Value FromYaml(const yaml::Value& v) {
  using K = yaml::Value::Kind;
  switch (v.kind()) {
    case K::Null: return Value();
    case K::Bool: return Value(*v.get<bool>());
    case K::Int: return Value(*v.get<int64_t>());
    case K::Uint: {
      uint64_t u = *v.get<uint64_t>();
      if (u <= static_cast<uint64_t>(INT64_MAX)) return Value(static_cast<int64_t>(u));
      return Value(static_cast<double>(u));
    }
    case K::Float: return Value(*v.get<double>());
    case K::String: return Value(*v.get<std::string>());
    case K::CustomTag: {
      const auto& t = *v.get<yaml::CustomTag>();
      return Value(tmpl::Record{"yaml.CustomTag", "", {{"Tag", Value(t.Tag)}, {"Value", Value(t.Value)}}});
    }
    case K::Sequence: {
      List l;
      for (const auto& x : *v.get<yaml::Sequence>()) l.push_back(FromYaml(x));
      return Value(std::move(l));
    }
    case K::Mapping: {
      tmpl::Map m;
      for (const auto& item : *v.get<yaml::Mapping>()) {
        const std::string* key = item.Key.get<std::string>();
        m[key ? *key : yaml::FormatValue(item.Key)] = FromYaml(item.Value);
      }
      return Value::NewMap(std::move(m));
    }
    case K::MapSlice: {
      tmpl::Map m;
      for (const auto& item : *v.get<yaml::MapSlice>()) {
        const std::string* key = item.Key.get<std::string>();
        m[key ? *key : yaml::FormatValue(item.Key)] = FromYaml(item.Value);
      }
      return Value::NewMap(std::move(m));
    }
  }
  return Value();
}

namespace detail {

// Depth equal to kMaxDepth passes; one more throws FuncError.
void CheckDepth(int depth) {
  if (depth > kMaxDepth) throw FuncError("value nests deeper than " + std::to_string(kMaxDepth) + " levels");
}

void CheckResultBytes(size_t n) {
  if (n > kMaxResultBytes) throw FuncError("result of " + std::to_string(n) + " bytes exceeds the limit of 16 MiB");
}

void CheckResultItems(size_t n) {
  if (n > kMaxResultItems) throw FuncError("result of " + std::to_string(n) + " elements exceeds the limit of 1000000");
}

// A record with non-empty text prints as that text instead of its fields; times format through
// TimeString but keep the type time.Time.
gofmt::Arg GoArg(const Value& v, int depth) {
  CheckDepth(depth);
  using K = Value::Kind;
  switch (v.kind()) {
    case K::Missing:
    case K::Nil: return gofmt::Arg::Nil();
    case K::Bool: return gofmt::Arg::Bool(v.boolean());
    case K::Int: return gofmt::Arg::Int(v.integer(), v.TypeName());
    case K::Float: return gofmt::Arg::Float(v.floating());
    case K::String: return gofmt::Arg::String(v.str());
    case K::Time: return gofmt::Arg::String(TimeString(v.time()), "time.Time");
    case K::List: {
      std::vector<gofmt::Arg> items;
      items.reserve(v.list().size());
      for (const auto& x : v.list()) items.push_back(GoArg(x, depth + 1));
      return gofmt::Arg::List(std::move(items), v.TypeName());
    }
    case K::Map: {
      std::vector<std::pair<gofmt::Arg, gofmt::Arg>> entries;
      for (const auto& [k, x] : v.map()) entries.emplace_back(gofmt::Arg::String(k), GoArg(x, depth + 1));
      return gofmt::Arg::Map(std::move(entries), v.TypeName());
    }
    case K::Record: {
      if (!v.record().text.empty()) return gofmt::Arg::String(v.record().text, v.TypeName());
      std::vector<std::pair<std::string, gofmt::Arg>> fields;
      for (const auto& [k, x] : v.record().fields) fields.emplace_back(k, GoArg(x, depth + 1));
      return gofmt::Arg::Struct(std::move(fields), v.TypeName());
    }
    case K::Func: return gofmt::Arg::String("func", v.TypeName());
  }
  return gofmt::Arg::Nil();
}

std::string ToText(const Value& v) {
  if (v.kind() == Value::Kind::String) return v.str();
  return v.String();
}

// Underscores are dropped anywhere, then an optional sign and a base prefix are read: 0x, 0o, 0b,
// or a bare leading 0 for octal, so "017" is 15. A lone "0" stays decimal because a prefix needs a
// following character. The limit allows one more for negatives, so "-9223372036854775808" parses
// but the positive form reports overflow. An empty or digitless string fails without setting
// overflow.
bool ParseGoInt(std::string_view s, int64_t& out, bool* overflow) {
  if (overflow != nullptr) *overflow = false;
  std::string t;
  for (char c : s)
    if (c != '_') t += c;
  if (t.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (t[0] == '+' || t[0] == '-') {
    neg = t[0] == '-';
    i = 1;
  }
  int base = 10;
  if (t.size() > i + 1 && t[i] == '0') {
    char p = static_cast<char>(t[i + 1] | 0x20);
    if (p == 'x')
      base = 16, i += 2;
    else if (p == 'o')
      base = 8, i += 2;
    else if (p == 'b')
      base = 2, i += 2;
    else
      base = 8, i += 1;
  }
  if (i >= t.size()) return false;
  uint64_t acc = 0;
  bool over = false;
  for (; i < t.size(); ++i) {
    char c = t[i];
    // Letters a to f map to 10 to 15 through lowercasing with |0x20; anything else becomes 99,
    // which every base rejects.
    int d = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : 99;
    if (d >= base) return false;
    if (acc > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) over = true;
    acc = acc * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  uint64_t limit = static_cast<uint64_t>(INT64_MAX) + (neg ? 1u : 0u);
  if (over || acc > limit) {
    if (overflow != nullptr) *overflow = true;
    return false;
  }
  out = neg ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
  return true;
}

namespace {
// Rejects NaN and anything outside [-2^63, 2^63); the cast truncates toward zero, so 2.9 gives 2
// and -2.9 gives -2.
int64_t FloatToInt(double d) {
  if (std::isnan(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
    throw FuncError("cannot convert " + gofmt::FormatFloatShortest(d) + " to int64: out of range");
  return static_cast<int64_t>(d);
}
}  // namespace

int64_t ToInt64(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Bool:
    case Value::Kind::Int: return v.integer();
    case Value::Kind::Float: return FloatToInt(v.floating());
    case Value::Kind::String: {
      std::string s = v.str();
      // "5.0" reads as 5, as the lenient converters do.
      if (auto dot = s.find('.'); dot != std::string::npos && s.find_first_not_of('0', dot + 1) == std::string::npos)
        s.resize(dot);
      // Only an all-zero fraction is cut above, so "5.00" reads as 5, while "5.5" fails to parse
      // and gives 0.
      int64_t out = 0;
      return ParseGoInt(s, out) ? out : 0;
    }
    default: return 0;
  }
}

// Strings must parse to their full length. Any string containing x, X, p or P is refused, so
// "0x10" gives 0. Other kinds and failures give 0.
double ToFloat64(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Bool:
    case Value::Kind::Int: return static_cast<double>(v.integer());
    case Value::Kind::Float: return v.floating();
    case Value::Kind::String: {
      const std::string& s = v.str();
      if (s.empty()) return 0;
      errno = 0;
      char* end = nullptr;
      double d = std::strtod(s.c_str(), &end);
      if (end != s.c_str() + s.size() || s.find_first_of("xXpP") != std::string::npos) return 0;
      return d;
    }
    default: return 0;
  }
}

// Returns a copy of the element vector whose elements still share their payloads; other kinds
// throw a message naming the function and the kind.
List ToList(const Value& v, const char* fn) {
  if (v.kind() == Value::Kind::List) return v.list();
  throw FuncError(std::string("Cannot ") + fn + " on type " + (v.isNil() ? "invalid" : v.KindName()));
}

bool IsEmpty(const Value& v) {
  if (v.kind() == Value::Kind::Record || v.kind() == Value::Kind::Time || v.kind() == Value::Kind::Func) return false;
  return !v.Truth();
}

// Copies only list and map structure: new maps go through NewMap and join the current arena, while
// strings, records and other payloads stay shared with the source.
Value DeepCopy(const Value& v, int depth) {
  CheckDepth(depth);
  if (v.kind() == Value::Kind::List) {
    List l;
    for (const auto& x : v.list()) l.push_back(DeepCopy(x, depth + 1));
    return Value(std::move(l), v.sub());
  }
  if (v.kind() == Value::Kind::Map) {
    Map m;
    for (const auto& [k, x] : v.map()) m[k] = DeepCopy(x, depth + 1);
    return Value::NewMap(std::move(m), v.sub());
  }
  return v;
}

// Maps made during a run; at its end those still alive that the data cannot
// reach are held only by cycles of their own and are emptied.
namespace {
// Innermost arena for this thread; each arena saves the previous one in outer_, so arenas must end
// in reverse order of creation.
thread_local MapArena* currentArena = nullptr;

// The seen set stops cycles at maps. Past kMaxDepth it returns without throwing, because it runs
// inside ~MapArena, where an escaping exception would terminate the program.
void Reach(const Value& v, std::set<const Map*>& seen, int depth) {
  if (depth > kMaxDepth) return;
  if (v.kind() == Value::Kind::Map) {
    if (!seen.insert(&v.map()).second) return;
    for (const auto& [k, x] : v.map()) Reach(x, seen, depth + 1);
  } else if (v.kind() == Value::Kind::List) {
    for (const auto& x : v.list()) Reach(x, seen, depth + 1);
  } else if (v.kind() == Value::Kind::Record) {
    for (const auto& [k, x] : v.record().fields) Reach(x, seen, depth + 1);
  }
}
}  // namespace

// The destructor's lock() shows the stored reference is weak, so registration alone keeps no map
// alive.
void RegisterMap(const std::shared_ptr<Map>& m) {
  if (currentArena != nullptr) currentArena->maps_.push_back(m);
}

// Becomes the thread's current arena; root_ is borrowed and must outlive the arena.
MapArena::MapArena(const Value* root) : root_(root), outer_(currentArena) { currentArena = this; }

// Moving an unreachable map's contents out and then clearing it drops the references inside it.
// This breaks a dict stored in itself, and the contents are freed when garbage leaves scope. With
// a null root, every live map counts as unreachable. Reachable maps go to the outer arena, to be
// checked against its root later.
MapArena::~MapArena() {
  currentArena = outer_;
  std::vector<std::shared_ptr<Map>> alive;
  for (auto& w : maps_)
    if (auto p = w.lock()) alive.push_back(std::move(p));
  if (alive.empty()) return;
  std::set<const Map*> reachable;
  if (root_ != nullptr) Reach(*root_, reachable, 0);
  std::vector<Map> garbage;
  for (auto& p : alive)
    if (reachable.count(p.get()) == 0) garbage.push_back(std::move(*p)), p->clear();
  if (outer_ != nullptr)
    for (auto& p : alive)
      if (reachable.count(p.get()) != 0) outer_->maps_.push_back(p);
}

}  // namespace detail
}  // namespace platform::tmpl
