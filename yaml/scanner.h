#pragma once
// The scanner: characters of the working buffer become YAML tokens in a reused
// queue, with simple keys, indentation and flow levels made explicit.
#include "yaml/yamlh.h"

namespace yaml {

bool yaml_parser_fetch_more_tokens(yaml_parser_t& parser);
bool yaml_parser_fetch_next_token(yaml_parser_t& parser);

// Puts `token` into the queue: position -1 appends, 0 and up counts from the head.
void yaml_insert_token(yaml_parser_t& parser, int64_t pos, yaml_token_t&& token);

// The head token, or nullptr when the scanner failed (the error is recorded).
inline yaml_token_t* peek_token(yaml_parser_t& parser) {
  if (parser.token_available || yaml_parser_fetch_more_tokens(parser)) {
    return &parser.tokens[parser.tokens_head];
  }
  return nullptr;
}

// Hands the head token out.
inline void skip_token(yaml_parser_t& parser) {
  parser.token_available = false;
  parser.tokens_parsed++;
  parser.stream_end_produced = parser.tokens[parser.tokens_head].typ == yaml_token_type_t::stream_end;
  parser.tokens_head++;
}

bool yaml_parser_set_scanner_error(yaml_parser_t& parser, const char* context, yaml_mark_t context_mark,
                                   const char* problem);

}  // namespace yaml
