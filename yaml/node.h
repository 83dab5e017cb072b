#pragma once
// The node tree of one document, built from the event parser's events: every
// node with its 0-based position, aliases linked to the node that carried
// their anchor. Nodes live in one vector with index links; scalar texts in
// one arena per document; tags interned.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "yaml/yaml.h"
#include "yaml/yamlh.h"

namespace yaml::detail {

struct Node {
  NodeKind kind = NodeKind::scalar;
  bool implicit = false;
  uint32_t tag = 0;  // index into Document::tags; 0 is the empty tag
  uint32_t line = 0;
  uint32_t column = 0;
  uint32_t textOff = 0;  // scalar text, or an alias's anchor name
  uint32_t textLen = 0;
  uint32_t first = 0;  // collections and documents: first child in `children`; aliases: the target node
  uint32_t count = 0;  // number of children
};

class Document {
 public:
  Document();
  // Empties the document for the next one, keeping every buffer's capacity.
  void clear();
  std::vector<Node> nodes;  // nodes[0] is the document node
  std::vector<uint32_t> children;
  std::string arena;
  std::vector<std::string> tags;
  std::unordered_map<std::string, uint32_t> anchors;  // the latest node of each name

  const Node& node(uint32_t i) const { return nodes[i]; }
  std::string_view text(const Node& n) const { return std::string_view(arena).substr(n.textOff, n.textLen); }
  std::string_view tag(const Node& n) const { return tags[n.tag]; }
  uint32_t child(const Node& n, size_t i) const { return children[n.first + i]; }
  // The node carrying the anchor of that name, or -1.
  int64_t anchor(std::string_view name) const;
};

// The node-tree builder over one input.
class parser {
 public:
  parser();
  ~parser();
  parser(const parser&) = delete;
  parser& operator=(const parser&) = delete;

  void setInput(std::string_view text);
  void setInput(yaml_input_reader_t reader);
  void setInput(std::istream& in);

  // The next document, or null at the end of the stream. Throws `Error` for a
  // parse failure or a stop, and the same error again at every later call.
  std::unique_ptr<Document, DocumentDeleter> parse();
  // Takes back a document that its reader is done with: the next document is
  // built in its buffers.
  void recycle(std::unique_ptr<Document, DocumentDeleter> doc);

 private:
  yaml_event_type_t peek();
  void expect(yaml_event_type_t kind);
  [[noreturn]] void fail();
  [[noreturn]] void stop(std::string text);
  uint32_t node(int depth);
  uint32_t newNode(NodeKind kind);
  void anchor(uint32_t n);
  uint32_t internTag(const std::string& tag);
  uint32_t putText(const std::string& text);
  uint32_t alias();
  uint32_t scalar();
  uint32_t collection(NodeKind kind, yaml_event_type_t end, int depth);

  yaml_parser_t parser_;
  yaml_event_t event_;
  bool doneInit_ = false;
  std::string sticky_;  // the first failure, given again by every later call
  std::unique_ptr<Document, DocumentDeleter> doc_;
  std::unique_ptr<Document, DocumentDeleter> spare_;
  std::unordered_map<std::string, uint32_t> tagIndex_;
  std::vector<uint32_t> scratch_;  // children of the open collections
  size_t textSize_ = 0;            // a text input's size; 0 for a stream
};

}  // namespace yaml::detail
