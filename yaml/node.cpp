/*
 * Builds each document of a YAML stream into a Document: a flat vector of Node records linked by
 * indices, one text arena, interned tags and an anchor table. parse() takes the stream-start event
 * once, then takes a recycled Document or makes one sized from the input, and descends with
 * node(), which dispatches on peek() to alias(), scalar() or collection(). Each of these calls
 * newNode() before expect() consumes its event, since the node's position and text come from that
 * event. Children of open collections wait on scratch_ and are copied as one contiguous block when
 * their collection ends. The first failure is kept and thrown again by every later parse().
 */
#include "yaml/node.h"

#include <algorithm>
#include <limits>

#include "yaml/parser.h"
#include "yaml/reader.h"

namespace yaml::detail {
namespace {

// A document's storage is first sized from its text, so that one large
// document does not copy its nodes and texts over and over as they grow. The
// reservation only maps memory, which is used as it is written; the caps keep
// the mapping moderate for huge inputs, past which the buffers grow.
constexpr size_t maxReservedText = size_t{64} << 20;
// With 16 bytes per node, a 1 MiB text reserves 65,536 node slots. A stream input has textSize_ 0
// and gets the floor of 16 nodes and 256 text bytes. The node cap, 2<<20, is 2,097,152.
constexpr size_t bytesPerNode = 16;  // as-code text has a node every 20 to 30 bytes
constexpr size_t maxReservedNodes = size_t{2} << 20;

// Event marks are 64-bit. Negative marks become 0, and marks past the 32-bit range saturate at its
// maximum.
uint32_t clampMark(int64_t v) {
  if (v < 0) return 0;
  if (v > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

}  // namespace

// Tag slot 0 holds an empty string, so a Node's default tag index of 0 reads as no tag. clear()
// keeps this slot by resizing to 1.
Document::Document() { tags.emplace_back(); }

void Document::clear() {
  nodes.clear();
  children.clear();
  arena.clear();
  tags.resize(1);
  anchors.clear();
}

int64_t Document::anchor(std::string_view name) const {
  auto it = anchors.find(std::string(name));
  return it == anchors.end() ? -1 : static_cast<int64_t>(it->second);
}

void DocumentDeleter::operator()(Document* d) const { delete d; }  // NOLINT: paired with the builder's new
void ParserDeleter::operator()(parser* p) const { delete p; }      // NOLINT

parser::parser() { yaml_parser_initialize(parser_); }
parser::~parser() = default;

void parser::setInput(std::string_view text) {
  // An empty text reads as one line break, so that it is a stream like any other.
  static constexpr std::string_view lineFeed = "\n";
  yaml_parser_set_input_string(parser_, text.empty() ? lineFeed : text);
  textSize_ = text.size();
}
void parser::setInput(yaml_input_reader_t reader) { yaml_parser_set_input_reader(parser_, std::move(reader)); }
void parser::setInput(std::istream& in) { yaml_parser_set_input_stream(parser_, in); }

ParserPtr newTextParser(std::string_view text) {
  ParserPtr p(new parser());  // NOLINT: the deleter lives where the type is complete
  p->setInput(text);
  return p;
}

ParserPtr newStreamParser(yaml_input_reader_t reader) {
  ParserPtr p(new parser());  // NOLINT
  p->setInput(std::move(reader));
  return p;
}

void parser::stop(std::string text) {
  sticky_ = text;
  throw Error(text);
}

void parser::fail() { stop(yaml_parser_error_text(parser_)); }

yaml_event_type_t parser::peek() {
  if (event_.typ != yaml_event_type_t::none) return event_.typ;
  if (!yaml_parser_parse(parser_, event_)) fail();
  if (event_.typ == yaml_event_type_t::none) {
    // The event parser gives empty events only after the end or a failure;
    // the builder has no rule for them.
    stop("yaml: attempted to go past the end of stream; corrupted value?");
  }
  return event_.typ;
}

void parser::expect(yaml_event_type_t kind) {
  if (event_.typ == yaml_event_type_t::none) {
    if (!yaml_parser_parse(parser_, event_)) fail();
  }
  if (event_.typ == yaml_event_type_t::stream_end || event_.typ == yaml_event_type_t::none)
    stop("yaml: attempted to go past the end of stream; corrupted value?");
  if (event_.typ != kind) {
    parser_.problem = "expected " + String(kind) + " event but got " + String(event_.typ);
    fail();
  }
  // Taken: the next parse refills the event whole.
  event_.typ = yaml_event_type_t::none;
}

// The position comes from the current event before it is consumed, so callers must call this
// before expect(). The push_back can move nodes, so a Node reference taken earlier may no longer
// be valid.
uint32_t parser::newNode(NodeKind kind) {
  Node n;
  n.kind = kind;
  n.line = clampMark(event_.start_mark.line);
  n.column = clampMark(event_.start_mark.column);
  doc_->nodes.push_back(n);
  return static_cast<uint32_t>(doc_->nodes.size() - 1);
}

void parser::anchor(uint32_t n) {
  // A later anchor of the same name overwrites the entry, so an alias finds the latest anchor
  // before it.
  if (!event_.anchor.empty()) doc_->anchors[event_.anchor] = n;
}

uint32_t parser::internTag(const std::string& tag) {
  if (tag.empty()) return 0;
  auto it = tagIndex_.find(tag);
  if (it != tagIndex_.end()) return it->second;
  doc_->tags.push_back(tag);
  auto idx = static_cast<uint32_t>(doc_->tags.size() - 1);
  tagIndex_.emplace(tag, idx);
  return idx;
}

uint32_t parser::putText(const std::string& text) {
  auto off = static_cast<uint32_t>(doc_->arena.size());
  doc_->arena += text;
  return off;
}

std::unique_ptr<Document, DocumentDeleter> parser::parse() {
  if (!sticky_.empty()) throw Error(sticky_);
  if (!doneInit_) {
    expect(yaml_event_type_t::stream_start);
    doneInit_ = true;
  }
  yaml_event_type_t kind = event_.typ;
  if (kind == yaml_event_type_t::none) {
    if (!yaml_parser_parse(parser_, event_)) fail();
    kind = event_.typ;
  }
  // The stream-end event is left unconsumed, so every later call returns null again.
  if (kind == yaml_event_type_t::stream_end) return nullptr;
  if (kind == yaml_event_type_t::none) stop("yaml: attempted to go past the end of stream; corrupted value?");
  if (kind != yaml_event_type_t::document_start) throw Fault("attempted to parse unknown event: " + String(kind));

  // A recycled document keeps its buffer capacity. Only a fresh one gets the reservation sized
  // from the text.
  if (spare_) {
    doc_ = std::move(spare_);
    doc_->clear();
  } else {
    doc_.reset(new Document());  // NOLINT
    size_t nodes = std::clamp<size_t>(textSize_ / bytesPerNode, 16, maxReservedNodes);
    doc_->nodes.reserve(nodes);
    doc_->children.reserve(nodes);
    doc_->arena.reserve(std::clamp<size_t>(textSize_, 256, maxReservedText));
  }
  tagIndex_.clear();
  scratch_.clear();
  // The document node is made first, at index 0, from the document-start event, so its position is
  // that event's position.
  newNode(NodeKind::document);
  expect(yaml_event_type_t::document_start);
  uint32_t root = node(0);
  // The root's child block is appended after the whole tree is built, since nested collections
  // have already appended their own blocks.
  doc_->nodes[0].first = static_cast<uint32_t>(doc_->children.size());
  doc_->nodes[0].count = 1;
  doc_->children.push_back(root);
  expect(yaml_event_type_t::document_end);
  return std::move(doc_);
}

void parser::recycle(std::unique_ptr<Document, DocumentDeleter> doc) { spare_ = std::move(doc); }

uint32_t parser::node(int depth) {
  switch (peek()) {
    case yaml_event_type_t::alias: return alias();
    case yaml_event_type_t::scalar: return scalar();
    case yaml_event_type_t::sequence_start:
      return collection(NodeKind::sequence, yaml_event_type_t::sequence_end, depth + 1);
    case yaml_event_type_t::mapping_start:
      return collection(NodeKind::mapping, yaml_event_type_t::mapping_end, depth + 1);
    default: throw Fault("attempted to parse unknown event: " + String(event_.typ));
  }
}

uint32_t parser::alias() {
  uint32_t n = newNode(NodeKind::alias);
  Node& nd = doc_->nodes[n];
  nd.textOff = putText(event_.anchor);
  nd.textLen = static_cast<uint32_t>(event_.anchor.size());
  auto it = doc_->anchors.find(event_.anchor);
  if (it == doc_->anchors.end()) stop("yaml: unknown anchor '" + event_.anchor + "' referenced");
  nd.first = it->second;
  expect(yaml_event_type_t::alias);
  return n;
}

uint32_t parser::scalar() {
  uint32_t n = newNode(NodeKind::scalar);
  Node& nd = doc_->nodes[n];
  nd.textOff = putText(event_.value);
  nd.textLen = static_cast<uint32_t>(event_.value.size());
  nd.tag = internTag(event_.tag);
  nd.implicit = event_.implicit;
  anchor(n);
  expect(yaml_event_type_t::scalar);
  return n;
}

uint32_t parser::collection(NodeKind kind, yaml_event_type_t end, int depth) {
  uint32_t n = newNode(kind);
  // The node is made before the check so that the message can give its line, counted from 1.
  if (depth > max_nesting_depth)
    stop("yaml: line " + std::to_string(doc_->nodes[n].line + 1) + ": nesting deeper than " +
         std::to_string(max_nesting_depth) + " levels");
  // The anchor is registered before the children are read, so an alias inside the collection can
  // point at it, as in "&a [*a]".
  anchor(n);
  expect(kind == NodeKind::sequence ? yaml_event_type_t::sequence_start : yaml_event_type_t::mapping_start);
  // Worked case for "[[a], b]": the inner collection pushes a onto scratch_ above its mark, copies
  // it to children[0] and truncates. The outer collection then holds [inner, b] and copies them to
  // children[1] and children[2], giving first 1 and count 2.
  size_t mark = scratch_.size();
  while (peek() != end) scratch_.push_back(node(depth));
  // The reference is taken again after the loop, because the children's newNode calls may have
  // moved the vector.
  Node& nd = doc_->nodes[n];
  nd.first = static_cast<uint32_t>(doc_->children.size());
  nd.count = static_cast<uint32_t>(scratch_.size() - mark);
  doc_->children.insert(doc_->children.end(), scratch_.begin() + static_cast<std::ptrdiff_t>(mark), scratch_.end());
  scratch_.resize(mark);
  expect(end);
  return n;
}

}  // namespace yaml::detail
