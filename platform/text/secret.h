// How a secret shows. A secret value of any length, wherever it is printed as a
// value or quoted inside a message, is replaced by the mask as a whole; the text
// around it is never touched. So the value is masked where it is formatted, by
// whoever knows it is secret, and never searched for in finished lines (where a
// short secret such as "file" would eat the program's own words).
#pragma once

#include <string>
#include <string_view>

namespace platform::text {

inline constexpr std::string_view SecretMask = "*****";

// The text as it may be printed: the mask for a secret, else the text itself.
inline std::string Shown(std::string_view text, bool secret) { return std::string(secret ? SecretMask : text); }

}  // namespace platform::text
