// Terminal facts and ANSI colours.
#pragma once

#include <string>
#include <string_view>

namespace platform::term {

// ANSI foreground colour codes.
enum class Colour : int {
  Black = 30,
  Red = 31,
  Green = 32,
  Yellow = 33,
  Blue = 34,
  Magenta = 35,
  Cyan = 36,
  White = 37
};

// The bold colour format of a code, holding one "%s": ESC "[1;<code>m" "%s" ESC "[0m".
// Used unconditionally: these sequences are written to files and pipes too.
std::string BoldFormat(Colour colour);
// The text in bold colour, always with escapes.
std::string Bold(Colour colour, std::string_view text);

// Whether the descriptor is a terminal.
bool IsTerminal(int fd);

// Whether the conditional colours below write escape sequences: not when NO_COLOR is
// non-empty, nor when TERM is "dumb", nor when standard output is not a terminal.
// Decided once, at first use.
bool ColourEnabled();
// The same rule over given facts (null means unset).
bool ColourEnabledFor(const char* noColor, const char* termName, bool stdoutIsTerminal);

// The text in plain colour (ESC "[<code>m" text ESC "[0m") when ColourEnabled(), else as is.
std::string Paint(Colour colour, std::string_view text);
// The same with the decision given.
std::string Paint(Colour colour, std::string_view text, bool enabled);

// Text from outside (a server's message, an archive's entry name) made safe to
// print: control characters other than line feed and tab, DEL, the C1 controls and
// the bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to
// U+2069) are shown as "\u001b", "\u202e" and the like, and each byte that is not
// part of well-formed UTF-8 as "\x9b" and the like, so they can neither move the
// cursor, clear the screen, retitle the window, paint nor reorder what follows.
std::string Printable(std::string_view text);
// The same for a finished console line, in which the colour sequences of this
// layer (Paint, Bold, BoldFormat: ESC "[" ["1;"] "3" digit "m" and ESC "[0m") stay
// as they are; any other sequence is shown, never sent.
std::string PrintableKeepingColours(std::string_view text);

// Prepares the console behind standard output for ANSI sequences where that needs doing;
// failures are ignored. Terminals here interpret them already.
void EnableVirtualTerminal();

}  // namespace platform::term
