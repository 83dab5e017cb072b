/*
 * Checks the colour, terminal and printing helpers of term.h through fixed cases. Bold and
 * BoldFormat must always write escapes. Colour is decided by ColourEnabledFor over given facts
 * rather than the real environment. Printable and PrintableKeepingColours are fed control
 * sequences, C1 controls, malformed UTF-8 and bidirectional characters, and must show each as an
 * escape while passing ordinary text, line feeds, tabs and, in the second, this layer's own colour
 * sequences.
 */
#include "platform/term/term.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace platform::term {
namespace {

TEST(Bold, AlwaysWritesTheSequences) {
  EXPECT_EQ("\x1b[1;31m%s\x1b[0m", BoldFormat(Colour::Red));
  EXPECT_EQ("\x1b[1;36mname\x1b[0m", Bold(Colour::Cyan, "name"));
  // An empty text still gets both the opening and the closing sequence.
  EXPECT_EQ("\x1b[1;30m\x1b[0m", Bold(Colour::Black, ""));
}

TEST(ColourEnabledFor, Rules) {
  struct Case {
    const char* noColor;
    const char* term;
    bool tty;
    bool want;
  };
  // Only a non-empty NO_COLOR turns colour off, and TERM must equal "dumb" exactly ("dumber"
  // leaves colour on). An unset TERM leaves colour on, and output that is not a terminal always
  // turns it off.
  const Case cases[] = {
      {nullptr, "xterm", true, true},  {"", "xterm", true, true},        {"1", "xterm", true, false},
      {nullptr, "dumb", true, false},  {nullptr, "xterm", false, false}, {nullptr, nullptr, true, true},
      {nullptr, "dumber", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, ColourEnabledFor(c.noColor, c.term, c.tty))
        << (c.noColor ? c.noColor : "(unset)") << " " << (c.term ? c.term : "(unset)") << " " << c.tty;
  }
}

TEST(Paint, PlainColourOnlyWhenEnabled) {
  // Paint writes the plain code, without the "1;" that Bold adds.
  EXPECT_EQ("\x1b[32m[Parallel]\x1b[0m", Paint(Colour::Green, "[Parallel]", true));
  EXPECT_EQ("[Parallel]", Paint(Colour::Green, "[Parallel]", false));
}

TEST(IsTerminal, PipesAreNot) {
  int fds[2];
  // Both ends of a fresh pipe must report false.
  ASSERT_EQ(0, pipe(fds));
  EXPECT_FALSE(IsTerminal(fds[0]));
  EXPECT_FALSE(IsTerminal(fds[1]));
  close(fds[0]);
  close(fds[1]);
  // An invalid descriptor must report false as well.
  EXPECT_FALSE(IsTerminal(-1));
}

}  // namespace
}  // namespace platform::term

TEST(Printable, ControlCharactersShownNotSent) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text, ümlaut → arrow", "plain text, ümlaut → arrow"},
      {"two\nlines\tand a tab", "two\nlines\tand a tab"},
      {"\x1b]0;owned\x07title", "\\u001b]0;owned\\u0007title"},
      {"\x1b[2J\x1b[31mred", "\\u001b[2J\\u001b[31mred"},
      {"back\rover\b\x7f", "back\\u000dover\\u0008\\u007f"},
      {"c1 \xc2\x9b"
       "31m csi, \xc2\xa0 kept",
       "c1 \\u009b31m csi, \xc2\xa0 kept"},
      {std::string("nul\0in", 6), "nul\\u0000in"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, platform::term::Printable(c.in)) << c.in;
}

TEST(Printable, BytesOutsideUtf8AndReorderingCharactersShownNotSent) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"folder\x9b"
       "31m",
       "folder\\x9b31m"},
      {"encoded \xc2\x9b, \xc2\x80 and \xc2\x9f", "encoded \\u009b, \\u0080 and \\u009f"},
      {"stray \x80\xbf continuation", "stray \\x80\\xbf continuation"},
      {"overlong \xc0\xaf \xe0\x80\xaf \xf0\x80\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf \\xf0\\x80\\x80\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"beyond \xf4\x90\x80\x80 \xf5\x80\x80\x80 \xff", "beyond \\xf4\\x90\\x80\\x80 \\xf5\\x80\\x80\\x80 \\xff"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"cut \xf0\x9f\x98 then text", "cut \\xf0\\x9f\\x98 then text"},
      {"lead \xc3 then \xc3\xa9", "lead \\xc3 then \xc3\xa9"},
      {"letters ü € 𝄞 中", "letters ü € 𝄞 中"},
      {"\xe2\x80\xaaleft\xe2\x80\xae", "\\u202aleft\\u202e"},
      {"\xe2\x81\xa6x\xe2\x81\xa9 \xe2\x80\xa9 \xe2\x81\xaa", "\\u2066x\\u2069 \xe2\x80\xa9 \xe2\x81\xaa"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, platform::term::Printable(c.in)) << c.in;
    EXPECT_EQ(c.want, platform::term::PrintableKeepingColours(c.in)) << c.in;
  }
}

// Only the exact sequences Bold and Paint write survive; a title sequence inside kept colours, a
// screen clear, look-alike codes, a cut sequence and a C1 introducer are all escaped, as are a raw
// invalid byte and an override between kept colours.
TEST(PrintableKeepingColours, OnlyTheColoursOfThisLayerPass) {
  using platform::term::Colour;
  struct Case {
    std::string in, want;
  } cases[] = {
      {platform::term::Bold(Colour::Cyan, "x") + platform::term::Paint(Colour::Green, "y", true),
       "\x1b[1;36mx\x1b[0m\x1b[32my\x1b[0m"},
      {"\x1b[1;33m\x1b[1;31mfatal \x1b]0;owned\x07\x1b[0m\x1b[0m",
       "\x1b[1;33m\x1b[1;31mfatal \\u001b]0;owned\\u0007\x1b[0m\x1b[0m"},
      {"\x1b[2J\x1b[38m\x1b[1;3m\x1b[0;31m\x1b[3", "\\u001b[2J\\u001b[38m\\u001b[1;3m\\u001b[0;31m\\u001b[3"},
      {"c1 \xc2\x9b"
       "31m\rback",
       "c1 \\u009b31m\\u000dback"},
      {"\x1b[1;31m\x9b\xe2\x80\xae"
       "err\x1b[0m",
       "\x1b[1;31m\\x9b\\u202eerr\x1b[0m"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, platform::term::PrintableKeepingColours(c.in)) << c.in;
}
