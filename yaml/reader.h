#pragma once
// Input side of the YAML codec: a text or a stream in UTF-8 or UTF-16 becomes a
// working buffer of validated UTF-8 characters, consumed through the cursor
// operations below while the mark follows.
#include <istream>
#include <string>
#include <string_view>

#include "yaml/yamlh.h"
#include "yaml/yamlprivateh.h"

namespace yaml {

void yaml_parser_initialize(yaml_parser_t& parser);

// `input` must stay alive while the parser reads it.
void yaml_parser_set_input_string(yaml_parser_t& parser, std::string_view input);
void yaml_parser_set_input_reader(yaml_parser_t& parser, yaml_input_reader_t reader);
// A stream input over `in`, which must stay alive while the parser reads it.
void yaml_parser_set_input_stream(yaml_parser_t& parser, std::istream& in);

yaml_read_result_t yaml_string_read_handler(yaml_parser_t& parser, char* buf, size_t size);
yaml_read_result_t yaml_reader_read_handler(yaml_parser_t& parser, char* buf, size_t size);

bool yaml_parser_update_raw_buffer(yaml_parser_t& parser);
bool yaml_parser_determine_encoding(yaml_parser_t& parser);
bool yaml_parser_fill_buffer(yaml_parser_t& parser, size_t length);

// Makes at least `length` characters from `buffer_pos` on available; most calls
// are met from `unread` without any work.
inline bool yaml_parser_update_buffer(yaml_parser_t& parser, size_t length) {
  if (parser.unread >= length) return true;
  return yaml_parser_fill_buffer(parser, length);
}

// Cursor operations; the caller has made the characters available.

inline void skip(yaml_parser_t& parser) {
  parser.mark.index++;
  parser.mark.column++;
  parser.unread--;
  parser.buffer_pos += width(parser.buffer, parser.buffer_pos);
}

inline void skip_line(yaml_parser_t& parser) {
  if (is_crlf(parser.buffer, parser.buffer_pos)) {
    parser.mark.index += 2;
    parser.mark.column = 0;
    parser.mark.line++;
    parser.unread -= 2;
    parser.buffer_pos += 2;
  } else if (is_break(parser.buffer, parser.buffer_pos)) {
    parser.mark.index++;
    parser.mark.column = 0;
    parser.mark.line++;
    parser.unread--;
    parser.buffer_pos += width(parser.buffer, parser.buffer_pos);
  }
}

inline void read(yaml_parser_t& parser, std::string& s) {
  const char* c = parser.buffer.data() + parser.buffer_pos;
  int w = width(static_cast<uint8_t>(*c));
  if (w == 1) {
    s.push_back(*c);
  } else {
    if (w == 0) throw Fault("invalid character sequence");
    s.append(c, static_cast<size_t>(w));
  }
  parser.buffer_pos += static_cast<size_t>(w);
  parser.mark.index++;
  parser.mark.column++;
  parser.unread--;
}

// Reads the run of one-byte characters from the cursor on for which
// `take(byte, position)` holds, in one append: the same as that many read()
// calls. At most `unread - keep` characters are read, so that `keep` more stay
// available for look-ahead; the run ends at the first wider character.
template <class Take>
inline void read_run(yaml_parser_t& parser, std::string& s, size_t keep, Take take) {
  if (parser.unread <= keep) return;
  const std::string& b = parser.buffer;
  const size_t begin = parser.buffer_pos;
  const size_t end = begin + (parser.unread - keep);  // bytes are characters while they are one-byte
  size_t pos = begin;
  while (pos < end) {
    const uint8_t c = byte_at(b, pos);
    if (c >= 0x80 || !take(c, pos)) break;
    ++pos;
  }
  const size_t n = pos - begin;
  if (n == 0) return;
  s.append(b, begin, n);
  parser.buffer_pos = pos;
  parser.mark.index += static_cast<int64_t>(n);
  parser.mark.column += static_cast<int64_t>(n);
  parser.unread -= n;
}

inline void read_line(yaml_parser_t& parser, std::string& s) {
  const std::string& b = parser.buffer;
  size_t pos = parser.buffer_pos;
  size_t consumed_bytes = 0;
  int64_t consumed_chars = 1;
  if (is_crlf(b, pos)) {
    s.push_back('\n');
    consumed_bytes = 2;
    consumed_chars = 2;
  } else if (b[pos] == '\r' || b[pos] == '\n') {
    s.push_back('\n');
    consumed_bytes = 1;
  } else if (byte_at(b, pos) == 0xC2 && byte_at(b, pos + 1) == 0x85) {
    s.push_back('\n');
    consumed_bytes = 2;
  } else if (byte_at(b, pos) == 0xE2 && byte_at(b, pos + 1) == 0x80 &&
             (byte_at(b, pos + 2) == 0xA8 || byte_at(b, pos + 2) == 0xA9)) {
    s.append(b, pos, 3);
    consumed_bytes = 3;
  } else {
    return;
  }
  parser.buffer_pos += consumed_bytes;
  parser.mark.index += consumed_chars;
  parser.mark.column = 0;
  parser.mark.line++;
  parser.unread -= static_cast<size_t>(consumed_chars);
}

}  // namespace yaml
