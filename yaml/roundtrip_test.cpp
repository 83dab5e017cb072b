// Decoding and encoding together: what Marshal writes reads back as the same
// value, and inputs that decode can always be written and read again.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "yaml/encode.h"
#include "yaml/yaml.h"

namespace yaml {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so bytes and line ends are kept as written.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every .yaml fixture of the codec, the real-looking files among them.
std::vector<fs::path> corpus() {
  std::vector<fs::path> out;
  // Only the .yaml extension counts; other files under the fixture tree are ignored.
  for (const auto& e : fs::recursive_directory_iterator(fs::path(QZ_SOURCE_DIR) / "tests/fixtures/yaml")) {
    if (e.path().extension() == ".yaml") out.push_back(e.path());
  }
  // Sorted for a fixed order. The mutation test draws from one generator across all files, so its
  // edits depend on this order.
  std::sort(out.begin(), out.end());
  return out;
}

bool isNumber(const Value& v) { return v.is<int64_t>() || v.is<uint64_t>() || v.is<double>(); }

// The caller must pass a value isNumber accepts, because the last line dereferences the double
// pointer unchecked.
long double numberOf(const Value& v) {
  if (auto* i = v.get<int64_t>()) return static_cast<long double>(*i);
  if (auto* u = v.get<uint64_t>()) return static_cast<long double>(*u);
  return static_cast<long double>(*v.get<double>());
}

// Equal, with numbers compared by value: 2.0 is written "2" and reads back whole.
bool sameByValue(const Value& a, const Value& b) {
  if (isNumber(a) && isNumber(b)) {
    long double x = numberOf(a);
    long double y = numberOf(b);
    // NaN counts as equal to NaN so ".nan" values survive the comparison.
    return x == y || (std::isnan(x) && std::isnan(y));
  }
  // From here both values have the same kind, so each get on b below finds its alternative.
  if (a.kind() != b.kind()) return false;
  if (auto* s = a.get<Sequence>()) {
    const auto& t = *b.get<Sequence>();
    if (s->size() != t.size()) return false;
    for (std::size_t i = 0; i < s->size(); ++i) {
      if (!sameByValue((*s)[i], t[i])) return false;
    }
    return true;
  }
  if (auto* m = a.get<Mapping>()) {
    const auto& n = *b.get<Mapping>();
    if (m->size() != n.size()) return false;
    // Mappings compare without regard to order: each key of a is looked up in b and its value must
    // match, with equal sizes required first.
    for (const auto& item : *m) {
      bool found = false;
      for (const auto& other : n) {
        if (sameByValue(item.Key, other.Key)) {
          found = sameByValue(item.Value, other.Value);
          break;
        }
      }
      if (!found) return false;
    }
    return true;
  }
  if (auto* s = a.get<MapSlice>()) {
    const auto& t = *b.get<MapSlice>();
    if (s->size() != t.size()) return false;
    // Ordered maps compare pair by pair, so order and duplicate keys both matter.
    for (std::size_t i = 0; i < s->size(); ++i) {
      if (!sameByValue((*s)[i].Key, t[i].Key) || !sameByValue((*s)[i].Value, t[i].Value)) return false;
    }
    return true;
  }
  return a == b;
}

// Every fixture that decodes must have Marshal output that decodes, equals the first value by
// value, and encodes again to identical text. Fixtures that throw are skipped, and checked > 10
// keeps an empty corpus from passing.
TEST(Roundtrip, MarshalReadsBackAsTheSameValue) {
  int checked = 0;
  for (const auto& path : corpus()) {
    std::string text = readFile(path);
    Value first;
    try {
      Unmarshal(text, first);
    } catch (const Error&) {
      continue;  // fixtures of failures
    }
    std::string once = Marshal(first);
    Value second;
    ASSERT_NO_THROW(Unmarshal(once, second)) << path << "\n" << once;
    EXPECT_TRUE(sameByValue(first, second)) << path << "\n" << once;
    EXPECT_EQ(once, Marshal(second)) << path;
    ++checked;
  }
  EXPECT_GT(checked, 10);
}

TEST(Roundtrip, OrderedMapsKeepOrderAndDuplicates) {
  // The key "b" appears twice, out of sorted order; both must survive encoding and decoding, and a
  // default Value is written as null.
  MapSlice items{{Value("b"), Value(1)}, {Value("a"), Value(Sequence{Value("x"), Value(2.5)})}, {Value("b"), Value()}};
  std::string text = Marshal(items);
  EXPECT_EQ("b: 1\na:\n- x\n- 2.5\nb: null\n", text);
  MapSlice back;
  Unmarshal(text, back);
  EXPECT_EQ(items, back);
}

// Seeded mutations of the corpus: whatever decodes must be written and read again.
TEST(Roundtrip, MutatedInputsThatDecodeAlsoEncode) {
  // Edit characters are YAML indicators, whitespace, a few letters and one two-byte sequence, so
  // edits can also break multibyte text.
  const std::string alphabet = " \n\t:-?[]{},#&*!|>'\"%@`\\0aZ~.\xC3\xA9";
  // The fixed seed makes every run apply the same edits.
  std::mt19937 rng(12345);
  int decoded = 0;
  for (const auto& path : corpus()) {
    std::string base = readFile(path);
    if (base.empty()) continue;
    for (int round = 0; round < 40; ++round) {
      std::string text = base;
      int edits = std::uniform_int_distribution<int>(1, 4)(rng);
      // Erasing can empty the text; the guard stops the next draw, whose range 0..size-1 would
      // then be invalid.
      for (int k = 0; k < edits && !text.empty(); ++k) {
        std::size_t pos = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(rng);
        char c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
        // Each edit overwrites, inserts or erases one byte at pos.
        switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
          case 0: text[pos] = c; break;
          case 1: text.insert(pos, 1, c); break;
          default: text.erase(pos, 1); break;
        }
      }
      Value v;
      try {
        Unmarshal(text, v);
      } catch (const Error&) {
        continue;
      }
      ++decoded;
      std::string once;
      // Only texts that decoded are checked: they must encode without throwing and the output must
      // decode again, with no equality required.
      ASSERT_NO_THROW(once = Marshal(v)) << text;
      Value again;
      ASSERT_NO_THROW(Unmarshal(once, again)) << text << "\n---\n" << once;
    }
  }
  // Fails if the edits are so harsh that hardly anything decodes.
  EXPECT_GT(decoded, 100);
}

}  // namespace
}  // namespace yaml
