/*
 * Tests the emitter end to end. Each case builds events with small helpers, feeds them one at a
 * time to yaml_emitter_emit with the output bound to a string, and compares the text or the first
 * recorded problem. The emit helper wraps the body in stream and implicit-document events unless
 * raw is set. It copies Settings onto the emitter fields after initialization and before the first
 * event, because the header says the settings are applied when the stream starts. Cases cover
 * block and flow layouts, simple-key limits, document markers and directives, error texts, width,
 * indent and line-break settings, scalar styles, tags, folding and output in small chunks.
 */
#include "yaml/emitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace yaml {
namespace {

using T = yaml_event_type_t;

// Only the type is set; every other field keeps its default, so each caller sets the implicit
// flags, style or value it needs.
yaml_event_t ev(T typ) {
  yaml_event_t e;
  e.typ = typ;
  return e;
}

// Implicit by default, so the first document of a stream is written without "---".
yaml_event_t docStart(bool implicit = true) {
  yaml_event_t e = ev(T::document_start);
  e.implicit = implicit;
  return e;
}

// An implicit end writes no "..." unless the document was left open-ended, as the root-scalar case
// below shows.
yaml_event_t docEnd(bool implicit = true) {
  yaml_event_t e = ev(T::document_end);
  e.implicit = implicit;
  return e;
}

// A scalar as the encoder makes them: untagged scalars are implicit both ways.
yaml_event_t sc(std::string value, yaml_scalar_style_t style = yaml_scalar_style_t::plain, std::string tag = "") {
  yaml_event_t e = ev(T::scalar);
  e.value = std::move(value);
  // Both flags are read from the tag before the move on the next line empties it; swapping the
  // order would always make them true.
  e.implicit = tag.empty();
  e.quoted_implicit = tag.empty();
  e.tag = std::move(tag);
  e.style = static_cast<yaml_style_t>(style);
  return e;
}

// Implicit so no tag is written; the flow flag picks between the flow and block sequence styles,
// stored through the generic style field.
yaml_event_t seq(bool flow = false) {
  yaml_event_t e = ev(T::sequence_start);
  e.implicit = true;
  e.style = static_cast<yaml_style_t>(flow ? yaml_sequence_style_t::flow : yaml_sequence_style_t::block);
  return e;
}

yaml_event_t map(bool flow = false) {
  yaml_event_t e = ev(T::mapping_start);
  e.implicit = true;
  e.style = static_cast<yaml_style_t>(flow ? yaml_mapping_style_t::flow : yaml_mapping_style_t::block);
  return e;
}

// Zero indent and width leave the choice to the emitter. Unicode defaults to true here, unlike the
// emitter record's default of false, so non-ASCII text is written as is unless a test turns it
// off.
struct Settings {
  int indent = 0;
  int width = 0;
  bool unicode = true;
  bool canonical = false;
  yaml_break_t lineBreak = yaml_break_t::any;
};

// problem stays empty when every event is accepted; otherwise it holds the emitter's problem text
// from the first event that failed.
struct Result {
  std::string out;
  std::string problem;
};

// Emits the events as one stream; the body goes into one implicit document
// unless `raw` is set.
Result emit(std::vector<yaml_event_t> body, Settings s = {}, bool raw = false) {
  yaml_emitter_t e;
  yaml_emitter_initialize(e);
  Result r;
  yaml_emitter_set_output_string(e, r.out);
  // Set before any event is emitted, so the stream-start step sees these values rather than the
  // record's defaults.
  e.best_indent = s.indent;
  e.best_width = s.width;
  e.unicode = s.unicode;
  e.canonical = s.canonical;
  e.line_break = s.lineBreak;
  std::vector<yaml_event_t> events;
  if (!raw) {
    events.push_back(ev(T::stream_start));
    events.push_back(docStart());
  }
  for (auto& b : body) events.push_back(std::move(b));
  if (!raw) {
    events.push_back(docEnd());
    events.push_back(ev(T::stream_end));
  }
  for (auto& x : events) {
    // Stops at the first false return, since the emitter is done after a failure; no later event
    // is passed in.
    if (!yaml_emitter_emit(e, std::move(x))) {
      r.problem = e.problem;
      return r;
    }
  }
  return r;
}

// A block mapping of one key to a value.
Result kv(std::string key, yaml_event_t value, Settings s = {}) {
  std::vector<yaml_event_t> b;
  b.push_back(map());
  // A plain untagged scalar, so it can be written as a simple key when short enough.
  b.push_back(sc(std::move(key)));
  b.push_back(std::move(value));
  b.push_back(ev(T::mapping_end));
  return emit(std::move(b), s);
}

std::vector<yaml_event_t> list(std::initializer_list<yaml_event_t> l) { return std::vector<yaml_event_t>(l); }

// Each case is the body of one implicit document. A block sequence under a mapping key is written
// indentless at the key's column, a nested mapping is indented by two, and empty collections fall
// back to {} and [].
TEST(Emitter, BlockLayouts) {
  struct Case {
    const char* name;
    std::vector<yaml_event_t> events;
    std::string want;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"mapping with indentless sequence value",
       list({map(), sc("a"), sc("1"), sc("b"), seq(), sc("x"), sc("y"), ev(T::sequence_end), ev(T::mapping_end)}),
       "a: 1\nb:\n- x\n- y\n"});
  cases.push_back(
      {"nested mapping",
       list({map(), sc("a"), map(), sc("b"), sc("1"), sc("c"), sc("2"), ev(T::mapping_end), ev(T::mapping_end)}),
       "a:\n  b: 1\n  c: 2\n"});
  cases.push_back({"sequence of a mapping",
                   list({seq(), map(), sc("a"), sc("1"), sc("b"), sc("2"), ev(T::mapping_end), ev(T::sequence_end)}),
                   "- a: 1\n  b: 2\n"});
  cases.push_back({"sequence of a sequence",
                   list({seq(), seq(), sc("a"), sc("b"), ev(T::sequence_end), ev(T::sequence_end)}), "- - a\n  - b\n"});
  cases.push_back(
      {"empty collections as values",
       list({map(), sc("a"), map(), ev(T::mapping_end), sc("b"), seq(), ev(T::sequence_end), ev(T::mapping_end)}),
       "a: {}\nb: []\n"});
  cases.push_back({"empty root mapping", list({map(), ev(T::mapping_end)}), "{}\n"});
  cases.push_back({"flow root mapping", list({map(true), sc("a"), sc("1"), sc("b"), sc("2"), ev(T::mapping_end)}),
                   "{a: 1, b: 2}\n"});
  cases.push_back({"flow sequence in block mapping",
                   list({map(), sc("k"), seq(true), sc("a"), sc("b"), ev(T::sequence_end), ev(T::mapping_end)}),
                   "k: [a, b]\n"});
  cases.push_back({"mapping in mapping in sequence",
                   list({map(), sc("k"), seq(), map(), sc("a"), map(), sc("b"), sc("c"), ev(T::mapping_end),
                         ev(T::mapping_end), ev(T::sequence_end), ev(T::mapping_end)}),
                   "k:\n- a:\n    b: c\n"});
  // A plain root scalar leaves the document open-ended, so even the implicit end writes "...".
  cases.push_back({"root scalar", list({sc("hello")}), "hello\n...\n"});
  for (auto& c : cases) {
    auto r = emit(std::move(c.events));
    EXPECT_EQ("", r.problem) << c.name;
    EXPECT_EQ(c.want, r.out) << c.name;
  }
}

TEST(Emitter, KeyLengthLimit) {
  std::string k128(128, 'k');
  std::string k129(129, 'k');
  // A 128-character key still fits as a simple key; one more character forces the explicit "? key"
  // / ": value" layout.
  EXPECT_EQ(k128 + ": v\n", kv(k128, sc("v")).out);
  EXPECT_EQ("? " + k129 + "\n: v\n", kv(k129, sc("v")).out);
  // A multi-line key takes the explicit form and stays single-quoted.
  EXPECT_EQ("? 'a\n\n  b'\n: v\n", kv("a\nb", sc("v")).out);
  // A non-empty collection as a key.
  auto r = emit(list({map(), seq(), sc("a"), ev(T::sequence_end), sc("v"), ev(T::mapping_end)}));
  EXPECT_EQ("? - a\n: v\n", r.out);
}

TEST(Emitter, Documents) {
  // The second document gets "---" even when implicit; "..." only for an explicit end.
  auto r = emit(list({ev(T::stream_start), docStart(), sc("a"), docEnd(), docStart(), map(), sc("b"), sc("c"),
                      ev(T::mapping_end), docEnd(false), ev(T::stream_end)}),
                {}, true);
  EXPECT_EQ("", r.problem);
  EXPECT_EQ("a\n---\nb: c\n...\n", r.out);

  // Directives force an explicit "---", and a scalar root then follows on the same line as "---
  // x".
  yaml_event_t d = docStart();
  d.version_directive = yaml_version_directive_t{1, 1};
  d.tag_directives.push_back({"!e!", "tag:example.com,2000:"});
  r = emit(list({ev(T::stream_start), std::move(d), sc("x"), docEnd(), ev(T::stream_end)}), {}, true);
  EXPECT_EQ("%YAML 1.1\n%TAG !e! tag:example.com,2000:\n--- x\n...\n", r.out);

  // With a directive and a block mapping, the mapping starts on the line after "---", and the
  // implicit end writes no "..." because nothing was left open-ended.
  yaml_event_t d2 = docStart();
  d2.version_directive = yaml_version_directive_t{1, 1};
  r = emit(list({ev(T::stream_start), std::move(d2), map(), sc("a"), sc("b"), ev(T::mapping_end), docEnd(),
                 ev(T::stream_end)}),
           {}, true);
  EXPECT_EQ("%YAML 1.1\n---\na: b\n", r.out);

  // Canonical mode: "---" on every document, double quotes, flow collections.
  Settings canon;
  canon.canonical = true;
  // In canonical mode each entry gets explicit "?" and ":" markers with a trailing comma, and
  // every scalar is double-quoted.
  r = emit(list({map(), sc("a"), sc("1"), ev(T::mapping_end)}), canon);
  EXPECT_EQ("---\n{\n  ? \"a\"\n  : \"1\",\n}\n", r.out);
}

// Each list is fed raw, so it must supply its own stream events; only the problem text of the
// first failing event is compared.
TEST(Emitter, Errors) {
  struct Case {
    std::vector<yaml_event_t> events;
    const char* problem;
  };
  // Version 1.2 is rejected while the 1.1 directive in the Documents test is accepted.
  yaml_event_t v12 = docStart();
  v12.version_directive = yaml_version_directive_t{1, 2};
  auto tagDoc = [](std::string handle, std::string prefix) {
    yaml_event_t d = docStart();
    d.tag_directives.push_back({std::move(handle), std::move(prefix)});
    return d;
  };
  // The same handle given twice in one document start is an error even though the prefixes differ.
  yaml_event_t dup = docStart();
  dup.tag_directives.push_back({"!a!", "x"});
  dup.tag_directives.push_back({"!a!", "y"});
  // The space makes the anchor fail the alphanumeric check.
  yaml_event_t anchored = sc("x");
  anchored.anchor = "a b";
  // An alias event with no anchor set.
  yaml_event_t alias = ev(T::alias);
  // No tag and both implicit flags false, so the emitter has no way to write the scalar.
  yaml_event_t untagged = sc("x");
  untagged.implicit = false;
  untagged.quoted_implicit = false;
  yaml_event_t emptyTag = sc("x");
  emptyTag.tag = "";
  emptyTag.implicit = false;
  emptyTag.quoted_implicit = false;
  std::vector<Case> cases;
  // The very first event must start the stream; a document start is refused.
  cases.push_back({list({docStart(), sc("x")}), "expected STREAM-START"});
  cases.push_back({list({ev(T::stream_start), sc("x")}), "expected DOCUMENT-START or STREAM-END"});
  // A second root node in one document is refused where only a document end may follow.
  cases.push_back({list({ev(T::stream_start), docStart(), sc("x"), sc("y")}), "expected DOCUMENT-END"});
  cases.push_back(
      {list({ev(T::stream_start), ev(T::stream_end), ev(T::stream_end)}), "expected nothing after STREAM-END"});
  cases.push_back({list({ev(T::stream_start), docStart(), ev(T::sequence_end)}),
                   "expected SCALAR, SEQUENCE-START, MAPPING-START, or ALIAS, but got sequence end"});
  cases.push_back({list({ev(T::stream_start), v12, sc("x")}), "incompatible %YAML directive"});
  cases.push_back({list({ev(T::stream_start), tagDoc("", "x"), sc("x")}), "tag handle must not be empty"});
  cases.push_back({list({ev(T::stream_start), tagDoc("a!", "x"), sc("x")}), "tag handle must start with '!'"});
  cases.push_back({list({ev(T::stream_start), tagDoc("!a", "x"), sc("x")}), "tag handle must end with '!'"});
  cases.push_back({list({ev(T::stream_start), tagDoc("!a.b!", "x"), sc("x")}),
                   "tag handle must contain alphanumerical characters only"});
  cases.push_back({list({ev(T::stream_start), tagDoc("!a!", ""), sc("x")}), "tag prefix must not be empty"});
  cases.push_back({list({ev(T::stream_start), dup, sc("x")}), "duplicate %TAG directive"});
  cases.push_back(
      {list({ev(T::stream_start), docStart(), anchored}), "anchor value must contain alphanumerical characters only"});
  cases.push_back({list({ev(T::stream_start), docStart(), alias}), "alias value must not be empty"});
  cases.push_back({list({ev(T::stream_start), docStart(), untagged}), "neither tag nor implicit flags are specified"});
  // A single byte that is never valid UTF-8 in the value.
  cases.push_back({list({ev(T::stream_start), docStart(), sc("\xff")}), "scalar value must be valid UTF-8"});
  // The tag ends in an incomplete multi-byte sequence.
  cases.push_back({list({ev(T::stream_start), docStart(), sc("x", yaml_scalar_style_t::plain, "!a\xe2")}),
                   "tag value must be valid UTF-8"});
  for (auto& c : cases) {
    EXPECT_EQ(c.problem, emit(std::move(c.events), {}, true).problem);
  }
}

TEST(Emitter, Settings) {
  std::string words;
  for (int i = 0; i < 30; ++i) words += "word ";
  words += "end";
  Settings narrow;
  // The long plain value must fold exactly as it does with the default width.
  narrow.width = 4;  // too small: back to 80
  EXPECT_EQ(kv("k", sc(words)).out, kv("k", sc(words), narrow).out);
  Settings unlimited;
  // A negative width turns folding off, so the whole 150-character value stays on one line.
  unlimited.width = -1;
  EXPECT_EQ("k: " + words + "\n", kv("k", sc(words), unlimited).out);
  Settings one;
  one.indent = 1;
  Settings ten;
  ten.indent = 10;
  auto nested = [] { return list({map(), sc("a"), map(), sc("b"), sc("c"), ev(T::mapping_end), ev(T::mapping_end)}); };
  // Indents of 1 and 10 are both out of range and give the same two-space result as the default; 4
  // is kept.
  EXPECT_EQ("a:\n  b: c\n", emit(nested(), one).out);
  EXPECT_EQ("a:\n  b: c\n", emit(nested(), ten).out);
  Settings four;
  four.indent = 4;
  EXPECT_EQ("a:\n    b: c\n", emit(nested(), four).out);

  Settings crlf;
  // Every break becomes "\r\n", including the breaks inside a literal block.
  crlf.lineBreak = yaml_break_t::crln;
  EXPECT_EQ("a:\r\n  b: c\r\n", emit(nested(), crlf).out);
  EXPECT_EQ("k: |-\r\n  x\r\n  y\r\n", kv("k", sc("x\ny", yaml_scalar_style_t::literal), crlf).out);
}

TEST(Emitter, ScalarStyles) {
  using St = yaml_scalar_style_t;
  struct Case {
    std::string value;
    St style;
    std::string want;  // the value as written after "k:"
  };
  // A plain request falls back to single quotes for leading or trailing spaces, indicator
  // characters at the start, ": " or " #" inside, and document markers. It falls back to double
  // quotes when escapes are needed, such as tabs, control bytes, a blank before a break, or a
  // leading byte-order mark. Literal chomping shows "-" with no final break, nothing with one, and
  // "+" with more. A leading space adds the indentation indicator 2.
  std::vector<Case> cases = {
      {"two words", St::plain, " two words"},
      {" lead", St::plain, " ' lead'"},
      {"trail ", St::plain, " 'trail '"},
      {"a \nb", St::plain, " \"a \\nb\""},
      {"a\tb", St::plain, " \"a\\tb\""},
      {"a: b", St::plain, " 'a: b'"},
      {"a:b", St::plain, " a:b"},
      {"#x", St::plain, " '#x'"},
      {"a #x", St::plain, " 'a #x'"},
      {"a#x", St::plain, " a#x"},
      {"&a", St::plain, " '&a'"},
      {"*a", St::plain, " '*a'"},
      {"!a", St::plain, " '!a'"},
      {"|a", St::plain, " '|a'"},
      {">a", St::plain, " '>a'"},
      {"%a", St::plain, " '%a'"},
      {"@a", St::plain, " '@a'"},
      {"`a", St::plain, " '`a'"},
      {"'a", St::plain, " '''a'"},
      {"\"a", St::plain, " '\"a'"},
      {"- a", St::plain, " '- a'"},
      {"-a", St::plain, " -a"},
      {"? a", St::plain, " '? a'"},
      {": a", St::plain, " ': a'"},
      {"---x", St::plain, " '---x'"},
      {"...x", St::plain, " '...x'"},
      {"", St::plain, " "},
      {"\xF0\x9F\x98\x80", St::plain, " \"\\U0001F600\""},
      {"\xC3\xA9t\xC3\xA9", St::plain, " \xC3\xA9t\xC3\xA9"},
      {"\xEF\xBB\xBFx", St::plain, " \"\\uFEFFx\""},
      {"a\x01"
       "b",
       St::plain, " \"a\\x01b\""},
      {"a\nb", St::plain, " 'a\n\n  b'"},
      {"a\nb", St::literal, " |-\n  a\n  b"},
      {"a\nb\n", St::literal, " |\n  a\n  b"},
      {"a\nb\n\n", St::literal, " |+\n  a\n  b\n"},
      {" a\nb", St::literal, " |2-\n   a\n  b"},
      {"a \n", St::literal, " \"a \\n\""},
      {"a\nb", St::folded, " >-\n  a\n\n  b"},
      {"x", St::double_quoted, " \"x\""},
  };
  // Each value follows a simple key in a block mapping, so every want string begins with the
  // separator space after "k:".
  for (const auto& c : cases) {
    auto r = kv("k", sc(c.value, c.style));
    EXPECT_EQ("", r.problem) << c.value;
    EXPECT_EQ("k:" + c.want + "\n", r.out) << c.value;
  }
  // Inside a flow collection.
  auto r = emit(list({seq(true), sc("a:b"), sc(""), sc("x\ny", St::literal), ev(T::sequence_end)}));
  // In a flow collection "a:b" is no longer plain, the empty value becomes '', and the literal
  // request falls back to double quotes with an escaped break.
  EXPECT_EQ("['a:b', '', \"x\\ny\"]\n", r.out);
  // An empty key.
  EXPECT_EQ("'': v\n", kv("", sc("v")).out);
  // Without unicode.
  Settings ascii;
  // With unicode off, non-ASCII characters are written as escapes in double quotes, and a
  // character that has a short escape gets it, as "\_" shows.
  ascii.unicode = false;
  EXPECT_EQ("k: \"\\xE9\"\n", kv("k", sc("\xC3\xA9"), ascii).out);
  EXPECT_EQ("k: \"\\_\"\n", kv("k", sc("\xC2\xA0"), ascii).out);
  // An untagged scalar that must be quoted while only plain is implicit gets "!".
  yaml_event_t plainOnly = sc("a: b");
  plainOnly.quoted_implicit = false;
  EXPECT_EQ("k: ! 'a: b'\n", kv("k", std::move(plainOnly)).out);
}

TEST(Emitter, Tags) {
  // A local tag is written as given and separated from the value by a space; with an empty value
  // only that space remains.
  EXPECT_EQ("k: !value name\n", kv("k", sc("name", yaml_scalar_style_t::plain, "!value")).out);
  EXPECT_EQ("k: !value \n", kv("k", sc("", yaml_scalar_style_t::plain, "!value")).out);
  // The standard core-schema prefix is shortened to the "!!" handle.
  EXPECT_EQ("k: !!str x\n", kv("k", sc("x", yaml_scalar_style_t::plain, "tag:yaml.org,2002:str")).out);
  // With no matching handle the tag is written verbatim in "!<...>", with the space and the
  // non-ASCII bytes percent-encoded.
  EXPECT_EQ("k: !<tag:ex.com,2000:a%20b%C3%A9> x\n",
            kv("k", sc("x", yaml_scalar_style_t::plain, "tag:ex.com,2000:a b\xC3\xA9")).out);
  yaml_event_t anchored = sc("x");
  anchored.anchor = "a1";
  // The anchor is written with "&" before the value; an alias event becomes "*" and the anchor
  // name.
  EXPECT_EQ("k: &a1 x\n", kv("k", std::move(anchored)).out);
  yaml_event_t alias = ev(T::alias);
  alias.anchor = "a1";
  EXPECT_EQ("k: *a1\n", kv("k", std::move(alias)).out);
}

TEST(Emitter, Folding) {
  std::string words;
  for (int i = 0; i < 20; ++i) words += "word" + std::to_string(i) + " ";
  words += "end";
  auto r = kv("k", sc(words));
  // Broken at the first blank past column 80; the rest at the scalar's indentation.
  std::string want =
      "k: word0 word1 word2 word3 word4 word5 word6 word7 word8 word9 word10 word11 word12\n"
      "  word13 word14 word15 word16 word17 word18 word19 end\n";
  // The first line stops after word12 because the blank past column 80 is the break point; the
  // continuation starts at the two-space indentation of the mapping value.
  EXPECT_EQ(want, r.out);
  // A simple key never folds.
  std::string keyWords = words.substr(0, 100);
  EXPECT_EQ(keyWords + ": v\n", kv(keyWords, sc("v")).out);
  // Double quotes fold too; a double blank continues with a backslash.
  std::string dq = std::string(78, 'x') + "  y\t";
  auto d = kv("k", sc(dq));
  EXPECT_EQ("k: \"" + std::string(78, 'x') + "\n  \\ y\\t\"\n", d.out);
  // Literal blocks never fold.
  std::string longLine = words + "\n";
  // The trailing break gives "|" with no chomping indicator, and the line well past the width
  // stays whole.
  EXPECT_EQ("k: |\n  " + words + "\n", kv("k", sc(longLine, yaml_scalar_style_t::literal)).out);
}

// 200 items with a multi-byte character first produce far more than the 128-byte output buffer
// holds, so the buffer is written out many times. The text must still equal the plain
// concatenation wherever those writes fall.
TEST(Emitter, OutputIsFlushedInSmallChunks) {
  std::vector<yaml_event_t> b;
  b.push_back(seq());
  std::string want;
  for (int i = 0; i < 200; ++i) {
    std::string v = "\xE2\x82\xAC" + std::to_string(i);  // a 3-byte character first
    b.push_back(sc(v));
    want += "- " + v + "\n";
  }
  b.push_back(ev(T::sequence_end));
  EXPECT_EQ(want, emit(std::move(b)).out);
}

}  // namespace
}  // namespace yaml
