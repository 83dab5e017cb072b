/*
 * Formats data maps as a padded two-column table and converts or merges yaml records. Padding
 * counts characters while cutting counts bytes, so a key or value with multi-byte characters can
 * be cut at a different point from where it is padded. mergeStructFields walks a record's
 * reflected members through type-erased accessors supplied by yaml::getStructInfo.
 */
#include "blueprint-library/pkg/util/maps.h"

#include <algorithm>

namespace bl::util {
namespace {

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), which is the number of
// characters in valid UTF-8.
size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string pad(std::string_view cell, int width, bool left) {
  size_t have = runeCount(cell);
  // A zero or negative width asks for no padding, and cells that are already as wide are returned
  // unchanged.
  size_t want = width > 0 ? static_cast<size_t>(width) : 0;
  if (have >= want) return std::string(cell);
  std::string fill(want - have, ' ');
  return left ? std::string(cell) + fill : fill + std::string(cell);
}

std::string cut(std::string text, int width) {
  // Widths below 2 never cut; otherwise, e.g. width 5 turns "abcdefg" into "abc..".
  if (width >= 2 && text.size() > static_cast<size_t>(width))
    return text.substr(0, static_cast<size_t>(width - 2)) + "..";
  return text;
}

// Escapes line breaks and tabs so that each entry stays on one table row.
std::string escapeBreaks(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos; }

}  // namespace

std::string DataMapTable(const std::map<std::string, yaml::Value>& data, std::string_view alignment, int keyWidth,
                         int valueWidth, std::string_view prefix, int padding, bool hideEmpty) {
  bool left = alignment != "right";
  size_t d = padding > 0 ? static_cast<size_t>(padding) : 0;
  std::string gap(d, ' ');
  // Each rule segment spans the cell width plus the padding on both sides.
  auto dashes = [&](int width) { return std::string(static_cast<size_t>(std::max(width, 0)) + 2 * d, '-'); };
  std::string rule = std::string(prefix) + " " + dashes(keyWidth) + " " + dashes(valueWidth) + "\n";
  auto row = [&](std::string_view key, std::string_view value) {
    return std::string(prefix) + "|" + gap + pad(key, keyWidth, left) + gap + "|" + gap + pad(value, valueWidth, left) +
           gap + "|\n";
  };
  std::string out = rule + row("LABEL", "VALUE") + rule;
  for (const auto& [k, v] : data) {
    // Values are escaped before cutting, so an escaped break counts as two bytes of the width;
    // hideEmpty tests the escaped and cut text.
    std::string value = cut(escapeBreaks(yaml::FormatValue(v)), valueWidth);
    if (hideEmpty && blank(value)) continue;
    out += row(cut(k, keyWidth), value);
  }
  return out + rule;
}

// std::map keeps its keys in order, so a plain copy is already sorted.
std::map<std::string, yaml::Value> SortMapStringInterface(const std::map<std::string, yaml::Value>& data) {
  // Values are copied whole, nested maps included.
  return data;
}

std::vector<yaml::Mapping> TransformToMap(const yaml::Value& spec) {
  std::vector<yaml::Mapping> out;
  if (const auto* m = spec.get<yaml::Mapping>()) {
    out.push_back(*m);
    return out;
  }
  if (const auto* list = spec.get<yaml::Sequence>()) {
    for (const auto& item : *list) {
      const auto* m = item.get<yaml::Mapping>();
      // One non-map element empties the result, even after earlier maps were collected; a scalar
      // spec also gives an empty list.
      if (!m) return {};
      out.push_back(*m);
    }
  }
  return out;
}

namespace detail {

void mergeStructFields(const yaml::detail::StructInfo& info, void* dst, const void* src,
                       const std::vector<std::string>& skip) {
  for (const auto& m : info.Members) {
    if (std::find(skip.begin(), skip.end(), m.Name) != skip.end()) continue;
    // Access takes a mutable pointer, so the source is cast for reading only; members named in
    // skip, or unset in src, leave dst as it was.
    const void* from = m.Access(const_cast<void*>(src));
    if (m.Ops->isUnset(from)) continue;
    m.Ops->assign(m.Access(dst), from);
  }
}

}  // namespace detail
}  // namespace bl::util
