/*
 * Tests feed inputs through the reader and the cursor operations, then check the detected
 * encoding, decoded text, mark counters, byte offsets and error fields. DecodeString and DecodeAll
 * handle whole strings. ChunkedReader hands the bytes out in chosen chunk sizes, so characters are
 * cut across refills and a read can fail after the data. Further tests cover istream input, line
 * breaks, multi-byte cursor steps and the rule that the input is set only once.
 */
#include "yaml/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "yaml/parser.h"

namespace yaml {
namespace {

// Reads every character of the input through the cursor; gives the UTF-8 text
// or the reader's problem.
struct Decoded {
  bool ok = false;
  std::string text;
  // Kept with the result so that tests can inspect offsets, encoding and error fields after
  // decoding.
  yaml_parser_t parser;
};

// Asks for one character at a time, so every refill path is exercised. It stops at the NUL
// appended at the end of input; on a reader error, text keeps what was read before it.
void DecodeAll(yaml_parser_t& parser, std::string& text, bool& ok) {
  for (;;) {
    if (!yaml_parser_update_buffer(parser, 1)) {
      ok = false;
      return;
    }
    if (is_z(parser.buffer, parser.buffer_pos)) break;
    read(parser, text);
  }
  ok = true;
}

std::unique_ptr<Decoded> DecodeString(const std::string& input) {
  auto d = std::make_unique<Decoded>();
  yaml_parser_initialize(d->parser);
  yaml_parser_set_input_string(d->parser, input);
  DecodeAll(d->parser, d->text, d->ok);
  return d;
}

// A stream input handing out the bytes in chunks of the given sizes (the last
// size repeating), optionally failing after them.
yaml_input_reader_t ChunkedReader(std::string bytes, std::vector<size_t> sizes, std::string fail = "") {
  // Shared counters let the lambda, which is not mutable, advance its state, and copies of it
  // share that progress.
  auto pos = std::make_shared<size_t>(0);
  auto call = std::make_shared<size_t>(0);
  return [=](char* buf, size_t room) {
    yaml_read_result_t r;
    // Once the bytes run out, each further call reports the failure if one was given, or else eof;
    // neither comes with data.
    if (*pos == bytes.size()) {
      if (!fail.empty()) {
        r.error = fail;
      } else {
        r.eof = true;
      }
      return r;
    }
    // Calls past the list reuse its last size.
    size_t want = sizes[std::min(*call, sizes.size() - 1)];
    (*call)++;
    // Never exceeds room, so the reader's over-count check is not triggered.
    r.n = std::min({want, room, bytes.size() - *pos});
    std::memcpy(buf, bytes.data() + *pos, r.n);
    *pos += r.n;
    return r;
  };
}

// With no byte order mark, the encoding is UTF-8. Nothing is read, so the mark stays at zero while
// the end NUL is counted in unread.
TEST(Reader, EmptyInputHoldsOneNul) {
  auto d = DecodeString("");
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(yaml_encoding_t::utf8, d->parser.encoding);
  EXPECT_EQ(1u, d->parser.unread);
  EXPECT_EQ('\0', d->parser.buffer[0]);
  EXPECT_EQ(0, d->parser.mark.index);
  EXPECT_EQ(0, d->parser.mark.line);
  EXPECT_EQ(0, d->parser.mark.column);
}

// Offsets count raw bytes including the mark. In the 12-byte little-endian case, 2 for the mark, 2
// each for a, é and €, and 4 for the surrogate pair make 12.
TEST(Reader, EncodingDetection) {
  struct Case {
    std::string input;
    yaml_encoding_t encoding;
    int64_t offset;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF", yaml_encoding_t::utf8, 3, ""},
      {"\xEF\xBB\xBF"
       "a",
       yaml_encoding_t::utf8, 4, "a"},
      {"\xFF\xFE", yaml_encoding_t::utf16le, 2, ""},
      {"\xFE\xFF", yaml_encoding_t::utf16be, 2, ""},
      {std::string("\xFF\xFE"
                   "a\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE",
                   12),
       yaml_encoding_t::utf16le, 12, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {std::string("\xFE\xFF\0a\0\xE9\xD8\x3D\xDE\x00", 10), yaml_encoding_t::utf16be, 10, "a\xC3\xA9\xF0\x9F\x98\x80"},
      {"a\xC3\xA9", yaml_encoding_t::utf8, 3, "a\xC3\xA9"},
  };
  for (const Case& c : cases) {
    auto d = DecodeString(c.input);
    ASSERT_TRUE(d->ok) << d->parser.problem;
    EXPECT_EQ(c.encoding, d->parser.encoding);
    EXPECT_EQ(c.offset, d->parser.offset);
    EXPECT_EQ(c.text, d->text);
    // The byte order mark taken by detection is not a character.
    EXPECT_EQ(static_cast<int64_t>(d->parser.mark.index), d->parser.mark.column);
  }
}

// Offsets count from the first input byte, the mark included. So in the little-endian "a" case,
// the lone byte after the two-byte mark sits at offset 2, and the bad low unit sits at 2+2 = 4.
TEST(Reader, RefusedInput) {
  struct Case {
    std::string input;
    std::string problem;
    int64_t offset;
    int64_t value;
  };
  const std::vector<Case> cases = {
      {std::string("a\0", 2), "control characters are not allowed", 1, 0},
      {"\x7F", "control characters are not allowed", 0, 127},
      {"\xC2\x80", "control characters are not allowed", 0, 0x80},
      {"\xEF\xBF\xBE", "control characters are not allowed", 0, 0xFFFE},
      {"\x80", "invalid leading UTF-8 octet", 0, 0x80},
      {"ab\xC3", "incomplete UTF-8 octet sequence", 2, -1},
      {"a\xE2\x28\xA1", "invalid trailing UTF-8 octet", 2, 0x28},
      {"\xC0\x80", "invalid length of a UTF-8 sequence", 0, -1},
      {"\xED\xA0\x80", "invalid Unicode character", 0, 0xD800},
      {"\xF4\x90\x80\x80", "invalid Unicode character", 0, 0x110000},
      {"\xFF\xFE"
       "a",
       "incomplete UTF-16 character", 2, -1},
      {std::string("\xFF\xFE\0\xDC", 4), "unexpected low surrogate area", 2, 0xDC00},
      {std::string("\xFF\xFE\0\xD8", 4), "incomplete UTF-16 surrogate pair", 2, -1},
      {std::string("\xFF\xFE\0\xD8"
                   "a\0",
                   6),
       "expected low surrogate area", 4, 'a'},
      {std::string("\xFE\xFF\0\x01", 4), "control characters are not allowed", 2, 1},
  };
  for (const Case& c : cases) {
    auto d = DecodeString(c.input);
    ASSERT_FALSE(d->ok) << c.problem;
    EXPECT_EQ(yaml_error_type_t::reader, d->parser.error);
    EXPECT_EQ(c.problem, d->parser.problem);
    EXPECT_EQ(c.offset, d->parser.problem_offset) << c.problem;
    EXPECT_EQ(c.value, d->parser.problem_value) << c.problem;
    // Reader errors carry no line.
    EXPECT_EQ("yaml: " + c.problem, yaml_parser_error_text(d->parser));
  }
}

TEST(Reader, CharactersCutByTheChunkBoundaryDecodeWhole) {
  // 510 one-byte characters place the four-byte character at bytes 510 to 513. Chunks of 512 and
  // 511 cut it after two and one bytes, while 7 and 1 cut it elsewhere.
  std::string utf8 = std::string(510, 'a') + "\xF0\x9F\x98\x80" + "b";
  std::string utf16 = "\xFF\xFE" + std::string(508, 'a') + std::string("\x3D\xD8\x00\xDE", 4) + "b";
  // Zeroes the odd bytes 3 to 509, turning 508 'a' bytes into 254 little-endian 'a' units, so the
  // surrogate pair also starts at byte 510.
  for (size_t k = 2; k < 510; k += 2) utf16[k + 1] = '\0';
  utf16 += '\0';
  for (const std::string& input : {utf8, utf16}) {
    for (size_t chunk : {size_t{512}, size_t{511}, size_t{7}, size_t{1}}) {
      yaml_parser_t parser;
      yaml_parser_initialize(parser);
      yaml_parser_set_input_reader(parser, ChunkedReader(input, {chunk}));
      std::string text;
      bool ok = false;
      DecodeAll(parser, text, ok);
      ASSERT_TRUE(ok) << parser.problem << " chunk " << chunk;
      EXPECT_EQ(std::string(input == utf8 ? 510 : 254, 'a') + "\xF0\x9F\x98\x80" + "b", text);
    }
  }
}

TEST(Reader, FailingStream) {
  yaml_parser_t parser;
  yaml_parser_initialize(parser);
  // Hands out "ab", then "c", then the error.
  yaml_parser_set_input_reader(parser, ChunkedReader("abc", {2}, "disk on fire"));
  std::string text;
  bool ok = true;
  DecodeAll(parser, text, ok);
  EXPECT_FALSE(ok);
  // All three characters decode before the failing read is reached, so the error's offset is 3,
  // the bytes consumed.
  EXPECT_EQ("abc", text);
  EXPECT_EQ(yaml_error_type_t::reader, parser.error);
  EXPECT_EQ("input error: disk on fire", parser.problem);
  EXPECT_EQ(3, parser.problem_offset);
  EXPECT_EQ(-1, parser.problem_value);
}

TEST(Reader, StreamInputReadsAnIstream) {
  std::istringstream in("k: v\n");
  yaml_parser_t parser;
  yaml_parser_initialize(parser);
  yaml_parser_set_input_stream(parser, in);
  std::string text;
  bool ok = false;
  DecodeAll(parser, text, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ("k: v\n", text);
}

TEST(Reader, StreamInFailedStateIsAnInputError) {
  std::istringstream in("a");
  // read() then gives 0 bytes without reaching eof, which the stream handler turns into an input
  // error.
  in.setstate(std::ios::failbit);
  yaml_parser_t parser;
  yaml_parser_initialize(parser);
  yaml_parser_set_input_stream(parser, in);
  EXPECT_FALSE(yaml_parser_update_buffer(parser, 1));
  EXPECT_EQ(yaml_error_type_t::reader, parser.error);
  EXPECT_EQ(0u, parser.problem.rfind("input error: ", 0));
}

TEST(Reader, BadByteLaterInTheChunkFailsFirst) {
  // The whole chunk is decoded at once: the control character wins over the
  // syntax error that comes before it.
  yaml_parser_t parser;
  yaml_parser_initialize(parser);
  std::string input = "a: b: c\n" + std::string(20, 'x') + "\x01";
  yaml_parser_set_input_string(parser, input);
  yaml_event_t event;
  // Runs until parsing fails or the stream ends.
  while (yaml_parser_parse(parser, event) && event.typ != yaml_event_type_t::stream_end) {}
  EXPECT_EQ(yaml_error_type_t::reader, parser.error);
  // The eight bytes of "a: b: c\n" plus 20 'x' put the control character at byte 28.
  EXPECT_EQ(28, parser.problem_offset);
}

TEST(Reader, LineBreakMarks) {
  struct Case {
    std::string input;
    int64_t index;
  };
  // CRLF moves the index by two characters; NEL and the line separator are multi-byte but count as
  // one.
  for (const Case& c : std::vector<Case>{{"a\r\nb", 3},
                                         {"a\rb", 2},
                                         {"a\nb", 2},
                                         {"a\xC2\x85"
                                          "b",
                                          2},
                                         {"a\xE2\x80\xA8"
                                          "b",
                                          2}}) {
    yaml_parser_t parser;
    yaml_parser_initialize(parser);
    yaml_parser_set_input_string(parser, c.input);
    // Three characters make 'a' and both bytes of a CRLF available for is_crlf.
    ASSERT_TRUE(yaml_parser_update_buffer(parser, 3));
    skip(parser);
    skip_line(parser);
    EXPECT_EQ('b', parser.buffer[parser.buffer_pos]);
    EXPECT_EQ(c.index, parser.mark.index);
    EXPECT_EQ(1, parser.mark.line);
    EXPECT_EQ(0, parser.mark.column);
  }
}

TEST(Reader, ReadLineNormalisesBreaks) {
  for (const auto& [input, expected] : std::vector<std::pair<std::string, std::string>>{
           {"\r\n", "\n"}, {"\r", "\n"}, {"\n", "\n"}, {"\xC2\x85", "\n"}, {"\xE2\x80\xA9", "\xE2\x80\xA9"}}) {
    yaml_parser_t parser;
    yaml_parser_initialize(parser);
    yaml_parser_set_input_string(parser, input);
    // Two characters make both bytes of a CRLF available; after the break, the cursor is on the
    // end NUL.
    ASSERT_TRUE(yaml_parser_update_buffer(parser, 2));
    std::string out;
    read_line(parser, out);
    EXPECT_EQ(expected, out);
    EXPECT_EQ(1, parser.mark.line);
    EXPECT_TRUE(is_z(parser.buffer, parser.buffer_pos));
  }
}

TEST(Reader, MultiByteCharacterCountsOne) {
  yaml_parser_t parser;
  yaml_parser_initialize(parser);
  yaml_parser_set_input_string(parser,
                               "\xE2\x82\xAC"
                               "x");
  ASSERT_TRUE(yaml_parser_update_buffer(parser, 2));
  skip(parser);
  EXPECT_EQ(1, parser.mark.index);
  EXPECT_EQ(1, parser.mark.column);
  // The mark counts one character, while buffer_pos moves past all three UTF-8 bytes.
  EXPECT_EQ(3u, parser.buffer_pos);
}

TEST(Reader, InputIsSetOnlyOnce) {
  yaml_parser_t parser;
  yaml_parser_initialize(parser);
  yaml_parser_set_input_string(parser, "a");
  EXPECT_THROW(yaml_parser_set_input_string(parser, "b"), Fault);
  yaml_parser_t unset;
  yaml_parser_initialize(unset);
  // Filling with no input set throws rather than returning false.
  EXPECT_THROW(yaml_parser_update_buffer(unset, 1), Fault);
}

}  // namespace
}  // namespace yaml
