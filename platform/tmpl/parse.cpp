/*
 * Turns template text into parse trees stored in a TemplateSet. ParseInto wraps the text in a
 * shared string and builds a Parser that lexes it all up front; Run then walks the tokens with
 * recursive descent (ItemList, TextOrAction, Action, Control or Pipeline, Command, Operand, Term).
 * Top-level items go into the tree named after the parse name, while each define and block body
 * becomes its own tree with a fresh variable scope, after which the outer scope is restored. A
 * shared depth counter bounds recursion, and a range counter gates break and continue. Errors are
 * thrown as ParseError, and Node::String renders nodes back to template text for messages.
 */
#include <cmath>
#include <cstdlib>

#include "platform/gofmt/gofmt.h"
#include "platform/tmpl/internal.h"
#include "platform/tmpl/lex.h"
#include "platform/tmpl/node.h"

namespace platform::tmpl::detail {

namespace {

// Bound on nested ItemList and Pipeline calls, counted through DepthGuard; exceeding it throws
// "max expression depth exceeded" instead of growing the C++ stack further.
constexpr int kMaxParseDepth = 1000;

// Joins names with dots, e.g. {"$x","a","b"} gives "$x.a.b"; an empty vector gives an empty
// string.
std::string JoinIdent(const std::vector<std::string>& ident) {
  std::string s;
  for (size_t i = 0; i < ident.size(); ++i) s += (i ? "." : "") + ident[i];
  return s;
}

// Go's string unquoting for "...", `...` and '.'; false on a bad escape.
bool UnquoteChar(std::string_view& s, char quote, char32_t& r, bool& multibyte) {
  // Decodes one character from the front of s and advances s past it; multibyte tells the caller
  // to append r as UTF-8 rather than as one raw byte.
  multibyte = false;
  if (s.empty()) return false;
  unsigned char c = static_cast<unsigned char>(s[0]);
  // The outer quotes are already stripped, so an unescaped delimiter inside "..." or '...' is an
  // error.
  if (c == static_cast<unsigned char>(quote) && (quote == '\'' || quote == '"')) return false;
  // Non-ASCII bytes are decoded as one UTF-8 sequence of w bytes.
  if (c >= 0x80) {
    size_t w = 0;
    r = gofmt::DecodeRune(s, w);
    s.remove_prefix(w);
    multibyte = true;
    return true;
  }
  if (c != '\\') {
    r = c;
    s.remove_prefix(1);
    return true;
  }
  // A backslash at the very end has no escape letter to read.
  if (s.size() <= 1) return false;
  char e = s[1];
  s.remove_prefix(2);
  switch (e) {
    case 'a': r = '\a'; return true;
    case 'b': r = '\b'; return true;
    case 'f': r = '\f'; return true;
    case 'n': r = '\n'; return true;
    case 'r': r = '\r'; return true;
    case 't': r = '\t'; return true;
    case 'v': r = '\v'; return true;
    case '\\': r = '\\'; return true;
    case '\'':
    case '"':
      // \' is accepted only inside '...' and \" only inside "...".
      if (e != quote) return false;
      r = static_cast<char32_t>(e);
      return true;
    case 'x':
    case 'u':
    case 'U': {
      size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() < n) return false;
      char32_t v = 0;
      for (size_t i = 0; i < n; ++i) {
        char h = s[i];
        // OR-ing with 0x20 folds 'A'-'F' onto 'a'-'f', so both cases map to 10-15; any other
        // character yields -1.
        int d = h >= '0' && h <= '9' ? h - '0' : (h | 0x20) >= 'a' && (h | 0x20) <= 'f' ? (h | 0x20) - 'a' + 10 : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<char32_t>(d);
      }
      s.remove_prefix(n);
      // \x yields a byte value 0-255 and leaves multibyte false, so it is appended as that single
      // byte.
      if (e == 'x') {
        r = v;
        return true;  // a single byte
      }
      if (v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return false;
      r = v;
      multibyte = true;
      return true;
    }
    default:
      // Octal escapes take exactly three digits, the first already in e; e.g. "\101" gives 1*64 +
      // 0*8 + 1 = 65, while "\400" gives 256 and is rejected.
      if (e >= '0' && e <= '7') {
        if (s.size() < 2) return false;
        char32_t v = static_cast<char32_t>(e - '0');
        for (int i = 0; i < 2; ++i) {
          if (s[i] < '0' || s[i] > '7') return false;
          v = v * 8 + static_cast<char32_t>(s[i] - '0');
        }
        if (v > 255) return false;
        s.remove_prefix(2);
        r = v;
        return true;
      }
      return false;
  }
}

// Requires matching outer quote characters and decodes the body into out. Backquoted strings are
// copied verbatim minus carriage returns and fail if another backquote is inside; double-quoted
// strings are decoded one character at a time.
bool Unquote(std::string_view in, std::string& out) {
  if (in.size() < 2) return false;
  char q = in.front();
  if (q != in.back()) return false;
  std::string_view s = in.substr(1, in.size() - 2);
  out.clear();
  if (q == '`') {
    for (char c : s)
      if (c != '\r') out += c;
    return s.find('`') == std::string_view::npos;
  }
  // Single-quoted text is rejected here; character constants go through NumberNode instead.
  if (q != '"') return false;
  while (!s.empty()) {
    char32_t r = 0;
    bool multibyte = false;
    if (!UnquoteChar(s, '"', r, multibyte)) return false;
    // Escaped code points are encoded as UTF-8, while a \x byte of 0x80 or more goes in unencoded,
    // e.g. "\xff" yields the single byte 0xFF.
    if (multibyte || r >= 0x80) {
      if (multibyte)
        gofmt::AppendRune(out, r);
      else
        out += static_cast<char>(r);
    } else {
      out += static_cast<char>(r);
    }
  }
  return true;
}

// Removes digit separators, so "1_000" becomes "1000"; where the underscores sit is not checked
// here.
std::string StripUnderscores(std::string_view s) {
  std::string t;
  for (char c : s)
    if (c != '_') t += c;
  return t;
}

// One Parser per ParseInto call. idx_ is the cursor into toks_, vars_ holds the variable names in
// scope at that point, and tree_ is the tree being filled.
class Parser {
 public:
  // toks_ is declared after text_, so *text_ already holds the text when Lex runs in this
  // initializer.
  Parser(TemplateSet& set, std::string parseName, std::shared_ptr<const std::string> text)
      : set_(set), parseName_(std::move(parseName)), text_(std::move(text)), toks_(Lex(*text_)) {}

  void Run() {
    auto top = NewTree(parseName_);
    // "$" is in scope at the start of every tree.
    vars_ = {"$"};
    tree_ = top.get();
    top->root = std::make_unique<Node>(NodeType::List, 0);
    while (Peek().typ != Tok::EndOfFile) {
      if (Peek().typ == Tok::LeftDelim) {
        // After "{{" the parser looks ahead for define; for any other action it rewinds to mark so
        // TextOrAction re-reads the delimiter.
        size_t mark = idx_;
        Next();
        if (NextNonSpace().typ == Tok::Define) {
          auto def = NewTree("definition");
          Tree* outer = tree_;
          // The outer scope is saved and restored so later top-level actions still see their own
          // declarations and none of the definition's.
          auto outerVars = vars_;
          tree_ = def.get();
          vars_ = {"$"};
          ParseDefinition(def);
          tree_ = outer;
          vars_ = outerVars;
          continue;
        }
        idx_ = mark;
      }
      auto n = TextOrAction();
      // A top-level {{end}} or {{else}} has no open control to close.
      if (n->type == NodeType::End || n->type == NodeType::Else) Errorf("unexpected " + n->String());
      if (n->type != NodeType::Comment) top->root->nodes.push_back(std::move(n));
    }
    // The main tree is added last. When parsing under "x" with only {{define "x"}}a{{end}} and
    // blank text around it, the empty main tree leaves the defined body in place.
    Add(top);
  }

 private:
  TemplateSet& set_;
  std::string parseName_;
  std::shared_ptr<const std::string> text_;
  std::vector<Token> toks_;
  size_t idx_ = 0;
  // Line of the last consumed token; Errorf reports it.
  int lastLine_ = 1;
  std::vector<std::string> vars_;
  // Number of enclosing range bodies; break and continue need it above zero.
  int rangeDepth_ = 0;
  int depth_ = 0;
  Tree* tree_ = nullptr;

  // Increments the depth on entry and decrements it when the scope ends; the check throws once the
  // count passes kMaxParseDepth.
  struct DepthGuard {
    Parser& p;
    explicit DepthGuard(Parser& parser) : p(parser) {
      if (++p.depth_ > kMaxParseDepth) p.Errorf("max expression depth exceeded");
    }
    ~DepthGuard() { --p.depth_; }
  };

  std::shared_ptr<Tree> NewTree(std::string name) {
    auto t = std::make_shared<Tree>();
    t->name = std::move(name);
    t->parseName = parseName_;
    t->text = text_;
    return t;
  }

  [[noreturn]] void Errorf(const std::string& msg) const {
    throw ParseError("template: " + parseName_ + ":" + std::to_string(lastLine_) + ": " + msg);
  }

  const Token& Next() {
    // Past the end it keeps returning the last token without advancing idx_, so repeated reads
    // keep seeing EndOfFile or the lexer's Error.
    const Token& t = toks_[idx_ < toks_.size() ? idx_ : toks_.size() - 1];
    if (idx_ < toks_.size()) ++idx_;
    lastLine_ = t.line;
    // lastLine_ is set first so a lexing error carries its token's line.
    if (t.typ == Tok::Error) Errorf(t.val);
    return t;
  }
  void Backup() { --idx_; }
  const Token& Peek() const { return toks_[idx_ < toks_.size() ? idx_ : toks_.size() - 1]; }
  const Token& NextNonSpace() {
    while (true) {
      const Token& t = Next();
      if (t.typ != Tok::Space) return t;
    }
  }
  // Consumes leading spaces and backs up only over the token, leaving the cursor on it with the
  // spaces gone.
  const Token& PeekNonSpace() {
    const Token& t = NextNonSpace();
    Backup();
    return t;
  }
  const Token& Expect(Tok want, const std::string& context) {
    const Token& t = NextNonSpace();
    if (t.typ != want) Unexpected(t, context);
    return t;
  }
  [[noreturn]] void Unexpected(const Token& t, const std::string& context) {
    Errorf("unexpected " + TokenText(t) + " in " + context);
  }

  // Only whitespace text and comments count as empty, e.g. "\n  \n"; any action makes a tree
  // non-empty.
  static bool IsEmptyTree(const Node* n) {
    if (n == nullptr) return true;
    switch (n->type) {
      case NodeType::List:
        for (const auto& c : n->nodes)
          if (!IsEmptyTree(c.get())) return false;
        return true;
      case NodeType::Text: return n->text.find_first_not_of(" \t\r\n") == std::string::npos;
      case NodeType::Comment: return true;
      default: return false;
    }
  }

  // A new tree replaces a missing or empty one, an empty new tree leaves a non-empty existing one
  // untouched, and two non-empty trees with one name are an error.
  void Add(const std::shared_ptr<Tree>& t) {
    auto it = set_.trees.find(t->name);
    if (it == set_.trees.end() || IsEmptyTree(it->second->root.get())) {
      set_.trees[t->name] = t;
      return;
    }
    if (!IsEmptyTree(t->root.get())) Errorf("template: multiple definition of template " + gofmt::Quote(t->name));
  }

  void ParseDefinition(const std::shared_ptr<Tree>& def) {
    const std::string context = "define clause";
    const Token& name = NextNonSpace();
    if (name.typ != Tok::String && name.typ != Tok::RawString) Unexpected(name, context);
    // Unquote fails on a bad escape or mismatched quotes in the name.
    if (!Unquote(name.val, def->name)) Errorf("invalid syntax");
    Expect(Tok::RightDelim, context);
    std::unique_ptr<Node> end;
    def->root = ItemList(end);
    // ItemList returns only after an End or Else marker and throws at EOF, so end is set here; an
    // {{else}} closing a define is rejected.
    if (end->type != NodeType::End) Errorf("unexpected " + end->String() + " in " + context);
    Add(def);
  }

  // Collects items until {{end}} or {{else}}, handing that marker back through end for the caller
  // to check; comments are dropped.
  std::unique_ptr<Node> ItemList(std::unique_ptr<Node>& end) {
    DepthGuard guard(*this);
    auto list = std::make_unique<Node>(NodeType::List, PeekNonSpace().pos);
    while (PeekNonSpace().typ != Tok::EndOfFile) {
      auto n = TextOrAction();
      if (n->type == NodeType::End || n->type == NodeType::Else) {
        end = std::move(n);
        return list;
      }
      if (n->type != NodeType::Comment) list->nodes.push_back(std::move(n));
    }
    Errorf("unexpected EOF");
  }

  std::unique_ptr<Node> TextOrAction() {
    const Token& t = NextNonSpace();
    switch (t.typ) {
      case Tok::Text: {
        auto n = std::make_unique<Node>(NodeType::Text, t.pos);
        n->text = t.val;
        return n;
      }
      case Tok::LeftDelim: return Action();
      case Tok::Comment: return std::make_unique<Node>(NodeType::Comment, t.pos);
      default: Unexpected(t, "input");
    }
  }

  // Keyword actions go to their own parsers; anything else is pushed back and parsed as a pipeline
  // ending at "}}".
  std::unique_ptr<Node> Action() {
    const Token& t = NextNonSpace();
    switch (t.typ) {
      case Tok::Block: return BlockControl();
      case Tok::Break: return LoopControl(NodeType::Break, t, "{{break}}");
      case Tok::Continue: return LoopControl(NodeType::Continue, t, "{{continue}}");
      case Tok::Else: return ElseControl();
      case Tok::End: {
        const Token& r = Expect(Tok::RightDelim, "end");
        return std::make_unique<Node>(NodeType::End, r.pos);
      }
      case Tok::If: return Control(NodeType::If, "if");
      case Tok::Range: return Control(NodeType::Range, "range");
      case Tok::Template: return TemplateControl();
      case Tok::With: return Control(NodeType::With, "with");
      default: break;
    }
    Backup();
    size_t pos = Peek().pos;
    auto n = std::make_unique<Node>(NodeType::Action, pos);
    n->pipe = Pipeline("command", Tok::RightDelim);
    return n;
  }

  std::unique_ptr<Node> LoopControl(NodeType type, const Token& t, const std::string& what) {
    size_t pos = t.pos;
    const Token& r = NextNonSpace();
    if (r.typ != Tok::RightDelim) Unexpected(r, what);
    // The closing delimiter is checked before the range depth, so "{{break x}}" reports the stray
    // token first.
    if (rangeDepth_ == 0) Errorf(what + " outside {{range}}");
    return std::make_unique<Node>(type, pos);
  }

  std::unique_ptr<Node> ElseControl() {
    const Token& p = PeekNonSpace();
    // The if or with keyword is only peeked, so the enclosing Control can read it and start a
    // nested control.
    if (p.typ == Tok::If || p.typ == Tok::With) return std::make_unique<Node>(NodeType::Else, p.pos);
    const Token& r = Expect(Tok::RightDelim, "else");
    return std::make_unique<Node>(NodeType::Else, r.pos);
  }

  // Variables declared in the pipeline or the body are dropped when the control ends, but those
  // from the pipeline stay visible in the else branch.
  std::unique_ptr<Node> Control(NodeType type, const std::string& context) {
    size_t savedVars = vars_.size();
    auto n = std::make_unique<Node>(type, 0);
    n->pipe = Pipeline(context, Tok::RightDelim);
    n->pos = n->pipe->pos;
    // Only the main body counts as inside a range; an else branch of range does not.
    if (type == NodeType::Range) ++rangeDepth_;
    std::unique_ptr<Node> next;
    n->list = ItemList(next);
    if (type == NodeType::Range) --rangeDepth_;
    if (next->type == NodeType::Else) {
      // Plain Peek suffices because ElseControl's PeekNonSpace already consumed the spaces. "{{if
      // a}}x{{else if b}}y{{end}}" becomes If(a, x, else List[If(b, y)]), and the nested Control
      // consumes the single {{end}}.
      if ((type == NodeType::If && Peek().typ == Tok::If) || (type == NodeType::With && Peek().typ == Tok::With)) {
        Next();
        n->elseList = std::make_unique<Node>(NodeType::List, next->pos);
        n->elseList->nodes.push_back(Control(type, context));
      } else {
        n->elseList = ItemList(next);
        if (next->type != NodeType::End) Errorf("expected end; found " + next->String());
      }
    }
    vars_.resize(savedVars);
    return n;
  }

  std::string TemplateName(const Token& t, const std::string& context) {
    std::string name;
    if (t.typ != Tok::String && t.typ != Tok::RawString) Unexpected(t, context);
    if (!Unquote(t.val, name)) Errorf("invalid syntax");
    return name;
  }

  std::unique_ptr<Node> TemplateControl() {
    const std::string context = "template clause";
    const Token& t = NextNonSpace();
    auto n = std::make_unique<Node>(NodeType::Template, t.pos);
    n->text = TemplateName(t, context);
    // "{{template "x"}}" has no pipeline; otherwise the token just read is pushed back to start
    // one, e.g. "{{template "x" .}}".
    if (NextNonSpace().typ != Tok::RightDelim) {
      Backup();
      n->pipe = Pipeline(context, Tok::RightDelim);
    }
    return n;
  }

  // {{block "n" p}}body{{end}} stores body as tree n and yields a Template node calling n in
  // place; unlike template, the pipeline is required.
  std::unique_ptr<Node> BlockControl() {
    const std::string context = "block clause";
    const Token& t = NextNonSpace();
    auto n = std::make_unique<Node>(NodeType::Template, t.pos);
    n->text = TemplateName(t, context);
    n->pipe = Pipeline(context, Tok::RightDelim);
    auto block = NewTree(n->text);
    Tree* outer = tree_;
    auto outerVars = vars_;
    tree_ = block.get();
    // The block body gets a fresh scope and cannot see variables of the enclosing template.
    vars_ = {"$"};
    std::unique_ptr<Node> end;
    block->root = ItemList(end);
    if (end->type != NodeType::End) Errorf("unexpected " + end->String() + " in " + context);
    Add(block);
    tree_ = outer;
    vars_ = outerVars;
    return n;
  }

  std::unique_ptr<Node> Pipeline(const std::string& context, Tok end) {
    DepthGuard guard(*this);
    auto pipe = std::make_unique<Node>(NodeType::Pipe, PeekNonSpace().pos);
    // Declarations.
    while (true) {
      const Token& v = PeekNonSpace();
      if (v.typ != Tok::Variable) break;
      // mark lets a leading variable that is not being declared, as in "{{$x | f}}", be re-read as
      // an operand.
      size_t mark = idx_;
      Next();
      const Token& next = PeekNonSpace();
      if (next.typ == Tok::Assign || next.typ == Tok::Declare) {
        pipe->isAssign = next.typ == Tok::Assign;
        NextNonSpace();
        pipe->decl.push_back(NewVariable(v.pos, v.val));
        // The name is pushed before the commands are parsed, so it is already in scope for the
        // rest of the pipeline.
        vars_.push_back(v.val);
        break;
      }
      if (next.typ == Tok::Char && next.val == ",") {
        NextNonSpace();
        pipe->decl.push_back(NewVariable(v.pos, v.val));
        vars_.push_back(v.val);
        // Only range may declare two variables, as in "$i, $v :="; the loop runs again to read the
        // second one.
        if (context == "range" && pipe->decl.size() < 2) {
          Tok p = PeekNonSpace().typ;
          if (p == Tok::Variable || p == Tok::RightDelim || p == Tok::RightParen) continue;
          Errorf("range can only initialize variables");
        }
        // Any other comma after a variable fails, e.g. "{{if $a, $b := .}}".
        Errorf("too many declarations in " + context);
      }
      idx_ = mark;
      break;
    }
    while (true) {
      const Token& t = NextNonSpace();
      // end is "}}" for actions and ")" for parenthesized pipelines.
      if (t.typ == end) {
        CheckPipeline(*pipe, context);
        return pipe;
      }
      switch (t.typ) {
        case Tok::Bool:
        case Tok::CharConstant:
        case Tok::Dot:
        case Tok::Field:
        case Tok::Identifier:
        case Tok::Number:
        case Tok::Nil:
        case Tok::RawString:
        case Tok::String:
        case Tok::Variable:
        case Tok::LeftParen:
          // The operand's first token is pushed back so Command reads it again.
          Backup();
          pipe->nodes.push_back(Command());
          break;
        default: Unexpected(t, context);
      }
    }
  }

  // Each stage after the first gets the previous result as its last argument, so it must start
  // with something callable; ". | 3" fails with "pipeline stage 2". Command never returns empty,
  // so nodes[0] exists.
  void CheckPipeline(const Node& pipe, const std::string& context) {
    if (pipe.nodes.empty()) Errorf("missing value for " + context);
    for (size_t i = 1; i < pipe.nodes.size(); ++i) {
      switch (pipe.nodes[i]->nodes[0]->type) {
        case NodeType::Bool:
        case NodeType::Dot:
        case NodeType::Nil:
        case NodeType::Number:
        case NodeType::String: Errorf("non executable command in pipeline stage " + std::to_string(i + 1));
        default: break;
      }
    }
  }

  // Reads operands until "|", "}}" or ")". A "|" is consumed, ending this command, while "}}" and
  // ")" are pushed back for Pipeline.
  std::unique_ptr<Node> Command() {
    auto cmd = std::make_unique<Node>(NodeType::Command, PeekNonSpace().pos);
    while (true) {
      PeekNonSpace();
      if (auto operand = Operand()) cmd->nodes.push_back(std::move(operand));
      // Next is used rather than NextNonSpace so that a space is what separates operands; anything
      // else after an operand must end the command.
      const Token& t = Next();
      if (t.typ == Tok::Space) continue;
      if (t.typ == Tok::RightDelim || t.typ == Tok::RightParen)
        Backup();
      else if (t.typ != Tok::Pipe)
        Unexpected(t, "operand");
      break;
    }
    if (cmd->nodes.empty()) Errorf("empty command");
    return cmd;
  }

  // Field tokens directly after a term extend it: ".a.b" and "$x.y" merge into one node's names,
  // "(f).x" becomes a Chain around the term, and literals followed by a field are rejected.
  std::unique_ptr<Node> Operand() {
    auto node = Term();
    if (!node) return nullptr;
    if (Peek().typ == Tok::Field) {
      auto chain = std::make_unique<Node>(NodeType::Chain, Peek().pos);
      while (Peek().typ == Tok::Field) chain->ident.push_back(Next().val.substr(1));
      switch (node->type) {
        case NodeType::Field:
        case NodeType::Variable: {
          for (auto& f : chain->ident) node->ident.push_back(std::move(f));
          return node;
        }
        case NodeType::Bool:
        case NodeType::String:
        case NodeType::Number:
        case NodeType::Nil:
        case NodeType::Dot: Errorf("unexpected . after term " + gofmt::Quote(node->String()));
        default: chain->pipe = std::move(node); return chain;
      }
    }
    return node;
  }

  // Splits "$x.a.b" into {"$x","a","b"}; the first name keeps its "$", and "$" alone gives {"$"}.
  std::unique_ptr<Node> NewVariable(size_t pos, const std::string& name) {
    auto n = std::make_unique<Node>(NodeType::Variable, pos);
    size_t start = 0;
    while (true) {
      size_t dot = name.find('.', start);
      n->ident.push_back(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    return n;
  }

  // Checked at parse time against the set's funcs and LanguageFunctions.
  bool HasFunction(const std::string& name) const {
    return set_.funcs.count(name) != 0 || LanguageFunctions().count(name) != 0;
  }

  // Returns nullptr without consuming anything when the token cannot start an operand.
  std::unique_ptr<Node> Term() {
    const Token& t = NextNonSpace();
    switch (t.typ) {
      case Tok::Identifier: {
        if (!HasFunction(t.val)) Errorf("function " + gofmt::Quote(t.val) + " not defined");
        auto n = std::make_unique<Node>(NodeType::Identifier, t.pos);
        n->text = t.val;
        return n;
      }
      case Tok::Dot: return std::make_unique<Node>(NodeType::Dot, t.pos);
      case Tok::Nil: return std::make_unique<Node>(NodeType::Nil, t.pos);
      case Tok::Variable: {
        auto v = NewVariable(t.pos, t.val);
        bool known = false;
        // Only the first name must be declared; "$x.a" needs $x in scope, while its fields are not
        // checked here.
        for (const auto& name : vars_) known = known || name == v->ident[0];
        if (!known) Errorf("undefined variable " + gofmt::Quote(v->ident[0]));
        return v;
      }
      case Tok::Field: {
        auto n = std::make_unique<Node>(NodeType::Field, t.pos);
        n->ident.push_back(t.val.substr(1));
        return n;
      }
      case Tok::Bool: {
        auto n = std::make_unique<Node>(NodeType::Bool, t.pos);
        n->boolean = t.val == "true";
        return n;
      }
      case Tok::CharConstant:
      case Tok::Number: return NumberNode(t);
      // The Pipe node returned here serves as an operand; String wraps it back in parentheses.
      case Tok::LeftParen: return Pipeline("parenthesized pipeline", Tok::RightParen);
      case Tok::String:
      case Tok::RawString: {
        auto n = std::make_unique<Node>(NodeType::String, t.pos);
        n->quoted = t.val;
        if (!Unquote(t.val, n->text)) Errorf("invalid syntax");
        return n;
      }
      default: Backup(); return nullptr;
    }
  }

  // Marks which kinds a literal may be used as. A character constant such as 'a' is usable as
  // both, with intValue and floatValue of 97, and is flagged isCharOrHex.
  std::unique_ptr<Node> NumberNode(const Token& t) {
    auto n = std::make_unique<Node>(NodeType::Number, t.pos);
    n->text = t.val;
    if (t.typ == Tok::CharConstant) {
      std::string_view s = std::string_view(t.val).substr(1);
      char32_t r = 0;
      bool multibyte = false;
      // After the opening quote, exactly one character and then the closing quote must remain.
      if (!UnquoteChar(s, '\'', r, multibyte) || s != "'") Errorf("malformed character constant: " + t.val);
      n->isInt = n->isFloat = n->isCharOrHex = true;
      n->intValue = static_cast<int64_t>(r);
      n->floatValue = static_cast<double>(r);
      return n;
    }
    std::string text = StripUnderscores(t.val);
    // Imaginary literals such as "1i" are rejected.
    if (!text.empty() && text.back() == 'i') Errorf("illegal number syntax: " + gofmt::Quote(t.val));
    std::string_view body = text;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    // The sign is skipped only to detect the 0x prefix; text keeps it for the actual parse.
    bool hex = body.size() > 1 && body[0] == '0' && (body[1] | 0x20) == 'x';
    bool floatForm =
        hex ? body.find_first_of("pP") != std::string_view::npos : body.find_first_of(".eE") != std::string_view::npos;
    n->isCharOrHex = hex && !floatForm;
    if (!floatForm) {
      int64_t v = 0;
      bool overflow = false;
      // A failure with overflow set keeps the number as a float; any other failure is a syntax
      // error.
      if (ParseGoInt(text, v, &overflow)) {
        n->isInt = n->isFloat = true;
        n->intValue = v;
        n->floatValue = static_cast<double>(v);
        return n;
      }
      if (!overflow) Errorf("illegal number syntax: " + gofmt::Quote(t.val));
      // Too large for a 64-bit integer: kept as a float that cannot be used as an int.
      n->isFloat = true;
      // E.g. "18446744073709551616" becomes about 1.8446744e19 with isInt left false.
      n->floatValue = std::strtod(text.c_str(), nullptr);
      return n;
    }
    char* end = nullptr;
    double f = std::strtod(text.c_str(), &end);
    // The whole text must be consumed and the value finite, so "1e400", which overflows to
    // infinity, is rejected.
    if (end != text.c_str() + text.size() || std::isinf(f)) Errorf("illegal number syntax: " + gofmt::Quote(t.val));
    n->isFloat = true;
    n->floatValue = f;
    // Whole floats inside the int64 range are also usable as ints: "1e3" gives intValue 1000,
    // "1.5" stays float-only; 2^63 itself is excluded because it does not fit.
    if (f == std::trunc(f) && f >= -9223372036854775808.0 && f < 9223372036854775808.0) {
      n->isInt = true;
      n->intValue = static_cast<int64_t>(f);
    }
    return n;
  }
};

}  // namespace

// All trees parsed from this text share one copy of it. A ParseError propagates to the caller, and
// trees already added to the set before the error stay there.
void ParseInto(TemplateSet& set, const std::string& name, std::string_view text) {
  Parser p(set, name, std::make_shared<const std::string>(text));
  p.Run();
}

std::string Node::String() const {
  switch (type) {
    case NodeType::List: {
      std::string s;
      for (const auto& n : nodes) s += n->String();
      return s;
    }
    case NodeType::Text: return text;
    case NodeType::Comment: return "{{/* */}}";
    case NodeType::Action: return "{{" + pipe->String() + "}}";
    case NodeType::If:
    case NodeType::Range:
    case NodeType::With: {
      std::string name = type == NodeType::If ? "if" : type == NodeType::Range ? "range" : "with";
      std::string s = "{{" + name + " " + pipe->String() + "}}" + list->String();
      if (elseList) s += "{{else}}" + elseList->String();
      return s + "{{end}}";
    }
    case NodeType::Template:
      if (pipe) return "{{template " + gofmt::Quote(text) + " " + pipe->String() + "}}";
      return "{{template " + gofmt::Quote(text) + "}}";
    case NodeType::Break: return "{{break}}";
    case NodeType::Continue: return "{{continue}}";
    case NodeType::Pipe: {
      std::string s;
      if (!decl.empty()) {
        for (size_t i = 0; i < decl.size(); ++i) s += (i ? ", " : "") + decl[i]->String();
        s += isAssign ? " = " : " := ";
      }
      for (size_t i = 0; i < nodes.size(); ++i) s += (i ? " | " : "") + nodes[i]->String();
      return s;
    }
    case NodeType::Command: {
      std::string s;
      for (size_t i = 0; i < nodes.size(); ++i) {
        if (i) s += " ";
        if (nodes[i]->type == NodeType::Pipe)
          s += "(" + nodes[i]->String() + ")";
        else
          s += nodes[i]->String();
      }
      return s;
    }
    case NodeType::Field: return "." + JoinIdent(ident);
    case NodeType::Variable: return JoinIdent(ident);
    case NodeType::Chain: {
      // A parenthesized pipeline operand gets its parentheses back.
      std::string s = pipe->type == NodeType::Pipe ? "(" + pipe->String() + ")" : pipe->String();
      for (const auto& f : ident) s += "." + f;
      return s;
    }
    case NodeType::Identifier: return text;
    case NodeType::Dot: return ".";
    case NodeType::Nil: return "nil";
    case NodeType::Bool: return boolean ? "true" : "false";
    case NodeType::Number: return text;
    case NodeType::String: return quoted;
    case NodeType::End: return "{{end}}";
    case NodeType::Else: return "{{else}}";
  }
  // Reached only for a value outside the enum's listed cases.
  return "";
}

}  // namespace platform::tmpl::detail
