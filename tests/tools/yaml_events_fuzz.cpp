// Fuzz entry of the YAML codec: pulls events to the stream end or the first
// failure, once over the text input and once over a stream input that hands the
// bytes out in odd-sized chunks; then decodes every document into a generic
// value, leniently and strictly, and writes each decoded value back. Any Fault,
// escaping exception of another kind or sanitizer report is a find.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "yaml/encode.h"
#include "yaml/parser.h"
#include "yaml/reader.h"
#include "yaml/yaml.h"

namespace {

void pull_all(yaml::yaml_parser_t& parser) {
  yaml::yaml_event_t event;
  // Each call yields one event or fails; the bound only guards against a stuck parser.
  for (size_t k = 0; k < 10'000'000; k++) {
    if (!yaml::yaml_parser_parse(parser, event)) {
      (void)yaml::yaml_parser_error_text(parser);
      return;
    }
    if (event.typ == yaml::yaml_event_type_t::stream_end || event.typ == yaml::yaml_event_type_t::none) return;
  }
  __builtin_trap();
}

void decode_all(std::string_view text, bool strict) {
  yaml::Decoder decoder(text);
  decoder.SetStrict(strict);
  // A stop repeats on every later call, so a few calls past it prove nothing new.
  for (size_t k = 0; k < 10'000; k++) {
    yaml::Value value;
    try {
      decoder.DecodeWithPosition(value);
    } catch (const yaml::EndOfInput&) {
      return;
    } catch (const yaml::TypeError&) {
      continue;
    } catch (const yaml::Error&) {
      return;
    }
    try {
      (void)yaml::Marshal(value);
    } catch (const yaml::Error&) {}
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    yaml::yaml_parser_t parser;
    yaml::yaml_parser_initialize(parser);
    yaml::yaml_parser_set_input_string(parser, text);
    pull_all(parser);
  }
  {
    yaml::yaml_parser_t parser;
    yaml::yaml_parser_initialize(parser);
    size_t pos = 0;
    size_t call = 0;
    yaml::yaml_parser_set_input_reader(parser, [&](char* buf, size_t room) {
      yaml::yaml_read_result_t r;
      static constexpr size_t kChunks[] = {1, 7, 3, 511, 2, 13, 512, 5};
      size_t n = std::min({room, kChunks[call++ % std::size(kChunks)], text.size() - pos});
      std::memcpy(buf, text.data() + pos, n);
      pos += n;
      r.n = n;
      r.eof = pos == text.size();
      return r;
    });
    pull_all(parser);
  }
  decode_all(text, false);
  decode_all(text, true);
  return 0;
}
