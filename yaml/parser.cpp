#include "yaml/parser.h"

#include "yaml/scanner.h"

namespace yaml {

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
  text += parser.problem.empty() ? std::string("unknown problem parsing YAML content") : parser.problem;
  return text;
}

}  // namespace yaml
