/*
 * Turns input from a string, a byte callback or an istream into a working buffer of validated
 * UTF-8 characters. A read handler fills raw_buffer, and fill_buffer decodes it as UTF-8 or UTF-16
 * into buffer. Each decoded character adds one to unread, while offset counts raw input bytes. The
 * encoding is chosen once, from a byte order mark, on the first fill. The input must be set
 * exactly once before any fill. Decoding problems are stored in the parser and reported by
 * returning false, while misuse throws Fault.
 */
#include "yaml/reader.h"

#include <cerrno>
#include <cstring>

#include "platform/fs/fs.h"

namespace yaml {

namespace {

// Returns false so that callers can return its result directly; offset is a raw byte position, and
// value is -1 when there is no single offending value.
bool set_reader_error(yaml_parser_t& parser, std::string problem, int64_t offset, int64_t value) {
  parser.error = yaml_error_type_t::reader;
  parser.problem = std::move(problem);
  parser.problem_offset = offset;
  parser.problem_value = value;
  return false;
}

// Rejects 0x7F, C1 controls other than 0x85, surrogates, and 0xFFFE and 0xFFFF; for example 0x80
// fails while 0x85 passes.
bool allowed_character(uint32_t value) {
  return value == 0x09 || value == 0x0A || value == 0x0D || (value >= 0x20 && value <= 0x7E) || value == 0x85 ||
         (value >= 0xA0 && value <= 0xD7FF) || (value >= 0xE000 && value <= 0xFFFD) ||
         (value >= 0x10000 && value <= 0x10FFFF);
}

// One-byte subset of allowed_character, used by the ASCII fast path; any other byte below 0x80
// falls through to allowed_character and is refused there.
inline bool allowed_ascii(uint8_t c) { return (c >= 0x20 && c <= 0x7E) || c == '\n' || c == '\t' || c == '\r'; }

// Encodes one code point in one to four bytes; for example 0xE9 gives 0xC0+3 = 0xC3, then
// 0x80+0x29 = 0xA9. Callers pass only values that allowed_character accepted, so the value is at
// most 0x10FFFF.
void append_utf8(std::string& out, uint32_t value) {
  if (value <= 0x7F) {
    out.push_back(static_cast<char>(value));
  } else if (value <= 0x7FF) {
    out.push_back(static_cast<char>(0xC0 + (value >> 6)));
    out.push_back(static_cast<char>(0x80 + (value & 0x3F)));
  } else if (value <= 0xFFFF) {
    out.push_back(static_cast<char>(0xE0 + (value >> 12)));
    out.push_back(static_cast<char>(0x80 + ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 + (value & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 + (value >> 18)));
    out.push_back(static_cast<char>(0x80 + ((value >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 + ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 + (value & 0x3F)));
  }
}

// A non-null read_handler is the sign that an input has already been set.
void check_no_input_yet(const yaml_parser_t& parser) {
  if (parser.read_handler != nullptr) throw Fault("must set the input source only once");
}

}  // namespace

// Resetting first leaves read_handler null and encoding undetermined; reserve sets capacity only,
// so both buffers stay empty.
void yaml_parser_initialize(yaml_parser_t& parser) {
  parser = yaml_parser_t{};
  parser.raw_buffer.reserve(yaml_raw_buffer_size);
  parser.buffer.reserve(yaml_buffer_size);
}

// Only the view is stored, and input_pos counts the bytes handed out so far.
void yaml_parser_set_input_string(yaml_parser_t& parser, std::string_view input) {
  check_no_input_yet(parser);
  parser.read_handler = yaml_string_read_handler;
  parser.input = input;
  parser.input_pos = 0;
}

void yaml_parser_set_input_reader(yaml_parser_t& parser, yaml_input_reader_t reader) {
  check_no_input_yet(parser);
  parser.read_handler = yaml_reader_read_handler;
  parser.input_reader = std::move(reader);
}

void yaml_parser_set_input_stream(yaml_parser_t& parser, std::istream& in) {
  yaml_parser_set_input_reader(parser, [&in](char* buf, size_t size) {
    yaml_read_result_t r;
    // Cleared so that an errno left over from earlier code is not reported as this read's cause.
    errno = 0;
    in.read(buf, static_cast<std::streamsize>(size));
    // gcount holds the bytes actually delivered, which can be fewer than asked for when the stream
    // reaches its end.
    r.n = static_cast<size_t>(in.gcount());
    if (in.bad() || (r.n == 0 && !in.eof())) {
      // A stream that can give nothing more and is not at its end would
      // otherwise be asked again and again.
      r.error = errno != 0 ? platform::fs::ErrnoText(errno) : "read failed";
    } else if (in.eof()) {
      // A short final read still passes its bytes on with eof, because update_raw_buffer keeps r.n
      // bytes before it looks at eof.
      r.eof = true;
    }
    return r;
  });
}

// Reports eof only in a call that delivers no bytes, so the last chunk and the end of input arrive
// in separate calls.
yaml_read_result_t yaml_string_read_handler(yaml_parser_t& parser, char* buf, size_t size) {
  yaml_read_result_t r;
  if (parser.input_pos == parser.input.size()) {
    r.eof = true;
    return r;
  }
  size_t n = std::min(size, parser.input.size() - parser.input_pos);
  std::memcpy(buf, parser.input.data() + parser.input_pos, n);
  parser.input_pos += n;
  r.n = n;
  return r;
}

yaml_read_result_t yaml_reader_read_handler(yaml_parser_t& parser, char* buf, size_t size) {
  return parser.input_reader(buf, size);
}

// Returns at once if the raw buffer is full with nothing consumed, or if input has ended.
// Otherwise it drops consumed bytes and reads into the free tail. For example, with raw_buffer_pos
// 2 and a full buffer, it asks for exactly 2 bytes.
bool yaml_parser_update_raw_buffer(yaml_parser_t& parser) {
  std::string& raw = parser.raw_buffer;
  if ((parser.raw_buffer_pos == 0 && raw.size() == yaml_raw_buffer_size) || parser.eof) return true;

  if (parser.raw_buffer_pos > 0) {
    raw.erase(0, parser.raw_buffer_pos);
    parser.raw_buffer_pos = 0;
  }

  size_t length = raw.size();
  raw.resize(yaml_raw_buffer_size);
  yaml_read_result_t r = parser.read_handler(parser, raw.data() + length, yaml_raw_buffer_size - length);
  // A count above the room given throws before it is used to resize.
  if (r.n > yaml_raw_buffer_size - length) throw Fault("read handler gave more bytes than asked for");
  raw.resize(length + r.n);
  // eof is checked first, so a result carrying both eof and an error ends input without an error;
  // bytes that came with an error are kept.
  if (r.eof) {
    parser.eof = true;
  } else if (!r.error.empty()) {
    return set_reader_error(parser, "input error: " + r.error, parser.offset, -1);
  }
  return true;
}

// Waits for three bytes, or for the end of input, so that the UTF-8 mark can be recognised. Mark
// bytes move raw_buffer_pos and offset but never the mark, so they are not characters.
bool yaml_parser_determine_encoding(yaml_parser_t& parser) {
  const std::string& raw = parser.raw_buffer;
  while (!parser.eof && raw.size() - parser.raw_buffer_pos < 3) {
    if (!yaml_parser_update_raw_buffer(parser)) return false;
  }
  size_t available = raw.size() - parser.raw_buffer_pos;
  const auto* s = reinterpret_cast<const uint8_t*>(raw.data()) + parser.raw_buffer_pos;
  if (available >= 2 && s[0] == 0xFF && s[1] == 0xFE) {
    parser.encoding = yaml_encoding_t::utf16le;
    parser.raw_buffer_pos += 2;
    parser.offset += 2;
  } else if (available >= 2 && s[0] == 0xFE && s[1] == 0xFF) {
    parser.encoding = yaml_encoding_t::utf16be;
    parser.raw_buffer_pos += 2;
    parser.offset += 2;
  } else if (available >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) {
    parser.encoding = yaml_encoding_t::utf8;
    parser.raw_buffer_pos += 3;
    parser.offset += 3;
  } else {
    parser.encoding = yaml_encoding_t::utf8;
  }
  return true;
}

bool yaml_parser_fill_buffer(yaml_parser_t& parser, size_t length) {
  if (parser.read_handler == nullptr) throw Fault("read handler must be set");
  // Most calls end here; yaml_parser_update_buffer makes the same check inline.
  if (parser.unread >= length) return true;

  if (parser.encoding == yaml_encoding_t::any) {
    if (!yaml_parser_determine_encoding(parser)) return false;
  }

  // Keep the unread characters (not the uncounted padding after them) at the front.
  std::string& buffer = parser.buffer;
  // Walks the counted characters to find where they end, since NUL padding added past the end of
  // input may follow them uncounted. A zero width steps one byte so the walk always moves. For
  // example, buffer_pos 5 with two ASCII characters unread gives end 7, and the buffer then
  // becomes those two bytes at position 0.
  size_t end = parser.buffer_pos;
  for (size_t k = 0; k < parser.unread; k++) {
    int w = width(buffer, end);
    end += static_cast<size_t>(w == 0 ? 1 : w);
  }
  if (end > buffer.size()) throw Fault("working buffer holds fewer characters than counted");
  buffer.resize(end);
  buffer.erase(0, parser.buffer_pos);
  parser.buffer_pos = 0;

  std::string& raw = parser.raw_buffer;
  // The first pass decodes raw bytes already held before reading more; later passes always read.
  bool first = true;
  while (parser.unread < length) {
    if (!first || parser.raw_buffer_pos == raw.size()) {
      if (!yaml_parser_update_raw_buffer(parser)) return false;
    }
    first = false;

    const auto* data = reinterpret_cast<const uint8_t*>(raw.data());
    while (parser.raw_buffer_pos != raw.size()) {
      const uint8_t* s = data + parser.raw_buffer_pos;
      size_t raw_unread = raw.size() - parser.raw_buffer_pos;
      uint32_t value = 0;
      size_t w = 0;
      bool incomplete = false;

      if (parser.encoding == yaml_encoding_t::utf8) {
        uint8_t octet = s[0];
        // Runs of allowed ASCII, by far the most common input, are copied whole.
        if (octet < 0x80) {
          if (allowed_ascii(octet)) {
            size_t run = 1;
            while (run < raw_unread && allowed_ascii(s[run])) run++;
            buffer.append(reinterpret_cast<const char*>(s), run);
            parser.raw_buffer_pos += run;
            parser.offset += static_cast<int64_t>(run);
            parser.unread += run;
            continue;
          }
          value = octet;
          w = 1;
        } else {
          // A zero width, as for 0x80, marks a byte that cannot start a sequence.
          w = static_cast<size_t>(width(octet));
          if (w == 0) return set_reader_error(parser, "invalid leading UTF-8 octet", parser.offset, octet);
          // A sequence cut off at the end of the raw bytes is left there for the next read, unless
          // input has ended. For example, "ab\xC3" fails at offset 2.
          if (w > raw_unread) {
            if (parser.eof) return set_reader_error(parser, "incomplete UTF-8 octet sequence", parser.offset, -1);
            incomplete = true;
          } else {
            value = w == 2 ? (octet & 0x1F) : w == 3 ? (octet & 0x0F) : (octet & 0x07);
            for (size_t k = 1; k < w; k++) {
              octet = s[k];
              if ((octet & 0xC0) != 0x80) {
                // Points at the bad byte itself: in "a\xE2\x28\xA1" that is 1+1 = 2.
                return set_reader_error(parser, "invalid trailing UTF-8 octet", parser.offset + static_cast<int64_t>(k),
                                        octet);
              }
              value = (value << 6) + (octet & 0x3F);
            }
            // Refuses overlong forms, such as "\xC0\x80", which decodes to 0 in two bytes.
            if (!((w == 2 && value >= 0x80) || (w == 3 && value >= 0x800) || (w == 4 && value >= 0x10000))) {
              return set_reader_error(parser, "invalid length of a UTF-8 sequence", parser.offset, -1);
            }
            if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
              return set_reader_error(parser, "invalid Unicode character", parser.offset, value);
            }
          }
        }
      } else {
        // Index of the low-order byte of each 16-bit unit: 0 for little-endian, 1 for big-endian.
        size_t low = parser.encoding == yaml_encoding_t::utf16le ? 0 : 1;
        size_t high = 1 - low;
        if (raw_unread < 2) {
          if (parser.eof) return set_reader_error(parser, "incomplete UTF-16 character", parser.offset, -1);
          incomplete = true;
        } else {
          value = s[low] + (static_cast<uint32_t>(s[high]) << 8);
          if ((value & 0xFC00) == 0xDC00) {
            return set_reader_error(parser, "unexpected low surrogate area", parser.offset, value);
          }
          if ((value & 0xFC00) == 0xD800) {
            w = 4;
            if (raw_unread < 4) {
              if (parser.eof) {
                return set_reader_error(parser, "incomplete UTF-16 surrogate pair", parser.offset, -1);
              }
              incomplete = true;
            } else {
              uint32_t value2 = s[low + 2] + (static_cast<uint32_t>(s[high + 2]) << 8);
              if ((value2 & 0xFC00) != 0xDC00) {
                return set_reader_error(parser, "expected low surrogate area", parser.offset + 2, value2);
              }
              // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
              value = 0x10000 + ((value & 0x3FF) << 10) + (value2 & 0x3FF);
            }
          } else {
            w = 2;
          }
        }
      }
      // Leaves raw_buffer_pos on the partial character; the next update_raw_buffer moves it to the
      // front.
      if (incomplete) break;

      if (!allowed_character(value)) {
        return set_reader_error(parser, "control characters are not allowed", parser.offset, value);
      }
      // Consumes w raw bytes as one character; the UTF-8 written can differ in length, as when a
      // two-byte UTF-16 'a' becomes one byte.
      parser.raw_buffer_pos += w;
      parser.offset += static_cast<int64_t>(w);
      append_utf8(buffer, value);
      parser.unread++;
    }

    // Every raw byte has now been decoded, so one counted NUL marks the end of input.
    if (parser.eof) {
      buffer.push_back('\0');
      parser.unread++;
      break;
    }
  }

  // Past the end of input every look-ahead reads NUL.
  if (parser.unread < length) buffer.append(length, '\0');
  return true;
}

}  // namespace yaml
