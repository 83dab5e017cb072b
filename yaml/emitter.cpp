/*
 * Turns a stream of YAML events into YAML text in the emitter's byte buffer. yaml_emitter_emit
 * queues each event and holds it until needMoreEvents sees enough lookahead. It then passes each
 * head event through analyzeEvent, which checks it and fills anchor_data, tag_data and
 * scalar_data, and through stateMachine, which calls the emit function for e.state. Nested nodes
 * push a return state onto e.states and an indent onto e.indents, and popState and restoreIndent
 * unwind them in the reverse order. Every byte goes out through put, write and putBreak, which
 * keep column, line and the whitespace and indention flags that later writers read to choose
 * spaces and breaks.
 */
#include "yaml/emitter.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "yaml/yamlprivateh.h"

namespace yaml {
namespace {

using S = yaml_emitter_state_t;
using T = yaml_event_type_t;

// ---------------------------------------------------------------------------
// Output primitives. Each flushes first when fewer than 6 bytes are free, so a
// whole character (up to 4 bytes) or a CR LF pair always fits.

inline bool flushIfNeeded(yaml_emitter_t& e) {
  // Fewer than 6 free bytes triggers a flush; e.g. with a 100-byte buffer, pos 94 still leaves
  // room for a 4-byte character, while pos 95 flushes. A failed flush is passed back as false, and
  // every writer stops on it.
  if (e.buffer_pos + 5 >= e.buffer.size()) return yaml_emitter_flush(e);
  return true;
}

// Writes one byte and counts one column, so callers pass only ASCII characters.
inline bool put(yaml_emitter_t& e, char c) {
  if (!flushIfNeeded(e)) return false;
  e.buffer[e.buffer_pos++] = c;
  e.column++;
  return true;
}

// Writes the configured break instead of copying one from the text, so '\n' in a value comes out
// as CR, LF or CR LF to match the setting.
bool putBreak(yaml_emitter_t& e) {
  if (!flushIfNeeded(e)) return false;
  switch (e.line_break) {
    case yaml_break_t::cr: e.buffer[e.buffer_pos++] = '\r'; break;
    case yaml_break_t::ln: e.buffer[e.buffer_pos++] = '\n'; break;
    case yaml_break_t::crln:
      e.buffer[e.buffer_pos++] = '\r';
      e.buffer[e.buffer_pos++] = '\n';
      break;
    // The `any` setting is replaced by `ln` in emitStreamStart, so reaching this branch means the
    // setting is outside the enum.
    default: throw Fault("unknown line break setting");
  }
  // The new line starts at column 0 whatever break bytes were written.
  e.column = 0;
  e.line++;
  return true;
}

// Copies the whole character at s[i] and moves i past it.
inline bool write(yaml_emitter_t& e, std::string_view s, std::size_t& i) {
  if (!flushIfNeeded(e)) return false;
  // The width comes from the lead byte, and column grows by one per character, not per byte:
  // two-byte "é" adds 1.
  int w = width(s, i);
  // A zero width or a character cut off by the end of the text throws rather than returning false.
  // Scalars, tags and prefixes are checked with wellFormedUtf8 before they get here.
  if (w == 0 || i + static_cast<std::size_t>(w) > s.size()) throw Fault("unknown character width");
  for (int k = 0; k < w; ++k) e.buffer[e.buffer_pos++] = s[i++];
  e.column++;
  return true;
}

// Copies the run of one-byte characters from s[i] on for which `take` holds,
// exactly as that many write() calls would: the same bytes, columns and
// flushes, in block copies.
template <class Take>
bool writeRun(yaml_emitter_t& e, std::string_view s, std::size_t& i, Take take) {
  // Only bytes below 0x80 join the run, so each byte is a whole character and adding n to column
  // stays exact.
  std::size_t end = i;
  while (end < s.size() && static_cast<unsigned char>(s[end]) < 0x80 && take(s[end])) ++end;
  while (i < end) {
    // After this check buffer_pos + 5 < size, so the n computed below is at least 1 and the loop
    // always advances; e.g. size 16 and pos 3 gives at most 8 bytes, ending at pos 11.
    if (!flushIfNeeded(e)) return false;
    // write() fills the positions up to 6 bytes before the end, then flushes.
    std::size_t n = std::min(end - i, e.buffer.size() - 5 - e.buffer_pos);
    std::copy_n(s.data() + i, n, e.buffer.begin() + static_cast<std::ptrdiff_t>(e.buffer_pos));
    e.buffer_pos += n;
    e.column += static_cast<int64_t>(n);
    i += n;
  }
  return true;
}

// Copies characters one by one and leaves whitespace and indention unchanged; callers set those
// afterwards.
bool writeAll(yaml_emitter_t& e, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (!write(e, s, i)) return false;
  }
  return true;
}

// '\n' becomes the configured break. Any other break character is copied as it is but still counts
// as a new line.
bool writeBreak(yaml_emitter_t& e, std::string_view s, std::size_t& i) {
  if (s[i] == '\n') {
    if (!putBreak(e)) return false;
    ++i;
    return true;
  }
  if (!write(e, s, i)) return false;
  e.column = 0;
  e.line++;
  return true;
}

// An indent of -1, used before the first collection, counts as 0. The line is broken unless the
// writer already stands at an indentation point with only whitespace written. E.g. indent 4:
// column 0 with indention set gets four spaces only, while column 6 gets a break and then four
// spaces.
bool writeIndent(yaml_emitter_t& e) {
  int64_t indent = e.indent < 0 ? 0 : e.indent;
  if (!e.indention || e.column > indent || (e.column == indent && !e.whitespace)) {
    if (!putBreak(e)) return false;
  }
  while (e.column < indent) {
    if (!put(e, ' ')) return false;
  }
  e.whitespace = true;
  e.indention = true;
  return true;
}

// needWhitespace puts a space before the indicator. isWhitespace says whether the indicator counts
// as whitespace for the next writer ("[" and "{" do, so their first item needs no space).
// indention survives only if it was set and isIndention is true.
bool writeIndicator(yaml_emitter_t& e, std::string_view indicator, bool needWhitespace, bool isWhitespace,
                    bool isIndention) {
  if (needWhitespace && !e.whitespace) {
    if (!put(e, ' ')) return false;
  }
  if (!writeAll(e, indicator)) return false;
  e.whitespace = isWhitespace;
  e.indention = e.indention && isIndention;
  // Any indicator after an open-ended plain or keep-chomped scalar ends that state, so no "..." is
  // needed later.
  e.open_ended = false;
  return true;
}

// Writes the three BOM bytes without moving the column.
bool writeBom(yaml_emitter_t& e) {
  if (!flushIfNeeded(e)) return false;
  e.buffer[e.buffer_pos++] = '\xEF';
  e.buffer[e.buffer_pos++] = '\xBB';
  e.buffer[e.buffer_pos++] = '\xBF';
  return true;
}

bool writeAnchor(yaml_emitter_t& e, std::string_view value) {
  if (!writeAll(e, value)) return false;
  e.whitespace = false;
  e.indention = false;
  return true;
}

// A tag handle is always separated from what came before unless whitespace was just written.
bool writeTagHandle(yaml_emitter_t& e, std::string_view value) {
  if (!e.whitespace) {
    if (!put(e, ' ')) return false;
  }
  if (!writeAll(e, value)) return false;
  e.whitespace = false;
  e.indention = false;
  return true;
}

// Maps 0..15 to an uppercase hex digit; e.g. 11 gives 'B'.
inline char hexDigit(unsigned v) { return static_cast<char>(v < 10 ? '0' + v : 'A' + v - 10); }

// The listed punctuation and is_alpha characters are written as they are; anything else, '%' and
// '!' included, is percent-encoded by writeTagContent.
bool isUriCharacter(std::string_view s, std::size_t i) {
  switch (s[i]) {
    case ';':
    case '/':
    case '?':
    case ':':
    case '@':
    case '&':
    case '=':
    case '+':
    case '$':
    case ',':
    case '_':
    case '.':
    case '~':
    case '*':
    case '\'':
    case '(':
    case ')':
    case '[':
    case ']': return true;
    default: return is_alpha(s, i);
  }
}

bool writeTagContent(yaml_emitter_t& e, std::string_view value, bool needWhitespace) {
  if (needWhitespace && !e.whitespace) {
    if (!put(e, ' ')) return false;
  }
  for (std::size_t i = 0; i < value.size();) {
    if (isUriCharacter(value, i)) {
      if (!write(e, value, i)) return false;
      continue;
    }
    // A byte that starts no character still takes one step, so the loop ends.
    std::size_t w = static_cast<std::size_t>(width(value, i));
    // Each byte of a multibyte character is encoded on its own, so "é" (C3 A9) becomes "%C3%A9".
    if (w == 0 || i + w > value.size()) w = 1;
    for (std::size_t k = 0; k < w; ++k) {
      auto octet = static_cast<unsigned char>(value[i++]);
      if (!put(e, '%') || !put(e, hexDigit(octet >> 4)) || !put(e, hexDigit(octet & 0x0F))) return false;
    }
  }
  e.whitespace = false;
  e.indention = false;
  return true;
}

// ---------------------------------------------------------------------------
// Scalar writers.

inline bool spaceAt(std::string_view s, std::size_t i) { return i < s.size() && s[i] == ' '; }

// A plain scalar starts with a space unless whitespace was just written. The spaces and breaks
// flags track the run the loop is in, so the scalar is folded only at the first space of a run and
// indented only once after a run of breaks.
bool writePlainScalar(yaml_emitter_t& e, std::string_view value, bool allowBreaks) {
  if (!e.whitespace) {
    if (!put(e, ' ')) return false;
  }
  bool spaces = false;
  bool breaks = false;
  for (std::size_t i = 0; i < value.size();) {
    if (is_space(value, i)) {
      // The scalar folds at a space only past best_width, only at the first space of a run, and
      // only when no space follows. The space itself is dropped, because the break plus indent
      // reads back as one space.
      if (allowBreaks && !spaces && e.column > e.best_width && !spaceAt(value, i + 1)) {
        if (!writeIndent(e)) return false;
        ++i;
      } else if (!write(e, value, i)) {
        return false;
      }
      spaces = true;
    } else if (is_break(value, i)) {
      // Only the first '\n' of a run gets an extra break, because one break inside a plain scalar
      // would read back as a space. E.g. "a\nb" is written as "a", an empty line, "b".
      if (!breaks && value[i] == '\n') {
        if (!putBreak(e)) return false;
      }
      if (!writeBreak(e, value, i)) return false;
      e.indention = true;
      breaks = true;
    } else {
      if (breaks) {
        if (!writeIndent(e)) return false;
      }
      if (!write(e, value, i)) return false;
      // The rest of the non-blank ASCII run is block-copied; multibyte characters drop back to the
      // loop.
      if (!writeRun(e, value, i, [](char c) { return c != ' ' && c != '\n' && c != '\r'; })) return false;
      e.indention = false;
      spaces = false;
      breaks = false;
    }
  }
  e.whitespace = false;
  e.indention = false;
  // A root plain scalar leaves the document open-ended, so the next document's directives or the
  // stream end are preceded by "...".
  if (e.root_context) e.open_ended = true;
  return true;
}

bool writeSingleQuotedScalar(yaml_emitter_t& e, std::string_view value, bool allowBreaks) {
  if (!writeIndicator(e, "'", true, false, false)) return false;
  bool spaces = false;
  bool breaks = false;
  for (std::size_t i = 0; i < value.size();) {
    if (is_space(value, i)) {
      // Unlike plain scalars, the first and last characters are never fold points, so a space next
      // to a quote stays on the quoted line.
      if (allowBreaks && !spaces && e.column > e.best_width && i > 0 && i + 1 < value.size() &&
          !spaceAt(value, i + 1)) {
        if (!writeIndent(e)) return false;
        ++i;
      } else if (!write(e, value, i)) {
        return false;
      }
      spaces = true;
    } else if (is_break(value, i)) {
      if (!breaks && value[i] == '\n') {
        if (!putBreak(e)) return false;
      }
      if (!writeBreak(e, value, i)) return false;
      e.indention = true;
      breaks = true;
    } else {
      if (breaks) {
        if (!writeIndent(e)) return false;
      }
      if (value[i] == '\'') {
        if (!put(e, '\'')) return false;
      }
      if (!write(e, value, i)) return false;
      if (!writeRun(e, value, i, [](char c) { return c != ' ' && c != '\n' && c != '\r' && c != '\''; })) return false;
      e.indention = false;
      spaces = false;
      breaks = false;
    }
  }
  if (!writeIndicator(e, "'", false, false, false)) return false;
  e.whitespace = false;
  e.indention = false;
  return true;
}

// Returns the one-letter escape for a code point, or 0 when it has none; case 0x00 returns the
// character '0', not 0.
char escapeLetter(char32_t v) {
  switch (v) {
    case 0x00: return '0';
    case 0x07: return 'a';
    case 0x08: return 'b';
    case 0x09: return 't';
    case 0x0A: return 'n';
    case 0x0B: return 'v';
    case 0x0C: return 'f';
    case 0x0D: return 'r';
    case 0x1B: return 'e';
    case 0x22: return '"';
    case 0x5C: return '\\';
    case 0x85: return 'N';
    case 0xA0: return '_';
    case 0x2028: return 'L';
    case 0x2029: return 'P';
    default: return 0;
  }
}

// Decodes the UTF-8 character into a code point first. E.g. "é" is C3 A9: w = 2, v = 0xC3 & 0x1F =
// 0x03, then (0x03 << 6) | (0xA9 & 0x3F) = 0xE9, which has no letter and is at most 0xFF, so the
// output is "\xE9".
bool writeEscape(yaml_emitter_t& e, std::string_view value, std::size_t& i) {
  auto octet = static_cast<unsigned char>(value[i]);
  std::size_t w = static_cast<std::size_t>(width(octet));
  char32_t v;
  switch (w) {
    case 1: v = octet & 0x7F; break;
    case 2: v = octet & 0x1F; break;
    case 3: v = octet & 0x0F; break;
    case 4: v = octet & 0x07; break;
    default: throw Fault("unknown character width");
  }
  // The lead byte alone gives the width, so a cut-off character throws here before any
  // continuation byte past the end is read.
  if (i + w > value.size()) throw Fault("unknown character width");
  for (std::size_t k = 1; k < w; ++k) v = (v << 6) | (static_cast<unsigned char>(value[i + k]) & 0x3F);
  i += w;
  if (!put(e, '\\')) return false;
  if (char letter = escapeLetter(v)) return put(e, letter);
  int digits;
  if (v <= 0xFF) {
    if (!put(e, 'x')) return false;
    digits = 2;
  } else if (v <= 0xFFFF) {
    if (!put(e, 'u')) return false;
    digits = 4;
  } else {
    if (!put(e, 'U')) return false;
    digits = 8;
  }
  // Prints the high nibble first; e.g. v = 0x1F600 with 8 digits shifts from 28 down to 0 and
  // gives "0001F600".
  for (int k = (digits - 1) * 4; k >= 0; k -= 4) {
    if (!put(e, hexDigit((v >> k) & 0x0F))) return false;
  }
  return true;
}

bool writeDoubleQuotedScalar(yaml_emitter_t& e, std::string_view value, bool allowBreaks) {
  if (!writeIndicator(e, "\"", true, false, false)) return false;
  bool spaces = false;
  for (std::size_t i = 0; i < value.size();) {
    // Non-printable characters, non-ASCII without unicode output, BOMs, breaks, quotes and
    // backslashes are all escaped, so the quoted text never holds a raw line break.
    if (!is_printable(value, i) || (!e.unicode && !is_ascii(value, i)) || is_bom(value, i) || is_break(value, i) ||
        value[i] == '"' || value[i] == '\\') {
      if (!writeEscape(e, value, i)) return false;
      spaces = false;
    } else if (is_space(value, i)) {
      if (allowBreaks && !spaces && e.column > e.best_width && i > 0 && i + 1 < value.size()) {
        if (!writeIndent(e)) return false;
        if (spaceAt(value, i + 1)) {
          if (!put(e, '\\')) return false;
        }
        ++i;
      } else if (!write(e, value, i)) {
        return false;
      }
      spaces = true;
    } else {
      if (!write(e, value, i)) return false;
      // The run stops at spaces, control bytes, DEL, quotes and backslashes, so each of those goes
      // back through the checks above.
      if (!writeRun(e, value, i, [](char c) { return c > ' ' && c < 0x7F && c != '"' && c != '\\'; })) return false;
      spaces = false;
    }
  }
  if (!writeIndicator(e, "\"", false, false, false)) return false;
  e.whitespace = false;
  e.indention = false;
  return true;
}

// Position of the first byte of the character that ends just before `end`.
std::size_t charStart(std::string_view s, std::size_t end) {
  // Needs end > 0. Steps back over 10xxxxxx continuation bytes; e.g. for "aé" with end 3 it moves
  // from 2 to 1, the 0xC3 lead byte.
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

// Needs a non-empty value, since charStart(value, 0) would underflow. An empty scalar never gets a
// block style because analysis clears block_allowed for it. A leading space or break needs an
// explicit indentation digit, which stays one digit because best_indent is kept in 2..9.
bool writeBlockScalarHints(yaml_emitter_t& e, std::string_view value) {
  if (is_space(value, 0) || is_break(value, 0)) {
    char hint[1] = {static_cast<char>('0' + e.best_indent)};
    if (!writeIndicator(e, std::string_view(hint, 1), false, false, false)) return false;
  }
  e.open_ended = false;
  std::string_view chomp;
  // Chomping follows the ending: no final break gives "-". A final break with another before it,
  // or a value that is only a break, gives "+" and open-ended. A single final break gets no
  // indicator.
  std::size_t last = charStart(value, value.size());
  if (!is_break(value, last)) {
    chomp = "-";
  } else if (last == 0) {
    chomp = "+";
    e.open_ended = true;
  } else if (is_break(value, charStart(value, last))) {
    chomp = "+";
    e.open_ended = true;
  }
  if (!chomp.empty()) {
    if (!writeIndicator(e, chomp, false, false, false)) return false;
  }
  return true;
}

// After the header and its break, each content line is preceded by writeIndent, and the value's
// breaks are copied through writeBreak, so lines come out as they are.
bool writeLiteralScalar(yaml_emitter_t& e, std::string_view value) {
  if (!writeIndicator(e, "|", true, false, false)) return false;
  if (!writeBlockScalarHints(e, value)) return false;
  // After this break, column is 0 and indention is set, so the first writeIndent pads the line
  // without breaking it again.
  if (!putBreak(e)) return false;
  e.indention = true;
  e.whitespace = true;
  bool breaks = true;
  for (std::size_t i = 0; i < value.size();) {
    if (is_break(value, i)) {
      if (!writeBreak(e, value, i)) return false;
      e.indention = true;
      breaks = true;
    } else {
      if (breaks) {
        if (!writeIndent(e)) return false;
      }
      if (!write(e, value, i)) return false;
      if (!writeRun(e, value, i, [](char c) { return c != '\n' && c != '\r'; })) return false;
      e.indention = false;
      breaks = false;
    }
  }
  return true;
}

bool writeFoldedScalar(yaml_emitter_t& e, std::string_view value) {
  if (!writeIndicator(e, ">", true, false, false)) return false;
  if (!writeBlockScalarHints(e, value)) return false;
  if (!putBreak(e)) return false;
  e.indention = true;
  e.whitespace = true;
  bool breaks = true;
  // leadingSpaces records whether the current line began with a blank. Breaks next to such lines
  // are not doubled, because more-indented lines are not folded on reading.
  bool leadingSpaces = true;
  for (std::size_t i = 0; i < value.size();) {
    if (is_break(value, i)) {
      // A single '\n' after text would fold into a space on reading, so an extra break is added
      // when the next content after the run of breaks is not blank. A run of two or more breaks
      // already keeps its count.
      if (!breaks && !leadingSpaces && value[i] == '\n') {
        std::size_t k = i;
        while (k < value.size() && is_break(value, k)) k += static_cast<std::size_t>(width(value, k));
        if (k < value.size() && !is_blank(value, k)) {
          if (!putBreak(e)) return false;
        }
      }
      if (!writeBreak(e, value, i)) return false;
      e.indention = true;
      breaks = true;
    } else {
      if (breaks) {
        if (!writeIndent(e)) return false;
        leadingSpaces = is_blank(value, i);
      }
      // The scalar folds at a lone space past best_width, but never at the first character of a
      // line, where breaks is still true.
      if (!breaks && is_space(value, i) && !spaceAt(value, i + 1) && e.column > e.best_width) {
        if (!writeIndent(e)) return false;
        ++i;
      } else if (!write(e, value, i)) {
        return false;
      }
      if (!writeRun(e, value, i, [](char c) { return c != ' ' && c != '\n' && c != '\r'; })) return false;
      e.indention = false;
      breaks = false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Analysis.

bool analyzeAnchor(yaml_emitter_t& e, std::string_view anchor, bool alias) {
  // Empty names are rejected, as are names with any byte that fails is_alpha.
  if (anchor.empty()) {
    return yaml_emitter_set_emitter_error(e,
                                          alias ? "alias value must not be empty" : "anchor value must not be empty");
  }
  for (std::size_t i = 0; i < anchor.size(); ++i) {
    // Name characters are ASCII, so a byte-wise test suffices.
    if (!is_alpha(anchor, i)) {
      return yaml_emitter_set_emitter_error(e, alias ? "alias value must contain alphanumerical characters only"
                                                     : "anchor value must contain alphanumerical characters only");
    }
  }
  e.anchor_data.anchor = anchor;
  e.anchor_data.alias = alias;
  return true;
}

// Every character has a lead byte and its continuation bytes: the writers step
// through texts by the lead byte's width and must never stall or overrun.
bool wellFormedUtf8(std::string_view s) {
  // Checks only that each non-ASCII lead byte has a known width and that exactly that many bytes,
  // all 10xxxxxx continuation bytes, fit before the end.
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t w = static_cast<std::size_t>(width(s, i));
    if (w == 0 || i + w > s.size()) return false;
    for (std::size_t k = 1; k < w; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += w;
  }
  return true;
}

bool analyzeTag(yaml_emitter_t& e, std::string_view tag) {
  if (tag.empty()) return yaml_emitter_set_emitter_error(e, "tag value must not be empty");
  if (!wellFormedUtf8(tag)) return yaml_emitter_set_emitter_error(e, "tag value must be valid UTF-8");
  // The first directive whose prefix starts the tag wins, and the document's own directives are
  // added before the defaults. E.g. handle "!e!" with prefix "x:" turns tag "x:int" into handle
  // "!e!" and suffix "int".
  for (const auto& directive : e.tag_directives) {
    std::string_view prefix = directive.prefix;
    if (prefix.size() <= tag.size() && tag.starts_with(prefix)) {
      e.tag_data.handle = directive.handle;
      e.tag_data.suffix = tag.substr(prefix.size());
      return true;
    }
  }
  // With no matching prefix, the handle stays empty and processTag writes the whole tag in the
  // verbatim "!<...>" form.
  e.tag_data.suffix = tag;
  return true;
}

bool analyzeEvent(yaml_emitter_t& e, const yaml_event_t& ev) {
  // The per-event data is cleared first, so anchors, tags or a value from the previous event never
  // carry over.
  e.anchor_data = {};
  e.tag_data = {};
  e.scalar_data.value = {};
  switch (ev.typ) {
    case T::alias: return analyzeAnchor(e, ev.anchor, true);
    case T::scalar:
      if (!ev.anchor.empty() && !analyzeAnchor(e, ev.anchor, false)) return false;
      // A scalar's tag is kept only in canonical mode or when neither implicit flag is set;
      // otherwise tag_data stays empty and no tag is written.
      if (!ev.tag.empty() && (e.canonical || (!ev.implicit && !ev.quoted_implicit))) {
        if (!analyzeTag(e, ev.tag)) return false;
      }
      return yaml_emitter_analyze_scalar(e, ev.value);
    case T::sequence_start:
    case T::mapping_start:
      if (!ev.anchor.empty() && !analyzeAnchor(e, ev.anchor, false)) return false;
      if (!ev.tag.empty() && (e.canonical || !ev.implicit)) {
        if (!analyzeTag(e, ev.tag)) return false;
      }
      return true;
    default: return true;
  }
}

// ---------------------------------------------------------------------------
// Writing the analysed properties and scalar.

bool processAnchor(yaml_emitter_t& e) {
  // Writes "*" before an alias name and "&" before an anchor.
  if (e.anchor_data.anchor.empty()) return true;
  if (!writeIndicator(e, e.anchor_data.alias ? "*" : "&", true, false, false)) return false;
  return writeAnchor(e, e.anchor_data.anchor);
}

bool processTag(yaml_emitter_t& e) {
  // A handle is written with its suffix, if any, as in "!e!int". A tag without a handle is written
  // as "!<suffix>". The lone "!" set by yaml_emitter_select_scalar_style is written with no
  // suffix.
  if (e.tag_data.handle.empty() && e.tag_data.suffix.empty()) return true;
  if (!e.tag_data.handle.empty()) {
    if (!writeTagHandle(e, e.tag_data.handle)) return false;
    if (!e.tag_data.suffix.empty() && !writeTagContent(e, e.tag_data.suffix, false)) return false;
    return true;
  }
  if (!writeIndicator(e, "!<", true, false, false)) return false;
  if (!writeTagContent(e, e.tag_data.suffix, false)) return false;
  return writeIndicator(e, ">", false, false, false);
}

// Line breaks are allowed only outside simple keys, which must fit on one line.
bool processScalar(yaml_emitter_t& e) {
  switch (e.scalar_data.style) {
    case yaml_scalar_style_t::plain: return writePlainScalar(e, e.scalar_data.value, !e.simple_key_context);
    case yaml_scalar_style_t::single_quoted:
      return writeSingleQuotedScalar(e, e.scalar_data.value, !e.simple_key_context);
    case yaml_scalar_style_t::double_quoted:
      return writeDoubleQuotedScalar(e, e.scalar_data.value, !e.simple_key_context);
    case yaml_scalar_style_t::literal: return writeLiteralScalar(e, e.scalar_data.value);
    case yaml_scalar_style_t::folded: return writeFoldedScalar(e, e.scalar_data.value);
    default: throw Fault("unknown scalar style");
  }
}

// ---------------------------------------------------------------------------
// States.

void pushState(yaml_emitter_t& e, S s) { e.states.push_back(s); }

// Needs a non-empty stack. Each emit function pushes its own continuation before emitNode, and the
// scalar, alias or collection end pops it.
void popState(yaml_emitter_t& e) {
  e.state = e.states.back();
  e.states.pop_back();
}

// The outermost level starts at best_indent in flow and at 0 in block. An indentless level keeps
// the parent indent; e.g. with best_indent 2, a root mapping goes from -1 to 0 and a nested
// mapping to 2.
void increaseIndent(yaml_emitter_t& e, bool flow, bool indentless) {
  e.indents.push_back(e.indent);
  if (e.indent < 0) {
    e.indent = flow ? e.best_indent : 0;
  } else if (!indentless) {
    e.indent += e.best_indent;
  }
}

void restoreIndent(yaml_emitter_t& e) {
  e.indent = e.indents.back();
  e.indents.pop_back();
}

bool checkEmpty(const yaml_emitter_t& e, T start, T end) {
  // Looks at the head and the next queued event; needMoreEvents holds a collection start back
  // until that next event is there or the queue is complete.
  return e.events.size() - e.events_head >= 2 && e.events[e.events_head].typ == start &&
         e.events[e.events_head + 1].typ == end;
}

bool checkEmptySequence(const yaml_emitter_t& e) { return checkEmpty(e, T::sequence_start, T::sequence_end); }
bool checkEmptyMapping(const yaml_emitter_t& e) { return checkEmpty(e, T::mapping_start, T::mapping_end); }

bool checkSimpleKey(const yaml_emitter_t& e) {
  std::size_t length = 0;
  // Measures bytes of anchor, tag handle, tag suffix and value. E.g. suffix "str" plus a 126-byte
  // value is 129, which is over 128, so the key is written with "?".
  const std::size_t properties = e.anchor_data.anchor.size() + e.tag_data.handle.size() + e.tag_data.suffix.size();
  // Relies on analyzeEvent having just filled the data for this same head event.
  switch (e.events[e.events_head].typ) {
    case T::alias: length = e.anchor_data.anchor.size(); break;
    case T::scalar:
      // Multiline scalars and non-empty collections can never be simple keys.
      if (e.scalar_data.multiline) return false;
      length = properties + e.scalar_data.value.size();
      break;
    case T::sequence_start:
      if (!checkEmptySequence(e)) return false;
      length = properties;
      break;
    case T::mapping_start:
      if (!checkEmptyMapping(e)) return false;
      length = properties;
      break;
    default: return false;
  }
  return length <= 128;
}

bool emitStreamStart(yaml_emitter_t& e, const yaml_event_t& ev) {
  if (ev.typ != T::stream_start) return yaml_emitter_set_emitter_error(e, "expected STREAM-START");
  if (e.encoding == yaml_encoding_t::any) {
    e.encoding = ev.encoding == yaml_encoding_t::any ? yaml_encoding_t::utf8 : ev.encoding;
  }
  // Settings are normalised once per stream. An indent outside 2..9 becomes 2, and a width of at
  // most twice the indent becomes 80; e.g. width 3 with indent 2 gives 80.
  if (e.best_indent < 2 || e.best_indent > 9) e.best_indent = 2;
  if (e.best_width >= 0 && e.best_width <= e.best_indent * 2) e.best_width = 80;
  // A negative width passes the test above unchanged and then becomes the int32 maximum, which
  // disables folding in practice.
  if (e.best_width < 0) e.best_width = 2147483647;
  if (e.line_break == yaml_break_t::any) e.line_break = yaml_break_t::ln;
  e.indent = -1;
  e.line = 0;
  e.column = 0;
  e.whitespace = true;
  e.indention = true;
  // The BOM is written only when the resolved encoding is not UTF-8.
  if (e.encoding != yaml_encoding_t::utf8 && !writeBom(e)) return false;
  e.state = S::first_document_start;
  return true;
}

// A handle must begin and end with '!' and hold only alphanumerics between, so "!" and "!!" both
// pass. The prefix must be non-empty well-formed UTF-8.
bool analyzeTagDirective(yaml_emitter_t& e, const yaml_tag_directive_t& d) {
  std::string_view handle = d.handle;
  if (handle.empty()) return yaml_emitter_set_emitter_error(e, "tag handle must not be empty");
  if (handle.front() != '!') return yaml_emitter_set_emitter_error(e, "tag handle must start with '!'");
  if (handle.back() != '!') return yaml_emitter_set_emitter_error(e, "tag handle must end with '!'");
  for (std::size_t i = 1; i + 1 < handle.size(); ++i) {
    if (!is_alpha(handle, i)) {
      return yaml_emitter_set_emitter_error(e, "tag handle must contain alphanumerical characters only");
    }
  }
  if (d.prefix.empty()) return yaml_emitter_set_emitter_error(e, "tag prefix must not be empty");
  if (!wellFormedUtf8(d.prefix)) return yaml_emitter_set_emitter_error(e, "tag prefix must be valid UTF-8");
  return true;
}

// Handles are unique. The defaults pass allowDuplicates, so a document directive with the same
// handle silently replaces the default.
bool appendTagDirective(yaml_emitter_t& e, const yaml_tag_directive_t& d, bool allowDuplicates) {
  for (const auto& have : e.tag_directives) {
    if (have.handle == d.handle) {
      if (allowDuplicates) return true;
      return yaml_emitter_set_emitter_error(e, "duplicate %TAG directive");
    }
  }
  e.tag_directives.push_back(d);
  return true;
}

bool emitDocumentStart(yaml_emitter_t& e, const yaml_event_t& ev, bool first) {
  if (ev.typ == T::document_start) {
    // Only version 1.1 is accepted, and the "%YAML" line always writes 1.1.
    if (ev.version_directive && (ev.version_directive->major != 1 || ev.version_directive->minor != 1)) {
      return yaml_emitter_set_emitter_error(e, "incompatible %YAML directive");
    }
    for (const auto& d : ev.tag_directives) {
      if (!analyzeTagDirective(e, d) || !appendTagDirective(e, d, false)) return false;
    }
    for (const auto& d : default_tag_directives()) {
      if (!appendTagDirective(e, d, true)) return false;
    }
    // Only the first document can have an implicit start, and not in canonical mode; any directive
    // below forces an explicit "---".
    bool implicit = ev.implicit && first && !e.canonical;
    // Open content from the previous document is closed with "..." before any directive line is
    // written.
    if (e.open_ended && (ev.version_directive || !ev.tag_directives.empty())) {
      if (!writeIndicator(e, "...", true, false, false) || !writeIndent(e)) return false;
    }
    if (ev.version_directive) {
      implicit = false;
      if (!writeIndicator(e, "%YAML", true, false, false) || !writeIndicator(e, "1.1", true, false, false) ||
          !writeIndent(e)) {
        return false;
      }
    }
    for (const auto& d : ev.tag_directives) {
      implicit = false;
      if (!writeIndicator(e, "%TAG", true, false, false) || !writeTagHandle(e, d.handle) ||
          !writeTagContent(e, d.prefix, true) || !writeIndent(e)) {
        return false;
      }
    }
    if (!implicit) {
      if (!writeIndent(e) || !writeIndicator(e, "---", true, false, false)) return false;
      if (e.canonical && !writeIndent(e)) return false;
    }
    e.state = S::document_content;
    return true;
  }
  // At stream end, a still open-ended document gets "...", and the buffer is flushed before the
  // state becomes end.
  if (ev.typ == T::stream_end) {
    if (e.open_ended) {
      if (!writeIndicator(e, "...", true, false, false) || !writeIndent(e)) return false;
    }
    if (!yaml_emitter_flush(e)) return false;
    e.state = S::end;
    return true;
  }
  return yaml_emitter_set_emitter_error(e, "expected DOCUMENT-START or STREAM-END");
}

bool emitDocumentEnd(yaml_emitter_t& e, const yaml_event_t& ev) {
  if (ev.typ != T::document_end) return yaml_emitter_set_emitter_error(e, "expected DOCUMENT-END");
  // Ends the current content line before the optional "...".
  if (!writeIndent(e)) return false;
  if (!ev.implicit) {
    if (!writeIndicator(e, "...", true, false, false) || !writeIndent(e)) return false;
  }
  if (!yaml_emitter_flush(e)) return false;
  e.state = S::document_start;
  // Tag directives last for one document only, so the next document_start begins with an empty
  // list.
  e.tag_directives.clear();
  return true;
}

bool emitNode(yaml_emitter_t& e, const yaml_event_t& ev, bool root, bool mapping, bool simpleKey);

bool emitFlowSequenceItem(yaml_emitter_t& e, const yaml_event_t& ev, bool first) {
  if (first) {
    // "[" counts as whitespace, so the first item follows it with no space. flow_level counts the
    // open brackets, and emitNode reads it to keep nested collections in flow style.
    if (!writeIndicator(e, "[", true, true, false)) return false;
    increaseIndent(e, true, false);
    e.flow_level++;
  }
  // The indent is restored before "]", so in canonical mode the closing bracket is placed at the
  // parent's indent.
  if (ev.typ == T::sequence_end) {
    e.flow_level--;
    restoreIndent(e);
    if (e.canonical && !first) {
      if (!writeIndicator(e, ",", false, false, false) || !writeIndent(e)) return false;
    }
    if (!writeIndicator(e, "]", false, false, false)) return false;
    popState(e);
    return true;
  }
  if (!first && !writeIndicator(e, ",", false, false, false)) return false;
  // A flow item moves to a new line in canonical mode or once the column is past best_width.
  if (e.canonical || e.column > e.best_width) {
    if (!writeIndent(e)) return false;
  }
  pushState(e, S::flow_sequence_item);
  return emitNode(e, ev, false, false, false);
}

bool emitFlowMappingKey(yaml_emitter_t& e, const yaml_event_t& ev, bool first) {
  if (first) {
    if (!writeIndicator(e, "{", true, true, false)) return false;
    increaseIndent(e, true, false);
    e.flow_level++;
  }
  if (ev.typ == T::mapping_end) {
    e.flow_level--;
    restoreIndent(e);
    if (e.canonical && !first) {
      if (!writeIndicator(e, ",", false, false, false) || !writeIndent(e)) return false;
    }
    if (!writeIndicator(e, "}", false, false, false)) return false;
    popState(e);
    return true;
  }
  if (!first && !writeIndicator(e, ",", false, false, false)) return false;
  if (e.canonical || e.column > e.best_width) {
    if (!writeIndent(e)) return false;
  }
  // Short one-line keys are written as "key: value". Canonical mode and other keys use the
  // explicit "? key" form, with the ":" placed by emitFlowMappingValue.
  if (!e.canonical && checkSimpleKey(e)) {
    pushState(e, S::flow_mapping_simple_value);
    return emitNode(e, ev, false, true, true);
  }
  if (!writeIndicator(e, "?", true, false, false)) return false;
  pushState(e, S::flow_mapping_value);
  return emitNode(e, ev, false, true, false);
}

bool emitFlowMappingValue(yaml_emitter_t& e, const yaml_event_t& ev, bool simple) {
  if (simple) {
    // A simple key takes ":" with no space before it; an explicit key's ":" is spaced and may
    // start a new line.
    if (!writeIndicator(e, ":", false, false, false)) return false;
  } else {
    if (e.canonical || e.column > e.best_width) {
      if (!writeIndent(e)) return false;
    }
    if (!writeIndicator(e, ":", true, false, false)) return false;
  }
  pushState(e, S::flow_mapping_key);
  return emitNode(e, ev, false, true, false);
}

bool emitBlockSequenceItem(yaml_emitter_t& e, const yaml_event_t& ev, bool first) {
  // A sequence that is a mapping value and starts after "key:" (indention cleared) is indentless,
  // so its "- " items line up with the key.
  if (first) increaseIndent(e, false, e.mapping_context && !e.indention);
  if (ev.typ == T::sequence_end) {
    restoreIndent(e);
    popState(e);
    return true;
  }
  // "-" keeps indention set, so a nested collection can start on the same line: with best_indent
  // 2, column 1 after "-" pads to 2, giving "- - a".
  if (!writeIndent(e) || !writeIndicator(e, "-", true, false, true)) return false;
  pushState(e, S::block_sequence_item);
  return emitNode(e, ev, false, false, false);
}

bool emitBlockMappingKey(yaml_emitter_t& e, const yaml_event_t& ev, bool first) {
  if (first) increaseIndent(e, false, false);
  if (ev.typ == T::mapping_end) {
    restoreIndent(e);
    popState(e);
    return true;
  }
  if (!writeIndent(e)) return false;
  // Block keys use the same simple-key test as flow keys; otherwise "?" is written and keeps
  // indention for a nested collection.
  if (checkSimpleKey(e)) {
    pushState(e, S::block_mapping_simple_value);
    return emitNode(e, ev, false, true, true);
  }
  if (!writeIndicator(e, "?", true, false, true)) return false;
  pushState(e, S::block_mapping_value);
  return emitNode(e, ev, false, true, false);
}

bool emitBlockMappingValue(yaml_emitter_t& e, const yaml_event_t& ev, bool simple) {
  if (simple) {
    if (!writeIndicator(e, ":", false, false, false)) return false;
  } else {
    // The value of an explicit key starts on its own line at the mapping's indent with ":".
    if (!writeIndent(e) || !writeIndicator(e, ":", true, false, true)) return false;
  }
  pushState(e, S::block_mapping_key);
  return emitNode(e, ev, false, true, false);
}

bool emitScalar(yaml_emitter_t& e, const yaml_event_t& ev) {
  // Style selection needs the scalar_data filled by analyzeEvent for this event. The anchor and
  // tag go before the value.
  if (!yaml_emitter_select_scalar_style(e, ev) || !processAnchor(e) || !processTag(e)) return false;
  // Continuation lines of the scalar are indented one step deeper; e.g. inside a block mapping at
  // indent 0 they go to 2.
  increaseIndent(e, true, false);
  if (!processScalar(e)) return false;
  restoreIndent(e);
  popState(e);
  return true;
}

bool emitNode(yaml_emitter_t& e, const yaml_event_t& ev, bool root, bool mapping, bool simpleKey) {
  // Sets the context flags the writers read: root_context for open_ended, simple_key_context for
  // breaks and style choice, mapping_context for indentless sequences.
  e.root_context = root;
  e.mapping_context = mapping;
  e.simple_key_context = simpleKey;
  switch (ev.typ) {
    case T::alias:
      if (!processAnchor(e)) return false;
      popState(e);
      return true;
    case T::scalar: return emitScalar(e, ev);
    case T::sequence_start:
      if (!processAnchor(e) || !processTag(e)) return false;
      // A collection start only writes its properties and picks the next state; its items arrive
      // as later events. Flow style is used when already in flow, in canonical mode, when asked
      // for, or when the collection is empty.
      e.state = (e.flow_level > 0 || e.canonical || ev.sequence_style() == yaml_sequence_style_t::flow ||
                 checkEmptySequence(e))
                    ? S::flow_sequence_first_item
                    : S::block_sequence_first_item;
      return true;
    case T::mapping_start:
      if (!processAnchor(e) || !processTag(e)) return false;
      e.state =
          (e.flow_level > 0 || e.canonical || ev.mapping_style() == yaml_mapping_style_t::flow || checkEmptyMapping(e))
              ? S::flow_mapping_first_key
              : S::block_mapping_first_key;
      return true;
    default:
      return yaml_emitter_set_emitter_error(
          e, "expected SCALAR, SEQUENCE-START, MAPPING-START, or ALIAS, but got " + String(ev.typ));
  }
}

bool stateMachine(yaml_emitter_t& e, const yaml_event_t& ev) {
  switch (e.state) {
    case S::stream_start: return emitStreamStart(e, ev);
    case S::first_document_start: return emitDocumentStart(e, ev, true);
    case S::document_start: return emitDocumentStart(e, ev, false);
    // Pushing document_end first means the root node's final popState leads to emitDocumentEnd.
    case S::document_content: pushState(e, S::document_end); return emitNode(e, ev, true, false, false);
    case S::document_end: return emitDocumentEnd(e, ev);
    case S::flow_sequence_first_item: return emitFlowSequenceItem(e, ev, true);
    case S::flow_sequence_item: return emitFlowSequenceItem(e, ev, false);
    case S::flow_mapping_first_key: return emitFlowMappingKey(e, ev, true);
    case S::flow_mapping_key: return emitFlowMappingKey(e, ev, false);
    case S::flow_mapping_simple_value: return emitFlowMappingValue(e, ev, true);
    case S::flow_mapping_value: return emitFlowMappingValue(e, ev, false);
    case S::block_sequence_first_item: return emitBlockSequenceItem(e, ev, true);
    case S::block_sequence_item: return emitBlockSequenceItem(e, ev, false);
    case S::block_mapping_first_key: return emitBlockMappingKey(e, ev, true);
    case S::block_mapping_key: return emitBlockMappingKey(e, ev, false);
    case S::block_mapping_simple_value: return emitBlockMappingValue(e, ev, true);
    case S::block_mapping_value: return emitBlockMappingValue(e, ev, false);
    case S::end: return yaml_emitter_set_emitter_error(e, "expected nothing after STREAM-END");
  }
  // Reached only when e.state holds a value outside the enum.
  throw Fault("invalid emitter state");
}

// Whether the head event must wait for more events: collections look ahead far
// enough to tell an empty one and to measure a simple key.
bool needMoreEvents(const yaml_emitter_t& e) {
  // Document starts wait for 1 following event, sequence starts for 2 and mapping starts for 3.
  // The wait ends early once the queued events close the head's structure.
  if (e.events_head == e.events.size()) return true;
  std::size_t accumulate;
  switch (e.events[e.events_head].typ) {
    case T::document_start: accumulate = 1; break;
    case T::sequence_start: accumulate = 2; break;
    case T::mapping_start: accumulate = 3; break;
    default: return false;
  }
  if (e.events.size() - e.events_head > accumulate) return false;
  int level = 0;
  for (std::size_t i = e.events_head; i < e.events.size(); ++i) {
    switch (e.events[i].typ) {
      case T::stream_start:
      case T::document_start:
      case T::sequence_start:
      case T::mapping_start: level++; break;
      case T::stream_end:
      case T::document_end:
      case T::sequence_end:
      case T::mapping_end: level--; break;
      default: break;
    }
    // Returning at level 0 means the head's structure is complete in the queue. E.g.
    // [mapping_start, mapping_end] stops waiting at once, while [mapping_start, scalar, scalar]
    // waits for a fourth event.
    if (level == 0) return false;
  }
  return true;
}

}  // namespace

// Always returns false, so callers can fail with a single return statement.
bool yaml_emitter_set_emitter_error(yaml_emitter_t& emitter, std::string problem) {
  emitter.error = yaml_error_type_t::emitter;
  emitter.problem = std::move(problem);
  return false;
}

bool yaml_emitter_analyze_scalar(yaml_emitter_t& e, std::string_view value) {
  auto& data = e.scalar_data;
  data.value = value;
  // An empty value is allowed plain only in block context and never in a block style, which would
  // need a final character for its chomping hints.
  if (value.empty()) {
    data.multiline = false;
    data.flow_plain_allowed = false;
    data.block_plain_allowed = true;
    data.single_quoted_allowed = true;
    data.block_allowed = false;
    return true;
  }
  if (!wellFormedUtf8(value)) return yaml_emitter_set_emitter_error(e, "scalar value must be valid UTF-8");

  bool blockIndicators = false;
  bool flowIndicators = false;
  bool lineBreaks = false;
  bool specialCharacters = false;
  bool leadingSpace = false;
  bool leadingBreak = false;
  bool trailingSpace = false;
  bool trailingBreak = false;
  bool breakSpace = false;
  bool spaceBreak = false;
  bool previousSpace = false;
  bool previousBreak = false;

  // A value starting with "---" or "..." could read as a document marker, so plain style is ruled
  // out everywhere.
  if (value.size() >= 3 && (value.substr(0, 3) == "---" || value.substr(0, 3) == "...")) {
    blockIndicators = true;
    flowIndicators = true;
  }
  bool precededByWhitespace = true;
  // Past the first character, printable ASCII other than blanks and these
  // indicators changes nothing but the flags about the character before.
  static constexpr auto ordinaryTable = [] {
    // Marks '!' through '~' as ordinary, except the eight flow and comment indicators.
    std::array<bool, 256> t{};
    for (int c = '!'; c < 0x7F; ++c) t[static_cast<std::size_t>(c)] = true;
    for (char c : std::string_view(",?[]{}:#")) t[static_cast<unsigned char>(c)] = false;
    return t;
  }();
  auto ordinary = [](char c) { return ordinaryTable[static_cast<unsigned char>(c)]; };
  // The first character always takes the full path because many characters are indicators only
  // there. Later runs of ordinary characters are skipped in one step, clearing only the
  // previous-character flags.
  for (std::size_t i = 0, w = 0; i < value.size(); i += w) {
    if (i > 0 && ordinary(value[i])) {
      std::size_t end = i + 1;
      while (end < value.size() && ordinary(value[end])) ++end;
      w = end - i;
      previousSpace = false;
      previousBreak = false;
      precededByWhitespace = false;
      continue;
    }
    w = static_cast<std::size_t>(width(value, i));
    // The end of the value counts as whitespace. E.g. "- x" flags indicators at '-', while "-x"
    // does not.
    bool followedByWhitespace = i + w >= value.size() || is_blank(value, i + w);
    char c = value[i];
    if (i == 0) {
      switch (c) {
        case '#':
        case ',':
        case '[':
        case ']':
        case '{':
        case '}':
        case '&':
        case '*':
        case '!':
        case '|':
        case '>':
        case '\'':
        case '"':
        case '%':
        case '@':
        case '`':
          flowIndicators = true;
          blockIndicators = true;
          break;
        case '?':
        case ':':
          flowIndicators = true;
          if (followedByWhitespace) blockIndicators = true;
          break;
        case '-':
          if (followedByWhitespace) {
            flowIndicators = true;
            blockIndicators = true;
          }
          break;
        default: break;
      }
    } else {
      switch (c) {
        case ',':
        case '?':
        case '[':
        case ']':
        case '{':
        case '}': flowIndicators = true; break;
        case ':':
          flowIndicators = true;
          if (followedByWhitespace) blockIndicators = true;
          break;
        case '#':
          // '#' starts a comment only after whitespace, so "a #b" rules out plain style and "a#b"
          // does not.
          if (precededByWhitespace) {
            flowIndicators = true;
            blockIndicators = true;
          }
          break;
        default: break;
      }
    }
    if (!is_printable(value, i) || (!is_ascii(value, i) && !e.unicode)) specialCharacters = true;
    if (is_space(value, i)) {
      if (i == 0) leadingSpace = true;
      if (i + w == value.size()) trailingSpace = true;
      if (previousBreak) breakSpace = true;
      previousSpace = true;
      previousBreak = false;
    } else if (is_break(value, i)) {
      lineBreaks = true;
      if (i == 0) leadingBreak = true;
      if (i + w == value.size()) trailingBreak = true;
      if (previousSpace) spaceBreak = true;
      previousSpace = false;
      previousBreak = true;
    } else {
      previousSpace = false;
      previousBreak = false;
    }
    // Records whether the next character is preceded by whitespace.
    precededByWhitespace = is_blankz(value, i);
  }

  data.multiline = lineBreaks;
  data.flow_plain_allowed = true;
  data.block_plain_allowed = true;
  data.single_quoted_allowed = true;
  data.block_allowed = true;
  // Spaces or breaks at either end rule out plain style, and a trailing space also rules out block
  // styles; e.g. "a b " can still be single-quoted.
  if (leadingSpace || leadingBreak || trailingSpace || trailingBreak) {
    data.flow_plain_allowed = false;
    data.block_plain_allowed = false;
  }
  if (trailingSpace) data.block_allowed = false;
  if (breakSpace) {
    data.flow_plain_allowed = false;
    data.block_plain_allowed = false;
    data.single_quoted_allowed = false;
  }
  // A space before a break, or special characters, leave only double quotes; e.g. "a \nb" can only
  // be double-quoted.
  if (spaceBreak || specialCharacters) {
    data.flow_plain_allowed = false;
    data.block_plain_allowed = false;
    data.single_quoted_allowed = false;
    data.block_allowed = false;
  }
  if (lineBreaks) {
    data.flow_plain_allowed = false;
    data.block_plain_allowed = false;
  }
  if (flowIndicators) data.flow_plain_allowed = false;
  if (blockIndicators) data.block_plain_allowed = false;
  return true;
}

bool yaml_emitter_select_scalar_style(yaml_emitter_t& e, const yaml_event_t& ev) {
  bool noTag = e.tag_data.handle.empty() && e.tag_data.suffix.empty();
  // A scalar with no written tag must be resolvable from at least one implicit flag.
  if (noTag && !ev.implicit && !ev.quoted_implicit) {
    return yaml_emitter_set_emitter_error(e, "neither tag nor implicit flags are specified");
  }
  auto style = ev.scalar_style();
  if (style == yaml_scalar_style_t::any) style = yaml_scalar_style_t::plain;
  if (e.canonical) style = yaml_scalar_style_t::double_quoted;

  const auto& data = e.scalar_data;
  if (style == yaml_scalar_style_t::plain) {
    // Plain style falls back to single quotes when the flags forbid it for the current context,
    // when an empty value sits in flow or in a simple key, or when the untagged scalar is not
    // plain-implicit.
    if ((e.flow_level > 0 && !data.flow_plain_allowed) || (e.flow_level == 0 && !data.block_plain_allowed)) {
      style = yaml_scalar_style_t::single_quoted;
    }
    if (data.value.empty() && (e.flow_level > 0 || e.simple_key_context)) style = yaml_scalar_style_t::single_quoted;
    if (noTag && !ev.implicit) style = yaml_scalar_style_t::single_quoted;
  }
  if (style == yaml_scalar_style_t::single_quoted && !data.single_quoted_allowed) {
    style = yaml_scalar_style_t::double_quoted;
  }
  // Block styles need block_allowed, block context and a non-key position; otherwise double quotes
  // are used.
  if ((style == yaml_scalar_style_t::literal || style == yaml_scalar_style_t::folded) &&
      (!data.block_allowed || e.flow_level > 0 || e.simple_key_context)) {
    style = yaml_scalar_style_t::double_quoted;
  }
  // An untagged non-plain scalar that is not quoted-implicit gets the non-specific "!" tag. E.g.
  // an implicit-only "a: b" becomes single-quoted because ':' is followed by a space, and is
  // written as "! 'a: b'".
  if (noTag && !ev.quoted_implicit && style != yaml_scalar_style_t::plain) e.tag_data.handle = "!";
  e.scalar_data.style = style;
  return true;
}

bool yaml_emitter_emit(yaml_emitter_t& e, yaml_event_t&& event) {
  e.events.push_back(std::move(event));
  // Handles as many queued events as the lookahead allows, so one call may emit nothing or several
  // events.
  while (!needMoreEvents(e)) {
    // The reference stays valid because nothing is pushed onto the queue inside this loop.
    yaml_event_t& head = e.events[e.events_head];
    // On failure events_head is not advanced, so the failing event stays at the head of the queue.
    if (!analyzeEvent(e, head) || !stateMachine(e, head)) return false;
    // A handled event stays in the queue, unread, until the queue drains.
    if (++e.events_head == e.events.size()) {
      e.events.clear();
      e.events_head = 0;
    }
  }
  return true;
}

}  // namespace yaml
