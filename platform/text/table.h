#pragma once
// The text tables of server replies (validation failures, plugin lists): a header
// line, a rule and rows, every line indented by four blanks; cells wider than 30
// columns are wrapped with the breaks chosen to keep the lines even.
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// Columns taken on a terminal: East Asian wide characters 2, combining marks 0.
int DisplayWidth(std::string_view s);

// "\n    <title>\n\n    " followed by the table, each line ending in "\n    ".
std::string TableText(std::string_view title, const std::vector<std::string>& header,
                      const std::vector<std::vector<std::string>>& rows);

}  // namespace platform::text
