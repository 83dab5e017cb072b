/*
 * Executes parsed template trees against a data Value, appending to a caller's string.
 * Template::Parse fills a TemplateSet with trees and functions; ExecuteTemplate picks a tree by
 * name and hands it to a State. The State's Walk dispatches on node type, while EvalPipeline,
 * EvalCommand and the field and function evaluators compute values. A State keeps one variable
 * stack, starting with $, which scopes cut back by size marks. A nested template call gets a fresh
 * State that shares the output, the output and stack budgets, and a depth count; secret marks flow
 * from arguments and containers into results.
 */
#include <optional>
#include <unordered_set>

#include "platform/gofmt/gofmt.h"
#include "platform/text/masking.h"
#include "platform/tmpl/internal.h"
#include "platform/tmpl/node.h"

namespace platform::tmpl {

namespace detail {
namespace {

// Bounds nested template calls, counted through depth_ in WalkTemplate, so recursion that never
// ends fails here.
constexpr int kMaxTemplateDepth = 1000;
// Nested structures inside nested template calls multiply; the stack they take is
// held to this, so that no template can overflow it.
constexpr uintptr_t kMaxStackBytes = 4u << 20;

// Break and Continue stop the enclosing List walk and pass up to the range loop, where only Break
// ends it.
enum class Flow { Normal, Break, Continue };

struct Variable {
  std::string name;
  Value value;
};

class State {
 public:
  // outStart_ records the output's prior length, so text already in out doesn't count against the
  // output limit.
  State(const TemplateSet& set, const Tree* tree, std::string& out)
      : set_(set), tree_(tree), out_(out), outStart_(out.size()) {}

  void Run(const Value& data) {
    char probe = 0;
    // The address of a local taken here is the base CheckStack measures from.
    stackBase_ = reinterpret_cast<uintptr_t>(&probe);
    vars_.push_back({"$", data});
    Walk(data, tree_->root.get());
  }

 private:
  const TemplateSet& set_;
  const Tree* tree_;
  std::string& out_;
  size_t outStart_;
  std::vector<Variable> vars_;
  int depth_ = 0;
  const Node* at_ = nullptr;
  uintptr_t stackBase_ = 0;

  void At(const Node* n) { at_ = n; }

  // Usage is the base address minus the address of a local here; once it passes 4u << 20 bytes,
  // execution stops with an error.
  void CheckStack() const {
    char probe = 0;
    auto here = reinterpret_cast<uintptr_t>(&probe);
    if (stackBase_ > here && stackBase_ - here > kMaxStackBytes) Errorf("template nesting is too deep");
  }

  [[noreturn]] void Errorf(const std::string& msg) const {
    const std::string& name = tree_->name;
    if (at_ == nullptr) throw ExecError("template: " + name + ": " + msg);
    const std::string& text = *tree_->text;
    size_t pos = std::min(at_->pos, text.size());
    std::string_view before = std::string_view(text).substr(0, pos);
    int line = 1;
    for (char c : before) line += c == '\n' ? 1 : 0;
    size_t nl = before.rfind('\n');
    size_t col = nl == std::string_view::npos ? pos : pos - nl - 1;
    std::string context = at_->String();
    if (gofmt::RuneCount(context) > 20) context = gofmt::Sprintf("%.20s...", context);
    throw ExecError("template: " + tree_->parseName + ":" + std::to_string(line) + ":" + std::to_string(col) +
                    ": executing " + gofmt::Quote(name) + " at <" + context + ">: " + msg);
  }

  void Write(std::string_view s) {
    // The total since this execution's start, nested calls included, is checked before appending,
    // so output stops short of the limit.
    if (out_.size() - outStart_ + s.size() > kMaxOutputBytes) Errorf("template output exceeds the limit of 64 MiB");
    out_.append(s);
  }

  // ---- variables

  void Push(const std::string& name, Value v) { vars_.push_back({name, std::move(v)}); }
  // Cutting back to a size taken before a block drops every variable the block declared.
  void Pop(size_t mark) { vars_.resize(mark); }
  // Searches innermost first, so = assigns to the nearest declaration of the name.
  void SetVar(const std::string& name, Value v) {
    for (size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].name == name) {
        vars_[i].value = std::move(v);
        return;
      }
    }
    Errorf("undefined variable: " + name);
  }
  void SetTopVar(size_t n, Value v) { vars_[vars_.size() - n].value = std::move(v); }
  Value VarValue(const std::string& name) {
    for (size_t i = vars_.size(); i-- > 0;)
      if (vars_[i].name == name) return vars_[i].value;
    Errorf("undefined variable: " + name);
  }

  // ---- walking

  Flow Walk(const Value& dot, const Node* node) {
    // At and CheckStack run for every node, so errors carry the node's position and deep nesting
    // fails before the stack runs out.
    At(node);
    CheckStack();
    switch (node->type) {
      case NodeType::Action: {
        Value v = EvalPipeline(dot, node->pipe.get());
        // An action with a declaration, such as {{$x := 1}}, only binds and prints nothing.
        if (node->pipe->decl.empty()) PrintValue(node, v);
        return Flow::Normal;
      }
      case NodeType::Break: return Flow::Break;
      case NodeType::Continue: return Flow::Continue;
      case NodeType::If:
      case NodeType::With: return WalkIfOrWith(dot, node);
      case NodeType::List:
        for (const auto& n : node->nodes) {
          Flow f = Walk(dot, n.get());
          if (f != Flow::Normal) return f;
        }
        return Flow::Normal;
      case NodeType::Range: return WalkRange(dot, node);
      case NodeType::Template: WalkTemplate(dot, node); return Flow::Normal;
      case NodeType::Text: Write(node->text); return Flow::Normal;
      case NodeType::Comment: return Flow::Normal;
      default: Errorf("unknown node: " + node->String());
    }
  }

  Flow WalkIfOrWith(const Value& dot, const Node* node) {
    // The mark is taken before the pipeline, so variables it declares are visible in both branches
    // and dropped after them.
    size_t mark = vars_.size();
    Value v = EvalPipeline(dot, node->pipe.get());
    Flow f = Flow::Normal;
    if (v.Truth()) {
      // with rebinds dot to the pipeline's value; if keeps the outer dot.
      f = node->type == NodeType::With ? Walk(v, node->list.get()) : Walk(dot, node->list.get());
    } else if (node->elseList) {
      f = Walk(dot, node->elseList.get());
    }
    Pop(mark);
    return f;
  }

  Flow WalkRange(const Value& dot, const Node* node) {
    At(node);
    // outerMark also drops the loop variables at the end; mark drops only what each iteration's
    // body declared.
    size_t outerMark = vars_.size();
    Value val = EvalPipeline(dot, node->pipe.get());
    size_t mark = vars_.size();
    const auto& decl = node->pipe->decl;
    // Runs the body once; false when a {{break}} ends the loop.
    auto once = [&](const Value& index, const Value& elem) {
      if (!decl.empty()) {
        // With := the pipeline pushed the variables in order, so in {{range $i, $e := .}}
        // SetTopVar(1) sets $e to the element and SetTopVar(2) sets $i to the index. With = they
        // are assigned by name, and a single variable takes the element.
        if (node->pipe->isAssign)
          SetVar(decl[0]->ident[0], decl.size() > 1 ? index : elem);
        else
          SetTopVar(1, elem);
      }
      if (decl.size() > 1) {
        if (node->pipe->isAssign)
          SetVar(decl[1]->ident[0], elem);
        else
          SetTopVar(2, index);
      }
      Flow f = Walk(elem, node->list.get());
      Pop(mark);
      // Continue only ends the current body walk, so the loop goes on.
      return f != Flow::Break;
    };
    bool ran = false;
    switch (val.kind()) {
      case Value::Kind::List: {
        List items = val.list();
        for (size_t i = 0; i < items.size(); ++i) {
          ran = true;
          if (!once(Value(static_cast<int64_t>(i)), Value(items[i]).MarkSecret(val.secret()))) break;
        }
        break;
      }
      case Value::Kind::Map: {
        std::vector<std::pair<std::string, Value>> entries(val.map().begin(), val.map().end());
        for (const auto& [k, v] : entries) {
          ran = true;
          if (!once(Value(k), Value(v).MarkSecret(val.secret()))) break;
        }
        break;
      }
      // An integer n iterates 0 through n-1, with index and element both i; zero or a negative n
      // runs nothing and so reaches else.
      case Value::Kind::Int: {
        if (decl.size() > 1)
          Errorf("can't use " + text::Shown(val.String(), val.secret()) + " to iterate over more than one variable");
        for (int64_t i = 0; i < val.integer(); ++i) {
          ran = true;
          if (!once(Value(i, val.sub()), Value(i, val.sub()))) break;
        }
        break;
      }
      case Value::Kind::Missing:
      // Nil and missing values iterate zero times, which lets the else branch run.
      case Value::Kind::Nil: break;
      default: Errorf("range can't iterate over " + text::Shown(val.String(), val.secret()));
    }
    // else runs only when the body never ran, not when a break ended it early.
    if (!ran && node->elseList) {
      Flow f = Walk(dot, node->elseList.get());
      Pop(outerMark);
      return f;
    }
    Pop(outerMark);
    return Flow::Normal;
  }

  void WalkTemplate(const Value& dot, const Node* node) {
    At(node);
    auto it = set_.trees.find(node->text);
    // The name is looked up in the whole set, so a template may call any template defined
    // alongside it, itself included.
    if (it == set_.trees.end()) Errorf("template " + gofmt::Quote(node->text) + " not defined");
    if (depth_ >= kMaxTemplateDepth)
      Errorf("exceeded maximum template depth (" + std::to_string(kMaxTemplateDepth) + ")");
    // Without a pipeline the callee's dot is missing, so its {{.}} prints <no value>.
    Value newDot = node->pipe ? EvalPipeline(dot, node->pipe.get()) : Value::Missing();
    // The callee gets its own variables, with only $ bound to the new dot; the caller's variables
    // aren't visible in it.
    State inner(set_, it->second.get(), out_);
    inner.outStart_ = outStart_;
    inner.depth_ = depth_ + 1;
    inner.stackBase_ = stackBase_;
    inner.vars_.push_back({"$", newDot});
    inner.Walk(newDot, it->second->root.get());
  }

  void PrintValue(const Node* node, const Value& v) {
    At(node);
    // A missing value prints as <no value>. Strings are written raw and other kinds go through
    // String, whose FuncError becomes a positioned error.
    if (v.isMissing()) return Write("<no value>");
    if (v.kind() == Value::Kind::Func) Errorf("can't print " + node->String() + " of type " + v.TypeName());
    std::string s;
    try {
      s = v.kind() == Value::Kind::String ? v.str() : v.String();
    } catch (const FuncError& e) {
      Errorf(e.what());
    }
    Write(s);
  }

  // ---- evaluation

  Value EvalPipeline(const Value& dot, const Node* pipe) {
    At(pipe);
    CheckStack();
    std::optional<Value> value;
    // Each command receives the previous command's result as final, its extra last argument; the
    // first command gets none.
    for (const auto& cmd : pipe->nodes) value = EvalCommand(dot, cmd.get(), value);
    Value result = value ? *value : Value::Missing();
    for (const auto& v : pipe->decl) {
      if (pipe->isAssign)
        SetVar(v->ident[0], result);
      else
        Push(v->ident[0], result);
    }
    return result;
  }

  void NotAFunction(const std::vector<std::unique_ptr<Node>>& args, const std::optional<Value>& final) {
    // args[0] is the operand itself, so more than one entry, or a piped-in value, means it was
    // given arguments.
    if (args.size() > 1 || final) Errorf("can't give argument to non-function " + args[0]->String());
  }

  Value EvalCommand(const Value& dot, const Node* cmd, const std::optional<Value>& final) {
    const Node* first = cmd->nodes[0].get();
    switch (first->type) {
      // Fields, chains, identifiers, pipes and variables handle their own arguments; the remaining
      // operands must stand alone.
      case NodeType::Field: return EvalFieldNode(dot, first, &cmd->nodes, final);
      case NodeType::Chain: return EvalChainNode(dot, first, &cmd->nodes, final);
      case NodeType::Identifier: return EvalFunction(dot, first, cmd, &cmd->nodes, final);
      case NodeType::Pipe: NotAFunction(cmd->nodes, final); return EvalPipeline(dot, first);
      case NodeType::Variable: return EvalVariableNode(first, &cmd->nodes, final);
      default: break;
    }
    At(first);
    NotAFunction(cmd->nodes, final);
    switch (first->type) {
      case NodeType::Bool: return Value(first->boolean);
      case NodeType::Dot: return dot;
      case NodeType::Nil: Errorf("nil is not a command");
      case NodeType::Number: return Constant(first);
      case NodeType::String: return Value(first->text);
      default: Errorf("can't evaluate command " + gofmt::Quote(first->String()));
    }
  }

  Value Constant(const Node* n) {
    At(n);
    const std::string& t = n->text;
    // A number is a float only when the parser marked it so and its text has a fraction or
    // exponent. So 3.0 and 1e3 become floats, while 3 stays an Int even if it also parsed as a
    // float; char and hex literals never take this branch.
    if (n->isFloat && !n->isCharOrHex && t.find_first_of(".eEpP") != std::string::npos) return Value(n->floatValue);
    if (n->isInt) return Value(n->intValue);
    Errorf(t + " overflows int");
  }

  using Args = const std::vector<std::unique_ptr<Node>>*;

  Value EvalFieldNode(const Value& dot, const Node* field, Args args, const std::optional<Value>& final) {
    At(field);
    return EvalFieldChain(dot, field, field->ident, 0, args, final);
  }

  Value EvalChainNode(const Value& dot, const Node* chain, Args args, const std::optional<Value>& final) {
    At(chain);
    if (chain->pipe->type == NodeType::Nil) Errorf("indirection through explicit nil in " + chain->String());
    // forCall is false, so a missing receiver stays missing and EvalField passes it through.
    Value receiver = EvalArg(dot, chain->pipe.get(), false);
    return EvalFieldChain(receiver, chain, chain->ident, 0, args, final);
  }

  Value EvalVariableNode(const Node* var, Args args, const std::optional<Value>& final) {
    At(var);
    Value v = VarValue(var->ident[0]);
    if (var->ident.size() == 1) {
      // A bare variable takes no arguments; args is null when it is used as an operand.
      if (args != nullptr) NotAFunction(*args, final);
      return v;
    }
    return EvalFieldChain(v, var, var->ident, 1, args, final);
  }

  Value EvalFieldChain(Value receiver, const Node* node, const std::vector<std::string>& ident, size_t from, Args args,
                       const std::optional<Value>& final) {
    // Every name but the last is resolved without arguments; only the last receives args and
    // final.
    for (size_t i = from; i + 1 < ident.size(); ++i)
      receiver = EvalField(ident[i], node, nullptr, std::nullopt, receiver);
    return EvalField(ident.back(), node, args, final, receiver);
  }

  Value EvalField(const std::string& name, const Node* node, Args args, const std::optional<Value>& final,
                  const Value& receiver) {
    // A missing receiver yields missing for each later field, so {{.a.b}} with no key a prints <no
    // value>.
    if (receiver.isMissing()) return Value::Missing();
    At(node);
    if (receiver.kind() == Value::Kind::Nil) Errorf("nil pointer evaluating interface {}." + name);
    // args holds the field node itself at index 0, so only more than one entry counts.
    bool hasArgs = (args != nullptr && args->size() > 1) || final.has_value();
    if (receiver.kind() == Value::Kind::Map) {
      if (hasArgs) Errorf(name + " is not a method but has arguments");
      auto it = receiver.map().find(name);
      // An absent key is missing, not an error; found values take the map's secret mark.
      return it == receiver.map().end() ? Value::Missing() : Value(it->second).MarkSecret(receiver.secret());
    }
    if (receiver.kind() == Value::Kind::Record) {
      if (const Value* v = receiver.record().find(name)) {
        if (hasArgs) Errorf(name + " has arguments but cannot be invoked as function");
        return Value(*v).MarkSecret(receiver.secret());
      }
    }
    Errorf("can't evaluate field " + name + " in type " + receiver.TypeName());
  }

  // An operand as a function argument; `forCall` turns a missing value into nil.
  Value EvalArg(const Value& dot, const Node* n, bool forCall = true) {
    At(n);
    Value v;
    switch (n->type) {
      case NodeType::Dot: v = dot; break;
      case NodeType::Nil: return Value();
      case NodeType::Field: v = EvalFieldNode(dot, n, nullptr, std::nullopt); break;
      case NodeType::Variable: v = EvalVariableNode(n, nullptr, std::nullopt); break;
      case NodeType::Pipe: v = EvalPipeline(dot, n); break;
      case NodeType::Identifier: v = EvalFunction(dot, n, n, nullptr, std::nullopt); break;
      case NodeType::Chain: v = EvalChainNode(dot, n, nullptr, std::nullopt); break;
      case NodeType::Bool: return Value(n->boolean);
      case NodeType::Number: return Constant(n);
      case NodeType::String: return Value(n->text);
      default: Errorf("can't handle " + n->String() + " for arg");
    }
    // Missing becomes nil only for function arguments; chain receivers keep it.
    if (forCall && v.isMissing()) return Value();
    return v;
  }

  Value EvalFunction(const Value& dot, const Node* ident, const Node* cmd, Args args,
                     const std::optional<Value>& final) {
    At(ident);
    const std::string& name = ident->text;
    const Function* fn = nullptr;
    bool builtin = false;
    // User functions are searched first and shadow built-ins of the same name, so only a built-in
    // "and" or "or" takes the short-circuit path below.
    if (auto it = set_.funcs.find(name); it != set_.funcs.end()) {
      fn = &it->second;
    } else if (auto b = LanguageFunctions().find(name); b != LanguageFunctions().end()) {
      fn = &b->second;
      builtin = true;
    } else {
      Errorf(gofmt::Quote(name) + " is not a defined function");
    }
    // The count excludes the function name at args[0] and includes a piped value. For a function
    // taking at most 2, three arguments give "want 2 got 3"; with no upper limit, too few give
    // "want at least".
    size_t given = (args != nullptr ? args->size() - 1 : 0) + (final ? 1 : 0);
    int n = static_cast<int>(given);
    if (n < fn->minArgs || (fn->maxArgs >= 0 && n > fn->maxArgs)) {
      if (fn->maxArgs < 0)
        Errorf("wrong number of args for " + name + ": want at least " + std::to_string(fn->minArgs) + " got " +
               std::to_string(n));
      int want = n < fn->minArgs ? fn->minArgs : fn->maxArgs;
      Errorf("wrong number of args for " + name + ": want " + std::to_string(want) + " got " + std::to_string(n));
    }
    // and returns the first falsy operand and or the first truthy one, leaving later operands
    // unevaluated. If none decides, the result is the piped value when there is one, else the last
    // operand.
    if (builtin && (name == "and" || name == "or")) {
      bool isOr = name == "or";
      Value v;
      if (args != nullptr) {
        for (size_t i = 1; i < args->size(); ++i) {
          v = EvalArg(dot, (*args)[i].get(), false);
          if (v.Truth() == isOr) return v;
        }
      }
      if (final) v = *final;
      return v;
    }
    std::vector<Value> argv;
    argv.reserve(given);
    if (args != nullptr)
      for (size_t i = 1; i < args->size(); ++i) argv.push_back(EvalArg(dot, (*args)[i].get()));
    // A missing piped value is passed as nil, like a missing operand.
    if (final) argv.push_back(final->isMissing() ? Value() : *final);
    bool secret = false;
    // The result is secret if any argument is.
    for (const Value& a : argv) secret = secret || a.secret();
    try {
      return fn->fn(argv).MarkSecret(secret);
    } catch (const ExecError&) {
      throw;
    } catch (const std::exception& e) {
      At(cmd);
      std::vector<std::string> secrets;
      std::unordered_set<const void*> seen;
      // Every secret text reachable from the arguments is masked in the message before it is
      // raised.
      for (const Value& a : argv) SecretTexts(a, secrets, seen, 0);
      Errorf("error calling " + name + ": " + text::MaskSecretsIn(e.what(), secrets));
    }
  }

  // The texts by which a secret argument may show: its own and those of its
  // secret parts. A collection is looked into once, however often it is shared.
  static void SecretTexts(const Value& v, std::vector<std::string>& out, std::unordered_set<const void*>& seen,
                          int depth) {
    // kMaxDepth bounds the recursion; values nested deeper contribute no texts.
    if (depth > kMaxDepth) return;
    if (v.secret()) {
      if (v.kind() == Value::Kind::String) {
        out.push_back(v.str());
      } else {
        try {
          out.push_back(v.String());
        } catch (const FuncError&) {
          // Too deep to print, so no failure text holds it whole; its parts are taken below.
        }
      }
    }
    switch (v.kind()) {
      case Value::Kind::List:
        // seen holds container addresses, so a container already visited adds nothing more.
        if (!seen.insert(&v.list()).second) return;
        for (const Value& item : v.list()) SecretTexts(item, out, seen, depth + 1);
        break;
      case Value::Kind::Map:
        if (!seen.insert(&v.map()).second) return;
        for (const auto& [k, item] : v.map()) SecretTexts(item, out, seen, depth + 1);
        break;
      case Value::Kind::Record:
        if (!seen.insert(&v.record()).second) return;
        for (const auto& [k, item] : v.record().fields) SecretTexts(item, out, seen, depth + 1);
        break;
      default: break;
    }
  }
};

}  // namespace
}  // namespace detail

Template Template::Parse(const std::string& name, std::string_view text, FuncMap funcs) {
  // Each parse gets a fresh set holding the given functions, which ParseInto then fills from the
  // text.
  auto set = std::make_shared<TemplateSet>();
  set->name = name;
  set->funcs = std::move(funcs);
  detail::ParseInto(*set, name, text);
  Template t;
  t.set_ = std::move(set);
  return t;
}

const std::string& Template::Name() const {
  static const std::string none;
  return set_ ? set_->name : none;
}

void Template::Execute(std::string& out, const Value& data) const { ExecuteTemplate(out, Name(), data); }

void Template::ExecuteTemplate(std::string& out, const std::string& name, const Value& data) const {
  // A Template never parsed and a name with no tree fail with the same message, the latter
  // prefixed with the name.
  if (!set_) throw ExecError("template: " + gofmt::Quote(name) + " is an incomplete or empty template");
  auto it = set_->trees.find(name);
  if (it == set_->trees.end())
    throw ExecError("template: " + name + ": " + gofmt::Quote(name) + " is an incomplete or empty template");
  detail::MapArena arena(&data);
  detail::State state(*set_, it->second.get(), out);
  // No data at all reads as missing: "{{.a}}" prints "<no value>", as for an absent key.
  state.Run(data.kind() == Value::Kind::Nil ? Value::Missing() : data);
}

}  // namespace platform::tmpl
