#pragma once
// The parse tree of a template; one node type with the members each kind uses.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/tmpl/tmpl.h"

namespace platform::tmpl::detail {

enum class NodeType {
  List,
  Text,
  Comment,
  Action,
  If,
  Range,
  With,
  Template,
  Break,
  Continue,
  Pipe,
  Command,
  Field,
  Variable,
  Chain,
  Identifier,
  Dot,
  Nil,
  Bool,
  Number,
  String,
  End,
  Else,  // parser markers, never in a finished tree
};

struct Node {
  NodeType type;
  size_t pos = 0;
  std::string text;                          // Text, Identifier, String (unquoted), Number (literal), Template (name)
  std::string quoted;                        // String: as written
  std::vector<std::string> ident;            // Field, Variable, Chain: the names
  std::vector<std::unique_ptr<Node>> nodes;  // List: items; Pipe: commands; Command: operands
  std::vector<std::unique_ptr<Node>> decl;   // Pipe: declared variables
  bool isAssign = false;                     // Pipe: "=" rather than ":="
  std::unique_ptr<Node> pipe;                // Action, If, Range, With, Template: the pipeline; Chain: the operand
  std::unique_ptr<Node> list;                // If, Range, With
  std::unique_ptr<Node> elseList;            // If, Range, With
  bool boolean = false;                      // Bool
  // Number
  bool isInt = false;
  bool isFloat = false;
  int64_t intValue = 0;
  double floatValue = 0;
  bool isCharOrHex = false;

  Node(NodeType t, size_t p) : type(t), pos(p) {}
  // The node as template text, as error messages show it.
  std::string String() const;
};

struct Tree {
  std::string name;
  std::string parseName;  // the name given to Parse: error locations use it
  std::shared_ptr<const std::string> text;
  std::unique_ptr<Node> root;
};

struct TemplateSetImpl;

}  // namespace platform::tmpl::detail

namespace platform::tmpl {

struct TemplateSet {
  std::string name;
  std::map<std::string, std::shared_ptr<detail::Tree>> trees;
  FuncMap funcs;
};

}  // namespace platform::tmpl

namespace platform::tmpl::detail {

// Parses text into the set's trees (the main one under `name`).
void ParseInto(TemplateSet& set, const std::string& name, std::string_view text);

}  // namespace platform::tmpl::detail
