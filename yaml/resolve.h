#pragma once
// Scalar resolution: what a plain or tagged scalar means, by YAML 1.1 rules
// plus the codec's custom-tag rule; and the base64 and base-60 helpers that
// the decoder and the encoder share.
#include <string>
#include <string_view>

#include "yaml/yaml.h"

namespace yaml {

inline constexpr std::string_view tagPrefix = "tag:yaml.org,2002:";
inline constexpr std::string_view strTag = "tag:yaml.org,2002:str";
inline constexpr std::string_view boolTag = "tag:yaml.org,2002:bool";
inline constexpr std::string_view nullTag = "tag:yaml.org,2002:null";
inline constexpr std::string_view intTag = "tag:yaml.org,2002:int";
inline constexpr std::string_view floatTag = "tag:yaml.org,2002:float";
inline constexpr std::string_view timestampTag = "tag:yaml.org,2002:timestamp";
inline constexpr std::string_view binaryTag = "tag:yaml.org,2002:binary";
inline constexpr std::string_view mergeTag = "tag:yaml.org,2002:merge";
inline constexpr std::string_view seqTag = "tag:yaml.org,2002:seq";
inline constexpr std::string_view mapTag = "tag:yaml.org,2002:map";

// The resolved tag and typed value of a scalar. A tag that does not fit its
// text throws `Error` ("yaml: cannot decode ..."). The resolved tag views a
// constant or the given tag.
detail::Resolved resolve(std::string_view tag, std::string_view text);

// The tag of an untagged plain scalar: resolve("", text).tag, without building
// the value for the texts that are plainly texts.
std::string_view resolvedTag(std::string_view text);

bool resolvableTag(std::string_view tag);

// "!!name" for the standard tags, any other tag unchanged.
std::string shortTag(std::string_view tag);

// The four timestamp layouts; false when none reads the whole text.
bool parseTimestamp(std::string_view text, Time& out);

// RFC 3339 with an optional fraction of a second.
bool parseRFC3339(std::string_view text, Time& out);

// A duration text such as "1h30m" or "-1.5s"; false when it is not one.
bool parseDuration(std::string_view text, int64_t& ns);

// Padded standard base64; 70 characters and more are cut into lines of 70,
// each ended by a line feed.
std::string encodeBase64(std::string_view bytes);

// Padded standard base64, line feeds and carriage returns ignored (platform/text's decoder).
bool decodeBase64(std::string_view text, std::string& out);

// The base-60 float form ("1:30", "-1:30:00.5") that must be quoted to stay a text.
bool isBase60Float(std::string_view text);

}  // namespace yaml
