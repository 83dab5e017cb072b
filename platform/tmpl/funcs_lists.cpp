// Lists: list, tuple, first, rest, last, initial, append, push, prepend, concat,
// reverse, uniq, without, has, compact, slice, until, untilStep.
// Dicts: dict, set, unset, hasKey, pluck, keys, pick, omit, merge, mergeOverwrite,
// values, deepCopy.
// Flow: default, empty, coalesce, ternary, fail.
// Types: typeOf, typeIs, typeIsLike, kindOf, kindIs, deepEqual.
#include <algorithm>

#include "platform/tmpl/internal.h"

namespace platform::tmpl::detail {

namespace {

using Args = std::vector<Value>;
using K = Value::Kind;

Value ListOf(List l) { return Value(std::move(l)); }

// Returns the shared map itself, so set, unset, merge and mergeOverwrite change the caller's dict
// in place.
std::shared_ptr<Map> MapArg(const Value& v) {
  if (v.kind() != K::Map)
    throw FuncError("wrong type for value; expected map[string]interface {}; got " + v.TypeName());
  return v.mapPtr();
}

// Membership is tested with DeepEqual, so lists and maps compare by content. The scan is linear,
// which makes uniq and without quadratic.
bool Contains(const List& l, const Value& v) {
  for (const auto& x : l)
    if (DeepEqual(x, v)) return true;
  return false;
}

// Counts from start toward stop, excluding stop, into an Int64 list; (0, 10, 3) gives 0, 3, 6, 9.
// A zero step, or one pointing away from stop, gives an empty list.
Value UntilStep(int64_t start, int64_t stop, int64_t step) {
  List v;
  auto push = [&](int64_t i) {
    v.push_back(Value(i));
    // Each item is checked against the result limit, so a tiny step over a huge range stops early.
    CheckResultItems(v.size());
  };
  if (stop < start) {
    if (step >= 0) return Value(std::move(v), Value::Sub::Int64);
    for (int64_t i = start; i > stop; i += step) {
      push(i);
      // Breaks before i += step could pass INT64_MIN, so ranges near the int64 ends stop instead
      // of wrapping.
      if (i < INT64_MIN - step) break;
    }
    return Value(std::move(v), Value::Sub::Int64);
  }
  if (step <= 0) return Value(std::move(v), Value::Sub::Int64);
  for (int64_t i = start; i < stop; i += step) {
    push(i);
    // Same guard at the upper end, against passing INT64_MAX.
    if (i > INT64_MAX - step) break;
  }
  return Value(std::move(v), Value::Sub::Int64);
}

// Fills what dst lacks (or holds empty) from src; nested maps merge, dst wins otherwise.
void MergeInto(Map& dst, const Map& src, bool overwrite, int depth) {
  // depth grows by one per nested map level and bounds the recursion.
  CheckDepth(depth);
  for (const auto& [k, v] : src) {
    auto it = dst.find(k);
    if (it == dst.end()) {
      dst[k] = v;
    } else if (it->second.kind() == K::Map && v.kind() == K::Map) {
      // A nested map that is the very same object as its source is skipped, since merging it into
      // itself would change nothing.
      if (it->second.mapPtr() != v.mapPtr()) MergeInto(it->second.map(), v.map(), overwrite, depth + 1);
    } else if (overwrite ? !IsEmpty(v) : IsEmpty(it->second)) {
      // Without overwrite, a value is replaced only when dst holds an empty one. With overwrite,
      // any non-empty src value replaces it, so an empty source never erases data.
      it->second = v;
    }
  }
}

}  // namespace

void AddListFunctions(FuncMap& m) {
  for (const char* name : {"list", "tuple"}) Def(m, name, 0, -1, [](Args& a) { return ListOf(a); });
  Def(m, "first", 1, 1, [](Args& a) {
    List l = ToList(a[0], "find first");
    // An empty list gives nil. The text passed to ToList names the operation in its error message.
    return l.empty() ? Value() : l.front();
  });
  Def(m, "rest", 1, 1, [](Args& a) {
    List l = ToList(a[0], "find rest");
    return l.empty() ? Value() : ListOf(List(l.begin() + 1, l.end()));
  });
  Def(m, "last", 1, 1, [](Args& a) {
    List l = ToList(a[0], "find last");
    return l.empty() ? Value() : l.back();
  });
  Def(m, "initial", 1, 1, [](Args& a) {
    List l = ToList(a[0], "find initial");
    return l.empty() ? Value() : ListOf(List(l.begin(), l.end() - 1));
  });
  for (const char* name : {"append", "push"})
    Def(m, name, 2, 2, [](Args& a) {
      List l = ToList(a[0], "push");
      l.push_back(a[1]);
      CheckResultItems(l.size());
      return ListOf(std::move(l));
    });
  Def(m, "prepend", 2, 2, [](Args& a) {
    List l = ToList(a[0], "prepend");
    l.insert(l.begin(), a[1]);
    CheckResultItems(l.size());
    return ListOf(std::move(l));
  });
  Def(m, "concat", 0, -1, [](Args& a) {
    List out;
    for (const auto& v : a) {
      // Only real lists are accepted, and nil is reported as "invalid".
      if (v.kind() != K::List)
        throw FuncError("Cannot concat type " + (v.isNil() ? std::string("invalid") : v.KindName()) + " as list");
      out.insert(out.end(), v.list().begin(), v.list().end());
      CheckResultItems(out.size());
    }
    return ListOf(std::move(out));
  });
  Def(m, "reverse", 1, 1, [](Args& a) {
    List l = ToList(a[0], "find reverse");
    std::reverse(l.begin(), l.end());
    return ListOf(std::move(l));
  });
  Def(m, "uniq", 1, 1, [](Args& a) {
    List out;
    for (const auto& v : ToList(a[0], "find uniq"))
      if (!Contains(out, v)) out.push_back(v);
    return ListOf(std::move(out));
  });
  Def(m, "without", 1, -1, [](Args& a) {
    List omit(a.begin() + 1, a.end());
    List out;
    for (const auto& v : ToList(a[0], "find without"))
      if (!Contains(omit, v)) out.push_back(v);
    return ListOf(std::move(out));
  });
  Def(m, "has", 2, 2, [](Args& a) {
    // A nil list means "not present" rather than an error.
    if (a[1].isNil()) return Value(false);
    return Value(Contains(ToList(a[1], "find has"), a[0]));
  });
  Def(m, "compact", 1, 1, [](Args& a) {
    List out;
    for (const auto& v : ToList(a[0], "compact"))
      if (!IsEmpty(v)) out.push_back(v);
    return ListOf(std::move(out));
  });
  Def(m, "slice", 1, -1, [](Args& a) {
    if (a[0].kind() != K::List)
      throw FuncError("list should be type of slice or array but " +
                      (a[0].isNil() ? std::string("invalid") : a[0].KindName()));
    const List& l = a[0].list();
    int64_t len = static_cast<int64_t>(l.size());
    int64_t start = a.size() > 1 ? ToInt64(a[1]) : 0;
    int64_t end = a.size() > 2 ? ToInt64(a[2]) : len;
    // Bounds follow slicing rules, 0 <= start <= end <= length; a 5-item list with 1 and 3 gives
    // items 1 and 2. The result keeps the list's element subtype.
    if (start < 0 || end < start || end > len) throw FuncError("reflect: slice index out of range");
    return Value(List(l.begin() + start, l.begin() + end), a[0].sub());
  });
  Def(m, "until", 1, 1, [](Args& a) {
    int64_t count = ToInt64(a[0]);
    // A negative count counts down: until -3 gives 0, -1, -2.
    return UntilStep(0, count, count < 0 ? -1 : 1);
  });
  Def(m, "untilStep", 3, 3, [](Args& a) { return UntilStep(ToInt64(a[0]), ToInt64(a[1]), ToInt64(a[2])); });
}

void AddDictFunctions(FuncMap& m) {
  Def(m, "dict", 0, -1, [](Args& a) {
    Map d;
    // Keys are turned into text. A trailing key without a value gets "", and a repeated key keeps
    // its last value.
    for (size_t i = 0; i < a.size(); i += 2) d[ToText(a[i])] = i + 1 < a.size() ? a[i + 1] : Value("");
    return Value::NewMap(std::move(d));
  });
  Def(m, "set", 3, 3, [](Args& a) {
    auto d = MapArg(a[0]);
    (*d)[Str(a[1])] = a[2];
    return a[0];
  });
  Def(m, "unset", 2, 2, [](Args& a) {
    auto d = MapArg(a[0]);
    d->erase(Str(a[1]));
    return a[0];
  });
  Def(m, "hasKey", 2, 2, [](Args& a) { return Value(MapArg(a[0])->count(Str(a[1])) != 0); });
  Def(m, "pluck", 1, -1, [](Args& a) {
    List out;
    std::string key = Str(a[0]);
    for (size_t i = 1; i < a.size(); ++i) {
      auto d = MapArg(a[i]);
      if (auto it = d->find(key); it != d->end()) out.push_back(it->second);
    }
    return ListOf(std::move(out));
  });
  Def(m, "keys", 0, -1, [](Args& a) {
    std::vector<std::string> keys;
    for (const auto& v : a)
      for (const auto& [k, x] : *MapArg(v)) keys.push_back(k);
    // Keys from all the maps are gathered and sorted, with duplicates kept.
    std::sort(keys.begin(), keys.end());
    List out(keys.begin(), keys.end());
    return Value(std::move(out), Value::Sub::Strings);
  });
  Def(m, "values", 1, 1, [](Args& a) {
    List out;
    for (const auto& [k, x] : *MapArg(a[0])) out.push_back(x);
    return ListOf(std::move(out));
  });
  Def(m, "pick", 1, -1, [](Args& a) {
    auto d = MapArg(a[0]);
    Map out;
    for (size_t i = 1; i < a.size(); ++i)
      if (auto it = d->find(Str(a[i])); it != d->end()) out[it->first] = it->second;
    return Value::NewMap(std::move(out));
  });
  Def(m, "omit", 1, -1, [](Args& a) {
    // Copies the map first, so unlike unset the input stays unchanged.
    Map out = *MapArg(a[0]);
    for (size_t i = 1; i < a.size(); ++i) out.erase(Str(a[i]));
    return Value::NewMap(std::move(out));
  });
  Def(m, "merge", 1, -1, [](Args& a) {
    auto dst = MapArg(a[0]);
    // Sources apply left to right, and the first non-empty value for a key wins.
    for (size_t i = 1; i < a.size(); ++i) MergeInto(*dst, *MapArg(a[i]), false, 0);
    return a[0];
  });
  Def(m, "mergeOverwrite", 1, -1, [](Args& a) {
    auto dst = MapArg(a[0]);
    // Here later non-empty values win instead.
    for (size_t i = 1; i < a.size(); ++i) MergeInto(*dst, *MapArg(a[i]), true, 0);
    return a[0];
  });
  Def(m, "deepCopy", 1, 1, [](Args& a) { return DeepCopy(a[0]); });
}

void AddFlowFunctions(FuncMap& m) {
  Def(m, "default", 1, -1, [](Args& a) {
    // The argument order is (fallback, given): the given value is returned unless it is absent or
    // empty.
    if (a.size() < 2 || IsEmpty(a[1])) return a[0];
    return a[1];
  });
  Def(m, "empty", 1, 1, [](Args& a) { return Value(IsEmpty(a[0])); });
  Def(m, "coalesce", 0, -1, [](Args& a) {
    for (const auto& v : a)
      if (!IsEmpty(v)) return v;
    return Value();
  });
  // The condition comes last; a truthy a[2] picks a[0].
  Def(m, "ternary", 3, 3, [](Args& a) { return a[2].Truth() ? a[0] : a[1]; });
  Def(m, "fail", 1, 1, [](Args& a) -> Value { throw FuncError(Str(a[0])); });
  Def(m, "typeOf", 1, 1, [](Args& a) { return Value(a[0].TypeName()); });
  Def(m, "typeIs", 2, 2, [](Args& a) { return Value(Str(a[0]) == a[1].TypeName()); });
  Def(m, "typeIsLike", 2, 2, [](Args& a) {
    std::string t = a[1].TypeName(), target = Str(a[0]);
    // Also matches a pointer to the named type: "T" matches "*T".
    return Value(target == t || "*" + target == t);
  });
  Def(m, "kindOf", 1, 1, [](Args& a) { return Value(a[0].KindName()); });
  Def(m, "kindIs", 2, 2, [](Args& a) { return Value(Str(a[0]) == a[1].KindName()); });
  Def(m, "deepEqual", 2, 2, [](Args& a) { return Value(DeepEqual(a[0], a[1])); });
}

}  // namespace platform::tmpl::detail
