/*
 * Checks KeyDecoder against expected keys: control keys, CR and LF handling, cursor and page
 * sequences in CSI and SS3 form, modifiers, unknown sequences, and valid and malformed UTF-8. A
 * fresh decoder per case keeps state from leaking between cases, and the second test shows that
 * cutting the input anywhere gives the same keys.
 */
#include "platform/prompt/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::prompt {
namespace {

// ch is 0 for keys that are not characters, matching what the decoder pushes, since operator==
// compares both fields.
Key K(Key::Kind kind) { return Key{kind, 0}; }
Key C(char32_t ch) { return Key{Key::Char, ch}; }

TEST(KeyDecoder, BytesAndSequences) {
  const struct {
    std::string bytes;
    std::vector<Key> keys;
  } cases[] = {
      {"ab", {C('a'), C('b')}},
      {"\r", {K(Key::Enter)}},
      {"\n", {K(Key::Enter)}},
      {"\r\n", {K(Key::Enter)}},
      {"\r\r", {K(Key::Enter), K(Key::Enter)}},
      {"\n\n", {K(Key::Enter), K(Key::Enter)}},
      {"\x7f\x08", {K(Key::Backspace), K(Key::Backspace)}},
      {"\x15\x03\x04", {K(Key::ClearLine), K(Key::Interrupt), K(Key::EndOfFile)}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {K(Key::Up), K(Key::Down), K(Key::Right), K(Key::Left)}},
      {"\x1bOA\x1bOB\x1bOH\x1bOF", {K(Key::Up), K(Key::Down), K(Key::Home), K(Key::End)}},
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {K(Key::Home), K(Key::End), K(Key::Home), K(Key::End), K(Key::Home), K(Key::End)}},
      {"\x1b[3~\x1b[5~\x1b[6~", {K(Key::Delete), K(Key::PageUp), K(Key::PageDown)}},
      {"\x1b[1;5A\x1b[3;2~", {K(Key::Up), K(Key::Delete)}},
      {"\x1b[200~x", {C('x')}},  // unknown sequences give nothing
      {"\x1bx", {C('x')}},       // a lone escape is dropped
      {"\x07\x1a\t", {}},        // other controls give nothing
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", {C(0xE9), C(0x20AC), C(0x1F600)}},
      {"\xff", {C(0xFFFD)}},
      {"\xc3x", {C(0xFFFD), C('x')}},
      {"\xc0\x80", {C(0xFFFD), C(0xFFFD)}},  // never a valid lead byte
      {"\xe0\x80\x80", {C(0xFFFD)}},         // overlong
      {"\xed\xa0\x80", {C(0xFFFD)}},         // a surrogate
  };
  for (const auto& c : cases) {
    KeyDecoder decoder;
    EXPECT_EQ(c.keys, decoder.Feed(c.bytes)) << testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoder, SequencesSplitAcrossReadsGiveTheSameKeys) {
  // The input holds a CSI with a parameter, a three-byte character, CR LF, an SS3 and a modified
  // CSI, so some cut lands inside each.
  const std::string whole = "a\x1b[5~\xe2\x82\xac\r\n\x1bOB\x1b[1;5C";
  KeyDecoder once;
  const std::vector<Key> expected = once.Feed(whole);
  // Six keys: a, PageUp, the euro sign, one Enter for CR LF, Down and Right.
  ASSERT_EQ(6u, expected.size());
  for (std::size_t cut = 1; cut < whole.size(); ++cut) {
    KeyDecoder split;
    auto keys = split.Feed(whole.substr(0, cut));
    auto rest = split.Feed(whole.substr(cut));
    keys.insert(keys.end(), rest.begin(), rest.end());
    EXPECT_EQ(expected, keys) << "cut at " << cut;
  }
  KeyDecoder byByte;
  std::vector<Key> keys;
  for (char c : whole) {
    auto some = byByte.Feed(std::string(1, c));
    keys.insert(keys.end(), some.begin(), some.end());
  }
  EXPECT_EQ(expected, keys);
}

}  // namespace
}  // namespace platform::prompt
