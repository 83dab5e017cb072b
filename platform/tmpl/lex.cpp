/*
 * Splits template text into tokens in one forward pass. Lex builds a Lexer whose Run alternates
 * between the text state and the action state until done_ is set. Text outside the delimiters
 * becomes Text tokens. Each action becomes a LeftDelim, then tokens for blanks, words, numbers,
 * quotes and punctuation, then a RightDelim. A blank-hyphen trim marker beside a delimiter removes
 * the whitespace next to it. The first error adds one Error token and stops the pass, so the list
 * always ends in either EndOfFile or Error; TokenText renders tokens for messages.
 */
#include "platform/tmpl/lex.h"

#include <map>

#include "platform/gofmt/gofmt.h"
#include "platform/tmpl/unicode.h"

namespace platform::tmpl::detail {

namespace {

constexpr std::string_view kLeft = "{{";
constexpr std::string_view kRight = "}}";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Counts as a word character: underscore, ASCII letters and digits, or a non-ASCII rune that
// IsLetterRune accepts.
bool IsAlnum(char32_t r) {
  return r == '_' || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') ||
         (r >= 0x80 && IsLetterRune(r));
}

// The transparent comparator std::less<> lets Identifier look words up by string_view without
// building a std::string.
const std::map<std::string, Tok, std::less<>>& Keywords() {
  static const std::map<std::string, Tok, std::less<>> k = {
      {".", Tok::Dot},         {"block", Tok::Block}, {"break", Tok::Break},       {"continue", Tok::Continue},
      {"define", Tok::Define}, {"else", Tok::Else},   {"end", Tok::End},           {"if", Tok::If},
      {"range", Tok::Range},   {"nil", Tok::Nil},     {"template", Tok::Template}, {"with", Tok::With},
  };
  return k;
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : in_(text) {}

  std::vector<Token> Run() {
    while (!done_) {
      if (inAction_)
        Action();
      else
        TextState();
    }
    return std::move(out_);
  }

 private:
  std::string_view in_;
  size_t pos_ = 0;
  size_t start_ = 0;
  // The token being built always spans [start_, pos_); Ignore drops that span by moving start_ and
  // startLine_ up to pos_ and line_.
  int line_ = 1;       // line at pos_
  int startLine_ = 1;  // line at start_
  bool inAction_ = false;
  bool done_ = false;
  // This is reset at each LeftDelim and must be zero when the right delimiter arrives.
  int parenDepth_ = 0;
  std::vector<Token> out_;

  bool AtEnd() const { return pos_ >= in_.size(); }
  char Peek(size_t ahead = 0) const { return pos_ + ahead < in_.size() ? in_[pos_ + ahead] : '\0'; }
  void Advance(size_t n = 1) {
    for (size_t i = 0; i < n && pos_ < in_.size(); ++i)
      if (in_[pos_++] == '\n') ++line_;
  }
  void Emit(Tok t) {
    out_.push_back(Token{t, start_, std::string(in_.substr(start_, pos_ - start_)), startLine_});
    Ignore();
  }
  void EmitValue(Tok t, std::string val) {
    out_.push_back(Token{t, start_, std::move(val), startLine_});
    Ignore();
  }
  void Ignore() {
    start_ = pos_;
    startLine_ = line_;
  }
  // The Error token's text is the message, not source text. Because done_ is set, Run ends, and
  // callers return straight after calling this.
  void Error(std::string msg) {
    out_.push_back(Token{Tok::Error, start_, std::move(msg), startLine_});
    done_ = true;
  }

  // Plain text up to the next "{{".
  void TextState() {
    // When no "{{" remains, the rest is emitted as one Text token (if it is non-empty), followed
    // by an EndOfFile token with an empty value at the end offset.
    size_t x = in_.find(kLeft, pos_);
    if (x == std::string_view::npos) {
      Advance(in_.size() - pos_);
      if (pos_ > start_) Emit(Tok::Text);
      start_ = pos_;
      startLine_ = line_;
      out_.push_back(Token{Tok::EndOfFile, pos_, "", line_});
      done_ = true;
      return;
    }
    Advance(x - pos_);
    // Trim needs "-" followed by whitespace, so "{{-3}}" opens an action holding the number -3 and
    // does not trim. For example, "a \n{{- x}}" produces the Text token "a".
    bool trim = in_.size() > x + 3 && in_[x + 2] == '-' && IsSpace(in_[x + 3]);
    size_t textEnd = x;
    if (trim)
      while (textEnd > start_ && IsSpace(in_[textEnd - 1])) --textEnd;
    if (textEnd > start_) {
      // This token is pushed directly instead of through Emit because its end, textEnd, can lie
      // before pos_; the trimmed blanks are then discarded by Ignore.
      out_.push_back(Token{Tok::Text, start_, std::string(in_.substr(start_, textEnd - start_)), startLine_});
    }
    Ignore();
    LeftDelim(trim);
  }

  void LeftDelim(bool trim) {
    Advance(kLeft.size());
    // The trim marker is two bytes ("-" and a blank). A comment may therefore open right after
    // "{{" or after "{{- ".
    size_t afterMarker = pos_ + (trim ? 2 : 0);
    if (in_.substr(afterMarker, 2) == "/*") {
      Advance(afterMarker - pos_);
      Ignore();
      Comment();
      return;
    }
    Emit(Tok::LeftDelim);
    Advance(afterMarker - pos_);
    Ignore();
    inAction_ = true;
    parenDepth_ = 0;
  }

  void Comment() {
    size_t x = in_.find("*/", pos_ + 2);
    if (x == std::string_view::npos) return Error("unclosed comment");
    Advance(x + 2 - pos_);
    bool trim = false;
    if (pos_ + 1 < in_.size() && IsSpace(in_[pos_]) && in_[pos_ + 1] == '-' && in_.substr(pos_ + 2, 2) == kRight) {
      trim = true;
    } else if (in_.substr(pos_, 2) != kRight) {
      return Error("comment ends before closing delimiter");
    }
    Emit(Tok::Comment);
    Advance(trim ? 4 : 2);
    Ignore();
    if (trim) SkipSpace();
  }

  void SkipSpace() {
    while (!AtEnd() && IsSpace(Peek())) Advance();
    Ignore();
  }

  // Right delimiter, optionally with its trim marker, at pos_.
  bool AtRightDelim(bool& trim) const {
    // Only blank, hyphen, "}}" counts as a trimming close; "-}}" without the blank is not
    // recognised as one.
    if (pos_ + 1 < in_.size() && IsSpace(in_[pos_]) && in_[pos_ + 1] == '-' && in_.substr(pos_ + 2, 2) == kRight) {
      trim = true;
      return true;
    }
    trim = false;
    return in_.substr(pos_, 2) == kRight;
  }

  void Action() {
    bool trim = false;
    if (AtRightDelim(trim)) {
      if (parenDepth_ != 0) return Error("unclosed left paren");
      // With trim, the " -" is skipped and dropped, so the RightDelim token's text is just "}}".
      if (trim) {
        Advance(2);
        Ignore();
      }
      Advance(2);
      Emit(Tok::RightDelim);
      if (trim) SkipSpace();
      inAction_ = false;
      return;
    }
    if (AtEnd()) return Error("unclosed action");
    size_t w = 0;
    // The decoded rune is only needed for the non-ASCII word test and the error message; ASCII
    // dispatch uses the byte c.
    char32_t r = gofmt::DecodeRune(in_.substr(pos_), w);
    char c = Peek();
    if (IsSpace(c)) {
      // A blank before "-}}" belongs to the delimiter.
      while (!AtEnd() && IsSpace(Peek())) {
        bool t = false;
        if (AtRightDelim(t) && t) break;
        Advance();
      }
      Emit(Tok::Space);
    } else if (c == '=') {
      Advance();
      Emit(Tok::Assign);
    } else if (c == ':') {
      Advance();
      if (Peek() != '=') return Error("expected :=");
      Advance();
      Emit(Tok::Declare);
    } else if (c == '|') {
      Advance();
      Emit(Tok::Pipe);
    } else if (c == '"') {
      Quote();
    } else if (c == '`') {
      RawQuote();
    } else if (c == '$') {
      Advance();
      Identifier(Tok::Variable);
    } else if (c == '\'') {
      CharConst();
    } else if (c == '.') {
      char n = Peek(1);
      // ".5" is read as a number, not as a field.
      if (n >= '0' && n <= '9') return Number();
      Advance();
      Identifier(Tok::Field);
    } else if (c == '+' || c == '-' || (c >= '0' && c <= '9')) {
      Number();
    } else if (IsAlnum(r)) {
      Identifier(Tok::Identifier);
    } else if (c == '(') {
      Advance();
      Emit(Tok::LeftParen);
      ++parenDepth_;
    } else if (c == ')') {
      Advance();
      --parenDepth_;
      if (parenDepth_ < 0) return Error("unexpected right paren");
      Emit(Tok::RightParen);
    } else if (r <= 0x7f && gofmt::IsPrint(r)) {
      Advance();
      Emit(Tok::Char);
    } else {
      Error("unrecognized character in action: " + RuneName(r));
    }
  }

  static std::string RuneName(char32_t r) { return gofmt::Sprintf("%#U", static_cast<int32_t>(r)); }

  // These are the characters that may follow a word; anything else right after it is an error.
  bool AtTerminator() const {
    if (AtEnd()) return true;
    char c = Peek();
    if (IsSpace(c) || c == '.' || c == ',' || c == '|' || c == ':' || c == ')' || c == '(') return true;
    return in_.substr(pos_, 2) == kRight;
  }

  // Identifier, field or variable; the leading "." or "$" is already consumed.
  void Identifier(Tok kind) {
    while (!AtEnd()) {
      size_t w = 0;
      char32_t r = gofmt::DecodeRune(in_.substr(pos_), w);
      if (!IsAlnum(r)) break;
      Advance(w);
    }
    // For example, ".Name!" stops at "!", which is consumed so that the error names it: bad
    // character U+0021 '!'.
    if (!AtTerminator()) {
      size_t w = 0;
      char32_t r = gofmt::DecodeRune(in_.substr(pos_), w);
      Advance(w);
      return Error("bad character " + RuneName(r));
    }
    std::string_view word = in_.substr(start_, pos_ - start_);
    if (kind == Tok::Identifier) {
      // A word can never be "."; true and false are lexed as Bool, not as keywords.
      if (auto it = Keywords().find(word); it != Keywords().end() && word != ".") return Emit(it->second);
      if (word == "true" || word == "false") return Emit(Tok::Bool);
      return Emit(Tok::Identifier);
    }
    // A lone "." with nothing after it yields an empty word after the dot, so the span is "." and
    // it becomes Dot.
    if (kind == Tok::Field && word == ".") return Emit(Tok::Dot);
    Emit(kind);
  }

  // A backslash skips the next byte so that \" does not close the string. Escapes are not decoded
  // here, and the token keeps its quotes. A raw newline is an error.
  void Quote() {
    Advance();
    while (true) {
      if (AtEnd() || Peek() == '\n') return Error("unterminated quoted string");
      char c = Peek();
      Advance();
      if (c == '\\') {
        if (AtEnd() || Peek() == '\n') return Error("unterminated quoted string");
        Advance();
      } else if (c == '"') {
        break;
      }
    }
    Emit(Tok::String);
  }

  void RawQuote() {
    // A raw string may span lines and has no escapes; it ends at the next backtick.
    size_t x = in_.find('`', pos_ + 1);
    if (x == std::string_view::npos) return Error("unterminated raw quoted string");
    Advance(x + 1 - pos_);
    Emit(Tok::RawString);
  }

  void CharConst() {
    Advance();
    while (true) {
      if (AtEnd() || Peek() == '\n') return Error("unterminated character constant");
      char c = Peek();
      Advance();
      if (c == '\\') {
        if (AtEnd() || Peek() == '\n') return Error("unterminated character constant");
        Advance();
      } else if (c == '\'') {
        break;
      }
    }
    Emit(Tok::CharConstant);
  }

  void AcceptRun(std::string_view set) {
    while (!AtEnd() && set.find(Peek()) != std::string_view::npos) Advance();
  }
  bool Accept(std::string_view set) {
    if (!AtEnd() && set.find(Peek()) != std::string_view::npos) {
      Advance();
      return true;
    }
    return false;
  }

  // The digit set depends on the prefix. The exponent "e" is allowed only with the decimal set (11
  // characters), since "e" is a hex digit. The exponent "p" is allowed only with the hex set (23
  // characters). So "1e5" and "0x1p-2" are single numbers, while "0b1e3" fails on its "e" as bad
  // number syntax.
  void Number() {
    Accept("+-");
    std::string_view digits = "0123456789_";
    if (Accept("0")) {
      if (Accept("xX"))
        digits = "0123456789abcdefABCDEF_";
      else if (Accept("oO"))
        digits = "01234567_";
      else if (Accept("bB"))
        digits = "01_";
    }
    AcceptRun(digits);
    if (Accept(".")) AcceptRun(digits);
    if (digits.size() == 11 && Accept("eE")) {
      Accept("+-");
      AcceptRun("0123456789_");
    }
    if (digits.size() == 23 && Accept("pP")) {
      Accept("+-");
      AcceptRun("0123456789_");
    }
    // An optional "i" suffix is accepted, so "2i" is one Number token.
    Accept("i");
    size_t w = 0;
    if (!AtEnd() && IsAlnum(gofmt::DecodeRune(in_.substr(pos_), w))) {
      Advance(w);
      return Error("bad number syntax: " + gofmt::Quote(in_.substr(start_, pos_ - start_)));
    }
    Emit(Tok::Number);
  }
};

}  // namespace

std::vector<Token> Lex(std::string_view text) { return Lexer(text).Run(); }

// Keywords print as "<if>", EOF as "EOF" and errors as their message. Other tokens are quoted, and
// a token longer than 10 runes is cut to 10 with "..." added.
std::string TokenText(const Token& t) {
  switch (t.typ) {
    case Tok::EndOfFile: return "EOF";
    case Tok::Error: return t.val;
    case Tok::Block:
    case Tok::Break:
    case Tok::Continue:
    case Tok::Define:
    case Tok::Else:
    case Tok::End:
    case Tok::If:
    case Tok::Nil:
    case Tok::Range:
    case Tok::Template:
    case Tok::With: return "<" + t.val + ">";
    default: break;
  }
  if (gofmt::RuneCount(t.val) > 10) return gofmt::Sprintf("%.10q...", t.val);
  return gofmt::Quote(t.val);
}

}  // namespace platform::tmpl::detail
