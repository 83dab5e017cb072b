#pragma once
// Keys from the bytes a terminal in raw mode sends: UTF-8 characters, the escape
// sequences of the cursor and page keys, and the control keys a question reacts to.
// Sequences may arrive split across reads; the decoder keeps the unfinished part.
#include <string>
#include <string_view>
#include <vector>

namespace platform::prompt {

struct Key {
  enum Kind {
    Char,       // a printable character, in `ch`
    Enter,      // CR or LF (CR LF counts once)
    Backspace,  // DEL or BS
    Delete,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    ClearLine,  // Ctrl-U
    Interrupt,  // Ctrl-C
    EndOfFile,  // Ctrl-D
    Resize,     // not a key: the window changed size, so the question is redrawn
  };
  Kind kind = Char;
  char32_t ch = 0;

  bool operator==(const Key&) const = default;
};

class KeyDecoder {
 public:
  // The keys completed by these bytes; bytes of unknown sequences and other control
  // characters give no key.
  std::vector<Key> Feed(std::string_view bytes);

 private:
  void Byte(unsigned char b, std::vector<Key>& out);
  void Sequence(std::vector<Key>& out);

  enum class State { Ground, Escape, Csi, Ss3, Utf8 } state_ = State::Ground;
  std::string params_;    // the parameter bytes of a CSI sequence
  char32_t partial_ = 0;  // the code point being gathered
  int remaining_ = 0;     // continuation bytes still due
  char32_t minimum_ = 0;  // the smallest code point the sequence's length may encode
  bool lastWasCr_ = false;
};

// The code point as UTF-8.
std::string Utf8(char32_t ch);

}  // namespace platform::prompt
