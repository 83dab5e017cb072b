// Case conversion of identifiers and labels.
#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Lower-case words joined by "_": breaks between a lower-case and an upper-case letter,
// before the last capital of a run when a lower-case letter follows, and before a digit
// run that lower-case letters follow; "-", "_" and white space each become one "_";
// punctuation stays in place. "HTTP20xOK" gives "http_20x_ok".
std::string ToSnakeCase(std::string_view text);

// The same words joined by `delimiter`.
std::string ToDelimitedCase(std::string_view text, char delimiter);

}  // namespace platform::text
