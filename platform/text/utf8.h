// UTF-8 as Go reads and writes it: a byte that starts no valid sequence reads as
// U+FFFD one byte wide, and a value that is no character is written as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

// Whether r is a character: at most U+10FFFF and no surrogate.
constexpr bool ValidRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

// The character at the start of a non-empty s and its width in bytes (U+FFFD and
// width 1 for an invalid or short sequence).
char32_t DecodeRune(std::string_view s, size_t& width);
// Appends the character's bytes (those of U+FFFD for surrogates and values past U+10FFFF).
void AppendRune(std::string& out, char32_t rune);
// The number of characters in s, an invalid byte counting as one.
size_t RuneCount(std::string_view s);
// Whether r is Unicode white space: the ASCII ones, U+0085, U+00A0 and the
// space separators above them.
bool IsSpaceRune(char32_t r);

}  // namespace platform::text
