// Byte-wise text helpers that know only ASCII letters: every other byte, those of
// UTF-8 sequences among them, stays as it is. Names, keys, schemes and header names
// are compared and folded this way; words meant for people go through case.h.
#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// "Content-Type" gives "content-type".
std::string ToLowerASCII(std::string_view s);
// "content-type" gives "CONTENT-TYPE".
std::string ToUpperASCII(std::string_view s);
// Whether c is ASCII white space: blank, tab, line feed, carriage return,
// vertical tab or form feed.
constexpr bool IsSpaceASCII(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
// s without its leading and trailing ASCII white space.
std::string_view TrimSpaceASCII(std::string_view s);

// Whether a and b are equal when ASCII letters are folded to one case.
bool EqualFoldASCII(std::string_view a, std::string_view b);

// Every occurrence of `from` in `text` replaced by `to`, left to right, never
// looking again at text already put in; an empty `from` leaves `text` as it is.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

}  // namespace platform::text
