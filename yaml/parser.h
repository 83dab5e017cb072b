#pragma once
// The event parser: a pull parser turning the scanner's tokens into YAML events,
// one event per call, with explicit stacks instead of recursion.
#include <string>

#include "yaml/yamlh.h"

namespace yaml {

// Fills `event` with the next event. False at the first failure, with the
// error recorded in the parser record; after a failure or the stream end every
// call succeeds with an empty event.
bool yaml_parser_parse(yaml_parser_t& parser, yaml_event_t& event);

// The message of the parser record's error as the user sees it: "yaml: ", then
// "line N: " unless N is 0, then the problem.
std::string yaml_parser_error_text(const yaml_parser_t& parser);

}  // namespace yaml
