/*
 * Checks the event parser end to end on string inputs. ParseAll runs a parser until the stream end
 * or a failure and collects the events or the error text. On failure it also checks that the next
 * call returns true with an empty event. Kinds flattens a run into a comma-joined list of event
 * names, with scalar values appended, so that whole streams can be compared as one string. The
 * cases cover document framing, marks, tag resolution and implicit flags, anchors and aliases,
 * indentless sequences, scanner and parser error texts with their line rules, the nesting bound,
 * and behaviour after the stream end.
 */
#include "yaml/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "yaml/reader.h"

namespace yaml {
namespace {

// events holds every event up to and including stream end, or only those before a failure.
struct Parsed {
  std::vector<yaml_event_t> events;
  std::string error;  // failure text, empty on success
};

// A fresh event is declared on each pass. Stopping on a none event as well as on stream end keeps
// the loop finite if no stream end ever arrives.
Parsed ParseAll(const std::string& input) {
  yaml_parser_t parser;
  yaml_parser_initialize(parser);
  yaml_parser_set_input_string(parser, input);
  Parsed parsed;
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(parser, event)) {
      parsed.error = yaml_parser_error_text(parser);
      // Later calls succeed with the empty event.
      yaml_event_t after;
      EXPECT_TRUE(yaml_parser_parse(parser, after));
      EXPECT_EQ(yaml_event_type_t::none, after.typ);
      return parsed;
    }
    parsed.events.push_back(event);
    if (event.typ == yaml_event_type_t::stream_end || event.typ == yaml_event_type_t::none) return parsed;
  }
}

// On failure the error text is returned instead, so an expected string can be either an event list
// or a message. An empty scalar prints as "scalar " with a trailing space, which shows up in
// expected lists as "scalar , ".
std::string Kinds(const std::string& input) {
  Parsed p = ParseAll(input);
  if (!p.error.empty()) return p.error;
  std::string out;
  for (const yaml_event_t& e : p.events) {
    if (!out.empty()) out += ", ";
    out += String(e.typ);
    if (e.typ == yaml_event_type_t::scalar) out += " " + e.value;
  }
  return out;
}

// A value that matches no named type prints its number.
TEST(EventParser, EventKindNames) {
  EXPECT_EQ("none", String(yaml_event_type_t::none));
  EXPECT_EQ("mapping end", String(yaml_event_type_t::mapping_end));
  EXPECT_EQ("unknown event 11", String(static_cast<yaml_event_type_t>(11)));
}

TEST(EventParser, Streams) {
  struct Case {
    std::string input;
    std::string kinds;
  };
  // A comment-only stream gives no document. "---" alone gives an empty scalar, and so does "&x",
  // whose anchor has no content. "{a, b: c}" shows the empty value after a key-only entry, and "[?
  // : b]" shows an empty key.
  const std::vector<Case> cases = {
      {"", "stream start, stream end"},
      {"# only a comment\n", "stream start, stream end"},
      {"---", "stream start, document start, scalar , document end, stream end"},
      {"a\n---\nb\n",
       "stream start, document start, scalar a, document end, document start, scalar b, document end, stream end"},
      {"a\n...\n...\n---\nb\n",
       "stream start, document start, scalar a, document end, document start, scalar b, document end, stream end"},
      {"k:\n- a\n- b\nj: c\n",
       "stream start, document start, mapping start, scalar k, sequence start, scalar a, scalar b, sequence end, "
       "scalar j, scalar c, mapping end, document end, stream end"},
      {"[a, b, ]",
       "stream start, document start, sequence start, scalar a, scalar b, sequence end, document end, "
       "stream end"},
      {"[a: b]",
       "stream start, document start, sequence start, mapping start, scalar a, scalar b, mapping end, "
       "sequence end, document end, stream end"},
      {"[? : b]",
       "stream start, document start, sequence start, mapping start, scalar , scalar b, mapping end, "
       "sequence end, document end, stream end"},
      {"{a, b: c}",
       "stream start, document start, mapping start, scalar a, scalar , scalar b, scalar c, "
       "mapping end, document end, stream end"},
      {"- \n-\n",
       "stream start, document start, sequence start, scalar , scalar , sequence end, document end, "
       "stream end"},
      {"? a\n? b\n: c\n",
       "stream start, document start, mapping start, scalar a, scalar , scalar b, scalar c, "
       "mapping end, document end, stream end"},
      {"&x\n", "stream start, document start, scalar , document end, stream end"},
  };
  // The input is attached so that a failing case shows which table row broke.
  for (const Case& c : cases) EXPECT_EQ(c.kinds, Kinds(c.input)) << c.input;
}

// The eight events are stream, document, mapping start, a, 1, mapping end, document end and stream
// end. A bare first document starts at its first token (0, 0) with neither flag set, and its end
// is implicit because no "..." follows.
TEST(EventParser, OneLineMapping) {
  Parsed p = ParseAll("a: 1");
  ASSERT_TRUE(p.error.empty());
  ASSERT_EQ(8u, p.events.size());
  const yaml_event_t& doc = p.events[1];
  EXPECT_EQ(yaml_event_type_t::document_start, doc.typ);
  EXPECT_EQ(0, doc.start_mark.line);
  EXPECT_EQ(0, doc.start_mark.column);
  EXPECT_FALSE(doc.implicit);
  EXPECT_FALSE(doc.explicit_start);
  EXPECT_EQ(yaml_mapping_style_t::block, p.events[2].mapping_style());
  EXPECT_TRUE(p.events[2].implicit);
  EXPECT_EQ("a", p.events[3].value);
  EXPECT_TRUE(p.events[3].implicit);
  EXPECT_FALSE(p.events[3].quoted_implicit);
  EXPECT_EQ(yaml_scalar_style_t::plain, p.events[3].scalar_style());
  EXPECT_EQ(yaml_event_type_t::document_end, p.events[6].typ);
  EXPECT_TRUE(p.events[6].implicit);
}

TEST(EventParser, DocumentStarts) {
  Parsed p = ParseAll("# comment\nkind: x\n");
  ASSERT_TRUE(p.error.empty());
  EXPECT_EQ(1, p.events[1].start_mark.line);
  EXPECT_EQ(0, p.events[1].start_mark.column);

  p = ParseAll("%YAML 1.1\n%TAG !e! tag:e.com,2000:\n--- !e!x a\n...\n");
  ASSERT_TRUE(p.error.empty()) << p.error;
  const yaml_event_t& doc = p.events[1];
  EXPECT_EQ(0, doc.start_mark.line);
  EXPECT_EQ(2, doc.end_mark.line);
  EXPECT_EQ(3, doc.end_mark.column);
  EXPECT_TRUE(doc.explicit_start);
  ASSERT_TRUE(doc.version_directive.has_value());
  EXPECT_EQ(1, doc.version_directive->major);
  EXPECT_EQ(1, doc.version_directive->minor);
  ASSERT_EQ(1u, doc.tag_directives.size());
  EXPECT_EQ("!e!", doc.tag_directives[0].handle);
  EXPECT_EQ("tag:e.com,2000:x", p.events[2].tag);
  EXPECT_FALSE(p.events[3].implicit);  // "..." ended it
}

TEST(EventParser, TagsAndImplicitFlags) {
  struct Case {
    std::string input;
    std::string tag;
    bool implicit;
    bool quoted_implicit;
  };
  // events[2] is the node right after document start. The "%TAG !" and "%TAG !!" rows show a
  // document's own handle overriding a default. "!!str" alone gives a tagged empty scalar.
  const std::vector<Case> cases = {
      {"a", "", true, false},
      {"'a'", "", false, true},
      {"!!str a", "tag:yaml.org,2002:str", false, false},
      {"!value a", "!value", false, false},
      {"! a", "!", true, false},
      {"! 'a'", "!", true, false},
      {"!<tag:x> a", "tag:x", false, false},
      {"%TAG ! tag:own:\n--- !x a", "tag:own:x", false, false},
      {"%TAG !! tag:own:\n--- !!x a", "tag:own:x", false, false},
      {"!!str", "tag:yaml.org,2002:str", false, false},
  };
  for (const Case& c : cases) {
    Parsed p = ParseAll(c.input);
    ASSERT_TRUE(p.error.empty()) << c.input << ": " << p.error;
    const yaml_event_t& e = p.events[2];
    ASSERT_EQ(yaml_event_type_t::scalar, e.typ) << c.input;
    EXPECT_EQ(c.tag, e.tag) << c.input;
    EXPECT_EQ(c.implicit, e.implicit) << c.input;
    EXPECT_EQ(c.quoted_implicit, e.quoted_implicit) << c.input;
  }
  // A tagged collection is not implicit, and a brace mapping has flow style.
  Parsed p = ParseAll("!!map {a: b}");
  EXPECT_FALSE(p.events[2].implicit);
  EXPECT_EQ(yaml_mapping_style_t::flow, p.events[2].mapping_style());
}

// The indices skip the stream, document and sequence start events. The second item puts the tag
// before the anchor and has no content, so it becomes an empty scalar that is not implicit. The
// alias event carries the anchor name.
TEST(EventParser, AnchorsAndAliases) {
  Parsed p = ParseAll("- &a !!str x\n- !!str &b\n- *a\n");
  ASSERT_TRUE(p.error.empty()) << p.error;
  EXPECT_EQ("a", p.events[3].anchor);
  EXPECT_EQ("x", p.events[3].value);
  EXPECT_EQ("b", p.events[4].anchor);
  EXPECT_EQ("", p.events[4].value);
  EXPECT_FALSE(p.events[4].implicit);
  EXPECT_EQ(yaml_event_type_t::alias, p.events[5].typ);
  EXPECT_EQ("a", p.events[5].anchor);
}

TEST(EventParser, IndentlessSequenceEndsAtTheNextKey) {
  Parsed p = ParseAll("k:\n- a\nj: b\n");
  ASSERT_TRUE(p.error.empty());
  const yaml_event_t& end = p.events[6];
  ASSERT_EQ(yaml_event_type_t::sequence_end, end.typ);
  EXPECT_EQ(2, end.start_mark.line);
  EXPECT_EQ(0, end.start_mark.column);
  EXPECT_EQ(2, end.end_mark.line);
  EXPECT_EQ(yaml_sequence_style_t::block, p.events[4].sequence_style());
}

TEST(EventParser, FailureTexts) {
  struct Case {
    std::string input;
    std::string text;
  };
  const std::vector<Case> cases = {
      // scanner: the problem line counts from 1
      {"a: 1\nb\nc: 2\n", "yaml: line 3: could not find expected ':'"},
      {"a: - b\n", "yaml: block sequence entries are not allowed in this context"},
      {"a: ? b\n", "yaml: mapping keys are not allowed in this context"},
      {"a: b: c\n", "yaml: mapping values are not allowed in this context"},
      {"a:\n\tb: 1\n", "yaml: line 2: found character that cannot start any token"},
      {"%\n", "yaml: could not find expected directive name"},
      {"%YAML.1\n", "yaml: found unexpected non-alphabetical character"},
      {"%yaml 1.1\n", "yaml: found unknown directive name"},
      {"%YAML 1.1 x\n", "yaml: did not find expected comment or line break"},
      {"%YAML 1.1 #c\n%YAML 1.1 x\n", "yaml: line 2: did not find expected comment or line break"},
      {"%YAML 1\n", "yaml: did not find expected digit or '.' character"},
      {"%YAML x\n", "yaml: did not find expected version number"},
      {"%YAML 1.100\n", "yaml: found extremely long version number"},
      {"%TAG !e!tag:x\n", "yaml: did not find expected whitespace"},
      {"%TAG !e! tag:x<\n", "yaml: did not find expected whitespace or line break"},
      {"%TAG !e tag:x\n", "yaml: did not find expected '!'"},
      {"&a.b x\n", "yaml: did not find expected alphabetic or numeric character"},
      {"- *a.b\n", "yaml: did not find expected alphabetic or numeric character"},
      {"& x\n", "yaml: did not find expected alphabetic or numeric character"},
      {"!<tag:x b\n", "yaml: did not find the expected '>'"},
      {"!a<b c\n", "yaml: did not find expected whitespace or line break"},
      {"!! a\n", "yaml: did not find expected tag URI"},
      {"!a%C3 b\n", "yaml: did not find URI escaped octet"},
      {"!a%80 b\n", "yaml: found an incorrect leading UTF-8 octet"},
      {"!a%C3%41 b\n", "yaml: found an incorrect trailing UTF-8 octet"},
      {"a: |0\n  x\n", "yaml: found an indentation indicator equal to 0"},
      {"a: |-0\n  x\n", "yaml: found an indentation indicator equal to 0"},
      {"a: | x\n", "yaml: did not find expected comment or line break"},
      {"a: |\n\tx\n", "yaml: line 2: found a tab character where an indentation space is expected"},
      {"'a\n---\n'", "yaml: line 2: found unexpected document indicator"},
      {"a:\n  b: c\n  d: 'e", "yaml: line 3: found unexpected end of stream"},
      {"\"a\\/b\"", "yaml: found unknown escape character"},
      {"\"\\u00g0\"", "yaml: did not find expected hexdecimal number"},
      {"\"\\U00110000\"", "yaml: found invalid Unicode character escape code"},
      {"\"\\uD800\"", "yaml: found invalid Unicode character escape code"},
      {"a: b\n\tc\n", "yaml: line 2: found a tab character that violates indentation"},
      // parser: the problem line as it is
      {"a: 1\n...\nb: 2\n", "yaml: line 2: did not find expected <document start>"},
      {"%YAML 1.2\n---\na\n", "yaml: found incompatible YAML document"},
      {"%YAML 1.0\n---\na\n", "yaml: found incompatible YAML document"},
      {"%YAML 1.1\n%YAML 1.1\n---\n", "yaml: line 1: found duplicate %YAML directive"},
      {"%TAG !e! a:\n%TAG !e! b:\n---\n", "yaml: line 1: found duplicate %TAG directive"},
      {"!e!x a\n", "yaml: found undefined tag handle"},
      {"...\n", "yaml: did not find expected node content"},
      {"[a, - b]", "yaml: did not find expected node content"},
      {"- a\nb: c\n", "yaml: line 1: did not find expected '-' indicator"},
      {"a: 1\n- b\n", "yaml: line 1: did not find expected key"},
      {"[a}", "yaml: did not find expected ',' or ']'"},
      {"{a: b]", "yaml: did not find expected ',' or '}'"},
      {"[a, b", "yaml: line 1: did not find expected ',' or ']'"},
  };
  for (const Case& c : cases) {
    Parsed p = ParseAll(c.input);
    EXPECT_EQ(c.text, p.error) << c.input;
  }
}

// Once the first document has ended, bare content needs "---". A "..." alone does not start a new
// document.
TEST(EventParser, DocumentMustBeExplicitAfterTheFirst) {
  EXPECT_EQ("yaml: line 2: did not find expected <document start>", ParseAll("a\n...\nb\n").error);
  EXPECT_TRUE(ParseAll("a\n---\nb\n").error.empty());
}

// Depth 1000 parses and depth 1001 fails. 100000 unclosed brackets fail on depth before the
// missing ends are noticed.
TEST(EventParser, NestingDepthBound) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(ParseAll(nested(1000)).error.empty());
  EXPECT_EQ("yaml: nesting deeper than 1000 levels", ParseAll(nested(1001)).error);
  EXPECT_EQ("yaml: nesting deeper than 1000 levels", ParseAll(std::string(100000, '[')).error);

  std::string block;
  // Each line is indented one space more than the one before it, so 1001 lines nest 1001 block
  // mappings. The failure is reported on the last line.
  for (int k = 0; k < 1001; k++) block += std::string(static_cast<size_t>(k), ' ') + "k:\n";
  EXPECT_EQ("yaml: line 1001: nesting deeper than 1000 levels", ParseAll(block).error);
  // Flow levels and block levels count together.
  std::string mixed;
  // 999 block levels plus one flow level fit within the bound, while two flow levels exceed it.
  for (int k = 0; k < 999; k++) mixed += std::string(static_cast<size_t>(k), ' ') + "k:\n";
  EXPECT_TRUE(ParseAll(mixed + std::string(999, ' ') + "[x]\n").error.empty());
  EXPECT_EQ("yaml: line 1000: nesting deeper than 1000 levels",
            ParseAll(mixed + std::string(999, ' ') + "[[x]]\n").error);
}

// After stream end, repeated calls keep returning true with a none event.
TEST(EventParser, AfterTheStreamEndOnlyEmptyEvents) {
  yaml_parser_t parser;
  yaml_parser_initialize(parser);
  yaml_parser_set_input_string(parser, "a");
  yaml_event_t event;
  do {
    ASSERT_TRUE(yaml_parser_parse(parser, event));
  } while (event.typ != yaml_event_type_t::stream_end);
  for (int k = 0; k < 3; k++) {
    EXPECT_TRUE(yaml_parser_parse(parser, event));
    EXPECT_EQ(yaml_event_type_t::none, event.typ);
  }
}

// Sets the error fields directly to check how the line is chosen. A scanner error adds one, a
// parser error does not, a zero problem line falls back to the context line, and when both are
// zero and the problem is empty, only the prefix and the generic text remain.
TEST(EventParser, FailureTextLineRules) {
  yaml_parser_t parser;
  parser.problem = "p";
  parser.error = yaml_error_type_t::scanner;
  parser.problem_mark.line = 2;
  EXPECT_EQ("yaml: line 3: p", yaml_parser_error_text(parser));
  parser.error = yaml_error_type_t::parser;
  EXPECT_EQ("yaml: line 2: p", yaml_parser_error_text(parser));
  parser.problem_mark.line = 0;
  parser.context_mark.line = 4;
  EXPECT_EQ("yaml: line 4: p", yaml_parser_error_text(parser));
  parser.context_mark.line = 0;
  parser.problem.clear();
  EXPECT_EQ("yaml: unknown problem parsing YAML content", yaml_parser_error_text(parser));
}

}  // namespace
}  // namespace yaml
