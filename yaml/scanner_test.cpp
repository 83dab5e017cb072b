/*
 * Tests the scanner through its peek and skip pair. Each case builds a parser over a string and
 * pulls tokens until STREAM-END or a failure, then compares token kinds, values, marks or the
 * error text. ScanAll gathers copies of the tokens. Kinds turns the inner tokens into one
 * space-separated line, so a whole table of inputs can be checked against expected strings. The
 * cases cover token sequences, refused first characters, simple-key marks and their length limit,
 * directives, tags, anchors, every scalar style and the reuse of the token queue.
 */
#include "yaml/scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "yaml/parser.h"
#include "yaml/reader.h"

namespace yaml {
namespace {

// On success tokens runs from STREAM-START to STREAM-END. On failure it holds only the tokens
// taken before the error.
struct Scan {
  std::vector<yaml_token_t> tokens;
  std::string error;  // failure text, empty on success
};

// A null peek means the scanner failed and recorded its error, so the text is read back from the
// parser rather than built here.
Scan ScanAll(const std::string& input) {
  yaml_parser_t parser;
  yaml_parser_initialize(parser);
  yaml_parser_set_input_string(parser, input);
  Scan scan;
  for (;;) {
    yaml_token_t* token = peek_token(parser);
    if (token == nullptr) {
      scan.error = yaml_parser_error_text(parser);
      return scan;
    }
    // The token is copied before skip_token, because skipping advances tokens_head and the slot
    // belongs to the reused queue.
    scan.tokens.push_back(*token);
    skip_token(parser);
    // The test reads the type from the stored copy, not from the queue slot that was just skipped.
    if (scan.tokens.back().typ == yaml_token_type_t::stream_end) return scan;
  }
}

// Kinds of the tokens between STREAM-START and STREAM-END, with scalar texts.
std::string Kinds(const std::string& input) {
  Scan scan = ScanAll(input);
  // An error is returned in place of the kinds, so a failing case shows the scanner message in the
  // EXPECT_EQ diff, and RefusedStarts can search it.
  if (!scan.error.empty()) return scan.error;
  std::string out;
  for (const yaml_token_t& t : scan.tokens) {
    // Every successful scan begins and ends with these two tokens, so they are left out to keep
    // the expected strings short.
    if (t.typ == yaml_token_type_t::stream_start || t.typ == yaml_token_type_t::stream_end) continue;
    if (!out.empty()) out += ' ';
    out += yaml_token_type_name(t.typ);
    // Only scalars carry their text. Anchors, aliases and tags print as bare kinds, as in "*a, &b
    // c" giving ALIAS FLOW-ENTRY ANCHOR SCALAR(c).
    if (t.typ == yaml_token_type_t::scalar) out += "(" + t.value + ")";
  }
  return out;
}

TEST(Scanner, EmptyInput) {
  Scan scan = ScanAll("");
  ASSERT_EQ(2u, scan.tokens.size());
  EXPECT_EQ(yaml_token_type_t::stream_start, scan.tokens[0].typ);
  EXPECT_EQ(yaml_encoding_t::utf8, scan.tokens[0].encoding);
  EXPECT_EQ(yaml_token_type_t::stream_end, scan.tokens[1].typ);
  EXPECT_EQ(0, scan.tokens[1].start_mark.index);
  EXPECT_EQ(0, scan.tokens[1].start_mark.line);
}

TEST(Scanner, TokenSequences) {
  struct Case {
    std::string input;
    std::string kinds;
  };
  // A few of the rules these rows fix: "#" starts a comment only after a blank, so "a#c" stays one
  // scalar. "-", "?" and ":" start structure only when a blank follows ("-1" versus "- 1"), except
  // that "?" is taken inside flow ("[?a]"). "---a" is a scalar, but "---" alone on a line starts a
  // document.
  const std::vector<Case> cases = {
      {"a: b", "BLOCK-MAPPING-START KEY SCALAR(a) VALUE SCALAR(b) BLOCK-END"},
      {"[a, b]: c",
       "BLOCK-MAPPING-START KEY FLOW-SEQUENCE-START SCALAR(a) FLOW-ENTRY SCALAR(b) FLOW-SEQUENCE-END VALUE SCALAR(c) "
       "BLOCK-END"},
      {"- a\n- b: c\n  d: e\n",
       "BLOCK-SEQUENCE-START BLOCK-ENTRY SCALAR(a) BLOCK-ENTRY BLOCK-MAPPING-START KEY SCALAR(b) VALUE SCALAR(c) KEY "
       "SCALAR(d) VALUE SCALAR(e) BLOCK-END BLOCK-END"},
      {"? a\n: b\n", "BLOCK-MAPPING-START KEY SCALAR(a) VALUE SCALAR(b) BLOCK-END"},
      {"[a,#c\n b]", "FLOW-SEQUENCE-START SCALAR(a) FLOW-ENTRY SCALAR(b) FLOW-SEQUENCE-END"},
      {"a #c\n", "SCALAR(a)"},
      {"a#c", "SCALAR(a#c)"},
      {"-1", "SCALAR(-1)"},
      {"- 1", "BLOCK-SEQUENCE-START BLOCK-ENTRY SCALAR(1) BLOCK-END"},
      {"?a", "SCALAR(?a)"},
      {":a", "SCALAR(:a)"},
      {"[?a]", "FLOW-SEQUENCE-START KEY SCALAR(a) FLOW-SEQUENCE-END"},
      {"{a:b}", "FLOW-MAPPING-START SCALAR(a:b) FLOW-MAPPING-END"},
      {"[a?b]", "FLOW-SEQUENCE-START SCALAR(a) KEY SCALAR(b) FLOW-SEQUENCE-END"},
      {"a: \tb", "BLOCK-MAPPING-START KEY SCALAR(a) VALUE SCALAR(b) BLOCK-END"},
      {"a: 1\n\xEF\xBB\xBF#c\nb: 2\n",
       "BLOCK-MAPPING-START KEY SCALAR(a) VALUE SCALAR(1) KEY SCALAR(b) VALUE SCALAR(2) BLOCK-END"},
      // The skipped mark still takes a column.
      {"- a\n\xEF\xBB\xBF- b\n",
       "BLOCK-SEQUENCE-START BLOCK-ENTRY SCALAR(a) BLOCK-SEQUENCE-START BLOCK-ENTRY SCALAR(b) BLOCK-END BLOCK-END"},
      {"a\xEF\xBB\xBF", "SCALAR(a\xEF\xBB\xBF)"},
      {"--- a\n...\n", "DOCUMENT-START SCALAR(a) DOCUMENT-END"},
      {"---a", "SCALAR(---a)"},
      {"a\n---\nb", "SCALAR(a) DOCUMENT-START SCALAR(b)"},
      {"]", "FLOW-SEQUENCE-END"},
      {"*a, &b c", "ALIAS FLOW-ENTRY ANCHOR SCALAR(c)"},
  };
  // The input is streamed with the failure, so a broken row in the table is easy to find.
  for (const Case& c : cases) EXPECT_EQ(c.kinds, Kinds(c.input)) << c.input;
}

TEST(Scanner, RefusedStarts) {
  // Each input fails on its first troublesome character. Only the fixed phrase is matched, so the
  // rest of the message may change freely.
  for (const std::string input : {"[|]", "[>]", "@a", "`a", "a:\n\tb: 1", " %a"}) {
    std::string text = Kinds(input);
    EXPECT_NE(std::string::npos, text.find("found character that cannot start any token")) << input << ": " << text;
  }
}

TEST(Scanner, SimpleKeyMarks) {
  Scan scan = ScanAll("x:\n  key: value\n");
  ASSERT_TRUE(scan.error.empty()) << scan.error;
  // STREAM-START BMS KEY x VALUE BMS KEY key ...
  const yaml_token_t& inner_start = scan.tokens[5];
  // The token indices follow the order STREAM-START(0), BMS(1), KEY(2), SCALAR x(3), VALUE(4),
  // BMS(5), KEY(6).
  const yaml_token_t& inner_key = scan.tokens[6];
  EXPECT_EQ(yaml_token_type_t::block_mapping_start, inner_start.typ);
  EXPECT_EQ(yaml_token_type_t::key, inner_key.typ);
  for (const yaml_token_t* t : {&inner_start, &inner_key}) {
    EXPECT_EQ(1, t->start_mark.line);
    EXPECT_EQ(2, t->start_mark.column);
    EXPECT_EQ(5, t->start_mark.index);
    EXPECT_EQ(5, t->end_mark.index);
  }
}

TEST(Scanner, StreamEndMovesToTheNextLine) {
  Scan scan = ScanAll("ab");
  ASSERT_TRUE(scan.error.empty());
  const yaml_token_t& end = scan.tokens.back();
  EXPECT_EQ(1, end.start_mark.line);
  EXPECT_EQ(0, end.start_mark.column);
  EXPECT_EQ(2, end.start_mark.index);
  // The plain scalar's end mark stops after its last character.
  EXPECT_EQ(2, scan.tokens[1].end_mark.column);
}

TEST(Scanner, SimpleKeyLengthLimit) {
  // A key of 1024 characters is still a simple key. At 1025 it is no longer a possible key, so the
  // ':' that follows is refused with the mapping-values error.
  EXPECT_EQ("BLOCK-MAPPING-START KEY SCALAR(" + std::string(1024, 'k') + ") VALUE SCALAR(v) BLOCK-END",
            Kinds(std::string(1024, 'k') + ": v"));
  EXPECT_EQ("yaml: mapping values are not allowed in this context", Kinds(std::string(1025, 'k') + ": v"));
}

TEST(Scanner, Directives) {
  // "1.10" gives minor 10, so the parts are read as separate whole numbers, not as a decimal. The
  // version token ends at column 10, right after "%YAML 1.10" and before the comment. The "%21"
  // escape in the TAG prefix comes out as "!".
  Scan scan = ScanAll("%YAML 1.10 # note\n%TAG !e! tag:e.com,2000:a%21\n---\n");
  ASSERT_TRUE(scan.error.empty()) << scan.error;
  EXPECT_EQ(yaml_token_type_t::version_directive, scan.tokens[1].typ);
  EXPECT_EQ(1, scan.tokens[1].major);
  EXPECT_EQ(10, scan.tokens[1].minor);
  EXPECT_EQ(10, scan.tokens[1].end_mark.column);
  EXPECT_EQ(yaml_token_type_t::tag_directive, scan.tokens[2].typ);
  EXPECT_EQ("!e!", scan.tokens[2].value);
  EXPECT_EQ("tag:e.com,2000:a!", scan.tokens[2].prefix);
}

TEST(Scanner, Tags) {
  struct Case {
    std::string input;
    std::string handle;
    std::string suffix;
  };
  // "! a" gives an empty handle with suffix "!". Verbatim "!<...>" also has an empty handle.
  // Percent escapes become raw bytes. In "[!t]" the "]" stays part of the suffix.
  const std::vector<Case> cases = {
      {"!!str a", "!!", "str"},
      {"!local a", "!", "local"},
      {"!e!word a", "!e!", "word"},
      {"! a", "", "!"},
      {"!<tag:x.com,2000:y> a", "", "tag:x.com,2000:y"},
      {"!a%21b a", "!", "a!b"},
      {"!%C3%A9 a", "!", "\xC3\xA9"},
      {"[!t]", "!", "t]"},
  };
  // The last TAG token is checked, though every input here has only one.
  for (const Case& c : cases) {
    Scan scan = ScanAll(c.input);
    ASSERT_TRUE(scan.error.empty()) << c.input << ": " << scan.error;
    const yaml_token_t* tag = nullptr;
    for (const yaml_token_t& t : scan.tokens) {
      if (t.typ == yaml_token_type_t::tag) tag = &t;
    }
    ASSERT_NE(nullptr, tag) << c.input;
    EXPECT_EQ(c.handle, tag->value) << c.input;
    EXPECT_EQ(c.suffix, tag->suffix) << c.input;
  }
}

TEST(Scanner, AnchorsEndAtIndicators) {
  // An anchor name stops at ':' in block context and at ',' in flow, so "&a: b" makes the anchor
  // itself the key.
  EXPECT_EQ("BLOCK-MAPPING-START KEY ANCHOR VALUE SCALAR(b) BLOCK-END", Kinds("&a: b"));
  EXPECT_EQ("FLOW-SEQUENCE-START ANCHOR FLOW-ENTRY ALIAS FLOW-SEQUENCE-END", Kinds("[&a, *a]"));
}

TEST(Scanner, Scalars) {
  struct Case {
    std::string input;
    std::string value;
    yaml_scalar_style_t style;
  };
  using s = yaml_scalar_style_t;
  // Chomping: "|" keeps one final newline, "|-" keeps none and "|+" keeps every trailing one.
  // Folded ">" joins lines with a space, but a blank line or a more-indented line keeps its break.
  // "|2" fixes the indent, so the two extra spaces stay in the text.
  const std::vector<Case> cases = {
      {"x: |\n  a\n  b\n", "a\nb\n", s::literal},
      {"x: |-\n  a\n  b\n", "a\nb", s::literal},
      {"x: |+\n  a\n  b\n\n\n", "a\nb\n\n\n", s::literal},
      {"x: >\n  a\n  b\n", "a b\n", s::folded},
      {"x: >\n  a\n\n  b\n", "a\nb\n", s::folded},
      {"x: >\n  a\n    c\n  b\n", "a\n  c\nb\n", s::folded},
      {"x: |\n    a\n    b\n", "a\nb\n", s::literal},
      {"x: |2\n    a\n    b\n", "  a\n  b\n", s::literal},
      {"x: |\n      \n    a\n", "", s::literal},
      {"x: | # c\n  a\n", "a\n", s::literal},
      {"x: |\n  a", "a", s::literal},
      {"|1\n a\n", "a\n", s::literal},
      {"'it''s'", "it's", s::single_quoted},
      {"'a\n  b'", "a b", s::single_quoted},
      {"'a\n\n  b'", "a\nb", s::single_quoted},
      {"\"a\\\n  b\"", "ab", s::double_quoted},
      {"\"a  \\\n  b\"", "a  b", s::double_quoted},
      {"\"\\x41\\xe9\\u20ac\\U0001F600\"", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", s::double_quoted},
      {"\"\\0\\a\\b\\t\\\t\\n\\v\\f\\r\\e\\ \\\"\\'\\\\\"", std::string("\0\a\b\t\t\n\v\f\r\x1B \"'\\", 14),
       s::double_quoted},
      {"\"\\N\\_\\L\\P\"", "\xC2\x85\xC2\xA0\xE2\x80\xA8\xE2\x80\xA9", s::double_quoted},
      {"a b  c", "a b  c", s::plain},
      {"a\n  b\n\n  c", "a b\nc", s::plain},
      {"a\n---", "a", s::plain},
      {"a \xE2\x80\xA8 b",
       "a\xE2\x80\xA8"
       "b",
       s::plain},
      {"a\r\nb", "a b", s::plain},
  };
  // The last scalar of the wanted style is taken, because in the "x: ..." inputs the first scalar
  // is the plain key x.
  for (const Case& c : cases) {
    Scan scan = ScanAll(c.input);
    ASSERT_TRUE(scan.error.empty()) << c.input << ": " << scan.error;
    const yaml_token_t* last = nullptr;
    for (const yaml_token_t& t : scan.tokens) {
      if (t.typ == yaml_token_type_t::scalar && t.style == c.style) last = &t;
    }
    ASSERT_NE(nullptr, last) << c.input;
    EXPECT_EQ(c.value, last->value) << c.input;
    EXPECT_EQ(c.style, last->style) << c.input;
  }
}

TEST(Scanner, TokenQueueCompacts) {
  // A long flow sequence keeps reusing the queue instead of growing it (once
  // the possible key of the "[" is stale, tokens leave as they are made).
  std::string input = "[";
  // The count of 10004 comes from STREAM-START, FLOW-SEQUENCE-START, 5000 scalars, 5000 FLOW-ENTRY
  // tokens, FLOW-SEQUENCE-END and STREAM-END.
  for (int k = 0; k < 5000; k++) input += "a,\n";
  input += "]";
  yaml_parser_t parser;
  yaml_parser_initialize(parser);
  yaml_parser_set_input_string(parser, input);
  size_t count = 0;
  for (;;) {
    yaml_token_t* token = peek_token(parser);
    ASSERT_NE(nullptr, token);
    yaml_token_type_t typ = token->typ;
    skip_token(parser);
    count++;
    if (typ == yaml_token_type_t::stream_end) break;
  }
  EXPECT_EQ(10004u, count);
  // A capacity this small after more than ten thousand tokens shows that slots are reused, not
  // appended.
  EXPECT_LT(parser.tokens.capacity(), 64u);
}

}  // namespace
}  // namespace yaml
