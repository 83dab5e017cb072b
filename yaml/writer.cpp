/*
 * Sets up the emitter's output end: the byte buffer, and a write handler that appends to a
 * caller's string. The output target may be set only once. Flush hands the filled part of the
 * buffer to the handler.
 */
#include "yaml/emitter.h"

namespace yaml {

void yaml_emitter_initialize(yaml_emitter_t& emitter) {
  emitter = yaml_emitter_t{};
  emitter.buffer.assign(yaml_output_buffer_size, '\0');
  emitter.states.reserve(16);
  emitter.events.reserve(16);
  emitter.indents.reserve(16);
}

void yaml_emitter_set_output_string(yaml_emitter_t& emitter, std::string& out) {
  // A second call throws rather than redirecting output that is already in progress.
  if (emitter.write_handler != nullptr) throw Fault("must set the output target only once");
  emitter.write_handler = yaml_string_write_handler;
  emitter.output_buffer = &out;
}

bool yaml_string_write_handler(yaml_emitter_t& emitter, std::string_view bytes, std::string&) {
  emitter.output_buffer->append(bytes);
  return true;
}

bool yaml_emitter_flush(yaml_emitter_t& emitter) {
  if (emitter.write_handler == nullptr) throw Fault("write handler not set");
  // With nothing buffered, the handler is not called.
  if (emitter.buffer_pos == 0) return true;
  std::string error;
  if (!emitter.write_handler(emitter, std::string_view(emitter.buffer.data(), emitter.buffer_pos), error)) {
    emitter.error = yaml_error_type_t::writer;
    emitter.problem = "write error: " + error;
    return false;
  }
  // The position is reset only after a successful write, so on failure the bytes stay buffered.
  emitter.buffer_pos = 0;
  return true;
}

}  // namespace yaml
