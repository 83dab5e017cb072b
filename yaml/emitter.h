// The YAML emitter: turns a stream of events into YAML text, holding back a few
// events of look-ahead to choose layouts, and writes it through a small output
// buffer (writer.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "yaml/yamlh.h"

namespace yaml {

enum class yaml_break_t : uint8_t {
  any = 0,
  cr = 1,
  ln = 2,
  crln = 3,
};

enum class yaml_emitter_state_t : uint8_t {
  stream_start = 0,
  first_document_start = 1,
  document_start = 2,
  document_content = 3,
  document_end = 4,
  flow_sequence_first_item = 5,
  flow_sequence_item = 6,
  flow_mapping_first_key = 7,
  flow_mapping_key = 8,
  flow_mapping_simple_value = 9,
  flow_mapping_value = 10,
  block_sequence_first_item = 11,
  block_sequence_item = 12,
  block_mapping_first_key = 13,
  block_mapping_key = 14,
  block_mapping_simple_value = 15,
  block_mapping_value = 16,
  end = 17,
};

struct yaml_emitter_t;

// The output callback: takes the bytes to write; false with `error` set on failure.
using yaml_write_handler_t = bool (*)(yaml_emitter_t& emitter, std::string_view bytes, std::string& error);

inline constexpr std::size_t yaml_output_buffer_size = 128;

struct yaml_anchor_data_t {
  std::string_view anchor;  // empty: none
  bool alias = false;
};

struct yaml_tag_data_t {
  std::string_view handle;
  std::string_view suffix;
};

struct yaml_scalar_data_t {
  std::string_view value;
  bool multiline = false;
  bool flow_plain_allowed = false;
  bool block_plain_allowed = false;
  bool single_quoted_allowed = false;
  bool block_allowed = false;
  yaml_scalar_style_t style = yaml_scalar_style_t::any;
};

struct yaml_emitter_t {
  yaml_error_type_t error = yaml_error_type_t::none;
  std::string problem;

  yaml_write_handler_t write_handler = nullptr;
  std::string* output_buffer = nullptr;
  std::string buffer;  // fixed length, set by yaml_emitter_initialize
  std::size_t buffer_pos = 0;

  yaml_encoding_t encoding = yaml_encoding_t::any;

  bool canonical = false;
  int best_indent = 0;
  int best_width = 0;
  bool unicode = false;
  yaml_break_t line_break = yaml_break_t::any;

  yaml_emitter_state_t state = yaml_emitter_state_t::stream_start;
  std::vector<yaml_emitter_state_t> states;

  std::vector<yaml_event_t> events;
  std::size_t events_head = 0;

  std::vector<int> indents;
  std::vector<yaml_tag_directive_t> tag_directives;

  int indent = -1;
  int flow_level = 0;

  bool root_context = false;
  bool mapping_context = false;
  bool simple_key_context = false;

  int64_t line = 0;
  int64_t column = 0;
  bool whitespace = false;
  bool indention = false;
  bool open_ended = false;

  yaml_anchor_data_t anchor_data;
  yaml_tag_data_t tag_data;
  yaml_scalar_data_t scalar_data;
};

// Queues the event and processes every event the look-ahead allows. False at the
// first failure, with `error` and `problem` recorded; the emitter is then done.
bool yaml_emitter_emit(yaml_emitter_t& emitter, yaml_event_t&& event);

// Records an emitter error; always false, for `return yaml_emitter_set_emitter_error(...)`.
bool yaml_emitter_set_emitter_error(yaml_emitter_t& emitter, std::string problem);

// Scalar analysis and style choice, exposed for tests of the writers' decisions.
bool yaml_emitter_analyze_scalar(yaml_emitter_t& emitter, std::string_view value);
bool yaml_emitter_select_scalar_style(yaml_emitter_t& emitter, const yaml_event_t& event);

// ---- the output end (writer.cpp): the record's byte buffer and the write handler
// that gathers the produced bytes into an in-memory byte list ----

// Gives the record its output buffer and empty stacks; the settings stay at
// their defaults until the stream starts.
void yaml_emitter_initialize(yaml_emitter_t& emitter);

// The output goes to `out`, which must outlive the emitter's use.
void yaml_emitter_set_output_string(yaml_emitter_t& emitter, std::string& out);

// Appends the bytes to the emitter's byte list; never fails.
bool yaml_string_write_handler(yaml_emitter_t& emitter, std::string_view bytes, std::string& error);

// Writes out the filled part of the output buffer.
bool yaml_emitter_flush(yaml_emitter_t& emitter);

}  // namespace yaml
