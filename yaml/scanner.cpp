#include "yaml/scanner.h"

#include "yaml/reader.h"

namespace yaml {

std::string_view yaml_token_type_name(yaml_token_type_t t) {
  switch (t) {
    case yaml_token_type_t::no_token: return "NO-TOKEN";
    case yaml_token_type_t::stream_start: return "STREAM-START";
    case yaml_token_type_t::stream_end: return "STREAM-END";
    case yaml_token_type_t::version_directive: return "VERSION-DIRECTIVE";
    case yaml_token_type_t::tag_directive: return "TAG-DIRECTIVE";
    case yaml_token_type_t::document_start: return "DOCUMENT-START";
    case yaml_token_type_t::document_end: return "DOCUMENT-END";
    case yaml_token_type_t::block_sequence_start: return "BLOCK-SEQUENCE-START";
    case yaml_token_type_t::block_mapping_start: return "BLOCK-MAPPING-START";
    case yaml_token_type_t::block_end: return "BLOCK-END";
    case yaml_token_type_t::flow_sequence_start: return "FLOW-SEQUENCE-START";
    case yaml_token_type_t::flow_sequence_end: return "FLOW-SEQUENCE-END";
    case yaml_token_type_t::flow_mapping_start: return "FLOW-MAPPING-START";
    case yaml_token_type_t::flow_mapping_end: return "FLOW-MAPPING-END";
    case yaml_token_type_t::block_entry: return "BLOCK-ENTRY";
    case yaml_token_type_t::flow_entry: return "FLOW-ENTRY";
    case yaml_token_type_t::key: return "KEY";
    case yaml_token_type_t::value: return "VALUE";
    case yaml_token_type_t::alias: return "ALIAS";
    case yaml_token_type_t::anchor: return "ANCHOR";
    case yaml_token_type_t::tag: return "TAG";
    case yaml_token_type_t::scalar: return "SCALAR";
  }
  return "UNKNOWN-TOKEN";
}

bool yaml_parser_set_scanner_error(yaml_parser_t& parser, const char* context, yaml_mark_t context_mark,
                                   const char* problem) {
  parser.error = yaml_error_type_t::scanner;
  parser.context = context;
  parser.context_mark = context_mark;
  parser.problem = problem;
  parser.problem_mark = parser.mark;
  return false;
}

}  // namespace yaml
