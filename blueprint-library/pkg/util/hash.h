#pragma once
// MD5 digests of data maps, taken over their compact JSON text, so that a
// change of any value (at any depth) changes the digest.
#include <map>
#include <string>
#include <vector>

#include "yaml/yaml.h"

namespace bl::util {

// The MD5 digest (32 lower-case hexadecimal digits) of the map's compact JSON
// text: keys at every level in byte order, "<", ">" and "&" escaped. A value
// JSON cannot hold (NaN, infinities, a map with keys that are not texts)
// throws the encoder's error.
std::string Md5HashFromMap(const std::map<std::string, yaml::Value>& data);

// The digest of the entries whose key is in `keys` (exclude off) or not in
// it (exclude on); an empty key list takes the whole map. A list element
// matches only when it is a text equal to the key.
std::string Md5HashFromFilteredMap(const std::map<std::string, yaml::Value>& data, const std::vector<yaml::Value>& keys,
                                   bool exclude);

}  // namespace bl::util
