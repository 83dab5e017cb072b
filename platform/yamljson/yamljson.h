#pragma once
// The bridge between JSON texts and YAML texts, over our YAML codec and the JSON
// reader and writer.
#include <string>
#include <string_view>

namespace platform::yamljson {

// The JSON text as one YAML document: map keys in sorted order, a two-blank
// indent. A number written without ".", "e" or "E" that fits a signed 64-bit
// number stays whole; every other number is a floating one. Throws
// platform::json::SyntaxError for malformed JSON and yaml::Error when the value
// cannot be written.
std::string JsonToYaml(std::string_view json);

// The first YAML document as compact JSON (YAML 1.1 scalars: yes, no, on and off
// are booleans). Map keys become texts (whole numbers in decimal, floating ones in
// their shortest form, booleans true or false, null "null") in sorted order, and
// every number is written as a floating one. An empty document gives "null".
// Throws yaml::Error for malformed YAML and platform::errors::Error for a value
// JSON cannot hold.
std::string YamlToJson(std::string_view yaml);

}  // namespace platform::yamljson
