#pragma once
// Records shared by the YAML reader, scanner, event parser and emitter: marks,
// encodings, styles, tokens, events, error kinds and the parser record.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace yaml {

// A broken internal invariant of the codec. No input may lead here.
class Fault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Nesting bound shared by the scanner, the node tree and the encoder: deeper
// input fails instead of growing stacks (or recursion) without limit.
inline constexpr int max_nesting_depth = 1000;

// A position in the input, counted in characters from 0 (CR LF counts 2 in index).
struct yaml_mark_t {
  int64_t index = 0;
  int64_t line = 0;
  int64_t column = 0;
};

enum class yaml_encoding_t : uint8_t {
  any = 0,
  utf8 = 1,
  utf16le = 2,
  utf16be = 3,
};

enum class yaml_error_type_t : uint8_t {
  none = 0,
  reader = 2,
  scanner = 3,
  parser = 4,
  writer = 6,
  emitter = 7,
};

enum class yaml_scalar_style_t : uint8_t {
  any = 0,
  plain = 1,
  single_quoted = 2,
  double_quoted = 3,
  literal = 4,
  folded = 5,
};

enum class yaml_sequence_style_t : uint8_t { any = 0, block = 1, flow = 2 };
enum class yaml_mapping_style_t : uint8_t { any = 0, block = 1, flow = 2 };

// One byte holding a scalar, sequence or mapping style, by the event kind.
using yaml_style_t = uint8_t;

enum class yaml_token_type_t : uint8_t {
  no_token = 0,
  stream_start = 1,
  stream_end = 2,
  version_directive = 3,
  tag_directive = 4,
  document_start = 5,
  document_end = 6,
  block_sequence_start = 7,
  block_mapping_start = 8,
  block_end = 9,
  flow_sequence_start = 10,
  flow_sequence_end = 11,
  flow_mapping_start = 12,
  flow_mapping_end = 13,
  block_entry = 14,
  flow_entry = 15,
  key = 16,
  value = 17,
  alias = 18,
  anchor = 19,
  tag = 20,
  scalar = 21,
};

// Printed name of a token kind, for dumps and tests ("SCALAR", "BLOCK-END", ...).
std::string_view yaml_token_type_name(yaml_token_type_t t);

struct yaml_token_t {
  yaml_token_type_t typ = yaml_token_type_t::no_token;
  yaml_mark_t start_mark;
  yaml_mark_t end_mark;
  yaml_encoding_t encoding = yaml_encoding_t::any;  // STREAM-START
  std::string value;                                // ALIAS, ANCHOR: name; SCALAR: text; TAG, TAG-DIRECTIVE: handle
  std::string suffix;                               // TAG
  std::string prefix;                               // TAG-DIRECTIVE
  yaml_scalar_style_t style = yaml_scalar_style_t::any;  // SCALAR
  int8_t major = 0;                                      // VERSION-DIRECTIVE
  int8_t minor = 0;
};

enum class yaml_event_type_t : int8_t {
  none = 0,
  stream_start = 1,
  stream_end = 2,
  document_start = 3,
  document_end = 4,
  alias = 5,
  scalar = 6,
  sequence_start = 7,
  sequence_end = 8,
  mapping_start = 9,
  mapping_end = 10,
};

// "stream start", "mapping end", ...; "unknown event N" outside the kinds.
std::string String(yaml_event_type_t t);

struct yaml_version_directive_t {
  int8_t major = 0;
  int8_t minor = 0;
};

struct yaml_tag_directive_t {
  std::string handle;
  std::string prefix;
};

// "!" -> "!" and "!!" -> "tag:yaml.org,2002:", in this order.
const std::vector<yaml_tag_directive_t>& default_tag_directives();

// The event parser empties an event field by field (yaml_event_reset): a new
// field is reset there too.
struct yaml_event_t {
  yaml_event_type_t typ = yaml_event_type_t::none;
  yaml_mark_t start_mark;
  yaml_mark_t end_mark;
  yaml_encoding_t encoding = yaml_encoding_t::any;            // STREAM-START
  std::optional<yaml_version_directive_t> version_directive;  // DOCUMENT-START
  std::vector<yaml_tag_directive_t> tag_directives;           // DOCUMENT-START
  std::string anchor;  // ALIAS: name referred to; SCALAR, *-START: anchor or empty
  std::string tag;     // full tag after handle expansion, or empty
  std::string value;   // SCALAR
  bool implicit = false;
  bool quoted_implicit = false;  // SCALAR
  yaml_style_t style = 0;
  // DOCUMENT-START only: a "---" began the document. The parser never sets
  // `implicit` on a document start, so this is how a reader of the events tells
  // an explicit document from an implicit one.
  bool explicit_start = false;

  yaml_scalar_style_t scalar_style() const { return static_cast<yaml_scalar_style_t>(style); }
  yaml_sequence_style_t sequence_style() const { return static_cast<yaml_sequence_style_t>(style); }
  yaml_mapping_style_t mapping_style() const { return static_cast<yaml_mapping_style_t>(style); }
};

struct yaml_simple_key_t {
  bool possible = false;
  bool required = false;
  int64_t token_number = 0;
  yaml_mark_t mark;
};

enum class yaml_parser_state_t : uint8_t {
  stream_start = 0,
  implicit_document_start = 1,
  document_start = 2,
  document_content = 3,
  document_end = 4,
  block_node = 5,
  block_node_or_indentless_sequence = 6,
  flow_node = 7,
  block_sequence_first_entry = 8,
  block_sequence_entry = 9,
  indentless_sequence_entry = 10,
  block_mapping_first_key = 11,
  block_mapping_key = 12,
  block_mapping_value = 13,
  flow_sequence_first_entry = 14,
  flow_sequence_entry = 15,
  flow_sequence_entry_mapping_key = 16,
  flow_sequence_entry_mapping_value = 17,
  flow_sequence_entry_mapping_end = 18,
  flow_mapping_first_key = 19,
  flow_mapping_key = 20,
  flow_mapping_value = 21,
  flow_mapping_empty_value = 22,
  end = 23,
};

// What one read of an input gives: bytes placed, and the end of input or an error.
struct yaml_read_result_t {
  size_t n = 0;
  bool eof = false;
  std::string error;  // non-empty: the read failed
};

// A stream input: fills up to `size` bytes at `buf`.
using yaml_input_reader_t = std::function<yaml_read_result_t(char* buf, size_t size)>;

struct yaml_parser_t;
using yaml_read_handler_t = yaml_read_result_t (*)(yaml_parser_t& parser, char* buf, size_t size);

inline constexpr size_t yaml_raw_buffer_size = 512;
inline constexpr size_t yaml_buffer_size = yaml_raw_buffer_size * 3;

struct yaml_parser_t {
  // Error of the first failure.
  yaml_error_type_t error = yaml_error_type_t::none;
  std::string problem;
  int64_t problem_offset = 0;
  int64_t problem_value = 0;
  yaml_mark_t problem_mark;
  std::string context;
  yaml_mark_t context_mark;

  // Reader.
  yaml_read_handler_t read_handler = nullptr;
  yaml_input_reader_t input_reader;
  std::string_view input;  // a text input; the caller keeps it alive
  size_t input_pos = 0;
  bool eof = false;
  std::string buffer;  // validated UTF-8; size() is the filled length
  size_t buffer_pos = 0;
  size_t unread = 0;
  std::string raw_buffer;  // size() is the filled length
  size_t raw_buffer_pos = 0;
  yaml_encoding_t encoding = yaml_encoding_t::any;
  int64_t offset = 0;
  yaml_mark_t mark;

  // Scanner.
  bool stream_start_produced = false;
  bool stream_end_produced = false;
  int flow_level = 0;
  std::vector<yaml_token_t> tokens;
  size_t tokens_head = 0;
  int64_t tokens_parsed = 0;
  bool token_available = false;
  int indent = 0;
  std::vector<int> indents;
  bool simple_key_allowed = false;
  std::vector<yaml_simple_key_t> simple_keys;

  // Event parser.
  yaml_parser_state_t state = yaml_parser_state_t::stream_start;
  std::vector<yaml_parser_state_t> states;
  std::vector<yaml_mark_t> marks;
  std::vector<yaml_tag_directive_t> tag_directives;

  // Scratch lists of the scalar scanner, reused from scalar to scalar.
  std::string scratch_leading_break;
  std::string scratch_trailing_breaks;
  std::string scratch_whitespaces;
};

}  // namespace yaml
