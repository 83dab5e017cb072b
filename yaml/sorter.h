// The natural order of map keys: numbers and booleans by value, texts the way a
// person reads them (digit runs by value, non-letters before letters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace yaml {

// Kind numbers of the key order; only their order matters. Values of different
// kinds that compare equal as numbers are ordered by kind.
enum class KeyKind : int {
  Bool = 1,
  Int = 2,
  Int8 = 3,
  Int16 = 4,
  Int32 = 5,
  Int64 = 6,
  Uint = 7,
  Uint8 = 8,
  Uint16 = 9,
  Uint32 = 10,
  Uint64 = 11,
  Uintptr = 12,
  Float32 = 13,
  Float64 = 14,
  Null = 20,
  Map = 21,
  Optional = 22,
  List = 23,
  Text = 24,
  Record = 25,
};

// One map key as the order sees it: its kind and, for numbers and booleans,
// its value; for texts a view of the text.
struct SortKey {
  KeyKind kind = KeyKind::Null;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  bool b = false;
  std::string_view text;

  static SortKey boolean(bool v) {
    SortKey k;
    k.kind = KeyKind::Bool;
    k.b = v;
    return k;
  }
  static SortKey signedNumber(std::int64_t v, KeyKind kind = KeyKind::Int) {
    SortKey k;
    k.kind = kind;
    k.i = v;
    return k;
  }
  static SortKey unsignedNumber(std::uint64_t v, KeyKind kind = KeyKind::Uint64) {
    SortKey k;
    k.kind = kind;
    k.u = v;
    return k;
  }
  static SortKey floating(double v, KeyKind kind = KeyKind::Float64) {
    SortKey k;
    k.kind = kind;
    k.f = v;
    return k;
  }
  static SortKey string(std::string_view v) {
    SortKey k;
    k.kind = KeyKind::Text;
    k.text = v;
    return k;
  }
  static SortKey other(KeyKind kind) {
    SortKey k;
    k.kind = kind;
    return k;
  }
};

// The key order. Not a strict weak order (not-a-number keys, two records):
// sort with std::stable_sort, never std::sort.
bool keyLess(const SortKey& a, const SortKey& b);

// The text part of the order, on Unicode code points (invalid bytes read as U+FFFD).
bool textLess(std::string_view a, std::string_view b);

// The code point at s[i] and its width in bytes; a byte that starts no valid
// UTF-8 sequence (overlong forms and surrogates included) reads as U+FFFD of width 1.
char32_t decodeRune(std::string_view s, std::size_t i, std::size_t& width);

// Unicode category L and Nd, from the committed range tables.
bool isUnicodeLetter(char32_t c);
bool isUnicodeDigit(char32_t c);

}  // namespace yaml
