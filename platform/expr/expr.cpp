/*
 * Compiles an expression text into a tree once, then evaluates that tree against named parameters.
 * Compile runs the Lexer to get tokens, checks parenthesis balance, checks each token kind against
 * the one before it with the TransitionsAfter table, turns texts after "=~" or "!~" into compiled
 * patterns, and hands the tokens to the Parser, which builds Nodes by precedence. Both the token
 * depth and the tree depth are capped at kMaxNesting while the tree is built. Evaluate walks the
 * tree with an Evaluator that fetches parameters through a callback. Results computed from secret
 * values stay marked secret, and failing functions have secret texts masked in their messages.
 */
#include "platform/expr/expr.h"

#include <locale.h>
#include <wctype.h>

#include <cmath>
#include <limits>
#include <variant>
#include <vector>

#include "platform/gofmt/gofmt.h"
#include "platform/regex/regex.h"
#include "platform/text/masking.h"
#include "platform/text/secret.h"
#include "platform/text/utf8.h"

namespace platform::expr {

// ---------------------------------------------------------------------------
// Tokens

namespace {

// Bit shifts by each kind's value, so this enum must stay under 32 members.
enum class Kind {
  UNKNOWN,
  PREFIX,
  NUMERIC,
  BOOLEAN,
  STRING,
  PATTERN,
  TIME,
  VARIABLE,
  FUNCTION,
  SEPARATOR,
  COMPARATOR,
  LOGICALOP,
  MODIFIER,
  CLAUSE,
  CLAUSE_CLOSE,
  TERNARY
};

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::UNKNOWN: return "UNKNOWN";
    case Kind::PREFIX: return "PREFIX";
    case Kind::NUMERIC: return "NUMERIC";
    case Kind::BOOLEAN: return "BOOLEAN";
    case Kind::STRING: return "STRING";
    case Kind::PATTERN: return "PATTERN";
    case Kind::TIME: return "TIME";
    case Kind::VARIABLE: return "VARIABLE";
    case Kind::FUNCTION: return "FUNCTION";
    case Kind::SEPARATOR: return "SEPARATOR";
    case Kind::COMPARATOR: return "COMPARATOR";
    case Kind::LOGICALOP: return "LOGICALOP";
    case Kind::MODIFIER: return "MODIFIER";
    case Kind::CLAUSE: return "CLAUSE";
    case Kind::CLAUSE_CLOSE: return "CLAUSE_CLOSE";
    case Kind::TERNARY: return "TERNARY";
  }
  return "UNKNOWN";
}

// One bit per kind. Bits ORs a whole pack of kinds into one set.
constexpr unsigned Bit(Kind k) { return 1u << static_cast<unsigned>(k); }
template <class... K>
constexpr unsigned Bits(K... k) {
  return (Bit(k) | ...);
}

// next is the set of kinds allowed right after a kind; canEnd says whether the expression may stop
// there.
struct Transition {
  unsigned next;
  bool canEnd;
};

// The token grammar as a state machine. CheckTransitions validates with it, and the Lexer asks it
// whether a prefix may come next. After NUMERIC no PREFIX is allowed, so in "1 -2" the "-" becomes
// Minus.
Transition TransitionsAfter(Kind k) {
  using K = Kind;
  switch (k) {
    case K::UNKNOWN:
      return {
          Bits(K::PREFIX, K::NUMERIC, K::BOOLEAN, K::VARIABLE, K::PATTERN, K::FUNCTION, K::STRING, K::TIME, K::CLAUSE),
          false};
    case K::CLAUSE:
      return {Bits(K::PREFIX, K::NUMERIC, K::BOOLEAN, K::VARIABLE, K::PATTERN, K::FUNCTION, K::STRING, K::TIME,
                   K::CLAUSE, K::CLAUSE_CLOSE),
              false};
    case K::CLAUSE_CLOSE:
      return {Bits(K::COMPARATOR, K::MODIFIER, K::NUMERIC, K::BOOLEAN, K::VARIABLE, K::STRING, K::PATTERN, K::TIME,
                   K::CLAUSE, K::CLAUSE_CLOSE, K::LOGICALOP, K::TERNARY, K::SEPARATOR),
              true};
    case K::NUMERIC:
    case K::BOOLEAN:
    case K::STRING:
      return {Bits(K::MODIFIER, K::COMPARATOR, K::LOGICALOP, K::CLAUSE_CLOSE, K::TERNARY, K::SEPARATOR), true};
    case K::TIME:
    case K::PATTERN: return {Bits(K::MODIFIER, K::COMPARATOR, K::LOGICALOP, K::CLAUSE_CLOSE, K::SEPARATOR), true};
    case K::VARIABLE:
      return {Bits(K::MODIFIER, K::COMPARATOR, K::LOGICALOP, K::CLAUSE_CLOSE, K::TERNARY, K::SEPARATOR), true};
    case K::MODIFIER:
      return {Bits(K::PREFIX, K::NUMERIC, K::VARIABLE, K::FUNCTION, K::STRING, K::BOOLEAN, K::CLAUSE, K::CLAUSE_CLOSE),
              false};
    case K::COMPARATOR:
      return {Bits(K::PREFIX, K::NUMERIC, K::BOOLEAN, K::VARIABLE, K::FUNCTION, K::STRING, K::TIME, K::CLAUSE,
                   K::CLAUSE_CLOSE, K::PATTERN),
              false};
    case K::LOGICALOP:
      return {Bits(K::PREFIX, K::NUMERIC, K::BOOLEAN, K::VARIABLE, K::FUNCTION, K::STRING, K::TIME, K::CLAUSE,
                   K::CLAUSE_CLOSE),
              false};
    case K::PREFIX: return {Bits(K::NUMERIC, K::BOOLEAN, K::VARIABLE, K::FUNCTION, K::CLAUSE, K::CLAUSE_CLOSE), false};
    case K::TERNARY:
      return {Bits(K::PREFIX, K::NUMERIC, K::BOOLEAN, K::STRING, K::TIME, K::VARIABLE, K::FUNCTION, K::CLAUSE,
                   K::SEPARATOR),
              false};
    // A function name must be followed directly by "(", which the Parser relies on when it skips
    // that token.
    case K::FUNCTION: return {Bits(K::CLAUSE), false};
    case K::SEPARATOR:
      return {Bits(K::PREFIX, K::NUMERIC, K::BOOLEAN, K::STRING, K::TIME, K::VARIABLE, K::FUNCTION, K::CLAUSE), false};
  }
  // An empty set with no ending, so nothing can follow.
  return {0, false};
}

enum class Op {
  Separate,
  TernaryTrue,
  TernaryFalse,
  Coalesce,
  Or,
  And,
  Eq,
  Neq,
  Gt,
  Gte,
  Lt,
  Lte,
  Req,
  Nreq,
  In,
  BitAnd,
  BitOr,
  BitXor,
  Lshift,
  Rshift,
  Plus,
  Minus,
  Mul,
  Div,
  Mod,
  Pow,
  Negate,
  Invert,
  BitNot
};

struct Symbol {
  std::string_view text;
  Op op;
};

// Symbol tables by token kind; "in" comes from words.
constexpr Symbol kPrefixes[] = {{"-", Op::Negate}, {"!", Op::Invert}, {"~", Op::BitNot}};
// "-" is both a prefix and a modifier. The Lexer picks one by the kind of the token before it.
constexpr Symbol kModifiers[] = {{"+", Op::Plus},   {"-", Op::Minus},   {"*", Op::Mul},    {"/", Op::Div},
                                 {"%", Op::Mod},    {"**", Op::Pow},    {"&", Op::BitAnd}, {"|", Op::BitOr},
                                 {"^", Op::BitXor}, {">>", Op::Rshift}, {"<<", Op::Lshift}};
constexpr Symbol kLogical[] = {{"&&", Op::And}, {"||", Op::Or}};
constexpr Symbol kComparators[] = {{"==", Op::Eq},  {"!=", Op::Neq}, {">", Op::Gt},    {">=", Op::Gte}, {"<", Op::Lt},
                                   {"<=", Op::Lte}, {"=~", Op::Req}, {"!~", Op::Nreq}, {"in", Op::In}};
// "?" and ":" are separate operators of equal precedence grouping left, so "a ? b : c" is (a ? b)
// : c. "?" yields nil when a is false, and ":" then takes c.
constexpr Symbol kTernaries[] = {{"?", Op::TernaryTrue}, {":", Op::TernaryFalse}, {"??", Op::Coalesce}};

// Linear search by exact text; the first entry that matches gives the Op.
template <std::size_t N>
std::optional<Op> Find(const Symbol (&table)[N], std::string_view text) {
  for (const Symbol& s : table) {
    if (s.text == text) return s.op;
  }
  return std::nullopt;
}

// The operator's own text in messages.
std::string_view OpText(Op op) {
  switch (op) {
    case Op::Separate: return ",";
    case Op::TernaryTrue: return "?";
    case Op::TernaryFalse: return ":";
    case Op::Coalesce: return "??";
    case Op::Or: return "||";
    case Op::And: return "&&";
    case Op::Eq: return "==";
    case Op::Neq: return "!=";
    case Op::Gt: return ">";
    case Op::Gte: return ">=";
    case Op::Lt: return "<";
    case Op::Lte: return "<=";
    case Op::Req: return "=~";
    case Op::Nreq: return "!~";
    case Op::In: return "in";
    case Op::BitAnd: return "&";
    case Op::BitOr: return "|";
    case Op::BitXor: return "^";
    case Op::Lshift: return "<<";
    case Op::Rshift: return ">>";
    case Op::Plus: return "+";
    case Op::Minus: return "-";
    case Op::Mul: return "*";
    case Op::Div: return "/";
    case Op::Mod: return "%";
    case Op::Pow: return "**";
    case Op::Negate: return "-";
    case Op::Invert: return "!";
    case Op::BitNot: return "~";
  }
  return "";
}

// Binding strength of two-operand operators, loosest first.
int Precedence(Op op) {
  // Example: in "1 + 2 * 3", Mul (9) binds tighter than Plus (8). Prefix ops fall to 0 because
  // they are never binary.
  switch (op) {
    case Op::Separate: return 1;
    case Op::TernaryTrue:
    case Op::TernaryFalse:
    case Op::Coalesce: return 2;
    case Op::Or: return 3;
    case Op::And: return 4;
    case Op::Eq:
    case Op::Neq:
    case Op::Gt:
    case Op::Gte:
    case Op::Lt:
    case Op::Lte:
    case Op::Req:
    case Op::Nreq:
    case Op::In: return 5;
    case Op::BitAnd:
    case Op::BitOr:
    case Op::BitXor: return 6;
    case Op::Lshift:
    case Op::Rshift: return 7;
    case Op::Plus:
    case Op::Minus: return 8;
    case Op::Mul:
    case Op::Div:
    case Op::Mod: return 9;
    case Op::Pow: return 10;
    default: return 0;
  }
}

struct Token {
  Kind kind = Kind::UNKNOWN;
  Value value;          // literals: the value; names: the name
  std::string display;  // what "%v" of the token's value prints in messages
  std::optional<Op> op;
  // function is set only for FUNCTION tokens. pattern is set only once CompilePatterns turns a
  // STRING into a PATTERN.
  Function function;
  std::optional<regex::Regexp> pattern;
};

// Prints a number as "%v" of a float64 would.
std::string NumberText(double v) { return gofmt::Sprintf("%v", v); }

// ---------------------------------------------------------------------------
// Characters

using platform::text::IsSpaceRune;

bool IsAsciiDigit(char32_t r) { return r >= '0' && r <= '9'; }

// Letters of every script, by the C library's Unicode tables.
bool IsLetter(char32_t r) {
  // ASCII is tested directly. Other code points go through the C.UTF-8 locale, which is created
  // once and kept for the whole process.
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // Without that locale, any code point that is not a blank and not the replacement character
  // counts as a letter.
  if (utf8 == static_cast<locale_t>(nullptr)) return !IsSpaceRune(r) && r != 0xFFFD;
  return iswalpha_l(static_cast<wint_t>(r), utf8) != 0;
}

bool IsQuote(char32_t r) { return r == '\'' || r == '"'; }

std::vector<char32_t> Runes(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t width = 0;
    out.push_back(gofmt::DecodeRune(text.substr(i), width));
    // A width of 0 still moves one byte forward, so the loop always ends.
    i += width == 0 ? 1 : width;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Reading tokens

class Lexer {
 public:
  // functions_ is held by reference, so the table must outlive the Lexer; Compile uses both within
  // one call.
  Lexer(std::string_view text, const FunctionTable& functions) : runes_(Runes(text)), functions_(functions) {}

  std::vector<Token> Tokens() {
    std::vector<Token> out;
    Kind last = Kind::UNKNOWN;
    // Each token's kind is passed to the next read, which decides between prefix and modifier.
    while (auto token = next(last)) {
      last = token->kind;
      out.push_back(std::move(*token));
    }
    return out;
  }

 private:
  bool canRead() const { return pos_ < runes_.size(); }

  // Reads while cond holds; a backslash takes the next character as it is.
  // Gives the text and whether a character that fails cond (or a blank, with
  // breakOnSpace) ended it; that character is not consumed, a blank is.
  std::pair<std::string, bool> readUntil(bool keepSpace, bool breakOnSpace, bool (*cond)(char32_t)) {
    std::string text;
    while (canRead()) {
      char32_t r = runes_[pos_++];
      if (r == '\\') {
        // A backslash at the very end has nothing to escape, so it is an error.
        if (!canRead()) throw Error("Unexpected end of expression after '\\'");
        gofmt::AppendRune(text, runes_[pos_++]);
        continue;
      }
      // Leading blanks are dropped. With breakOnSpace the first blank after some text ends the
      // read; with keepSpace inner blanks stay, as in names and strings.
      if (IsSpaceRune(r)) {
        if (breakOnSpace && !text.empty()) return {text, true};
        if (!keepSpace) continue;
      }
      if (!cond(r)) {
        --pos_;
        return {text, true};
      }
      gofmt::AppendRune(text, r);
    }
    return {text, false};
  }

  std::string readToken(bool (*cond)(char32_t)) {
    // Steps back so that the character next() already took is read again through cond.
    --pos_;
    return readUntil(false, true, cond).first;
  }

  std::optional<Token> next(Kind last) {
    while (canRead() && IsSpaceRune(runes_[pos_])) ++pos_;
    if (!canRead()) return std::nullopt;
    char32_t r = runes_[pos_++];

    Token t;
    // Digits and dots are read greedily, so ".5" works but "1.2.3" fails in ParseFloat with an
    // error.
    if (IsAsciiDigit(r) || r == '.') {
      std::string text = readToken([](char32_t c) { return IsAsciiDigit(c) || c == '.'; });
      auto v = ParseFloat(text);
      if (!v) throw Error(gofmt::Sprintf("Unable to parse numeric value '%v' to float64\n", text));
      t.kind = Kind::NUMERIC;
      t.value = *v;
      t.display = NumberText(*v);
      return t;
    }
    if (r == ',') {
      t.kind = Kind::SEPARATOR;
      t.display = ",";
      t.op = Op::Separate;
      return t;
    }
    if (r == '[') {
      // Inside brackets any character, blanks included, belongs to the name, e.g. "[my var]"; an
      // escaped "]" does not close it.
      auto [name, closed] = readUntil(true, false, [](char32_t c) { return c != ']'; });
      if (!closed) throw Error("Unclosed parameter bracket");
      ++pos_;
      t.kind = Kind::VARIABLE;
      t.display = name;
      t.value = std::move(name);
      return t;
    }
    if (IsLetter(r)) {
      std::string word = readToken([](char32_t c) { return IsLetter(c) || IsAsciiDigit(c) || c == '_'; });
      t.kind = Kind::VARIABLE;
      t.display = word;
      t.value = word;
      // The checks run in order and the function table is checked last, so a table entry named
      // "true" or "in" would make that word a FUNCTION.
      if (word == "true" || word == "false") {
        t.kind = Kind::BOOLEAN;
        t.value = word == "true";
      }
      if (word == "in" || word == "IN") {
        t.kind = Kind::COMPARATOR;
        t.display = "in";
        t.op = Op::In;
      }
      if (auto f = functions_.find(word); f != functions_.end()) {
        t.kind = Kind::FUNCTION;
        t.display = word;
        t.value = word;
        t.function = f->second;
      }
      return t;
    }
    if (IsQuote(r)) {
      // The literal ends at the next unescaped quote character.
      auto [text, closed] = readUntil(true, false, [](char32_t c) { return !IsQuote(c); });
      if (!closed) throw Error("Unclosed string literal");
      ++pos_;
      // A text that matches a date form becomes TIME, holding its Unix seconds as a number;
      // display keeps the original text.
      if (auto seconds = ParseDateLiteral(text)) {
        t.kind = Kind::TIME;
        t.value = static_cast<double>(*seconds);
        t.display = std::move(text);
        return t;
      }
      t.kind = Kind::STRING;
      t.display = text;
      t.value = std::move(text);
      return t;
    }
    if (r == '(') {
      t.kind = Kind::CLAUSE;
      t.display = "40";
      return t;
    }
    if (r == ')') {
      t.kind = Kind::CLAUSE_CLOSE;
      t.display = "41";
      return t;
    }

    // Any other character starts an operator symbol.
    std::string symbol = readToken([](char32_t c) {
      return !(IsAsciiDigit(c) || IsLetter(c) || c == '(' || c == ')' || c == '[' || c == ']' || IsQuote(c));
    });
    t.display = symbol;
    // At the start, "- 2" gives Negate, because PREFIX may follow UNKNOWN.
    if ((TransitionsAfter(last).next & Bit(Kind::PREFIX)) != 0) {
      if ((t.op = Find(kPrefixes, symbol))) {
        t.kind = Kind::PREFIX;
        return t;
      }
    }
    if ((t.op = Find(kModifiers, symbol))) {
      t.kind = Kind::MODIFIER;
    } else if ((t.op = Find(kLogical, symbol))) {
      t.kind = Kind::LOGICALOP;
    } else if ((t.op = Find(kComparators, symbol))) {
      t.kind = Kind::COMPARATOR;
    } else if ((t.op = Find(kTernaries, symbol))) {
      t.kind = Kind::TERNARY;
    } else {
      throw Error(gofmt::Sprintf("Invalid token: '%s'", symbol));
    }
    return t;
  }

  std::vector<char32_t> runes_;
  std::size_t pos_ = 0;
  const FunctionTable& functions_;
};

// Only the net count is checked here. ")(" balances, but it fails in CheckTransitions because
// CLAUSE_CLOSE may not come first.
void CheckBalance(const std::vector<Token>& tokens) {
  long depth = 0;
  for (const Token& t : tokens) {
    if (t.kind == Kind::CLAUSE) ++depth;
    if (t.kind == Kind::CLAUSE_CLOSE) --depth;
  }
  if (depth != 0) throw Error("Unbalanced parenthesis");
}

void CheckTransitions(const std::vector<Token>& tokens) {
  Kind state = Kind::UNKNOWN;
  // Shown in the message when the very first token is not allowed.
  std::string lastDisplay = "<nil>";
  for (const Token& t : tokens) {
    if ((TransitionsAfter(state).next & Bit(t.kind)) == 0) {
      // A VARIABLE followed by "(" is a name that is missing from the function table.
      if (state == Kind::VARIABLE && t.kind == Kind::CLAUSE) throw Error("Undefined function " + lastDisplay);
      throw Error(gofmt::Sprintf("Cannot transition token types from %s [%s] to %s [%s]", KindName(state), lastDisplay,
                                 KindName(t.kind), t.display));
    }
    state = t.kind;
    lastDisplay = t.display;
  }
  // For example "1 +" ends on MODIFIER, which cannot end an expression.
  if (!TransitionsAfter(state).canEnd) throw Error("Unexpected end of expression");
}

// A text right after "=~" or "!~" is a pattern, compiled once here.
void CompilePatterns(std::vector<Token>& tokens) {
  // Only a STRING literal right after the operator is compiled here. A parameter on the right is
  // compiled at each evaluation in match.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind != Kind::COMPARATOR || (t.op != Op::Req && t.op != Op::Nreq)) continue;
    Token& next = tokens[i + 1];
    if (next.kind != Kind::STRING) continue;
    try {
      next.pattern = regex::Regexp::Compile(next.value.text());
    } catch (const regex::Error& e) {
      // Regex errors are rethrown as this module's Error type.
      throw Error(e.what());
    }
    next.kind = Kind::PATTERN;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The evaluation tree

struct Expression::Node {
  struct Literal {
    Value value;
  };
  struct Pattern {
    regex::Regexp re;
  };
  struct Parameter {
    std::string name;
  };
  struct Group {
    std::unique_ptr<Node> inner;  // null for "()"
  };
  struct Prefix {
    Op op;
    std::unique_ptr<Node> operand;
  };
  struct Binary {
    Op op;
    std::unique_ptr<Node> left, right;
  };
  struct Call {
    std::string name;
    Function function;
    std::vector<std::unique_ptr<Node>> args;
  };
  std::variant<Literal, Pattern, Parameter, Group, Prefix, Binary, Call> v;
  int depth = 0;  // operators and groups above the deepest leaf
};

namespace {

using Node = Expression::Node;
using NodePtr = std::unique_ptr<Node>;

// A null node (an empty group or a missing operand) counts as depth 0.
int DepthOf(const NodePtr& n) { return n ? n->depth : 0; }

Error NestingError() { return Error(gofmt::Sprintf("expression nested deeper than %d levels", kMaxNesting)); }

// Depth is computed bottom-up while building, so an over-deep tree is rejected before any
// evaluation recurses into it.
NodePtr Make(Node::Prefix p) {
  auto n = std::make_unique<Node>();
  n->depth = DepthOf(p.operand) + 1;
  n->v = std::move(p);
  if (n->depth > kMaxNesting) throw NestingError();
  return n;
}

NodePtr Make(Node::Binary b) {
  auto n = std::make_unique<Node>();
  n->depth = std::max(DepthOf(b.left), DepthOf(b.right)) + 1;
  n->v = std::move(b);
  if (n->depth > kMaxNesting) throw NestingError();
  return n;
}

// Leaves keep depth 0; Call and Group set their depth after MakeLeaf.
template <class T>
NodePtr MakeLeaf(T leaf) {
  auto n = std::make_unique<Node>();
  n->v = std::move(leaf);
  return n;
}

Error PlanError(const Token& t) {
  return Error(gofmt::Sprintf("Unable to plan token kind: '%s', value: '%s'", KindName(t.kind), t.display));
}

// Precedence climbing over tokens that have already passed the checks. t_ refers to Compile's
// token vector.
class Parser {
 public:
  explicit Parser(std::vector<Token>& tokens) : t_(tokens) {}

  NodePtr Top() {
    NodePtr root = binary(1);
    // Any token that binary() could not consume is an error.
    if (pos_ < t_.size()) throw PlanError(t_[pos_]);
    return root;
  }

 private:
  // Only separators, ternaries, logical ops, comparators and modifiers continue a chain; anything
  // else, such as ")", ends it.
  std::optional<Op> binaryOp() const {
    if (pos_ >= t_.size()) return std::nullopt;
    const Token& t = t_[pos_];
    switch (t.kind) {
      case Kind::SEPARATOR:
      case Kind::TERNARY:
      case Kind::LOGICALOP:
      case Kind::COMPARATOR:
      case Kind::MODIFIER: return t.op;
      default: return std::nullopt;
    }
  }

  // Operators of at least minPrecedence, every level grouping to the left.
  NodePtr binary(int minPrecedence) {
    NodePtr left = value();
    while (auto op = binaryOp()) {
      int p = Precedence(*op);
      if (p < minPrecedence) break;
      ++pos_;
      // The right side needs a strictly higher precedence, so equal ones group left. "8 - 3 - 2"
      // is 3, and "2 ** 3 ** 2" is (2**3)**2 = 64.
      NodePtr right = binary(p + 1);
      left = Make(Node::Binary{*op, std::move(left), std::move(right)});
    }
    return left;
  }

  // Counts how deep prefixes and groups make the parse recurse. The limit is checked before going
  // deeper, because Make only checks after its operand is parsed. The destructor lowers the count
  // again, even when an exception unwinds.
  struct Nest {
    explicit Nest(int& level) : level_(level) {
      if (++level_ > kMaxNesting) throw NestingError();
    }
    ~Nest() { --level_; }
    int& level_;
  };

  // A group after "(": its inside, and the ")" that must close it.
  NodePtr groupInside() {
    Nest nest(nesting_);
    NodePtr inner = binary(1);
    if (pos_ >= t_.size()) throw Error("Unbalanced parenthesis");
    if (t_[pos_].kind != Kind::CLAUSE_CLOSE) throw PlanError(t_[pos_]);
    ++pos_;
    return inner;
  }

  // A prefix, a call, a literal, a parameter or a group; null where a ")" follows.
  NodePtr value() {
    // Null stands for a missing operand, e.g. in "()" or "f()"; it evaluates to nil.
    if (pos_ >= t_.size()) return nullptr;
    Token& t = t_[pos_];
    switch (t.kind) {
      case Kind::CLAUSE_CLOSE: return nullptr;
      case Kind::PREFIX: {
        ++pos_;
        Nest nest(nesting_);
        NodePtr operand = value();
        return Make(Node::Prefix{*t.op, std::move(operand)});
      }
      case Kind::FUNCTION: {
        ++pos_;
        Node::Call call{t.display, t.function, {}};
        // Skipped without a check, because CheckTransitions allows only CLAUSE after FUNCTION.
        ++pos_;  // the "(" that the transitions demand
        NodePtr inner = groupInside();
        // The arguments are the operands of the top-level "," chain.
        std::vector<NodePtr> reversed;
        // "a, b, c" parses as ((a, b), c), so walking down the left side gathers c, b, a. A
        // parenthesized "(a, b)" is a Group, not a Binary, so it stays one argument.
        while (inner) {
          auto* b = std::get_if<Node::Binary>(&inner->v);
          if (b == nullptr || b->op != Op::Separate) {
            reversed.push_back(std::move(inner));
            break;
          }
          reversed.push_back(std::move(b->right));
          NodePtr rest = std::move(b->left);
          inner = std::move(rest);
        }
        // The call sits one level above its deepest argument; the separators that were removed do
        // not count.
        int depth = 0;
        for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) {
          depth = std::max(depth, DepthOf(*it));
          call.args.push_back(std::move(*it));
        }
        auto n = MakeLeaf(std::move(call));
        n->depth = depth + 1;
        if (n->depth > kMaxNesting) throw NestingError();
        return n;
      }
      case Kind::CLAUSE: {
        ++pos_;
        NodePtr inner = groupInside();
        int depth = DepthOf(inner) + 1;
        auto n = MakeLeaf(Node::Group{std::move(inner)});
        n->depth = depth;
        if (depth > kMaxNesting) throw NestingError();
        return n;
      }
      // The value is looked up only at evaluation time.
      case Kind::VARIABLE: ++pos_; return MakeLeaf(Node::Parameter{t.value.text()});
      case Kind::PATTERN: ++pos_; return MakeLeaf(Node::Pattern{*t.pattern});
      case Kind::NUMERIC:
      case Kind::STRING:
      case Kind::BOOLEAN:
      // A TIME literal is a plain number of seconds from here on.
      case Kind::TIME: ++pos_; return MakeLeaf(Node::Literal{t.value});
      default: throw PlanError(t);
    }
  }

  std::vector<Token>& t_;
  std::size_t pos_ = 0;
  int nesting_ = 0;
};

// ---------------------------------------------------------------------------
// Evaluating

constexpr std::string_view kPrefixFormat = "Value '%v' cannot be used with the prefix '%v'";
constexpr std::string_view kModifierFormat = "Value '%v' cannot be used with the modifier '%v', it is not a number";
constexpr std::string_view kComparatorFormat = "Value '%v' cannot be used with the comparator '%v', it is not a number";
constexpr std::string_view kLogicalFormat =
    "Value '%v' cannot be used with the logical operator '%v', it is not a bool";
constexpr std::string_view kTernaryFormat =
    "Value '%v' cannot be used with the ternary operator '%v', it is not a bool";

// The message shows the offending value by "%v" and the operator's own text.
[[noreturn]] void KindError(std::string_view format, const Value& v, Op op) {
  throw Error(gofmt::Sprintf(format, v, OpText(op)));
}

// Conversions that C++ leaves undefined outside the target's range: truncation
// toward zero, saturating at the range's ends; not-a-number gives 0.
std::int64_t ToInt64(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exact as a double, so 1e19 saturates to the maximum and -1e19 to the minimum.
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::uint64_t ToUint64(double v) {
  // Negative values become 0, so "-1 << 1" gives 0.
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Holds the lookup by reference; each Evaluate builds one Evaluator and uses it only for that
// call.
class Evaluator {
 public:
  using Lookup = std::function<const Value*(std::string_view name)>;
  explicit Evaluator(const Lookup& lookup) : lookup_(lookup) {}

  Value eval(const Node* n) const {
    if (n == nullptr) return Value();
    return std::visit([&](const auto& node) { return evalNode(node); }, n->v);
  }

 private:
  Value evalNode(const Node::Literal& n) const { return n.value; }
  // A pattern outside "=~" reads as its text.
  Value evalNode(const Node::Pattern& n) const { return Value::OtherValue(n.re.String(), "*regexp.Regexp"); }
  Value evalNode(const Node::Parameter& n) const {
    const Value* found = lookup_(n.name);
    // A missing parameter is an error, unlike a parameter whose value is nil.
    if (found == nullptr) throw Error("No parameter '" + n.name + "' found.");
    return *found;
  }
  Value evalNode(const Node::Group& n) const { return eval(n.inner.get()); }

  // What is computed from a secret is secret too, and a function's failure shows
  // no secret it was handed.
  Value evalNode(const Node::Call& n) const {
    std::vector<Value> args;
    args.reserve(n.args.size());
    bool secret = false;
    for (const auto& a : n.args) {
      args.push_back(eval(a.get()));
      // Any secret argument makes the function's result secret.
      secret = secret || args.back().secret();
    }
    try {
      return n.function(std::span<const Value>(args)).MarkSecret(secret);
    } catch (const std::exception& e) {
      // Errors from calls without secret arguments pass through unchanged. If masking changes
      // nothing, the original exception is rethrown as it is; otherwise it is replaced by an Error
      // with the masked text.
      if (!secret) throw;
      std::string shown = MaskSecretArgs(e.what(), args);
      if (shown == e.what()) throw;
      throw Error(std::move(shown));
    }
  }

  Value evalNode(const Node::Prefix& n) const {
    Value v = eval(n.operand.get());
    return prefix(n, v).MarkSecret(v.secret());
  }

  static Value prefix(const Node::Prefix& n, const Value& v) {
    switch (n.op) {
      case Op::Negate:
        // Negate needs a number and Invert a bool. BitNot truncates to int64, so ~5.9 gives -6.
        if (!v.isNumber()) KindError(kPrefixFormat, v, n.op);
        return -v.number();
      case Op::Invert:
        if (!v.isBool()) KindError(kPrefixFormat, v, n.op);
        return !v.boolean();
      default:
        if (!v.isNumber()) KindError(kPrefixFormat, v, n.op);
        return static_cast<double>(~ToInt64(v.number()));
    }
  }

  Value evalNode(const Node::Binary& n) const {
    Value left = eval(n.left.get());
    bool skipRight = false;
    switch (n.op) {
      case Op::And:
        // Short-circuit: a false left side of && returns without evaluating the right. A non-bool
        // left falls through, and apply reports it.
        if (left.isBool() && !left.boolean()) return Value(false).MarkSecret(left.secret());
        break;
      case Op::Or:
        if (left.isBool() && left.boolean()) return Value(true).MarkSecret(left.secret());
        break;
      case Op::Coalesce:
        // Returns the left value as it is, with its own secret mark.
        if (!left.isNil()) return left;
        break;
      // In "x ? 1 : 2" with x false, "?" skips 1 and yields nil, so ":" then evaluates 2. A
      // non-nil result from "?" makes ":" skip its right side.
      case Op::TernaryTrue: skipRight = left.isBool() && !left.boolean(); break;
      case Op::TernaryFalse: skipRight = !left.isNil(); break;
      default: break;
    }
    // Handled apart, because a literal pattern on the right is used as compiled rather than
    // evaluated.
    if (n.op == Op::Req || n.op == Op::Nreq) return match(n, left);
    Value right = skipRight ? Value() : eval(n.right.get());
    return apply(n.op, left, right).MarkSecret(left.secret() || right.secret());
  }

  Value match(const Node::Binary& n, const Value& left) const {
    // A literal pattern was compiled once in Compile; any other right side is evaluated and
    // compiled each time.
    const auto* literal = n.right ? std::get_if<Node::Pattern>(&n.right->v) : nullptr;
    Value right = literal != nullptr ? Value() : eval(n.right.get());
    if (!left.isText()) KindError(kComparatorFormat, left, n.op);
    bool found = false;
    if (literal != nullptr) {
      found = literal->re.MatchString(left.text());
    } else {
      if (!right.isText()) KindError(kComparatorFormat, right, n.op);
      try {
        found = regex::Regexp::Compile(right.text()).MatchString(left.text());
      } catch (const regex::Error& e) {
        // When the pattern is secret, the compiler's detail is given with the mask in place of the
        // pattern text.
        throw Error(gofmt::Sprintf("Unable to compile regexp pattern '%v': %v", right,
                                   right.secret() ? e.WithFragment(text::SecretMask) : std::string(e.what())));
      }
    }
    return Value(n.op == Op::Req ? found : !found).MarkSecret(left.secret() || right.secret());
  }

  static void Numbers(std::string_view format, const Value& l, const Value& r, Op op) {
    if (!l.isNumber()) KindError(format, l, op);
    if (!r.isNumber()) KindError(format, r, op);
  }

  static Value apply(Op op, const Value& l, const Value& r) {
    switch (op) {
      case Op::Separate: {
        // Lists are built from separators. "1, 2, 3" is ((1, 2), 3), so the inner step gives [1,
        // 2] and the outer appends 3. A list-valued parameter on the left is extended the same
        // way.
        if (l.kind() == Value::Kind::List) {
          std::vector<Value> list = l.list();
          list.push_back(r);
          return list;
        }
        return std::vector<Value>{l, r};
      }
      case Op::TernaryTrue:
        if (!l.isBool()) KindError(kTernaryFormat, l, op);
        return l.boolean() ? r : Value();
      case Op::TernaryFalse:
      case Op::Coalesce: return l.isNil() ? r : l;
      case Op::Or:
      case Op::And:
        if (!l.isBool()) KindError(kLogicalFormat, l, op);
        if (!r.isBool()) KindError(kLogicalFormat, r, op);
        return op == Op::And ? (l.boolean() && r.boolean()) : (l.boolean() || r.boolean());
      case Op::Eq: return l == r;
      case Op::Neq: return !(l == r);
      case Op::Gt:
      case Op::Gte:
      case Op::Lt:
      case Op::Lte: {
        int c = 0;
        // Two numbers compare numerically; otherwise both sides must be text and are compared by
        // text order.
        if (l.isNumber() && r.isNumber()) {
          double a = l.number(), b = r.number();
          switch (op) {
            case Op::Gt: return a > b;
            case Op::Gte: return a >= b;
            case Op::Lt: return a < b;
            default: return a <= b;
          }
        }
        if (!l.isText() || !r.isText()) KindError(kComparatorFormat, l, op);
        c = l.text().compare(r.text());
        switch (op) {
          case Op::Gt: return c > 0;
          case Op::Gte: return c >= 0;
          case Op::Lt: return c < 0;
          default: return c <= 0;
        }
      }
      case Op::In: {
        // The right side must be a list, e.g. "2 in (1, 2, 3)", whose group evaluates to [1, 2,
        // 3].
        if (r.kind() != Value::Kind::List) KindError(kComparatorFormat, r, op);
        for (const Value& item : r.list()) {
          if (item == l) return true;
        }
        return false;
      }
      case Op::BitAnd:
      case Op::BitOr:
      case Op::BitXor: {
        Numbers(kModifierFormat, l, r, op);
        // Bitwise ops work on truncated int64 values: "6.9 & 3" is 6 & 3 = 2.
        std::int64_t a = ToInt64(l.number()), b = ToInt64(r.number());
        return static_cast<double>(op == Op::BitAnd ? (a & b) : op == Op::BitOr ? (a | b) : (a ^ b));
      }
      case Op::Lshift:
      case Op::Rshift: {
        Numbers(kModifierFormat, l, r, op);
        std::uint64_t a = ToUint64(l.number()), b = ToUint64(r.number());
        // A shift of 64 or more gives 0, where C++ would leave it undefined. "1 << 3" is 8.
        if (b >= 64) return 0.0;
        return static_cast<double>(op == Op::Lshift ? (a << b) : (a >> b));
      }
      case Op::Plus:
        // Two numbers are added. If either side is text, the String forms of both are joined;
        // otherwise it is an error.
        if (l.isNumber() && r.isNumber()) return l.number() + r.number();
        if (!l.isText() && !r.isText()) KindError(kModifierFormat, l, op);
        return l.String() + r.String();
      case Op::Minus:
      case Op::Mul:
      case Op::Div:
      case Op::Mod:
      case Op::Pow: {
        Numbers(kModifierFormat, l, r, op);
        double a = l.number(), b = r.number();
        switch (op) {
          case Op::Minus: return a - b;
          case Op::Mul: return a * b;
          // Division by zero gives an infinity or NaN under IEEE rules. fmod keeps the sign of the
          // left side: "-7 % 3" is -1.
          case Op::Div: return a / b;
          case Op::Mod: return std::fmod(a, b);
          default: return std::pow(a, b);
        }
      }
      // Prefix ops never reach apply, since they have their own node.
      default: return Value();
    }
  }

  const Lookup& lookup_;
};

}  // namespace

Expression Expression::Compile(std::string_view text, const FunctionTable& functions) {
  std::vector<Token> tokens = Lexer(text, functions).Tokens();
  // Balance is checked before transitions, so unmatched parentheses give "Unbalanced parenthesis"
  // rather than a transition error. Patterns are compiled only after the token kinds are known to
  // be valid.
  CheckBalance(tokens);
  CheckTransitions(tokens);
  CompilePatterns(tokens);
  return Expression(Parser(tokens).Top());
}

Value Expression::Evaluate(const Params& params) const {
  // Adapts the map to the lookup callback. The pointer into params is valid only while this
  // evaluation runs.
  return Evaluate([&params](std::string_view name) -> const Value* {
    auto it = params.find(name);
    return it == params.end() ? nullptr : &it->second;
  });
}

Value Expression::Evaluate(const std::function<const Value*(std::string_view name)>& lookup) const {
  return Evaluator(lookup).eval(root_.get());
}

namespace {

// The texts by which a secret value may show: its own, and those of its secret
// elements (the texts of a secret text list are all its content).
void SecretTexts(const Value& v, std::vector<std::string>& out) {
  if (v.secret()) {
    // The whole value's String form, plus each element of a text list and raw bytes as text, so a
    // message that quotes a single element is masked too.
    out.push_back(v.String());
    if (v.kind() == Value::Kind::TextList) out.insert(out.end(), v.textList().begin(), v.textList().end());
    if (v.kind() == Value::Kind::Bytes) out.emplace_back(v.bytes().begin(), v.bytes().end());
  }
  // Lists are searched even when they are not secret themselves, to reach the secret items inside
  // them.
  if (v.kind() == Value::Kind::List) {
    for (const Value& item : v.list()) SecretTexts(item, out);
  }
}

}  // namespace

// Gathers the secret texts of all arguments; MaskSecretsIn replaces them in the message.
std::string MaskSecretArgs(std::string_view message, std::span<const Value> args) {
  std::vector<std::string> secrets;
  for (const Value& a : args) SecretTexts(a, secrets);
  return text::MaskSecretsIn(message, secrets);
}

// Compiles the text anew on every call, so nothing is reused between calls.
Value Evaluate(std::string_view text, const Params& params, const FunctionTable& functions) {
  return Expression::Compile(text, functions).Evaluate(params);
}

}  // namespace platform::expr
