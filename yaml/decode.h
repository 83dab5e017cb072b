#pragma once
// Helpers of the typed decoder that tools and tests share: the one-line
// rendering of a decoded value, and the text forms used in messages.
#include <string>
#include <string_view>

#include "yaml/yaml.h"

namespace yaml {

// One line per value: null, true, 12, 8.0, 1e+06, "text" (quoted), !<TAG> "VALUE"
// for a custom tag, [a, b] and {k: v} in their order.
std::string RenderValue(const Value& v);

// A floating number in the shortest %g form ("1e+06", "0.5", "+Inf", "NaN").
std::string FormatFloat(double f);

// A text in double quotes with backslash escapes, as %q prints it.
std::string QuoteText(std::string_view s);

}  // namespace yaml
