#pragma once
// The template lexer: the whole text becomes a token list up front; a lexing
// failure is the list's last token (kind Error), reported when the parser gets there.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::tmpl::detail {

enum class Tok {
  Error,
  Bool,
  Char,  // ','
  CharConstant,
  Comment,
  Assign,   // =
  Declare,  // :=
  EndOfFile,
  Field,  // .name
  Identifier,
  LeftDelim,
  LeftParen,
  Number,
  Pipe,
  RawString,
  RightDelim,
  RightParen,
  Space,
  String,
  Text,
  Variable,  // $name
  // keywords
  Block,
  Break,
  Continue,
  Dot,
  Define,
  Else,
  End,
  If,
  Nil,
  Range,
  Template,
  With,
};

struct Token {
  Tok typ;
  size_t pos;  // byte offset in the text
  std::string val;
  int line;  // 1-based line where the token starts
};

std::vector<Token> Lex(std::string_view text);

// Go's rendering of a token in "unexpected X in Y" messages.
std::string TokenText(const Token& t);

}  // namespace platform::tmpl::detail
