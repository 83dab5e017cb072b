#pragma once
// Data-map and record utilities of the blueprint library: the two-column
// summary table, sorted deep copies, field-by-field record merges and the
// spec-to-maps conversion.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "yaml/yaml.h"

namespace bl::util {

// The two-column text table of a map: a rule, the "LABEL"/"VALUE" header, a
// rule, one row per entry in key order, a rule. Cells are padded to the
// widths ("left" pads on the right, "right" on the left); longer keys and
// values are cut to width - 2 bytes and "..". Values print as %v with line
// ends, returns and tabs escaped; hideEmpty drops rows whose value is blank.
std::string DataMapTable(const std::map<std::string, yaml::Value>& data, std::string_view alignment, int keyWidth,
                         int valueWidth, std::string_view prefix, int padding, bool hideEmpty);

// A copy of the map; nested text-keyed maps are copied the same way.
std::map<std::string, yaml::Value> SortMapStringInterface(const std::map<std::string, yaml::Value>& data);

// A document's spec as a list of maps: a list of maps gives its maps, a single
// map a list of one; anything else (a list holding any other element too)
// gives an empty list.
std::vector<yaml::Mapping> TransformToMap(const yaml::Value& spec);

namespace detail {
void mergeStructFields(const yaml::detail::StructInfo& info, void* dst, const void* src,
                       const std::vector<std::string>& skip);
}

// Copies every member of src that is set (not unset by yaml::isUnset: an
// absent optional, a null value, a zero scalar, a record of unset members)
// onto dst, in declaration order, except the members named in skip.
template <class T>
requires yaml::IsRecord<T>
void MergeStructFields(T& dst, const T& src, const std::vector<std::string>& skip) {
  detail::mergeStructFields(yaml::getStructInfo<T>(), &dst, &src, skip);
}

}  // namespace bl::util
