// The output end of the emitter: the record's byte buffer and the write handler
// that gathers the produced bytes into an in-memory byte list.
#pragma once

#include <string>
#include <string_view>

#include "yaml/emitter.h"

namespace yaml {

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
