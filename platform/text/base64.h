// Standard Base64 with padding ("+" and "/"), the one codec for HTTP credentials,
// YAML binary values and file contents that hosted repositories send.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// One line of padded standard Base64.
std::string Base64Encode(std::string_view bytes);

// The bytes of padded standard Base64; "\r" and "\n" anywhere are passed over, and
// unused bits of the last character are ignored. Nothing when the text is no valid
// Base64; `errorAt`, when given, then receives the offset in `text` of the first
// byte in error (the text's length when it ends early).
std::optional<std::string> Base64Decode(std::string_view text, size_t* errorAt = nullptr);

}  // namespace platform::text
