#pragma once
#include <string>

namespace bl::util {

// A random password of n characters from the secure random source: letters and
// digits, ending (when long enough) with a digit, an upper-case and a lower-case
// letter. n <= 0 gives "". A failing random source is fatal.
std::string GeneratePassword(int n);

}  // namespace bl::util
