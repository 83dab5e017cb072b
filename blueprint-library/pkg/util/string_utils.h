#pragma once

#include <string>
#include <string_view>

namespace bl::util {

// Lower-case words joined by "-": "HTTPServer" gives "http-server", "GO_PATH" "go-path".
std::string ToKebabCase(std::string_view text);

}  // namespace bl::util
