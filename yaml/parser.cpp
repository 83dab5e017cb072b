/*
 * Turns the scanner's tokens into YAML events, one event for each yaml_parser_parse call, driven
 * by parser.state. Each state handler peeks at tokens with peek_token, consumes them with
 * skip_token, fills one event and picks the next state. Nested nodes push the state to return to
 * onto parser.states, and open collections push their start mark onto parser.marks. Finishing a
 * node pops back to the pushed state. Handles from %TAG and the two defaults collect in
 * parser.tag_directives until document end. A failure records the error kind, problem, context and
 * marks in the parser and returns false, and a null token from peek_token ends the call with
 * false.
 */
#include "yaml/parser.h"

#include "yaml/scanner.h"

namespace yaml {

// Names an event type for messages and tests. A value that matches no case falls past the switch
// and prints its number, so a cast 11 gives "unknown event 11".
std::string String(yaml_event_type_t t) {
  switch (t) {
    case yaml_event_type_t::none: return "none";
    case yaml_event_type_t::stream_start: return "stream start";
    case yaml_event_type_t::stream_end: return "stream end";
    case yaml_event_type_t::document_start: return "document start";
    case yaml_event_type_t::document_end: return "document end";
    case yaml_event_type_t::alias: return "alias";
    case yaml_event_type_t::scalar: return "scalar";
    case yaml_event_type_t::sequence_start: return "sequence start";
    case yaml_event_type_t::sequence_end: return "sequence end";
    case yaml_event_type_t::mapping_start: return "mapping start";
    case yaml_event_type_t::mapping_end: return "mapping end";
  }
  return "unknown event " + std::to_string(static_cast<int>(t));
}

const std::vector<yaml_tag_directive_t>& default_tag_directives() {
  static const std::vector<yaml_tag_directive_t> defaults = {
      {"!", "!"},
      {"!!", "tag:yaml.org,2002:"},
  };
  return defaults;
}

std::string yaml_parser_error_text(const yaml_parser_t& parser) {
  int64_t line;
  if (parser.problem_mark.line != 0) {
    line = parser.problem_mark.line;
    // The scanner fails before it counts the line it stands on.
    if (parser.error == yaml_error_type_t::scanner) line++;
  } else {
    line = parser.context_mark.line;
  }
  std::string text = "yaml: ";
  if (line != 0) text += "line " + std::to_string(line) + ": ";
  // An empty problem falls back to a generic message, so the text never ends right after the
  // prefix.
  text += parser.problem.empty() ? std::string("unknown problem parsing YAML content") : parser.problem;
  return text;
}

namespace {

using tt = yaml_token_type_t;
using ps = yaml_parser_state_t;

// Returns false so that each caller can record the error and return it in one statement.
bool yaml_parser_set_parser_error(yaml_parser_t& parser, const char* problem, yaml_mark_t problem_mark) {
  parser.error = yaml_error_type_t::parser;
  parser.problem = problem;
  parser.problem_mark = problem_mark;
  return false;
}

// Same as above, and also names the enclosing construct and where it began, which the caller
// passes as the context.
bool yaml_parser_set_parser_error_context(yaml_parser_t& parser, const char* context, yaml_mark_t context_mark,
                                          const char* problem, yaml_mark_t problem_mark) {
  parser.error = yaml_error_type_t::parser;
  parser.context = context;
  parser.context_mark = context_mark;
  parser.problem = problem;
  parser.problem_mark = problem_mark;
  return false;
}

// Returns to the state that was pushed when the current node began. An empty stack can only come
// from a wrong state sequence, so it throws Fault instead of being recorded as a YAML error.
void pop_state(yaml_parser_t& parser) {
  if (parser.states.empty()) throw Fault("parser state stack is empty");
  parser.state = parser.states.back();
  parser.states.pop_back();
}

// The stack holds the start mark of each open collection. Handlers pop it when the collection
// closes, or on failure to use it as the error's context.
yaml_mark_t pop_mark(yaml_parser_t& parser) {
  if (parser.marks.empty()) throw Fault("parser mark stack is empty");
  yaml_mark_t mark = parser.marks.back();
  parser.marks.pop_back();
  return mark;
}

// Only the type and marks are set. Every other field keeps what yaml_event_reset left, unless the
// caller writes it.
void set_event(yaml_event_t& event, yaml_event_type_t typ, yaml_mark_t start, yaml_mark_t end) {
  event.typ = typ;
  event.start_mark = start;
  event.end_mark = end;
}

// Emits the node that stands for omitted content, such as "- " followed by nothing or a key with
// no value. Both marks sit at the same point, so the scalar has zero width, an empty value, plain
// style and implicit true.
bool yaml_parser_process_empty_scalar(yaml_event_t& event, yaml_mark_t mark) {
  set_event(event, yaml_event_type_t::scalar, mark, mark);
  event.implicit = true;
  event.quoted_implicit = false;
  event.style = static_cast<yaml_style_t>(yaml_scalar_style_t::plain);
  return true;
}

// Only the handles are compared, so the first directive for a handle wins. A repeat either is
// silently ignored (for the defaults) or fails as a duplicate (for a document's own %TAG lines).
bool yaml_parser_append_tag_directive(yaml_parser_t& parser, const yaml_tag_directive_t& value, bool allow_duplicates,
                                      yaml_mark_t mark) {
  for (const yaml_tag_directive_t& d : parser.tag_directives) {
    if (d.handle == value.handle) {
      if (allow_duplicates) return true;
      return yaml_parser_set_parser_error(parser, "found duplicate %TAG directive", mark);
    }
  }
  parser.tag_directives.push_back(value);
  return true;
}

// Consumes the directive tokens that come before a document. Each %TAG goes straight into
// parser.tag_directives, so later nodes can resolve it, and is also kept in the local list for the
// document_start event. The outputs are written only on success, and null outputs are skipped.
bool yaml_parser_process_directives(yaml_parser_t& parser, std::optional<yaml_version_directive_t>* version_out,
                                    std::vector<yaml_tag_directive_t>* tags_out) {
  std::optional<yaml_version_directive_t> version;
  std::vector<yaml_tag_directive_t> tags;

  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  while (token->typ == tt::version_directive || token->typ == tt::tag_directive) {
    if (token->typ == tt::version_directive) {
      if (version) return yaml_parser_set_parser_error(parser, "found duplicate %YAML directive", token->start_mark);
      // Only version 1.1 is accepted, so both "%YAML 1.2" and "%YAML 1.0" fail here.
      if (token->major != 1 || token->minor != 1) {
        return yaml_parser_set_parser_error(parser, "found incompatible YAML document", token->start_mark);
      }
      version = yaml_version_directive_t{token->major, token->minor};
    } else {
      yaml_tag_directive_t value{token->value, token->prefix};
      if (!yaml_parser_append_tag_directive(parser, value, false, token->start_mark)) return false;
      tags.push_back(std::move(value));
    }
    skip_token(parser);
    token = peek_token(parser);
    if (token == nullptr) return false;
  }

  // The defaults come after the document's own handles so that those win. A duplicate default is
  // skipped without error.
  for (const yaml_tag_directive_t& d : default_tag_directives()) {
    if (!yaml_parser_append_tag_directive(parser, d, true, token->start_mark)) return false;
  }
  if (version_out != nullptr) *version_out = version;
  if (tags_out != nullptr) *tags_out = std::move(tags);
  return true;
}

// This must be the first state. The stream_start token's encoding is passed on in the event.
bool yaml_parser_parse_stream_start(yaml_parser_t& parser, yaml_event_t& event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  if (token->typ != tt::stream_start) {
    return yaml_parser_set_parser_error(parser, "did not find expected <stream-start>", token->start_mark);
  }
  parser.state = ps::implicit_document_start;
  set_event(event, yaml_event_type_t::stream_start, token->start_mark, token->end_mark);
  event.encoding = token->encoding;
  skip_token(parser);
  return true;
}

// implicit is true only for the first document, which is reached from implicit_document_start.
// There are three outcomes: a bare document without "---", an explicit document, or the end of the
// stream.
bool yaml_parser_parse_document_start(yaml_parser_t& parser, yaml_event_t& event, bool implicit) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;

  // Extra "..." lines between documents are skipped.
  if (!implicit) {
    // Before a later document, repeated "..." lines are dropped, so "a\n...\n...\n---\nb\n" still
    // gives two documents.
    while (token->typ == tt::document_end) {
      skip_token(parser);
      token = peek_token(parser);
      if (token == nullptr) return false;
    }
  }

  // A bare first document: content starts with no "---". The event spans only the first content
  // token, which is left unconsumed for the node parse. document_end is pushed so that the top
  // node's pop_state returns there.
  if (implicit && token->typ != tt::version_directive && token->typ != tt::tag_directive &&
      token->typ != tt::document_start && token->typ != tt::stream_end) {
    yaml_mark_t start_mark = token->start_mark;
    yaml_mark_t end_mark = token->end_mark;
    // No directive token can come next here, so the loop reads nothing. The call is still needed
    // because it loads the default handles.
    if (!yaml_parser_process_directives(parser, nullptr, nullptr)) return false;
    parser.states.push_back(ps::document_end);
    parser.state = ps::block_node;
    set_event(event, yaml_event_type_t::document_start, start_mark, end_mark);
    return true;
  }

  if (token->typ != tt::stream_end) {
    yaml_mark_t start_mark = token->start_mark;
    std::optional<yaml_version_directive_t> version;
    std::vector<yaml_tag_directive_t> tags;
    if (!yaml_parser_process_directives(parser, &version, &tags)) return false;
    token = peek_token(parser);
    if (token == nullptr) return false;
    if (token->typ != tt::document_start) {
      return yaml_parser_set_parser_error(parser, "did not find expected <document start>", token->start_mark);
    }
    parser.states.push_back(ps::document_end);
    // document_content is used instead of block_node so that "---" followed directly by another
    // document marker or the stream end yields an empty scalar.
    parser.state = ps::document_content;
    set_event(event, yaml_event_type_t::document_start, start_mark, token->end_mark);
    event.version_directive = version;
    event.tag_directives = std::move(tags);
    event.explicit_start = true;
    skip_token(parser);
    return true;
  }

  // Moving to the end state makes every later yaml_parser_parse call return an empty event.
  parser.state = ps::end;
  set_event(event, yaml_event_type_t::stream_end, token->start_mark, token->end_mark);
  skip_token(parser);
  return true;
}

bool yaml_parser_parse_node(yaml_parser_t& parser, yaml_event_t& event, bool block, bool indentless_sequence);

// If the next token already ends the document, an empty scalar stands in as its content. The token
// is left for document_end to handle.
bool yaml_parser_parse_document_content(yaml_parser_t& parser, yaml_event_t& event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  if (token->typ == tt::version_directive || token->typ == tt::tag_directive || token->typ == tt::document_start ||
      token->typ == tt::document_end || token->typ == tt::stream_end) {
    pop_state(parser);
    return yaml_parser_process_empty_scalar(event, token->start_mark);
  }
  return yaml_parser_parse_node(parser, event, true, false);
}

// A "..." token is consumed and makes the end explicit. Otherwise the end is zero-width at the
// next token's start. Clearing tag_directives stops one document's %TAG from reaching the next,
// whose directive pass reloads the defaults. The next state is document_start, not the implicit
// one, so later documents need "---".
bool yaml_parser_parse_document_end(yaml_parser_t& parser, yaml_event_t& event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  yaml_mark_t start_mark = token->start_mark;
  yaml_mark_t end_mark = token->start_mark;
  bool implicit = true;
  if (token->typ == tt::document_end) {
    end_mark = token->end_mark;
    skip_token(parser);
    implicit = false;
  }
  parser.tag_directives.clear();
  parser.state = ps::document_start;
  set_event(event, yaml_event_type_t::document_end, start_mark, end_mark);
  event.implicit = implicit;
  return true;
}

// Parses one node: either an alias, or an optional anchor and tag in either order followed by
// content. block allows block collections, and indentless_sequence allows "-" entries at a mapping
// key's indent. Scalars and aliases finish the node through pop_state. Collection starts only
// switch to a first-entry state, leaving the return state on the stack for the collection's end to
// pop.
bool yaml_parser_parse_node(yaml_parser_t& parser, yaml_event_t& event, bool block, bool indentless_sequence) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;

  if (token->typ == tt::alias) {
    pop_state(parser);
    set_event(event, yaml_event_type_t::alias, token->start_mark, token->end_mark);
    // The value is moved out of the token because the token is skipped right after and not read
    // again.
    event.anchor = std::move(token->value);
    skip_token(parser);
    return true;
  }

  yaml_mark_t start_mark = token->start_mark;
  yaml_mark_t end_mark = token->start_mark;
  // tag_mark is only set by take_tag and only read when has_tag is true.
  yaml_mark_t tag_mark;
  bool has_tag = false;
  std::string anchor, tag_handle, tag_suffix;

  // Moves the tag token's handle and suffix out and extends end_mark to the end of the tag.
  auto take_tag = [&](yaml_token_t* t) {
    has_tag = true;
    tag_handle = std::move(t->value);
    tag_suffix = std::move(t->suffix);
    tag_mark = t->start_mark;
    end_mark = t->end_mark;
  };
  if (token->typ == tt::anchor) {
    anchor = std::move(token->value);
    start_mark = token->start_mark;
    end_mark = token->end_mark;
    skip_token(parser);
    token = peek_token(parser);
    if (token == nullptr) return false;
    if (token->typ == tt::tag) {
      take_tag(token);
      skip_token(parser);
      token = peek_token(parser);
      if (token == nullptr) return false;
    }
  } else if (token->typ == tt::tag) {
    take_tag(token);
    start_mark = token->start_mark;
    skip_token(parser);
    token = peek_token(parser);
    if (token == nullptr) return false;
    if (token->typ == tt::anchor) {
      anchor = std::move(token->value);
      end_mark = token->end_mark;
      skip_token(parser);
      token = peek_token(parser);
      if (token == nullptr) return false;
    }
  }

  std::string tag;
  if (has_tag) {
    // With an empty handle the suffix is taken whole. Otherwise the handle is looked up among the
    // document's directives; for example, "!!str" with the default "!!" gives
    // "tag:yaml.org,2002:str".
    if (tag_handle.empty()) {
      tag = std::move(tag_suffix);
    } else {
      for (const yaml_tag_directive_t& d : parser.tag_directives) {
        if (d.handle == tag_handle) {
          tag = d.prefix + tag_suffix;
          break;
        }
      }
    }
    // An unknown handle, such as "!e!x" with no "%TAG !e!", leaves tag empty. The error context is
    // where the node's properties began.
    if (tag.empty()) {
      return yaml_parser_set_parser_error_context(parser, "while parsing a node", start_mark,
                                                  "found undefined tag handle", tag_mark);
    }
  }

  // For collections and for content-less nodes, implicit means simply that the node is untagged.
  const bool implicit = tag.empty();
  // The token that opens the collection is not consumed here. The first-entry handler records its
  // start mark and skips it. For an indentless sequence, the "-" is left for the entry handler to
  // read.
  auto collection_start = [&](yaml_event_type_t typ, uint8_t style, ps next) {
    parser.state = next;
    set_event(event, typ, start_mark, token->end_mark);
    event.anchor = std::move(anchor);
    event.tag = std::move(tag);
    event.implicit = implicit;
    event.style = style;
    return true;
  };
  constexpr auto block_style = static_cast<uint8_t>(yaml_sequence_style_t::block);
  constexpr auto flow_style = static_cast<uint8_t>(yaml_sequence_style_t::flow);

  // This only applies where the caller allowed it, that is, at a block mapping's key or value. In
  // "k:\n- a\n", the "-" sits at column 0 with no block_sequence_start before it.
  if (indentless_sequence && token->typ == tt::block_entry) {
    return collection_start(yaml_event_type_t::sequence_start, block_style, ps::indentless_sequence_entry);
  }
  if (token->typ == tt::scalar) {
    bool plain_implicit = false;
    bool quoted_implicit = false;
    // plain_implicit is set for an untagged plain scalar or the bare "!" tag, and quoted_implicit
    // for any other untagged scalar. So "a" gives true/false, "'a'" gives false/true, "! 'a'"
    // gives true/false, and "!!str a" gives false/false.
    if ((tag.empty() && token->style == yaml_scalar_style_t::plain) || tag == "!") {
      plain_implicit = true;
    } else if (tag.empty()) {
      quoted_implicit = true;
    }
    pop_state(parser);
    set_event(event, yaml_event_type_t::scalar, start_mark, token->end_mark);
    event.anchor = std::move(anchor);
    event.tag = std::move(tag);
    event.value = std::move(token->value);
    event.implicit = plain_implicit;
    event.quoted_implicit = quoted_implicit;
    event.style = static_cast<yaml_style_t>(token->style);
    skip_token(parser);
    return true;
  }
  if (token->typ == tt::flow_sequence_start) {
    return collection_start(yaml_event_type_t::sequence_start, flow_style, ps::flow_sequence_first_entry);
  }
  if (token->typ == tt::flow_mapping_start) {
    return collection_start(yaml_event_type_t::mapping_start, flow_style, ps::flow_mapping_first_key);
  }
  if (block && token->typ == tt::block_sequence_start) {
    return collection_start(yaml_event_type_t::sequence_start, block_style, ps::block_sequence_first_entry);
  }
  if (block && token->typ == tt::block_mapping_start) {
    return collection_start(yaml_event_type_t::mapping_start, block_style, ps::block_mapping_first_key);
  }
  // Properties with no content, such as "&x" alone or "!!str" alone, become an empty plain scalar
  // that ends where the properties end. It counts as implicit only when untagged.
  if (!anchor.empty() || !tag.empty()) {
    pop_state(parser);
    set_event(event, yaml_event_type_t::scalar, start_mark, end_mark);
    event.anchor = std::move(anchor);
    event.tag = std::move(tag);
    event.implicit = implicit;
    event.quoted_implicit = false;
    event.style = static_cast<yaml_style_t>(yaml_scalar_style_t::plain);
    return true;
  }
  // Reached with no properties and no usable content, for example a "-" inside a flow sequence or
  // a "..." where a node must be.
  return yaml_parser_set_parser_error_context(parser,
                                              block ? "while parsing a block node" : "while parsing a flow node",
                                              start_mark, "did not find expected node content", token->start_mark);
}

// On the first call, the sequence start mark is pushed and the block_sequence_start token is
// skipped. A "-" followed by content pushes the return state and parses the node. A "-" followed
// by another "-" or by the block end gives an empty scalar at the end of the dash, so "- \n-\n"
// yields two empty scalars. A block_end token pops both stacks.
bool yaml_parser_parse_block_sequence_entry(yaml_parser_t& parser, yaml_event_t& event, bool first) {
  if (first) {
    yaml_token_t* token = peek_token(parser);
    if (token == nullptr) return false;
    parser.marks.push_back(token->start_mark);
    skip_token(parser);
  }
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;

  if (token->typ == tt::block_entry) {
    yaml_mark_t mark = token->end_mark;
    skip_token(parser);
    token = peek_token(parser);
    if (token == nullptr) return false;
    if (token->typ != tt::block_entry && token->typ != tt::block_end) {
      parser.states.push_back(ps::block_sequence_entry);
      return yaml_parser_parse_node(parser, event, true, false);
    }
    parser.state = ps::block_sequence_entry;
    return yaml_parser_process_empty_scalar(event, mark);
  }
  if (token->typ == tt::block_end) {
    pop_state(parser);
    pop_mark(parser);
    set_event(event, yaml_event_type_t::sequence_end, token->start_mark, token->end_mark);
    skip_token(parser);
    return true;
  }
  // The sequence's start mark becomes the error context. Any other token means a line at this
  // indent that is not a "-" entry.
  yaml_mark_t context_mark = pop_mark(parser);
  return yaml_parser_set_parser_error_context(parser, "while parsing a block collection", context_mark,
                                              "did not find expected '-' indicator", token->start_mark);
}

// Handles "-" entries placed at the enclosing mapping key's indent, which have no start or end
// tokens and push no mark. The sequence ends at the first token that is not "-", which is left for
// the mapping. Its sequence_end has zero width at that token's start, for example column 0 of "j"
// in "k:\n- a\nj: b\n". A key, value or block end right after "-" makes that entry empty.
bool yaml_parser_parse_indentless_sequence_entry(yaml_parser_t& parser, yaml_event_t& event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;

  if (token->typ == tt::block_entry) {
    yaml_mark_t mark = token->end_mark;
    skip_token(parser);
    token = peek_token(parser);
    if (token == nullptr) return false;
    if (token->typ != tt::block_entry && token->typ != tt::key && token->typ != tt::value &&
        token->typ != tt::block_end) {
      parser.states.push_back(ps::indentless_sequence_entry);
      return yaml_parser_parse_node(parser, event, true, false);
    }
    parser.state = ps::indentless_sequence_entry;
    return yaml_parser_process_empty_scalar(event, mark);
  }
  pop_state(parser);
  set_event(event, yaml_event_type_t::sequence_end, token->start_mark, token->start_mark);
  return true;
}

// Keys are parsed with indentless sequences allowed. A key token followed by another key, a value
// or the block end gives an empty key at the end of the key token. Either way, the value handler
// runs next.
bool yaml_parser_parse_block_mapping_key(yaml_parser_t& parser, yaml_event_t& event, bool first) {
  if (first) {
    yaml_token_t* token = peek_token(parser);
    if (token == nullptr) return false;
    parser.marks.push_back(token->start_mark);
    skip_token(parser);
  }
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;

  if (token->typ == tt::key) {
    yaml_mark_t mark = token->end_mark;
    skip_token(parser);
    token = peek_token(parser);
    if (token == nullptr) return false;
    if (token->typ != tt::key && token->typ != tt::value && token->typ != tt::block_end) {
      parser.states.push_back(ps::block_mapping_value);
      return yaml_parser_parse_node(parser, event, true, true);
    }
    parser.state = ps::block_mapping_value;
    return yaml_parser_process_empty_scalar(event, mark);
  }
  if (token->typ == tt::block_end) {
    pop_state(parser);
    pop_mark(parser);
    set_event(event, yaml_event_type_t::mapping_end, token->start_mark, token->end_mark);
    skip_token(parser);
    return true;
  }
  yaml_mark_t context_mark = pop_mark(parser);
  return yaml_parser_set_parser_error_context(parser, "while parsing a block mapping", context_mark,
                                              "did not find expected key", token->start_mark);
}

// A ":" followed by content parses it. A ":" with nothing after it, or no ":" at all, gives an
// empty value, so "? a\n? b\n: c\n" yields a, an empty scalar, b, c.
bool yaml_parser_parse_block_mapping_value(yaml_parser_t& parser, yaml_event_t& event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;

  if (token->typ == tt::value) {
    yaml_mark_t mark = token->end_mark;
    skip_token(parser);
    token = peek_token(parser);
    if (token == nullptr) return false;
    if (token->typ != tt::key && token->typ != tt::value && token->typ != tt::block_end) {
      parser.states.push_back(ps::block_mapping_key);
      return yaml_parser_parse_node(parser, event, true, true);
    }
    parser.state = ps::block_mapping_key;
    return yaml_parser_process_empty_scalar(event, mark);
  }
  parser.state = ps::block_mapping_key;
  return yaml_parser_process_empty_scalar(event, token->start_mark);
}

// From the second entry on, a "," must come first. Because "]" is checked again after the comma, a
// trailing comma as in "[a, b, ]" is accepted. Entries are parsed as flow nodes, so block
// collections are not allowed inside.
bool yaml_parser_parse_flow_sequence_entry(yaml_parser_t& parser, yaml_event_t& event, bool first) {
  if (first) {
    yaml_token_t* token = peek_token(parser);
    if (token == nullptr) return false;
    parser.marks.push_back(token->start_mark);
    skip_token(parser);
  }
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;

  if (token->typ != tt::flow_sequence_end) {
    if (!first) {
      if (token->typ == tt::flow_entry) {
        skip_token(parser);
        token = peek_token(parser);
        if (token == nullptr) return false;
      } else {
        yaml_mark_t context_mark = pop_mark(parser);
        return yaml_parser_set_parser_error_context(parser, "while parsing a flow sequence", context_mark,
                                                    "did not find expected ',' or ']'", token->start_mark);
      }
    }
    // A "?" key or an "a: b" pair inside the sequence opens a one-pair flow mapping that spans the
    // key token. No state is pushed for it, because its key, value and end states chain straight
    // back to flow_sequence_entry.
    if (token->typ == tt::key) {
      parser.state = ps::flow_sequence_entry_mapping_key;
      set_event(event, yaml_event_type_t::mapping_start, token->start_mark, token->end_mark);
      event.implicit = true;
      event.style = static_cast<yaml_style_t>(yaml_mapping_style_t::flow);
      skip_token(parser);
      return true;
    }
    if (token->typ != tt::flow_sequence_end) {
      parser.states.push_back(ps::flow_sequence_entry);
      return yaml_parser_parse_node(parser, event, false, false);
    }
  }
  pop_state(parser);
  pop_mark(parser);
  set_event(event, yaml_event_type_t::sequence_end, token->start_mark, token->end_mark);
  skip_token(parser);
  return true;
}

// The key token was already skipped. If a ":", "," or "]" comes next, the key is empty and sits at
// the end of that token, as with "[? : b]".
bool yaml_parser_parse_flow_sequence_entry_mapping_key(yaml_parser_t& parser, yaml_event_t& event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  if (token->typ != tt::value && token->typ != tt::flow_entry && token->typ != tt::flow_sequence_end) {
    parser.states.push_back(ps::flow_sequence_entry_mapping_value);
    return yaml_parser_parse_node(parser, event, false, false);
  }
  parser.state = ps::flow_sequence_entry_mapping_value;
  return yaml_parser_process_empty_scalar(event, token->end_mark);
}

// A ":" with nothing after it gives an empty value at the colon's start. No ":" at all gives one
// at the next token's start.
bool yaml_parser_parse_flow_sequence_entry_mapping_value(yaml_parser_t& parser, yaml_event_t& event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  if (token->typ == tt::value) {
    yaml_mark_t value_mark = token->start_mark;
    skip_token(parser);
    token = peek_token(parser);
    if (token == nullptr) return false;
    if (token->typ != tt::flow_entry && token->typ != tt::flow_sequence_end) {
      parser.states.push_back(ps::flow_sequence_entry_mapping_end);
      return yaml_parser_parse_node(parser, event, false, false);
    }
    parser.state = ps::flow_sequence_entry_mapping_end;
    return yaml_parser_process_empty_scalar(event, value_mark);
  }
  parser.state = ps::flow_sequence_entry_mapping_end;
  return yaml_parser_process_empty_scalar(event, token->start_mark);
}

// The one-pair mapping closes with zero width at the next token, which is not consumed.
// flow_sequence_entry then requires that token to be "," or "]".
bool yaml_parser_parse_flow_sequence_entry_mapping_end(yaml_parser_t& parser, yaml_event_t& event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  parser.state = ps::flow_sequence_entry;
  set_event(event, yaml_event_type_t::mapping_end, token->start_mark, token->start_mark);
  return true;
}

// This follows the same comma rule as flow sequences. An entry without a key token, like "a" in
// "{a, b: c}", is parsed as a key, and flow_mapping_empty_value is pushed so that an empty value
// follows it.
bool yaml_parser_parse_flow_mapping_key(yaml_parser_t& parser, yaml_event_t& event, bool first) {
  if (first) {
    yaml_token_t* token = peek_token(parser);
    if (token == nullptr) return false;
    parser.marks.push_back(token->start_mark);
    skip_token(parser);
  }
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;

  if (token->typ != tt::flow_mapping_end) {
    if (!first) {
      if (token->typ == tt::flow_entry) {
        skip_token(parser);
        token = peek_token(parser);
        if (token == nullptr) return false;
      } else {
        yaml_mark_t context_mark = pop_mark(parser);
        return yaml_parser_set_parser_error_context(parser, "while parsing a flow mapping", context_mark,
                                                    "did not find expected ',' or '}'", token->start_mark);
      }
    }
    if (token->typ == tt::key) {
      skip_token(parser);
      token = peek_token(parser);
      if (token == nullptr) return false;
      if (token->typ != tt::value && token->typ != tt::flow_entry && token->typ != tt::flow_mapping_end) {
        parser.states.push_back(ps::flow_mapping_value);
        return yaml_parser_parse_node(parser, event, false, false);
      }
      parser.state = ps::flow_mapping_value;
      // An entry with an empty key, such as "?" followed by ":", gets an empty scalar at the next
      // token's start.
      return yaml_parser_process_empty_scalar(event, token->start_mark);
    }
    if (token->typ != tt::flow_mapping_end) {
      parser.states.push_back(ps::flow_mapping_empty_value);
      return yaml_parser_parse_node(parser, event, false, false);
    }
  }
  pop_state(parser);
  pop_mark(parser);
  set_event(event, yaml_event_type_t::mapping_end, token->start_mark, token->end_mark);
  skip_token(parser);
  return true;
}

// empty is true after a key-only entry: an empty value is emitted without reading any token.
// Otherwise a ":" followed by content parses it, and a missing value gives an empty scalar.
bool yaml_parser_parse_flow_mapping_value(yaml_parser_t& parser, yaml_event_t& event, bool empty) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  if (empty) {
    parser.state = ps::flow_mapping_key;
    return yaml_parser_process_empty_scalar(event, token->start_mark);
  }
  if (token->typ == tt::value) {
    skip_token(parser);
    token = peek_token(parser);
    if (token == nullptr) return false;
    if (token->typ != tt::flow_entry && token->typ != tt::flow_mapping_end) {
      parser.states.push_back(ps::flow_mapping_key);
      return yaml_parser_parse_node(parser, event, false, false);
    }
  }
  parser.state = ps::flow_mapping_key;
  return yaml_parser_process_empty_scalar(event, token->start_mark);
}

// Dispatches on the current state. Several states share a handler, which tells them apart with the
// first, implicit, block or empty flag.
bool yaml_parser_state_machine(yaml_parser_t& parser, yaml_event_t& event) {
  switch (parser.state) {
    case ps::stream_start: return yaml_parser_parse_stream_start(parser, event);
    case ps::implicit_document_start: return yaml_parser_parse_document_start(parser, event, true);
    case ps::document_start: return yaml_parser_parse_document_start(parser, event, false);
    case ps::document_content: return yaml_parser_parse_document_content(parser, event);
    case ps::document_end: return yaml_parser_parse_document_end(parser, event);
    case ps::block_node: return yaml_parser_parse_node(parser, event, true, false);
    case ps::block_node_or_indentless_sequence: return yaml_parser_parse_node(parser, event, true, true);
    case ps::flow_node: return yaml_parser_parse_node(parser, event, false, false);
    case ps::block_sequence_first_entry: return yaml_parser_parse_block_sequence_entry(parser, event, true);
    case ps::block_sequence_entry: return yaml_parser_parse_block_sequence_entry(parser, event, false);
    case ps::indentless_sequence_entry: return yaml_parser_parse_indentless_sequence_entry(parser, event);
    case ps::block_mapping_first_key: return yaml_parser_parse_block_mapping_key(parser, event, true);
    case ps::block_mapping_key: return yaml_parser_parse_block_mapping_key(parser, event, false);
    case ps::block_mapping_value: return yaml_parser_parse_block_mapping_value(parser, event);
    case ps::flow_sequence_first_entry: return yaml_parser_parse_flow_sequence_entry(parser, event, true);
    case ps::flow_sequence_entry: return yaml_parser_parse_flow_sequence_entry(parser, event, false);
    case ps::flow_sequence_entry_mapping_key: return yaml_parser_parse_flow_sequence_entry_mapping_key(parser, event);
    case ps::flow_sequence_entry_mapping_value:
      return yaml_parser_parse_flow_sequence_entry_mapping_value(parser, event);
    case ps::flow_sequence_entry_mapping_end: return yaml_parser_parse_flow_sequence_entry_mapping_end(parser, event);
    case ps::flow_mapping_first_key: return yaml_parser_parse_flow_mapping_key(parser, event, true);
    case ps::flow_mapping_key: return yaml_parser_parse_flow_mapping_key(parser, event, false);
    case ps::flow_mapping_value: return yaml_parser_parse_flow_mapping_value(parser, event, false);
    case ps::flow_mapping_empty_value: return yaml_parser_parse_flow_mapping_value(parser, event, true);
    case ps::end: break;
  }
  // Reached for the end state, which yaml_parser_parse normally filters out first, and for any
  // value outside the enumeration.
  throw Fault("invalid parser state");
}

// Empties the event for the next one. Its texts keep their buffers, which the
// next event's texts then reuse or trade for the token's.
void yaml_event_reset(yaml_event_t& event) {
  event.typ = yaml_event_type_t::none;
  event.start_mark = yaml_mark_t{};
  event.end_mark = yaml_mark_t{};
  event.encoding = yaml_encoding_t::any;
  event.version_directive.reset();
  event.tag_directives.clear();
  event.anchor.clear();
  event.tag.clear();
  event.value.clear();
  event.implicit = false;
  event.quoted_implicit = false;
  event.style = 0;
  event.explicit_start = false;
}

}  // namespace

// The event is reset before anything else, so when the stream has ended, an error was recorded or
// the end state was reached, the caller gets a none event and true without touching any tokens.
bool yaml_parser_parse(yaml_parser_t& parser, yaml_event_t& event) {
  yaml_event_reset(event);
  if (parser.stream_end_produced || parser.error != yaml_error_type_t::none || parser.state == ps::end) return true;
  return yaml_parser_state_machine(parser, event);
}

}  // namespace yaml
