/*
 * Turns raw terminal bytes into Keys with a state machine whose state survives between Feed calls,
 * so a sequence split across reads still decodes. Feed passes each byte to Byte, which first
 * continues any escape or UTF-8 sequence under way and otherwise maps the byte or starts a
 * sequence; Sequence looks up a finished CSI or SS3 code. Utf8 goes the other way.
 */
#include "platform/prompt/keys.h"

namespace platform::prompt {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
}

// The range picks the length; for example 0xE9 is below 0x800, so two bytes: 0xC0|3 = 0xC3, then
// 0x80|0x29 = 0xA9.
std::string Utf8(char32_t ch) {
  std::string out;
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
  return out;
}

std::vector<Key> KeyDecoder::Feed(std::string_view bytes) {
  std::vector<Key> out;
  for (char c : bytes) Byte(static_cast<unsigned char>(c), out);
  return out;
}

void KeyDecoder::Sequence(std::vector<Key>& out) {
  // Final byte and parameters of CSI/SS3 sequences: "A" (up), "5~" (page up), ...
  static const struct {
    const char* code;
    Key::Kind kind;
  } kCodes[] = {{"A", Key::Up},      {"B", Key::Down},    {"C", Key::Right},    {"D", Key::Left}, {"H", Key::Home},
                {"F", Key::End},     {"1~", Key::Home},   {"7~", Key::Home},    {"4~", Key::End}, {"8~", Key::End},
                {"3~", Key::Delete}, {"5~", Key::PageUp}, {"6~", Key::PageDown}};
  // For "1;5A" the final 'A' is no '~', so code becomes "A" (Up); for "3;2~" the first parameter
  // is kept, giving "3~" (Delete).
  std::string code = params_;
  // Modifiers ("1;5A" for Ctrl-Up) do not change what the key does here.
  if (auto semi = code.find(';'); semi != std::string::npos && !code.empty()) {
    char final = code.back();
    std::string first = code.substr(0, semi);
    code = (final == '~' ? first : std::string()) + final;
  }
  // A code with no entry, such as "200~", adds no key.
  for (const auto& entry : kCodes) {
    if (code == entry.code) {
      out.push_back(Key{entry.kind, 0});
      return;
    }
  }
}

void KeyDecoder::Byte(unsigned char b, std::vector<Key>& out) {
  // The flag is cleared for every byte, so an LF is swallowed only when it comes right after a CR.
  const bool wasCr = lastWasCr_;
  lastWasCr_ = false;
  switch (state_) {
    case State::Escape:
      if (b == '[') {
        state_ = State::Csi;
        params_.clear();
        return;
      }
      if (b == 'O') {
        state_ = State::Ss3;
        params_.clear();
        return;
      }
      // A lone escape (the Escape key) means nothing here; the byte after it counts.
      state_ = State::Ground;
      break;
    case State::Csi:
      params_ += static_cast<char>(b);
      // A byte from 0x40 to 0x7E ends a CSI sequence; the bytes before it are gathered as
      // parameters.
      if (b >= 0x40 && b <= 0x7E) {
        Sequence(out);
        state_ = State::Ground;
      } else if (params_.size() > 16) {
        state_ = State::Ground;  // not a key sequence; drop it
      }
      return;
    case State::Ss3:
      // SS3 takes exactly one byte after "ESC O", so the sequence ends here.
      params_ = std::string(1, static_cast<char>(b));
      Sequence(out);
      state_ = State::Ground;
      return;
    case State::Utf8:
      if ((b & 0xC0) == 0x80) {
        // Six bits per byte: E2 82 AC starts at 2, then 2<<6|2 = 0x82, then 0x82<<6|0x2C = 0x20AC.
        partial_ = (partial_ << 6) | (b & 0x3F);
        if (--remaining_ == 0) {
          state_ = State::Ground;
          // minimum_ catches overlong forms: E0 80 80 decodes to 0, below 0x800. The other tests
          // refuse values past Unicode and UTF-16 surrogates.
          bool bad = partial_ < minimum_ || partial_ > 0x10FFFF || (partial_ >= 0xD800 && partial_ <= 0xDFFF);
          out.push_back(Key{Key::Char, bad ? kReplacement : partial_});
        }
        return;
      }
      // A sequence cut short: what came is one bad character, this byte starts anew.
      out.push_back(Key{Key::Char, kReplacement});
      state_ = State::Ground;
      break;
    case State::Ground: break;
  }

  if (b >= 0x80) {
    // C0, C1 and F5 to FF are never lead bytes, and a stray continuation byte lands here too; each
    // gives one replacement character.
    if (b >= 0xC2 && b <= 0xDF) {
      partial_ = b & 0x1F, remaining_ = 1, minimum_ = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      partial_ = b & 0x0F, remaining_ = 2, minimum_ = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      partial_ = b & 0x07, remaining_ = 3, minimum_ = 0x10000;
    } else {
      out.push_back(Key{Key::Char, kReplacement});
      return;
    }
    state_ = State::Utf8;
    return;
  }
  switch (b) {
    case '\r':
      lastWasCr_ = true;
      out.push_back(Key{Key::Enter, 0});
      return;
    case '\n':
      if (!wasCr) out.push_back(Key{Key::Enter, 0});
      return;
    case 0x7F:
    case 0x08: out.push_back(Key{Key::Backspace, 0}); return;
    case 0x15: out.push_back(Key{Key::ClearLine, 0}); return;
    case 0x03: out.push_back(Key{Key::Interrupt, 0}); return;
    case 0x04: out.push_back(Key{Key::EndOfFile, 0}); return;
    case 0x01: out.push_back(Key{Key::Home, 0}); return;
    case 0x05: out.push_back(Key{Key::End, 0}); return;
    case 0x1B: state_ = State::Escape; return;
    default:
      // Other controls below 0x20, such as Tab, give no key.
      if (b >= 0x20) out.push_back(Key{Key::Char, b});
      return;
  }
}

}  // namespace platform::prompt
