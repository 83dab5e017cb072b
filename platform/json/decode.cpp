/*
 * Parses JSON text into the Value tree declared in decode.h and writes such trees back out. Parser
 * reads the input once, holding a single position in the string view. Top handles nesting with an
 * explicit stack of open containers, while the helpers for keys, strings, numbers and literals
 * each advance that position and throw SyntaxError through Fail at the first bad byte. Invalid
 * UTF-8 and unpaired surrogate escapes turn into U+FFFD rather than errors. Encode and
 * TypeMismatch are the out-of-line parts of what decode.h declares.
 */
#include "platform/json/decode.h"

#include <charconv>
#include <cstdio>

#include "platform/json/writer.h"
#include "platform/text/utf8.h"

namespace platform::json {

namespace {

// Counts open containers; opening the 10001st nested one fails with "exceeded max depth".
constexpr int kMaxDepth = 10000;

// A byte as the Go scanner names it in messages: the byte taken as a code point.
std::string QuoteChar(unsigned char c) {
  switch (c) {
    case '\'': return "'\\''";
    case '"': return "'\"'";
    case '\\': return "'\\\\'";
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\v': return "'\\v'";
    default: break;
  }
  char buf[16];
  if (c < 0x20 || c == 0x7f) {
    std::snprintf(buf, sizeof buf, "'\\x%02x'", c);
  } else if (c < 0x7f) {
    std::snprintf(buf, sizeof buf, "'%c'", c);
  } else if (c <= 0xa0 || c == 0xad) {
    std::snprintf(buf, sizeof buf, "'\\u%04x'", c);
  } else {
    std::snprintf(buf, sizeof buf, "'%c%c'", 0xC0 | (c >> 6), 0x80 | (c & 0x3F));
  }
  return buf;
}

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t ValidUtf8(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  // A sequence cut short by the end of the text counts as invalid.
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  }
  // Rejects overlong forms after E0 (second byte below A0) and the surrogate range after ED
  // (second byte A0 or above).
  if (n == 3 && ((c == 0xE0 && b(i + 1) < 0xA0) || (c == 0xED && b(i + 1) >= 0xA0))) return 0;
  // Rejects overlong forms after F0 (second byte below 90) and code points past U+10FFFF after F4
  // (second byte 90 or above).
  if (n == 4 && ((c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) >= 0x90))) return 0;
  return n;
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // Iterative, so that deeply nested input cannot exhaust the call stack.
  Value Top() {
    // An open container, plus, for an object, the key whose value is being parsed now.
    struct Frame {
      Value value;
      std::string key;
    };
    std::vector<Frame> stack;
    Value done;
    while (true) {
      SkipSpace();
      if (AtEnd()) Fail("looking for beginning of value");
      Value v;
      unsigned char c = Peek();
      if (c == '{' || c == '[') {
        if (stack.size() + 1 > kMaxDepth) Fail("exceeded max depth");
        ++pos_;
        SkipSpace();
        Frame f;
        f.value.kind = c == '{' ? Value::Kind::Object : Value::Kind::Array;
        unsigned char close = c == '{' ? '}' : ']';
        // An empty container is complete at once and goes straight to the hand-off loop below like
        // any finished value.
        if (!AtEnd() && Peek() == close) {
          ++pos_;
          v = std::move(f.value);
        } else {
          // For an object the first key and its colon are read before the frame is pushed, so the
          // next pass parses that key's value.
          if (c == '{') ReadKey(f.key);
          stack.push_back(std::move(f));
          continue;
        }
      } else {
        v = ParseScalar();
      }
      // A complete value: hand it to its container, closing those that end here.
      while (true) {
        if (stack.empty()) {
          SkipSpace();
          if (pos_ < s_.size()) Fail("after top-level value");
          return v;
        }
        Frame& top = stack.back();
        bool object = top.value.kind == Value::Kind::Object;
        if (object) {
          // The key is moved out here; the ReadKey after the next comma refills it.
          top.value.members.push_back({std::move(top.key), std::move(v)});
        } else {
          top.value.items.push_back(std::move(v));
        }
        SkipSpace();
        const char* context = object ? "after object key:value pair" : "after array element";
        if (AtEnd()) Fail(context);
        if (Peek() == ',') {
          ++pos_;
          if (object) {
            SkipSpace();
            ReadKey(top.key);
          }
          // Back to the outer loop to parse the next element or member value.
          break;
        }
        if (Peek() == (object ? '}' : ']')) {
          ++pos_;
          v = std::move(top.value);
          stack.pop_back();
          continue;
        }
        // Anything else fails at that byte, as in "[1 2]", which gives "invalid character '2'
        // after array element".
        Fail(context);
      }
    }
  }

 private:
  [[noreturn]] void Fail(std::string_view context) {
    // At the end the offset is the text's length. Otherwise it is one past the bad byte: "[1 2]"
    // fails at index 3 with offset 4.
    if (pos_ >= s_.size()) throw SyntaxError("unexpected end of JSON input", s_.size());
    throw SyntaxError(
        "invalid character " + QuoteChar(static_cast<unsigned char>(s_[pos_])) + " " + std::string(context), pos_ + 1);
  }

  bool AtEnd() const { return pos_ >= s_.size(); }
  unsigned char Peek() const { return static_cast<unsigned char>(s_[pos_]); }

  // Only the four JSON white-space bytes are skipped.
  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\r' || Peek() == '\n')) ++pos_;
  }

  // An object key and its colon, leaving the position at the value.
  void ReadKey(std::string& key) {
    // Keys must be strings, so an unquoted key or a trailing comma before '}' fails here.
    if (AtEnd() || Peek() != '"') Fail("looking for beginning of object key string");
    key = ParseString();
    SkipSpace();
    if (AtEnd() || Peek() != ':') Fail("after object key");
    ++pos_;
  }

  Value ParseScalar() {
    unsigned char c = Peek();
    if (c == '"') {
      Value v;
      v.kind = Value::Kind::String;
      v.text = ParseString();
      return v;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber();
    if (c == 't') return Literal("true", Value{Value::Kind::Bool, true, 0, "", {}, {}});
    if (c == 'f') return Literal("false", Value{Value::Kind::Bool, false, 0, "", {}, {}});
    if (c == 'n') return Literal("null", Value{});
    // Reached with pos_ inside the text, since Top checks AtEnd first; Fail never returns.
    Fail("looking for beginning of value");
  }

  Value Literal(std::string_view word, Value v) {
    // ParseScalar has already matched the first letter. "trux" fails at 'x' with "in literal true
    // (expecting 'e')".
    ++pos_;
    for (std::size_t i = 1; i < word.size(); ++i, ++pos_) {
      if (AtEnd() || Peek() != static_cast<unsigned char>(word[i])) {
        Fail("in literal " + std::string(word) + " (expecting " + QuoteChar(static_cast<unsigned char>(word[i])) + ")");
      }
    }
    return v;
  }

  static int Hex(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  char32_t ParseU4() {
    char32_t r = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      // Exactly four hex digits are read and pos_ ends just after them: "00e9" gives 0xe9.
      if (AtEnd() || Hex(Peek()) < 0) Fail("in \\u hexadecimal character escape");
      r = r * 16 + static_cast<char32_t>(Hex(Peek()));
    }
    return r;
  }

  std::string ParseString() {
    ++pos_;
    std::string out;
    while (true) {
      if (AtEnd()) Fail("in string literal");
      unsigned char c = Peek();
      if (c == '"') {
        ++pos_;
        return out;
      }
      // Raw control bytes below 0x20 must be escaped inside a string.
      if (c < 0x20) Fail("in string literal");
      if (c == '\\') {
        ++pos_;
        if (AtEnd()) Fail("in string escape code");
        unsigned char e = Peek();
        ++pos_;
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            char32_t r = ParseU4();
            if (r >= 0xD800 && r < 0xDC00) {
              // A high surrogate pairs only with an escaped low one that follows.
              if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
                std::size_t save = pos_;
                pos_ += 2;
                char32_t low = ParseU4();
                if (low >= 0xDC00 && low < 0xE000) {
                  text::AppendRune(out, 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00));
                  break;
                }
                // If the next escape is not a low surrogate, rewind so it is decoded in its own
                // right; the lone high surrogate becomes U+FFFD.
                pos_ = save;
              }
              text::AppendRune(out, 0xFFFD);
            } else if (r >= 0xDC00 && r < 0xE000) {
              text::AppendRune(out, 0xFFFD);
            } else {
              text::AppendRune(out, r);
            }
            break;
          }
          // Step back so Fail names the escape letter itself: "\x" gives "invalid character 'x' in
          // string escape code".
          default: --pos_; Fail("in string escape code");
        }
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      std::size_t n = ValidUtf8(s_, pos_);
      if (n == 0) {
        // Each byte that starts no valid sequence becomes one U+FFFD, and scanning resumes at the
        // next byte.
        text::AppendRune(out, 0xFFFD);
        ++pos_;
      } else {
        out.append(s_.substr(pos_, n));
        pos_ += n;
      }
    }
  }

  bool Digit() const { return !AtEnd() && Peek() >= '0' && Peek() <= '9'; }

  Value ParseNumber() {
    std::size_t start = pos_;
    if (Peek() == '-') {
      ++pos_;
      if (!Digit()) Fail("in numeric literal");
    }
    // After a leading 0 no more digits are taken, so in "01" Top fails on the '1' with "after
    // top-level value".
    if (Peek() == '0') {
      ++pos_;
    } else {
      while (Digit()) ++pos_;
    }
    if (!AtEnd() && Peek() == '.') {
      ++pos_;
      if (!Digit()) Fail("after decimal point in numeric literal");
      while (Digit()) ++pos_;
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      ++pos_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
      if (!Digit()) Fail("in exponent of numeric literal");
      while (Digit()) ++pos_;
    }
    Value v;
    v.kind = Value::Kind::Number;
    // The spelling is kept so that binding can refuse "1.0" or "1e3" for an integer field.
    v.text = std::string(s_.substr(start, pos_ - start));
    std::from_chars(v.text.data(), v.text.data() + v.text.size(), v.number);
    return v;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

const Value* Value::Find(std::string_view key) const {
  // Scans every member and keeps the last match, so a later duplicate wins, as in Encode and in
  // binding.
  const Value* found = nullptr;
  for (const auto& m : members) {
    if (m.key == key) found = &m.value;
  }
  return found;
}

std::string Value::Described() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return "a boolean";
    case Kind::Number: return "a number";
    case Kind::String: return "a text";
    case Kind::Array: return "a list";
    case Kind::Object: return "an object";
  }
  return "a value";
}

UnmarshalTypeError UnmarshalTypeError::Mismatch(std::string_view found, std::string_view expected,
                                                std::string_view where) {
  std::string subject = "the JSON";
  // The path is quoted with gofmt::Quote; an empty path names the document as a whole.
  if (!where.empty()) subject += " field " + gofmt::Quote(where);
  return UnmarshalTypeError(subject + " holds " + std::string(found) + " where " + std::string(expected) +
                            " was expected");
}

UnmarshalTypeError UnmarshalTypeError::NotAnObject(const Value& v) { return Mismatch(v.Described(), "an object", ""); }

// The parser lives only for this call, so the text needs to outlive just this call.
Value Parse(std::string_view text) { return Parser(text).Top(); }

namespace {

void Write(Writer& w, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: w.Null(); break;
    case Value::Kind::Bool: w.Bool(v.boolean); break;
    // Written from the parsed double rather than the original spelling.
    case Value::Kind::Number: w.Float(v.number); break;
    case Value::Kind::String: w.String(v.text); break;
    case Value::Kind::Array:
      w.BeginArray();
      for (const auto& item : v.items) Write(w, item);
      w.EndArray();
      break;
    case Value::Kind::Object: {
      // The map sorts the keys and keeps the last duplicate: {"b":1,"a":2,"b":3} is written as a,
      // then b with value 3.
      std::map<std::string, const Value*> last;
      for (const auto& m : v.members) last[m.key] = &m.value;
      w.BeginObject();
      for (const auto& [key, value] : last) {
        w.Key(key);
        Write(w, *value);
      }
      w.EndObject();
      break;
    }
  }
}

}  // namespace

std::string Encode(const Value& v) {
  Writer w;
  Write(w, v);
  return w.str();
}

namespace detail {

void TypeMismatch(std::string_view found, std::string_view expected, std::string_view where) {
  // Every type error the binder raises goes through here.
  throw UnmarshalTypeError::Mismatch(found, expected, where);
}

}  // namespace detail

}  // namespace platform::json
