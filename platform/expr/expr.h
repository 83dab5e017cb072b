#pragma once
// The expression language of blueprint attributes: literals (numbers, texts, dates,
// booleans), parameters, function calls and the operators from "," (loosest) to
// "**" and the prefixes (tightest).
//
// Compiling runs its stages in a fixed order, and the first failing stage gives
// the message: tokens, parenthesis balance, token transitions, the RE2 patterns
// after "=~" and "!~", then the evaluation tree. Evaluating walks the tree with the
// right operand of "?", ":", "??", "&&" and "||" evaluated only when it decides
// the result.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/expr/value.h"

namespace platform::expr {

// A compile or evaluation failure of the language itself. Errors thrown by the
// functions of the table pass through unchanged, except that a function handed a
// secret fails with an Error whose text shows that secret masked
// (MaskSecretArgs).
class Error : public errors::Error {
 public:
  using errors::Error::Error;
};

// A message made by a function from these arguments, as it may be printed: the
// texts of the secret ones masked (platform::text::MaskSecretsIn).
std::string MaskSecretArgs(std::string_view message, std::span<const Value> args);

// Groups, prefixes and operators may nest this deep.
inline constexpr int kMaxNesting = 1000;

class Expression {
 public:
  // Throws Error. Every function that the text names is taken from the table now.
  static Expression Compile(std::string_view text, const FunctionTable& functions);
  // Throws Error, or what a function throws.
  Value Evaluate(const Params& params) const;
  // The same, with each parameter asked for when the expression reads it; a null
  // answer means there is no such parameter. An answer stays valid until the
  // evaluation ends.
  Value Evaluate(const std::function<const Value*(std::string_view name)>& lookup) const;

  struct Node;

 private:
  explicit Expression(std::shared_ptr<const Node> root) : root_(std::move(root)) {}
  std::shared_ptr<const Node> root_;
};

// Compiles and evaluates in one step.
Value Evaluate(std::string_view text, const Params& params, const FunctionTable& functions);

// The whole seconds since 1970-01-01T00:00:00Z of a date literal, when the text
// matches one of the date forms completely; forms without a zone are read in the
// local time zone (TZ).
std::optional<std::int64_t> ParseDateLiteral(std::string_view text);

}  // namespace platform::expr
