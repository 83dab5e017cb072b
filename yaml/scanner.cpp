/*
 * Turns the reader's character buffer into a queue of YAML tokens. yaml_parser_fetch_more_tokens
 * calls yaml_parser_fetch_next_token until the head token is settled; each call skips blanks and
 * comments, closes finished indentation levels and picks a fetcher by the next character. Fetchers
 * share parser state: flow_level, the indent and its indents stack, simple_keys (one slot per flow
 * level plus a base slot) and simple_key_allowed. They hand tokens to yaml_insert_token. A
 * possible simple key is recorded only as a token number; when a ':' confirms it, KEY and possibly
 * BLOCK-MAPPING-START are inserted back at that number, so the head token cannot be handed out
 * while a pending key still points at it.
 */
#include "yaml/scanner.h"

#include <algorithm>
#include <string>

#include "yaml/reader.h"

namespace yaml {

// Maps each listed token type to its fixed upper-case display name; a value outside the listed
// enumerators falls out of the switch and gets "UNKNOWN-TOKEN".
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

// Records a scanner error. context and context_mark describe the construct being scanned, while
// problem_mark is taken from the current position. It returns false every time, so callers can
// fail and stop in one statement with `return yaml_parser_set_scanner_error(...)`.
bool yaml_parser_set_scanner_error(yaml_parser_t& parser, const char* context, yaml_mark_t context_mark,
                                   const char* problem) {
  parser.error = yaml_error_type_t::scanner;
  parser.context = context;
  parser.context_mark = context_mark;
  parser.problem = problem;
  parser.problem_mark = parser.mark;
  return false;
}

namespace {

// Asks yaml_parser_update_buffer for at least length characters past the current position. Each
// at() or is_* lookahead below follows a cache call covering its offset, and every caller passes a
// false result straight up.
inline bool cache(yaml_parser_t& parser, size_t length) { return yaml_parser_update_buffer(parser, length); }

// Raw byte k positions past buffer_pos, cast to unsigned so comparisons with indicators and with
// bytes above 0x7F behave; the preceding cache call is what guarantees offset k is present.
inline uint8_t at(const yaml_parser_t& parser, size_t k = 0) {
  return static_cast<uint8_t>(parser.buffer[parser.buffer_pos + k]);
}

// True only for a break that is exactly one "\n"; the folding rules let that case become a space,
// while any other break text is copied verbatim.
bool is_lf(const std::string& s) { return s.size() == 1 && s[0] == '\n'; }

bool depth_error(yaml_parser_t& parser) {
  return yaml_parser_set_scanner_error(
      parser, "", parser.mark, ("nesting deeper than " + std::to_string(max_nesting_depth) + " levels").c_str());
}

// Flow levels and saved block indents share one depth budget. Example: with max_nesting_depth 3,
// flow_level 1 and two saved indents, 1 + 2 >= 3, so the next open fails.
bool nesting_full(const yaml_parser_t& parser) {
  return static_cast<size_t>(parser.flow_level) + parser.indents.size() >= static_cast<size_t>(max_nesting_depth);
}

// Sets only the type and the two marks; callers fill value, style, prefix and the other payload
// fields afterwards.
yaml_token_t make_token(yaml_token_type_t typ, yaml_mark_t start, yaml_mark_t end) {
  yaml_token_t token;
  token.typ = typ;
  token.start_mark = start;
  token.end_mark = end;
  return token;
}

// Encodes a code point as 1 to 4 UTF-8 bytes; the caller rejects surrogates and values above
// 0x10FFFF before calling. Example: 0xE9 is at most 0x7FF, giving 0xC0 + (0xE9 >> 6) = 0xC3 and
// 0x80 + (0xE9 & 0x3F) = 0xA9.
void append_utf8(std::string& s, uint32_t value) {
  if (value <= 0x7F) {
    s.push_back(static_cast<char>(value));
  } else if (value <= 0x7FF) {
    s.push_back(static_cast<char>(0xC0 + (value >> 6)));
    s.push_back(static_cast<char>(0x80 + (value & 0x3F)));
  } else if (value <= 0xFFFF) {
    s.push_back(static_cast<char>(0xE0 + (value >> 12)));
    s.push_back(static_cast<char>(0x80 + ((value >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 + (value & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 + (value >> 18)));
    s.push_back(static_cast<char>(0x80 + ((value >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 + ((value >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 + (value & 0x3F)));
  }
}

// Joins what followed the last text character: a single LF folds into a space,
// further breaks stay; blanks on the same line stay as they were.
void join_blanks(std::string& s, bool leading_blanks, std::string& leading_break, std::string& trailing_breaks,
                 std::string& whitespaces) {
  // Example: "a\n  b" leaves leading_break "\n" and no trailing breaks, so one space joins them
  // into "a b"; "a\n\n  b" has trailing_breaks "\n", which replaces the space, giving "a\nb". An
  // empty leading break, as after a backslash continuation, adds nothing before the trailing
  // breaks.
  if (leading_blanks) {
    if (is_lf(leading_break)) {
      if (trailing_breaks.empty()) {
        s.push_back(' ');
      } else {
        s += trailing_breaks;
      }
    } else {
      s += leading_break;
      s += trailing_breaks;
    }
    // Both break strings are parser scratch buffers also used by the callers' loops, so clearing
    // them here keeps the next gap from emitting these breaks again.
    leading_break.clear();
    trailing_breaks.clear();
  } else {
    // No break was crossed: blanks between two words on one line are kept exactly.
    s += whitespaces;
    whitespaces.clear();
  }
}

// ---- simple keys, flow levels, indentation ----

bool yaml_parser_stale_simple_keys(yaml_parser_t& parser) {
  // Checks every level's slot. A simple key must see its ':' on the same line and within 1024
  // characters. Example: a key recorded at index 10 goes stale once mark.index passes 1034, or as
  // soon as scanning reaches a later line.
  for (yaml_simple_key_t& key : parser.simple_keys) {
    if (key.possible && (key.mark.line < parser.mark.line || key.mark.index + 1024 < parser.mark.index)) {
      // A required key cannot just be dropped, because the block at that indentation needs a
      // mapping key there.
      if (key.required) {
        return yaml_parser_set_scanner_error(parser, "while scanning a simple key", key.mark,
                                             "could not find expected ':'");
      }
      key.possible = false;
    }
  }
  return true;
}

// Drops the pending key of the current flow level, the back slot. The base slot pushed by
// STREAM-START and one slot per flow level keep simple_keys non-empty from then on.
bool yaml_parser_remove_simple_key(yaml_parser_t& parser) {
  yaml_simple_key_t& key = parser.simple_keys.back();
  if (key.possible && key.required) {
    return yaml_parser_set_scanner_error(parser, "while scanning a simple key", key.mark,
                                         "could not find expected ':'");
  }
  key.possible = false;
  return true;
}

bool yaml_parser_save_simple_key(yaml_parser_t& parser) {
  // In block context, a key starting exactly at the current indent column must turn out to be a
  // key; a required key that goes stale or is removed produces an error.
  bool required = parser.flow_level == 0 && parser.indent == parser.mark.column;
  // Only a position where a key may start records one. The previous candidate at this level is
  // removed first, and that fails if it was required.
  if (parser.simple_key_allowed) {
    if (!yaml_parser_remove_simple_key(parser)) return false;
    yaml_simple_key_t& key = parser.simple_keys.back();
    key.possible = true;
    key.required = required;
    // The number is absolute: tokens already handed out plus those still queued, i.e. the number
    // of the next token to be appended. Example: tokens_parsed 5, queue size 7 and head 4 give 5 +
    // 3 = 8.
    key.token_number = parser.tokens_parsed + static_cast<int64_t>(parser.tokens.size() - parser.tokens_head);
    key.mark = parser.mark;
  }
  return true;
}

// Checks the shared depth budget, then pushes a fresh simple-key slot for the new flow level.
bool yaml_parser_increase_flow_level(yaml_parser_t& parser) {
  if (nesting_full(parser)) return depth_error(parser);
  parser.simple_keys.emplace_back();
  parser.flow_level++;
  return true;
}

void yaml_parser_decrease_flow_level(yaml_parser_t& parser) {
  // The guard stops a ']' or '}' at flow level 0 from popping the base slot that remove_simple_key
  // and fetch_value read.
  if (parser.flow_level > 0) {
    parser.flow_level--;
    parser.simple_keys.pop_back();
  }
}

// Opens a block collection when column is deeper than the current indent. The old indent is saved
// and typ is queued. number -1 appends the token; any other number is an absolute token number,
// and the new token goes in front of the token holding it. Flow context has no indentation, so
// nothing happens there.
bool yaml_parser_roll_indent(yaml_parser_t& parser, int64_t column, int64_t number, yaml_token_type_t typ,
                             yaml_mark_t mark) {
  if (parser.flow_level > 0) return true;
  if (parser.indent < column) {
    if (nesting_full(parser)) return depth_error(parser);
    parser.indents.push_back(parser.indent);
    parser.indent = static_cast<int>(column);
    yaml_token_t token = make_token(typ, mark, mark);
    if (number == -1) {
      yaml_insert_token(parser, -1, std::move(token));
    } else {
      // number - tokens_parsed turns the absolute number into an offset from the queue head, the
      // form yaml_insert_token expects.
      yaml_insert_token(parser, number - parser.tokens_parsed, std::move(token));
    }
  }
  return true;
}

// Emits one BLOCK-END for each block whose indent exceeds column and restores the saved indents.
// Example: indent 4 with saved [-1, 0, 2] and column 0 emits two BLOCK-ENDs (4 to 2, 2 to 0), then
// stops because 0 is not greater than 0.
void yaml_parser_unroll_indent(yaml_parser_t& parser, int64_t column) {
  if (parser.flow_level > 0) return;
  while (parser.indent > column) {
    yaml_insert_token(parser, -1, make_token(yaml_token_type_t::block_end, parser.mark, parser.mark));
    parser.indent = parser.indents.back();
    parser.indents.pop_back();
  }
}

// ---- skipping blanks and comments ----

bool yaml_parser_scan_to_next_token(yaml_parser_t& parser) {
  // Each pass skips, in this order: a byte order mark at line start, spaces (and tabs where
  // allowed), a comment, and one line break. It repeats until it stops on something that is not a
  // break.
  for (;;) {
    if (!cache(parser, 1)) return false;
    if (parser.mark.column == 0 && is_bom(parser.buffer, parser.buffer_pos)) skip(parser);

    if (!cache(parser, 1)) return false;
    // Tabs are skipped only in flow context or where no simple key may start. At the start of a
    // block line a tab is left in place, so tab indentation reaches the dispatcher, which rejects
    // it.
    while (at(parser) == ' ' || ((parser.flow_level > 0 || !parser.simple_key_allowed) && at(parser) == '\t')) {
      skip(parser);
      if (!cache(parser, 1)) return false;
    }

    // The comment text up to the next break or end of input is discarded; the break itself is
    // handled below.
    if (at(parser) == '#') {
      while (!is_breakz(parser.buffer, parser.buffer_pos)) {
        skip(parser);
        if (!cache(parser, 1)) return false;
      }
    }

    // End of input is not a break, so the stream end returns here and the dispatcher sees it.
    if (!is_break(parser.buffer, parser.buffer_pos)) return true;
    if (!cache(parser, 2)) return false;
    skip_line(parser);
    // After a break in block context a new line may start a simple key; in flow context the flow
    // indicators set the flag instead.
    if (parser.flow_level == 0) parser.simple_key_allowed = true;
  }
}

// ---- directives ----

const char* const kDirectiveContext = "while scanning a directive";
const char* const kYamlDirectiveContext = "while scanning a %YAML directive";
const char* const kTagDirectiveContext = "while scanning a %TAG directive";

// Reads the run of is_alpha characters after '%'. An empty name fails, and so does a name followed
// by anything other than blank, break or end.
bool yaml_parser_scan_directive_name(yaml_parser_t& parser, yaml_mark_t start_mark, std::string& name) {
  if (!cache(parser, 1)) return false;
  while (is_alpha(parser.buffer, parser.buffer_pos)) {
    read(parser, name);
    if (!cache(parser, 1)) return false;
  }
  if (name.empty()) {
    return yaml_parser_set_scanner_error(parser, kDirectiveContext, start_mark,
                                         "could not find expected directive name");
  }
  if (!is_blankz(parser.buffer, parser.buffer_pos)) {
    return yaml_parser_set_scanner_error(parser, kDirectiveContext, start_mark,
                                         "found unexpected non-alphabetical character");
  }
  return true;
}

// Reads one or two decimal digits; a third digit fails before it is added, so the largest value is
// 99 and it fits int8_t. Example: "12" gives 1 * 10 + 2 = 12, while "123" fails on the '3'.
bool yaml_parser_scan_version_directive_number(yaml_parser_t& parser, yaml_mark_t start_mark, int8_t& number) {
  if (!cache(parser, 1)) return false;
  int value = 0;
  int length = 0;
  while (is_digit(parser.buffer, parser.buffer_pos)) {
    if (++length > 2) {
      return yaml_parser_set_scanner_error(parser, kYamlDirectiveContext, start_mark,
                                           "found extremely long version number");
    }
    value = value * 10 + as_digit(parser.buffer, parser.buffer_pos);
    skip(parser);
    if (!cache(parser, 1)) return false;
  }
  if (length == 0) {
    return yaml_parser_set_scanner_error(parser, kYamlDirectiveContext, start_mark,
                                         "did not find expected version number");
  }
  number = static_cast<int8_t>(value);
  return true;
}

// Example: "%YAML 1.2" leaves major 1 and minor 2; "%YAML 1" fails at the missing '.'.
bool yaml_parser_scan_version_directive_value(yaml_parser_t& parser, yaml_mark_t start_mark, int8_t& major,
                                              int8_t& minor) {
  if (!cache(parser, 1)) return false;
  while (is_blank(parser.buffer, parser.buffer_pos)) {
    skip(parser);
    if (!cache(parser, 1)) return false;
  }
  if (!yaml_parser_scan_version_directive_number(parser, start_mark, major)) return false;
  if (at(parser) != '.') {
    return yaml_parser_set_scanner_error(parser, kYamlDirectiveContext, start_mark,
                                         "did not find expected digit or '.' character");
  }
  skip(parser);
  return yaml_parser_scan_version_directive_number(parser, start_mark, minor);
}

// Declared ahead because the %TAG scanner below reuses the tag handle and URI scanners defined
// later.
bool yaml_parser_scan_tag_handle(yaml_parser_t& parser, bool directive, yaml_mark_t start_mark, std::string& handle);
bool yaml_parser_scan_tag_uri(yaml_parser_t& parser, bool directive, std::string_view head, yaml_mark_t start_mark,
                              std::string& uri);

// Example: "%TAG !e! prefix:" gives handle "!e!" and prefix "prefix:". directive = true makes the
// handle scanner demand a closing '!' unless the handle is just "!".
bool yaml_parser_scan_tag_directive_value(yaml_parser_t& parser, yaml_mark_t start_mark, std::string& handle,
                                          std::string& prefix) {
  if (!cache(parser, 1)) return false;
  while (is_blank(parser.buffer, parser.buffer_pos)) {
    skip(parser);
    if (!cache(parser, 1)) return false;
  }
  if (!yaml_parser_scan_tag_handle(parser, true, start_mark, handle)) return false;
  if (!cache(parser, 1)) return false;
  if (!is_blank(parser.buffer, parser.buffer_pos)) {
    return yaml_parser_set_scanner_error(parser, kTagDirectiveContext, start_mark, "did not find expected whitespace");
  }
  while (is_blank(parser.buffer, parser.buffer_pos)) {
    skip(parser);
    if (!cache(parser, 1)) return false;
  }
  if (!yaml_parser_scan_tag_uri(parser, true, {}, start_mark, prefix)) return false;
  if (!cache(parser, 1)) return false;
  if (!is_blankz(parser.buffer, parser.buffer_pos)) {
    return yaml_parser_set_scanner_error(parser, kTagDirectiveContext, start_mark,
                                         "did not find expected whitespace or line break");
  }
  return true;
}

// Entered at '%', with start_mark on it. Only YAML and TAG are accepted. The token's end mark is
// taken right after the value, before the trailing blanks and comment are skipped.
bool yaml_parser_scan_directive(yaml_parser_t& parser, yaml_token_t& token) {
  yaml_mark_t start_mark = parser.mark;
  skip(parser);

  std::string name;
  if (!yaml_parser_scan_directive_name(parser, start_mark, name)) return false;

  if (name == "YAML") {
    int8_t major = 0, minor = 0;
    if (!yaml_parser_scan_version_directive_value(parser, start_mark, major, minor)) return false;
    token = make_token(yaml_token_type_t::version_directive, start_mark, parser.mark);
    token.major = major;
    token.minor = minor;
  } else if (name == "TAG") {
    std::string handle, prefix;
    if (!yaml_parser_scan_tag_directive_value(parser, start_mark, handle, prefix)) return false;
    token = make_token(yaml_token_type_t::tag_directive, start_mark, parser.mark);
    token.value = std::move(handle);
    token.prefix = std::move(prefix);
  } else {
    return yaml_parser_set_scanner_error(parser, kDirectiveContext, start_mark, "found unknown directive name");
  }

  // After the value, only blanks and an optional comment may follow on the line. The closing break
  // is consumed so the next scan starts on a fresh line.
  if (!cache(parser, 1)) return false;
  while (is_blank(parser.buffer, parser.buffer_pos)) {
    skip(parser);
    if (!cache(parser, 1)) return false;
  }
  if (at(parser) == '#') {
    while (!is_breakz(parser.buffer, parser.buffer_pos)) {
      skip(parser);
      if (!cache(parser, 1)) return false;
    }
  }
  if (!is_breakz(parser.buffer, parser.buffer_pos)) {
    return yaml_parser_set_scanner_error(parser, kDirectiveContext, start_mark,
                                         "did not find expected comment or line break");
  }
  // At end of input there is no break to consume.
  if (is_break(parser.buffer, parser.buffer_pos)) {
    if (!cache(parser, 2)) return false;
    skip_line(parser);
  }
  return true;
}

// ---- anchors, aliases, tags ----

bool yaml_parser_scan_anchor(yaml_parser_t& parser, yaml_token_t& token, yaml_token_type_t typ) {
  // Serves both '&' anchors and '*' aliases; typ picks the token type and the error wording.
  // start_mark sits on the indicator, which is skipped.
  yaml_mark_t start_mark = parser.mark;
  skip(parser);
  if (!cache(parser, 1)) return false;

  std::string name;
  while (is_alpha(parser.buffer, parser.buffer_pos)) {
    read(parser, name);
    if (!cache(parser, 1)) return false;
  }
  // end_mark is taken before the terminator check, so the token spans only the indicator and the
  // name.
  yaml_mark_t end_mark = parser.mark;

  // The name must be non-empty and must end at a blank, break, end of input or one of the listed
  // characters; "&a," therefore ends the anchor right before a flow entry.
  uint8_t c = at(parser);
  if (name.empty() || !(is_blankz(parser.buffer, parser.buffer_pos) || c == '?' || c == ':' || c == ',' || c == ']' ||
                        c == '}' || c == '%' || c == '@' || c == '`')) {
    return yaml_parser_set_scanner_error(
        parser, typ == yaml_token_type_t::anchor ? "while scanning an anchor" : "while scanning an alias", start_mark,
        "did not find expected alphabetic or numeric character");
  }
  token = make_token(typ, start_mark, end_mark);
  token.value = std::move(name);
  return true;
}

// Error context shared by the tag scanners; directive picks the %TAG wording.
const char* tag_context(bool directive) { return directive ? "while parsing a %TAG directive" : "while parsing a tag"; }

// A handle is '!', then is_alpha characters, then an optional closing '!'. "!", "!!" and "!e!" are
// complete, and "!local" is read whole without a closing '!'. That last form fails inside a %TAG
// directive; in a node tag, yaml_parser_scan_tag splits it again.
bool yaml_parser_scan_tag_handle(yaml_parser_t& parser, bool directive, yaml_mark_t start_mark, std::string& handle) {
  if (!cache(parser, 1)) return false;
  if (at(parser) != '!') {
    return yaml_parser_set_scanner_error(parser, tag_context(directive), start_mark, "did not find expected '!'");
  }
  read(parser, handle);
  if (!cache(parser, 1)) return false;
  while (is_alpha(parser.buffer, parser.buffer_pos)) {
    read(parser, handle);
    if (!cache(parser, 1)) return false;
  }
  if (at(parser) == '!') {
    read(parser, handle);
  } else if (directive && handle != "!") {
    return yaml_parser_set_scanner_error(parser, tag_context(directive), start_mark, "did not find expected '!'");
  }
  return true;
}

// Decodes a run of %XX escapes that forms one UTF-8 sequence and appends the raw octets. The
// leading octet's width sets how many octets, the leading one included, are consumed, and each
// later octet must match 10xxxxxx. Example: a width of 2 makes it read exactly one more escape.
bool yaml_parser_scan_uri_escapes(yaml_parser_t& parser, bool directive, yaml_mark_t start_mark, std::string& s) {
  int remaining = -1;  // unknown until the leading octet is read
  while (remaining != 0) {
    if (!cache(parser, 3)) return false;
    if (!(at(parser) == '%' && is_hex(parser.buffer, parser.buffer_pos + 1) &&
          is_hex(parser.buffer, parser.buffer_pos + 2))) {
      return yaml_parser_set_scanner_error(parser, tag_context(directive), start_mark,
                                           "did not find URI escaped octet");
    }
    // The two hex digits combine high nibble first: "%C3" gives (12 << 4) + 3 = 0xC3.
    auto octet = static_cast<uint8_t>((as_hex(parser.buffer, parser.buffer_pos + 1) << 4) +
                                      as_hex(parser.buffer, parser.buffer_pos + 2));
    if (remaining == -1) {
      remaining = width(octet);
      if (remaining == 0) {
        return yaml_parser_set_scanner_error(parser, tag_context(directive), start_mark,
                                             "found an incorrect leading UTF-8 octet");
      }
    } else if ((octet & 0xC0) != 0x80) {
      return yaml_parser_set_scanner_error(parser, tag_context(directive), start_mark,
                                           "found an incorrect trailing UTF-8 octet");
    }
    s.push_back(static_cast<char>(octet));
    // Three skips pass over the '%' and both hex digits.
    skip(parser);
    skip(parser);
    skip(parser);
    remaining--;
  }
  return true;
}

// Punctuation allowed in tag URIs besides is_alpha characters. '%' is handled as an escape, and
// any other character, such as '>' or a blank, ends the URI.
bool is_uri_char(uint8_t c) {
  switch (c) {
    case ';':
    case '/':
    case '?':
    case ':':
    case '&':
    case '=':
    case '+':
    case '$':
    case ',':
    case '.':
    case '!':
    case '~':
    case '*':
    case '\'':
    case '(':
    case ')':
    case '[':
    case ']':
    case '@': return true;
    default: return false;
  }
}

// head is the handle text yaml_parser_scan_tag has already read. Its leading '!' is dropped and
// the rest starts the URI, so head "!local" seeds uri with "local". length counts characters and
// escape runs read here. An empty URI fails only when no head was given, which lets a bare "!"
// through.
bool yaml_parser_scan_tag_uri(yaml_parser_t& parser, bool directive, std::string_view head, yaml_mark_t start_mark,
                              std::string& uri) {
  uri.clear();
  if (head.size() > 1) uri.assign(head.substr(1));
  if (!cache(parser, 1)) return false;
  size_t length = 0;
  for (;;) {
    uint8_t c = at(parser);
    if (c == '%') {
      if (!yaml_parser_scan_uri_escapes(parser, directive, start_mark, uri)) return false;
    } else if (is_alpha(parser.buffer, parser.buffer_pos) || is_uri_char(c)) {
      read(parser, uri);
    } else {
      break;
    }
    length++;
    if (!cache(parser, 1)) return false;
  }
  if (length == 0 && head.empty()) {
    return yaml_parser_set_scanner_error(parser, tag_context(directive), start_mark, "did not find expected tag URI");
  }
  return true;
}

// Handles three forms. Verbatim "!<uri>" keeps an empty handle and the URI as suffix. A handle
// ending in '!', such as "!!str" or "!e!x", is kept as the handle, with the rest as suffix. A
// primary form like "!local" becomes handle "!" with suffix "local". A bare "!" becomes an empty
// handle and suffix "!".
bool yaml_parser_scan_tag(yaml_parser_t& parser, yaml_token_t& token) {
  yaml_mark_t start_mark = parser.mark;
  if (!cache(parser, 2)) return false;

  std::string handle, suffix;
  // The cache(parser, 2) above makes this one-byte lookahead valid.
  if (at(parser, 1) == '<') {
    skip(parser);
    skip(parser);
    if (!yaml_parser_scan_tag_uri(parser, false, {}, start_mark, suffix)) return false;
    if (at(parser) != '>') {
      return yaml_parser_set_scanner_error(parser, "while scanning a tag", start_mark, "did not find the expected '>'");
    }
    skip(parser);
  } else {
    if (!yaml_parser_scan_tag_handle(parser, false, start_mark, handle)) return false;
    // Only "!!" or "!name!" get here: more than one character, with '!' at both ends.
    if (handle.size() > 1 && handle.front() == '!' && handle.back() == '!') {
      if (!yaml_parser_scan_tag_uri(parser, false, {}, start_mark, suffix)) return false;
    } else {
      // Here the handle is "!" or "!word", and its text after '!' seeds the suffix.
      if (!yaml_parser_scan_tag_uri(parser, false, handle, start_mark, suffix)) return false;
      handle = "!";
      // Only a bare "!" leaves the suffix empty.
      if (suffix.empty()) {
        handle.clear();
        suffix = "!";
      }
    }
  }

  if (!cache(parser, 1)) return false;
  if (!is_blankz(parser.buffer, parser.buffer_pos)) {
    return yaml_parser_set_scanner_error(parser, "while scanning a tag", start_mark,
                                         "did not find expected whitespace or line break");
  }
  token = make_token(yaml_token_type_t::tag, start_mark, parser.mark);
  token.value = std::move(handle);
  token.suffix = std::move(suffix);
  return true;
}

// ---- scalars ----

const char* const kBlockScalarContext = "while scanning a block scalar";

// Consumes the empty lines before each content line of a block scalar, appends their breaks to
// breaks, and stops at the first line with content. An indent of 0 means it is still unknown: all
// leading spaces are skipped, and the widest column seen becomes the indent, raised to at least
// parser.indent + 1 and at least 1. Example: at top level (parser.indent -1), text at column 2
// gives indent 2.
bool yaml_parser_scan_block_scalar_breaks(yaml_parser_t& parser, int64_t& indent, std::string& breaks,
                                          yaml_mark_t start_mark, yaml_mark_t& end_mark) {
  int64_t max_indent = 0;
  end_mark = parser.mark;
  for (;;) {
    if (!cache(parser, 1)) return false;
    // Once the indent is known, only spaces up to that column count as indentation; further spaces
    // stay for the content line.
    while ((indent == 0 || parser.mark.column < indent) && is_space(parser.buffer, parser.buffer_pos)) {
      skip(parser);
      if (!cache(parser, 1)) return false;
    }
    if (parser.mark.column > max_indent) max_indent = parser.mark.column;
    // A tab inside the indentation region fails; past the indent a tab is content.
    if ((indent == 0 || parser.mark.column < indent) && is_tab(parser.buffer, parser.buffer_pos)) {
      return yaml_parser_set_scanner_error(parser, kBlockScalarContext, start_mark,
                                           "found a tab character where an indentation space is expected");
    }
    if (!is_break(parser.buffer, parser.buffer_pos)) break;
    if (!cache(parser, 2)) return false;
    read_line(parser, breaks);
    // end_mark follows each consumed break, so the token covers the empty lines that trail the
    // scalar.
    end_mark = parser.mark;
  }
  if (indent == 0) {
    indent = max_indent;
    if (indent < parser.indent + 1) indent = parser.indent + 1;
    if (indent < 1) indent = 1;
  }
  return true;
}

// Entered at '|' (literal) or '>' (folded). It parses the header, reads the lines that start
// exactly at indent, joins their breaks according to the style, and applies chomping at the end.
bool yaml_parser_scan_block_scalar(yaml_parser_t& parser, yaml_token_t& token, bool literal) {
  yaml_mark_t start_mark = parser.mark;
  skip(parser);
  if (!cache(parser, 1)) return false;

  // chomping is -1 for strip ('-'), 0 for clip (no indicator) and 1 for keep ('+'). increment is
  // the explicit indentation indicator from 1 to 9, or 0 when absent. The two may come in either
  // order, as "|+2" or "|2+".
  int chomping = 0;
  int64_t increment = 0;
  auto zero_indicator = [&] {
    return yaml_parser_set_scanner_error(parser, kBlockScalarContext, start_mark,
                                         "found an indentation indicator equal to 0");
  };
  if (at(parser) == '+' || at(parser) == '-') {
    chomping = at(parser) == '+' ? 1 : -1;
    skip(parser);
    if (!cache(parser, 1)) return false;
    if (is_digit(parser.buffer, parser.buffer_pos)) {
      if (at(parser) == '0') return zero_indicator();
      increment = as_digit(parser.buffer, parser.buffer_pos);
      skip(parser);
    }
  } else if (is_digit(parser.buffer, parser.buffer_pos)) {
    if (at(parser) == '0') return zero_indicator();
    increment = as_digit(parser.buffer, parser.buffer_pos);
    skip(parser);
    if (!cache(parser, 1)) return false;
    if (at(parser) == '+' || at(parser) == '-') {
      chomping = at(parser) == '+' ? 1 : -1;
      skip(parser);
    }
  }

  if (!cache(parser, 1)) return false;
  while (is_blank(parser.buffer, parser.buffer_pos)) {
    skip(parser);
    if (!cache(parser, 1)) return false;
  }
  if (at(parser) == '#') {
    while (!is_breakz(parser.buffer, parser.buffer_pos)) {
      skip(parser);
      if (!cache(parser, 1)) return false;
    }
  }
  if (!is_breakz(parser.buffer, parser.buffer_pos)) {
    return yaml_parser_set_scanner_error(parser, kBlockScalarContext, start_mark,
                                         "did not find expected comment or line break");
  }
  if (is_break(parser.buffer, parser.buffer_pos)) {
    if (!cache(parser, 2)) return false;
    skip_line(parser);
  }

  yaml_mark_t end_mark = parser.mark;
  int64_t indent = 0;
  // An explicit indicator counts from the parent indent, or on its own at top level where
  // parser.indent is -1. Example: parent indent 2 with "|2" gives 4; "|2" at top level gives 2.
  if (increment != 0) indent = parser.indent >= 0 ? parser.indent + increment : increment;

  std::string s;
  // The scratch strings are owned by the parser and shared by all scalar scanners, so they are
  // cleared before use.
  std::string& leading_break = parser.scratch_leading_break;
  std::string& trailing_breaks = parser.scratch_trailing_breaks;
  leading_break.clear();
  trailing_breaks.clear();

  if (!yaml_parser_scan_block_scalar_breaks(parser, indent, trailing_breaks, start_mark, end_mark)) return false;

  if (!cache(parser, 1)) return false;
  bool leading_blank = false;
  // One pass per content line. The loop ends at end of input or at a content line that does not
  // start at the indent column.
  while (parser.mark.column == indent && !is_z(parser.buffer, parser.buffer_pos)) {
    bool trailing_blank = is_blank(parser.buffer, parser.buffer_pos);
    // In '>' style, a single LF between two lines that do not start with a blank becomes a space.
    // It is dropped instead when empty lines came between them, since their breaks are kept.
    // Example: ">\n a\n b\n" gives "a b\n", and with an empty line between a and b it gives
    // "a\nb\n".
    if (!literal && !leading_blank && !trailing_blank && is_lf(leading_break)) {
      if (trailing_breaks.empty()) s.push_back(' ');
    } else {
      s += leading_break;
    }
    leading_break.clear();
    s += trailing_breaks;
    trailing_breaks.clear();
    leading_blank = trailing_blank;

    // Copies the rest of the line verbatim; the predicate accepts every byte except CR, LF and
    // NUL.
    while (!is_breakz(parser.buffer, parser.buffer_pos)) {
      read(parser, s);
      read_run(parser, s, 0, [](uint8_t c, size_t) { return c != '\r' && c != '\n' && c != '\0'; });
      if (!cache(parser, 1)) return false;
    }
    if (!cache(parser, 2)) return false;
    // The line's own break waits in leading_break until the next line, or chomping, decides
    // whether to fold it or keep it.
    read_line(parser, leading_break);

    if (!yaml_parser_scan_block_scalar_breaks(parser, indent, trailing_breaks, start_mark, end_mark)) return false;
  }

  // Example for "a\n\n": clip gives "a\n", keep gives "a\n\n", strip gives "a".
  if (chomping != -1) s += leading_break;
  if (chomping == 1) s += trailing_breaks;

  token = make_token(yaml_token_type_t::scalar, start_mark, end_mark);
  token.value = std::move(s);
  token.style = literal ? yaml_scalar_style_t::literal : yaml_scalar_style_t::folded;
  return true;
}

// Reads three indicator bytes plus the next one, so callers cache 4 first; "---" or "..." counts
// only at column 0 and followed by blank, break or end.
bool at_document_indicator(const yaml_parser_t& parser) {
  if (parser.mark.column != 0) return false;
  uint8_t c = at(parser);
  return (c == '-' || c == '.') && at(parser, 1) == c && at(parser, 2) == c &&
         is_blankz(parser.buffer, parser.buffer_pos + 3);
}

// Scans a '...' or "..." scalar from its opening quote. The outer loop alternates between a run of
// non-blank content, handling quotes and escapes, and a run of blanks and breaks that join_blanks
// folds. It ends at the closing quote.
bool yaml_parser_scan_flow_scalar(yaml_parser_t& parser, yaml_token_t& token, bool single) {
  yaml_mark_t start_mark = parser.mark;
  skip(parser);

  std::string s;
  std::string& leading_break = parser.scratch_leading_break;
  std::string& trailing_breaks = parser.scratch_trailing_breaks;
  std::string& whitespaces = parser.scratch_whitespaces;
  leading_break.clear();
  trailing_breaks.clear();
  whitespaces.clear();
  const uint8_t quote = single ? '\'' : '"';

  for (;;) {
    if (!cache(parser, 4)) return false;
    // "---" or "..." at column 0 may not appear inside a quoted scalar, even where the characters
    // would otherwise be plain text.
    if (at_document_indicator(parser)) {
      return yaml_parser_set_scanner_error(parser, "while scanning a quoted scalar", start_mark,
                                           "found unexpected document indicator");
    }
    if (is_z(parser.buffer, parser.buffer_pos)) {
      return yaml_parser_set_scanner_error(parser, "while scanning a quoted scalar", start_mark,
                                           "found unexpected end of stream");
    }

    bool leading_blanks = false;
    while (!is_blankz(parser.buffer, parser.buffer_pos)) {
      uint8_t c = at(parser);
      // Inside single quotes, a doubled quote is one literal quote. This is tested before the
      // closing-quote test, so the first ' is not taken as the end.
      if (single && c == '\'' && at(parser, 1) == '\'') {
        s.push_back('\'');
        skip(parser);
        skip(parser);
      } else if (c == quote) {
        break;
      } else if (!single && c == '\\' && is_break(parser.buffer, parser.buffer_pos + 1)) {
        if (!cache(parser, 3)) return false;
        skip(parser);
        skip_line(parser);
        leading_blanks = true;
        break;
      } else if (!single && c == '\\') {
        size_t code_length = 0;
        switch (at(parser, 1)) {
          case '0': s.push_back('\0'); break;
          case 'a': s.push_back('\x07'); break;
          case 'b': s.push_back('\x08'); break;
          case 't':
          case '\t': s.push_back('\x09'); break;
          case 'n': s.push_back('\x0A'); break;
          case 'v': s.push_back('\x0B'); break;
          case 'f': s.push_back('\x0C'); break;
          case 'r': s.push_back('\x0D'); break;
          case 'e': s.push_back('\x1B'); break;
          case ' ': s.push_back(' '); break;
          case '"': s.push_back('"'); break;
          case '\'': s.push_back('\''); break;
          case '\\': s.push_back('\\'); break;
          case 'N': s += "\xC2\x85"; break;
          case '_': s += "\xC2\xA0"; break;
          case 'L': s += "\xE2\x80\xA8"; break;
          case 'P': s += "\xE2\x80\xA9"; break;
          case 'x': code_length = 2; break;
          case 'u': code_length = 4; break;
          case 'U': code_length = 8; break;
          default:
            return yaml_parser_set_scanner_error(parser, "while parsing a quoted scalar", start_mark,
                                                 "found unknown escape character");
        }
        // Skips the backslash and the escape letter.
        skip(parser);
        skip(parser);
        if (code_length > 0) {
          if (!cache(parser, code_length)) return false;
          uint32_t value = 0;
          for (size_t k = 0; k < code_length; k++) {
            if (!is_hex(parser.buffer, parser.buffer_pos + k)) {
              return yaml_parser_set_scanner_error(parser, "while parsing a quoted scalar", start_mark,
                                                   "did not find expected hexdecimal number");
            }
            value = (value << 4) + static_cast<uint32_t>(as_hex(parser.buffer, parser.buffer_pos + k));
          }
          if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
            return yaml_parser_set_scanner_error(parser, "while parsing a quoted scalar", start_mark,
                                                 "found invalid Unicode character escape code");
          }
          append_utf8(s, value);
          for (size_t k = 0; k < code_length; k++) skip(parser);
        }
      } else {
        read(parser, s);
        // After the first byte, the predicate keeps taking bytes above space that are neither the
        // quote nor, in double style, a backslash. Those two stop the run so the checks above see
        // them.
        read_run(parser, s, 1, [&](uint8_t c, size_t) { return c > ' ' && c != quote && (single || c != '\\'); });
      }
      // Two bytes are cached for the '' and backslash lookaheads at the top of the loop.
      if (!cache(parser, 2)) return false;
    }

    if (!cache(parser, 1)) return false;
    if (at(parser) == quote) break;

    // Blanks before a break are collected in whitespaces but thrown away once a break follows.
    // Blanks after a break are indentation and are skipped.
    while (is_blank(parser.buffer, parser.buffer_pos) || is_break(parser.buffer, parser.buffer_pos)) {
      if (is_blank(parser.buffer, parser.buffer_pos)) {
        if (!leading_blanks) {
          read(parser, whitespaces);
        } else {
          skip(parser);
        }
      } else {
        if (!cache(parser, 2)) return false;
        if (!leading_blanks) {
          whitespaces.clear();
          read_line(parser, leading_break);
          leading_blanks = true;
        } else {
          read_line(parser, trailing_breaks);
        }
      }
      if (!cache(parser, 1)) return false;
    }

    join_blanks(s, leading_blanks, leading_break, trailing_breaks, whitespaces);
  }

  // Skips the closing quote, so the token's end mark lies just past it.
  skip(parser);
  token = make_token(yaml_token_type_t::scalar, start_mark, parser.mark);
  token.value = std::move(s);
  token.style = single ? yaml_scalar_style_t::single_quoted : yaml_scalar_style_t::double_quoted;
  return true;
}

// Scans an unquoted scalar. Each pass reads one run of text, then one run of blanks and breaks.
// Text ends at ':' followed by blank, at '#' after whitespace, at a document indicator, at flow
// indicators in flow context, or, in block context, at a line starting left of indent.
bool yaml_parser_scan_plain_scalar(yaml_parser_t& parser, yaml_token_t& token) {
  std::string s;
  std::string& leading_break = parser.scratch_leading_break;
  std::string& trailing_breaks = parser.scratch_trailing_breaks;
  std::string& whitespaces = parser.scratch_whitespaces;
  leading_break.clear();
  trailing_breaks.clear();
  whitespaces.clear();
  bool leading_blanks = false;
  // Continuation lines must be indented deeper than the enclosing block. With parser.indent 2,
  // indent is 3, so a line starting at column 2 ends the scalar.
  const int64_t indent = parser.indent + 1;
  yaml_mark_t start_mark = parser.mark;
  yaml_mark_t end_mark = parser.mark;

  for (;;) {
    if (!cache(parser, 4)) return false;
    if (at_document_indicator(parser)) break;
    // A '#' reached here follows a blank or a line start, so "a #b" ends before the comment while
    // "a#b" keeps its '#'.
    if (at(parser) == '#') break;

    while (!is_blankz(parser.buffer, parser.buffer_pos)) {
      uint8_t c = at(parser);
      // ':' ends the text only when followed by blank, break or end, so "a:b" stays one scalar.
      if (c == ':' && is_blankz(parser.buffer, parser.buffer_pos + 1)) break;
      if (parser.flow_level > 0 && (c == ',' || c == '?' || c == '[' || c == ']' || c == '{' || c == '}')) {
        break;
      }
      // Blanks and breaks from the previous gap are joined in only when more text follows, so
      // trailing blanks and breaks never reach the value.
      if (leading_blanks || !whitespaces.empty()) {
        join_blanks(s, leading_blanks, leading_break, trailing_breaks, whitespaces);
        leading_blanks = false;
      }
      read(parser, s);
      // The predicate applies the same stop rules to the following bytes; i is the buffer index of
      // the byte being tested, so a ':' at i looks at i + 1.
      read_run(parser, s, 1, [&](uint8_t c, size_t i) {
        if (c <= ' ') return false;
        if (c == ':') return !is_blankz(parser.buffer, i + 1);
        return parser.flow_level == 0 || !(c == ',' || c == '?' || c == '[' || c == ']' || c == '{' || c == '}');
      });
      // end_mark stops after the last text byte, so trailing blanks and breaks lie outside the
      // token.
      end_mark = parser.mark;
      if (!cache(parser, 2)) return false;
    }

    // The text stopped at an indicator rather than a blank or break, so the scalar is complete.
    if (!(is_blank(parser.buffer, parser.buffer_pos) || is_break(parser.buffer, parser.buffer_pos))) break;

    if (!cache(parser, 1)) return false;
    while (is_blank(parser.buffer, parser.buffer_pos) || is_break(parser.buffer, parser.buffer_pos)) {
      if (is_blank(parser.buffer, parser.buffer_pos)) {
        // A tab in the indentation of a continuation line, left of indent, fails.
        if (leading_blanks && parser.mark.column < indent && is_tab(parser.buffer, parser.buffer_pos)) {
          return yaml_parser_set_scanner_error(parser, "while scanning a plain scalar", start_mark,
                                               "found a tab character that violates indentation");
        }
        if (!leading_blanks) {
          read(parser, whitespaces);
        } else {
          skip(parser);
        }
      } else {
        if (!cache(parser, 2)) return false;
        if (!leading_blanks) {
          whitespaces.clear();
          read_line(parser, leading_break);
          leading_blanks = true;
        } else {
          read_line(parser, trailing_breaks);
        }
      }
      if (!cache(parser, 1)) return false;
    }

    // In block context, a line starting left of indent belongs to the enclosing structure.
    if (parser.flow_level == 0 && parser.mark.column < indent) break;
  }

  token = make_token(yaml_token_type_t::scalar, start_mark, end_mark);
  token.value = std::move(s);
  token.style = yaml_scalar_style_t::plain;
  // The scalar crossed a line break, so the next token starts a fresh line and may begin a simple
  // key.
  if (leading_blanks) parser.simple_key_allowed = true;
  return true;
}

// ---- token fetchers ----

bool yaml_parser_fetch_stream_start(yaml_parser_t& parser) {
  // Sets the indent to -1, so content at column 0 can open a block. Pushes the base simple-key
  // slot used at flow level 0 and allows a key at the start.
  parser.indent = -1;
  parser.simple_keys.emplace_back();
  parser.simple_key_allowed = true;
  parser.stream_start_produced = true;
  yaml_token_t token = make_token(yaml_token_type_t::stream_start, parser.mark, parser.mark);
  token.encoding = parser.encoding;
  yaml_insert_token(parser, -1, std::move(token));
  return true;
}

bool yaml_parser_fetch_stream_end(yaml_parser_t& parser) {
  // Moves the mark to the start of the next line, so the BLOCK-ENDs and STREAM-END made here carry
  // a column-0 mark.
  if (parser.mark.column != 0) {
    parser.mark.column = 0;
    parser.mark.line++;
  }
  // Column -1 closes every open block, each with its own BLOCK-END.
  yaml_parser_unroll_indent(parser, -1);
  // A required key still pending at end of input fails here.
  if (!yaml_parser_remove_simple_key(parser)) return false;
  parser.simple_key_allowed = false;
  yaml_insert_token(parser, -1, make_token(yaml_token_type_t::stream_end, parser.mark, parser.mark));
  return true;
}

bool yaml_parser_fetch_directive(yaml_parser_t& parser) {
  // Directives and document markers close all blocks and can never be part of a simple key.
  yaml_parser_unroll_indent(parser, -1);
  if (!yaml_parser_remove_simple_key(parser)) return false;
  parser.simple_key_allowed = false;
  yaml_token_t token;
  if (!yaml_parser_scan_directive(parser, token)) return false;
  yaml_insert_token(parser, -1, std::move(token));
  return true;
}

bool yaml_parser_fetch_document_indicator(yaml_parser_t& parser, yaml_token_type_t typ) {
  yaml_parser_unroll_indent(parser, -1);
  if (!yaml_parser_remove_simple_key(parser)) return false;
  parser.simple_key_allowed = false;
  yaml_mark_t start_mark = parser.mark;
  skip(parser);
  skip(parser);
  skip(parser);
  yaml_insert_token(parser, -1, make_token(typ, start_mark, parser.mark));
  return true;
}

bool yaml_parser_fetch_flow_collection_start(yaml_parser_t& parser, yaml_token_type_t typ) {
  // The key is saved at the outer level before the new level's slot is pushed, because a whole
  // flow collection can be a simple key, as in "[a, b]: c".
  if (!yaml_parser_save_simple_key(parser)) return false;
  if (!yaml_parser_increase_flow_level(parser)) return false;
  parser.simple_key_allowed = true;
  yaml_mark_t start_mark = parser.mark;
  skip(parser);
  yaml_insert_token(parser, -1, make_token(typ, start_mark, parser.mark));
  return true;
}

bool yaml_parser_fetch_flow_collection_end(yaml_parser_t& parser, yaml_token_type_t typ) {
  // Removes the inner level's pending key, then pops its slot. A key that began at the opening
  // bracket stays in the outer slot, where a following ':' can confirm it.
  if (!yaml_parser_remove_simple_key(parser)) return false;
  yaml_parser_decrease_flow_level(parser);
  parser.simple_key_allowed = false;
  yaml_mark_t start_mark = parser.mark;
  skip(parser);
  yaml_insert_token(parser, -1, make_token(typ, start_mark, parser.mark));
  return true;
}

bool yaml_parser_fetch_flow_entry(yaml_parser_t& parser) {
  if (!yaml_parser_remove_simple_key(parser)) return false;
  // After ',' a new entry may begin with a simple key.
  parser.simple_key_allowed = true;
  yaml_mark_t start_mark = parser.mark;
  skip(parser);
  yaml_insert_token(parser, -1, make_token(yaml_token_type_t::flow_entry, start_mark, parser.mark));
  return true;
}

bool yaml_parser_fetch_block_entry(yaml_parser_t& parser) {
  // In block context, '-' must stand where a key could start. It opens a block sequence when its
  // column is deeper than the current indent.
  if (parser.flow_level == 0) {
    if (!parser.simple_key_allowed) {
      return yaml_parser_set_scanner_error(parser, "", parser.mark,
                                           "block sequence entries are not allowed in this context");
    }
    if (!yaml_parser_roll_indent(parser, parser.mark.column, -1, yaml_token_type_t::block_sequence_start,
                                 parser.mark)) {
      return false;
    }
  }
  if (!yaml_parser_remove_simple_key(parser)) return false;
  parser.simple_key_allowed = true;
  yaml_mark_t start_mark = parser.mark;
  skip(parser);
  yaml_insert_token(parser, -1, make_token(yaml_token_type_t::block_entry, start_mark, parser.mark));
  return true;
}

// An explicit '?' key. In block context it may open a mapping at its column; afterwards a simple
// key is allowed only in block context.
bool yaml_parser_fetch_key(yaml_parser_t& parser) {
  if (parser.flow_level == 0) {
    if (!parser.simple_key_allowed) {
      return yaml_parser_set_scanner_error(parser, "", parser.mark, "mapping keys are not allowed in this context");
    }
    if (!yaml_parser_roll_indent(parser, parser.mark.column, -1, yaml_token_type_t::block_mapping_start, parser.mark)) {
      return false;
    }
  }
  if (!yaml_parser_remove_simple_key(parser)) return false;
  parser.simple_key_allowed = parser.flow_level == 0;
  yaml_mark_t start_mark = parser.mark;
  skip(parser);
  yaml_insert_token(parser, -1, make_token(yaml_token_type_t::key, start_mark, parser.mark));
  return true;
}

bool yaml_parser_fetch_value(yaml_parser_t& parser) {
  // Taken by value; the slot itself is updated below through simple_keys.back().
  yaml_simple_key_t key = parser.simple_keys.back();
  // A confirmed simple key. KEY goes in at the key's recorded number, then roll_indent inserts
  // BLOCK-MAPPING-START at the same number, which places it before KEY. Example: queue [SCALAR a]
  // becomes [BLOCK-MAPPING-START, KEY, SCALAR a], then VALUE is appended.
  if (key.possible) {
    yaml_insert_token(parser, key.token_number - parser.tokens_parsed,
                      make_token(yaml_token_type_t::key, key.mark, key.mark));
    if (!yaml_parser_roll_indent(parser, key.mark.column, key.token_number, yaml_token_type_t::block_mapping_start,
                                 key.mark)) {
      return false;
    }
    parser.simple_keys.back().possible = false;
    parser.simple_key_allowed = false;
  } else {
    // No pending key: the ':' follows an explicit '?' key or, in flow context, stands for an empty
    // key. In block context it still needs a position where a key may start.
    if (parser.flow_level == 0) {
      if (!parser.simple_key_allowed) {
        return yaml_parser_set_scanner_error(parser, "", parser.mark, "mapping values are not allowed in this context");
      }
      if (!yaml_parser_roll_indent(parser, parser.mark.column, -1, yaml_token_type_t::block_mapping_start,
                                   parser.mark)) {
        return false;
      }
    }
    parser.simple_key_allowed = parser.flow_level == 0;
  }
  yaml_mark_t start_mark = parser.mark;
  skip(parser);
  yaml_insert_token(parser, -1, make_token(yaml_token_type_t::value, start_mark, parser.mark));
  return true;
}

bool yaml_parser_fetch_anchor(yaml_parser_t& parser, yaml_token_type_t typ) {
  // Anchors, aliases, tags and quoted or plain scalars may begin a simple key, so each records one
  // before scanning. No new key may start right after them until a break or an indicator sets the
  // flag again.
  if (!yaml_parser_save_simple_key(parser)) return false;
  parser.simple_key_allowed = false;
  yaml_token_t token;
  if (!yaml_parser_scan_anchor(parser, token, typ)) return false;
  yaml_insert_token(parser, -1, std::move(token));
  return true;
}

bool yaml_parser_fetch_tag(yaml_parser_t& parser) {
  if (!yaml_parser_save_simple_key(parser)) return false;
  parser.simple_key_allowed = false;
  yaml_token_t token;
  if (!yaml_parser_scan_tag(parser, token)) return false;
  yaml_insert_token(parser, -1, std::move(token));
  return true;
}

bool yaml_parser_fetch_block_scalar(yaml_parser_t& parser, bool literal) {
  // A block scalar is never a simple key; it ends on a new line, so a key may follow.
  if (!yaml_parser_remove_simple_key(parser)) return false;
  parser.simple_key_allowed = true;
  yaml_token_t token;
  if (!yaml_parser_scan_block_scalar(parser, token, literal)) return false;
  yaml_insert_token(parser, -1, std::move(token));
  return true;
}

bool yaml_parser_fetch_flow_scalar(yaml_parser_t& parser, bool single) {
  if (!yaml_parser_save_simple_key(parser)) return false;
  parser.simple_key_allowed = false;
  yaml_token_t token;
  if (!yaml_parser_scan_flow_scalar(parser, token, single)) return false;
  yaml_insert_token(parser, -1, std::move(token));
  return true;
}

bool yaml_parser_fetch_plain_scalar(yaml_parser_t& parser) {
  if (!yaml_parser_save_simple_key(parser)) return false;
  parser.simple_key_allowed = false;
  yaml_token_t token;
  if (!yaml_parser_scan_plain_scalar(parser, token)) return false;
  yaml_insert_token(parser, -1, std::move(token));
  return true;
}

}  // namespace

// Appends the token, or with pos >= 0 places it pos positions after tokens_head, shifting later
// tokens back. Slots before tokens_head hold tokens already taken.
void yaml_insert_token(yaml_parser_t& parser, int64_t pos, yaml_token_t&& token) {
  std::vector<yaml_token_t>& q = parser.tokens;
  if (parser.tokens_head > 0 && parser.tokens_head == q.size()) {
    // Every queued token was taken: start again at the front, where the
    // queue's memory is still in cache.
    q.clear();
    parser.tokens_head = 0;
  } else if (parser.tokens_head > 0 && q.size() == q.capacity()) {
    if (parser.tokens_head != q.size()) {
      std::move(q.begin() + static_cast<std::ptrdiff_t>(parser.tokens_head), q.end(), q.begin());
    }
    q.resize(q.size() - parser.tokens_head);
    parser.tokens_head = 0;
  }
  q.push_back(std::move(token));
  if (pos >= 0) {
    auto place = q.begin() + static_cast<std::ptrdiff_t>(parser.tokens_head) + static_cast<std::ptrdiff_t>(pos);
    // pos may equal the number of queued tokens, which amounts to an append, but no more; anything
    // beyond throws Fault.
    if (place > q.end() - 1) throw Fault("token inserted past the end of the queue");
    // Rotating the new last element into place shifts the tokens in between back by one: [A, B, C]
    // from the head with pos 1 becomes [A, X, B, C].
    std::rotate(place, q.end() - 1, q.end());
  }
}

// Fetches until the head of the queue holds a token that no pending simple key points at. If a
// possible key's number equals tokens_parsed, the head may still need KEY and BLOCK-MAPPING-START
// in front of it. Scanning goes on until that key is confirmed, goes stale or is removed.
bool yaml_parser_fetch_more_tokens(yaml_parser_t& parser) {
  for (;;) {
    bool need_more = parser.tokens_head == parser.tokens.size();
    if (!need_more) {
      // Staleness is rechecked here so that a key abandoned on an earlier line stops holding back
      // the queue.
      if (!yaml_parser_stale_simple_keys(parser)) return false;
      for (const yaml_simple_key_t& key : parser.simple_keys) {
        if (key.possible && key.token_number == parser.tokens_parsed) {
          need_more = true;
          break;
        }
      }
    }
    if (!need_more) break;
    if (!yaml_parser_fetch_next_token(parser)) return false;
  }
  parser.token_available = true;
  return true;
}

// Each successful call queues at least one token. STREAM-START comes first. After that: skip to
// the next token, expire stale keys, close deeper blocks, then choose a fetcher by the current
// character.
bool yaml_parser_fetch_next_token(yaml_parser_t& parser) {
  if (!cache(parser, 1)) return false;
  if (!parser.stream_start_produced) return yaml_parser_fetch_stream_start(parser);

  if (!yaml_parser_scan_to_next_token(parser)) return false;
  if (!yaml_parser_stale_simple_keys(parser)) return false;
  // Example: a line at column 0 after a block at indent 2 gets a BLOCK-END before its own token.
  yaml_parser_unroll_indent(parser, parser.mark.column);
  // Four bytes cover the document indicator check and the one-byte lookaheads below.
  if (!cache(parser, 4)) return false;

  const std::string& b = parser.buffer;
  const size_t i = parser.buffer_pos;
  const uint8_t c = at(parser);
  const bool flow = parser.flow_level > 0;

  if (is_z(b, i)) return yaml_parser_fetch_stream_end(parser);
  // '%' starts a directive only at column 0; elsewhere it is an indicator and falls to the error
  // below.
  if (parser.mark.column == 0 && c == '%') return yaml_parser_fetch_directive(parser);
  if (at_document_indicator(parser)) {
    return yaml_parser_fetch_document_indicator(
        parser, c == '-' ? yaml_token_type_t::document_start : yaml_token_type_t::document_end);
  }
  switch (c) {
    case '[': return yaml_parser_fetch_flow_collection_start(parser, yaml_token_type_t::flow_sequence_start);
    case '{': return yaml_parser_fetch_flow_collection_start(parser, yaml_token_type_t::flow_mapping_start);
    case ']': return yaml_parser_fetch_flow_collection_end(parser, yaml_token_type_t::flow_sequence_end);
    case '}': return yaml_parser_fetch_flow_collection_end(parser, yaml_token_type_t::flow_mapping_end);
    case ',': return yaml_parser_fetch_flow_entry(parser);
    default: break;
  }
  // '-' followed by blank, break or end is a block entry; "-1" falls through to a plain scalar.
  if (c == '-' && is_blankz(b, i + 1)) return yaml_parser_fetch_block_entry(parser);
  // In flow context, '?' and ':' are always indicators; in block context they are indicators only
  // when followed by blank, break or end.
  if (c == '?' && (flow || is_blankz(b, i + 1))) return yaml_parser_fetch_key(parser);
  if (c == ':' && (flow || is_blankz(b, i + 1))) return yaml_parser_fetch_value(parser);
  if (c == '*') return yaml_parser_fetch_anchor(parser, yaml_token_type_t::alias);
  if (c == '&') return yaml_parser_fetch_anchor(parser, yaml_token_type_t::anchor);
  if (c == '!') return yaml_parser_fetch_tag(parser);
  // Block scalars exist only in block context; in flow context '|' and '>' are indicators and
  // reach the error below.
  if (c == '|' && !flow) return yaml_parser_fetch_block_scalar(parser, true);
  if (c == '>' && !flow) return yaml_parser_fetch_block_scalar(parser, false);
  if (c == '\'') return yaml_parser_fetch_flow_scalar(parser, true);
  if (c == '"') return yaml_parser_fetch_flow_scalar(parser, false);

  // Characters that cannot begin a plain scalar; the test below makes exceptions for '-', and in
  // block context for '?' and ':', when a non-blank follows.
  bool indicator = false;
  switch (c) {
    case '-':
    case '?':
    case ':':
    case ',':
    case '[':
    case ']':
    case '{':
    case '}':
    case '#':
    case '&':
    case '*':
    case '!':
    case '|':
    case '>':
    case '\'':
    case '"':
    case '%':
    case '@':
    case '`': indicator = true; break;
    default: break;
  }
  // A plain scalar begins with any non-blank character that is not an indicator. It also begins
  // with '-' followed by a non-blank, or, in block context, with '?' or ':' followed by a
  // non-blank, as in "-1" or "?x".
  if ((!is_blankz(b, i) && !indicator) || (c == '-' && !is_blank(b, i + 1)) ||
      (!flow && (c == '?' || c == ':') && !is_blankz(b, i + 1))) {
    return yaml_parser_fetch_plain_scalar(parser);
  }
  // Everything else fails, including '@', '`' and a tab that scan_to_next_token left at the start
  // of a block line.
  return yaml_parser_set_scanner_error(parser, "while scanning for the next token", parser.mark,
                                       "found character that cannot start any token");
}

}  // namespace yaml
