#pragma once
// Names between percent signs filled from the merged values ("!format" texts).
#include <map>
#include <string>

namespace qz {

// Each "%name%" of the format replaced by its value (not scanned again); "%%"
// gives one "%". Throws platform::errors::Error for an unknown name or a name
// left open.
std::string Substitute(const std::string& format, const std::map<std::string, std::string>& values);

}  // namespace qz
