/*
 * Tests the props code. Table-driven cases for Parse and CheckReferences tag each failure with the
 * case name, using a map-backed Lookup in place of the environment. Further tests cover LoadFiles
 * on temporary files, the round trip of Format through Parse, and CheckedProperties, including its
 * masking of secret values. Most tests compare exact error texts, so changing a message in
 * props.cpp means changing it here.
 */
#include "platform/props/props.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "tests/kit/run.h"

namespace platform::props {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One Parse case: a label, the input text, and the pairs expected in their order.
struct LineCase {
  const char* name;
  std::string text;
  Pairs want;
};

TEST(PropsParse, Lines) {
  // In "continuation", "one \" plus "two\" plus "three", each with leading blanks dropped, gives
  // "one twothree", because the blank before the first backslash is kept and no others are.
  const LineCase cases[] = {
      {"equals", "a=1\nb = 2\n", {{"a", "1"}, {"b", "2"}}},
      {"colon", "a:1\nb : 2", {{"a", "1"}, {"b", "2"}}},
      {"blank separator", "a 1\nb\t\t2\nc\f3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"blanks then separator", "a   =   x y  ", {{"a", "x y  "}}},
      {"only the first separator counts", "a=b=c\nd::e", {{"a", "b=c"}, {"d", ":e"}}},
      {"key alone", "lonely\nempty =", {{"lonely", ""}, {"empty", ""}}},
      {"empty key", "=v", {{"", "v"}}},
      {"comments", "# c\n! c\n   # indented\na=1 # not a comment", {{"a", "1 # not a comment"}}},
      {"blank lines", "\n   \n\t\na=1\n\n", {{"a", "1"}}},
      {"escapes", "a=x\\ty\\nz\\rw\\fv", {{"a", "x\ty\nz\rw\fv"}}},
      {"escaped separators in key", "a\\=b\\:c\\ d=1", {{"a=b:c d", "1"}}},
      {"unknown escape keeps the character", "a=\\q\\#\\\\", {{"a", "q#\\"}}},
      {"leading blank kept when escaped", "a=\\  x", {{"a", "  x"}}},
      {"unicode", "a=\\u00e9\\u20AC", {{"a", "\xC3\xA9\xE2\x82\xAC"}}},
      {"surrogate pair", "a=\\uD83D\\uDE00", {{"a", "\xF0\x9F\x98\x80"}}},
      {"lone surrogate", "a=\\uD83Dx", {{"a", "\xEF\xBF\xBDx"}}},
      {"raw utf-8", "\xC3\xA9=\xE2\x82\xAC", {{"\xC3\xA9", "\xE2\x82\xAC"}}},
      {"continuation", "a=one \\\n    two\\\n three\nb=2", {{"a", "one twothree"}, {"b", "2"}}},
      {"continuation of a key", "lo\\\n  ng=1", {{"long", "1"}}},
      {"continued line starting with #", "a=1\\\n  # 2", {{"a", "1# 2"}}},
      {"even backslashes do not continue", "a=x\\\\\nb=2", {{"a", "x\\"}, {"b", "2"}}},
      {"comment does not continue", "# c \\\na=1", {{"a", "1"}}},
      {"continuation at end of input", "a=1\\", {{"a", "1"}}},
      {"crlf and cr", "a=1\r\nb=2\rc=3\r\n\r\nd=4", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
      {"continuation over crlf", "a=1\\\r\n  2", {{"a", "12"}}},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "a=1",
       {{"a", "1"}}},
      {"later key wins in place", "a=1\nb=2\na=3", {{"a", "3"}, {"b", "2"}}},
      {"references kept as written", "a=${b}\nb=x", {{"a", "${b}"}, {"b", "x"}}},
  };
  for (const auto& c : cases) {
    // Compares only the pairs and their order; the source name "f" matters only in errors.
    EXPECT_EQ(c.want, Parse(c.text, "f").Pairs()) << c.name;
  }
}

TEST(PropsParse, BadUnicodeEscape) {
  for (const char* text : {"x=1\n\na=\\u12", "x=1\n\na=\\u12g4"}) {
    try {
      Parse(text, "/v/a.qzvals");
      ADD_FAILURE() << text;
    } catch (const Error& e) {
      EXPECT_STREQ("malformed \\uxxxx escape in line 3 of \"/v/a.qzvals\"", e.what());
    }
  }
}

// Builds k_from through k_(to-1), each referring to the next, ending with k_to=end, so ChainOf(0,
// 64) nests references 64 deep.
std::string ChainOf(int from, int to) {
  std::string text;
  for (int i = from; i < to; ++i) {
    text += "k" + std::to_string(i) + "=${k" + std::to_string(i + 1) + "}\n";
  }
  return text + "k" + std::to_string(to) + "=end\n";
}

struct RefCase {
  const char* name;
  std::string text;
  std::string error;  // empty: passes
  // The kind is checked only when an error is expected.
  ReferenceError::Kind kind = ReferenceError::Kind::Malformed;
};

TEST(PropsReferences, Table) {
  using K = ReferenceError::Kind;
  // "repeated but acyclic" must pass even though b is reached twice. "cycle below" names the
  // checked key a but shows the cycle b -> c -> b found under it.
  const RefCase cases[] = {
      {"no references", "a=1\nb=$ {x} $x {y}", ""},
      {"defined", "a=${b}/${c}\nb=1\nc=${b}", ""},
      {"undefined stays", "a=${nowhere_defined_QZ}", ""},
      {"empty name", "a=${}", ""},
      {"from the environment", "a=${QZ_PROPS_ENV}", ""},
      {"environment value is followed", "a=${QZ_PROPS_BAD}",
       "malformed reference in the value of \"QZ_PROPS_BAD\": \"${\" without a closing \"}\" "
       "(reached through a -> QZ_PROPS_BAD)",
       K::Malformed},
      {"key wins over environment", "a=${QZ_PROPS_BAD}\nQZ_PROPS_BAD=fine", ""},
      {"malformed", "ok=1\na=x ${b", "malformed reference in the value of \"a\": \"${\" without a closing \"}\"",
       K::Malformed},
      {"malformed after a good one", "a=${b} ${",
       "malformed reference in the value of \"a\": \"${\" without a closing \"}\"", K::Malformed},
      {"malformed below", "a=${b}\nb=${c",
       "malformed reference in the value of \"b\": \"${\" without a closing \"}\" (reached through a -> b)",
       K::Malformed},
      {"self", "a=x${a}", "circular reference in the value of \"a\": a -> a", K::Circular},
      {"cycle", "a=${b}\nb=${c}\nc=${a}", "circular reference in the value of \"a\": a -> b -> c -> a", K::Circular},
      {"cycle below", "a=${b}\nb=${c}\nc=${b}", "circular reference in the value of \"a\": a -> b -> c -> b",
       K::Circular},
      {"repeated but acyclic", "a=${b}${b}\nb=${c}${c}\nc=1", ""},
      {"depth 64", ChainOf(0, 64), ""},
      {"depth 65", ChainOf(0, 65),
       "references in the value of \"k0\" are nested deeper than 64 (stopped at the value of \"k64\")", K::TooDeep},
  };
  // QZ_PROPS_ENV refers to b, which is not defined in its case, so that case passes. QZ_PROPS_BAD
  // is malformed, which shows that values from lookup are walked too.
  std::map<std::string, std::string> env = {{"QZ_PROPS_ENV", "${b}"}, {"QZ_PROPS_BAD", "${"}};
  Lookup lookup = [&](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  // A case that passes must expect the empty error; a case that throws must match both the text
  // and the kind.
  for (const auto& c : cases) {
    Properties props = Parse(c.text, "f");
    try {
      CheckReferences(props, lookup);
      EXPECT_EQ("", c.error) << c.name;
    } catch (const ReferenceError& e) {
      EXPECT_EQ(c.error, e.what()) << c.name;
      EXPECT_EQ(c.kind, e.kind()) << c.name;
    }
  }
}

TEST(PropsReferences, ChainCarriesValues) {
  try {
    // With a null lookup only the set counts. The chain lists a then b with their raw values,
    // without a repeated a.
    CheckReferences(Parse("a=x${b}\nb=${a}", "f"), nullptr);
    FAIL();
  } catch (const ReferenceError& e) {
    EXPECT_EQ((ReferenceError::Chain{{"a", "x${b}"}, {"b", "${a}"}}), e.chain());
  }
}

TEST(PropsReferences, WideSharedReferencesStayFast) {
  // Every level refers twice to the next: checked naively this is 2^60 visits.
  std::string text;
  // The last level refers to k60, which is defined nowhere, so the walk stops there.
  for (int i = 0; i < 60; ++i) {
    text += "k" + std::to_string(i) + "=${k" + std::to_string(i + 1) + "}${k" + std::to_string(i + 1) + "}\n";
  }
  EXPECT_NO_THROW(CheckReferences(Parse(text, "f"), nullptr));
}

TEST(PropsLoadFiles, LaterFileWinsAndWholeSetIsChecked) {
  testkit::TempDir dir;
  // home's ref points to project's late, which points back to home's a. Merged, the keys keep
  // home's order and late is appended.
  auto home = dir.Write("home.qzvals", "a=home\nb=home\nref=${late}\n");
  auto project = dir.Write("project.qzvals", "b=project\nlate=${a}\n");
  Properties props = LoadFiles({home, project}, nullptr);
  EXPECT_EQ((Pairs{{"a", "home"}, {"b", "project"}, {"ref", "${late}"}, {"late", "${a}"}}), props.Pairs());

  // Rewriting a closes the cycle a -> ref -> late -> a, which exists only once all three files are
  // merged.
  auto cyclic = dir.Write("cyclic.qzvals", "a=${ref}\n");
  try {
    LoadFiles({home, project, cyclic}, nullptr);
    FAIL();
  } catch (const ReferenceError& e) {
    EXPECT_STREQ("circular reference in the value of \"a\": a -> ref -> late -> a", e.what());
  }
}

TEST(PropsLoadFiles, UnreadableFile) {
  testkit::TempDir dir;
  auto missing = dir / "missing.qzvals";
  try {
    // The default lookup is used here; a missing file must throw a plain Error, not a
    // ReferenceError.
    LoadFiles({missing});
    FAIL();
  } catch (const ReferenceError&) {
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ("cannot read \"" + missing.string() + "\": no such file or directory", e.what());
  }
  // Reading a directory instead of a file also throws Error.
  EXPECT_THROW(LoadFiles({dir.path()}), Error);
}

TEST(PropsWrite, EscapesAndRoundTrip) {
  Properties props;
  props.Set("plain", "value with = and # and : inside");
  props.Set("a key:with=odd chars", " leading blank\tand\ttabs\\");
  props.Set("#hash", "multi\nline\r\fend");
  props.Set("unicode \xC3\xA9", "\xE2\x82\xAC ${ref}");
  props.Set("empty", "");
  // Blanks, ':', '=' and a leading '#' are escaped in keys. Values escape only their leading blank
  // and control characters, leaving '=', '#', ':', "${" and non-ASCII bytes as written.
  EXPECT_EQ(
      "plain = value with = and # and : inside\n"
      "a\\ key\\:with\\=odd\\ chars = \\ leading blank\\tand\\ttabs\\\\\n"
      "\\#hash = multi\\nline\\r\\fend\n"
      "unicode\\ \xC3\xA9 = \xE2\x82\xAC ${ref}\n"
      "empty = \n",
      Format(props));
  EXPECT_EQ(props.Pairs(), Parse(Format(props), "f").Pairs());
}

TEST(PropsChecked, EntriesCheckedAsTheyAreSetNothingExpanded) {
  // LOOP refers to itself, which only a lookup can supply here.
  std::map<std::string, std::string> env = {{"HOME_DIR", "/h"}, {"LOOP", "${LOOP}"}};
  Lookup lookup = [&](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  auto errorOf = [&](CheckedProperties& c, const std::string& key, const std::string& value) -> std::string {
    try {
      c.Set(key, value);
    } catch (const Error& e) {
      return e.what();
    }
    return "<no error>";
  };

  CheckedProperties c(lookup);
  // Unknown names stand for empty text, so this passes.
  EXPECT_EQ("<no error>", errorOf(c, "a", "${HOME_DIR}/x ${unknown}"));
  EXPECT_EQ("<no error>", errorOf(c, "b", "${a}${a}"));
  EXPECT_EQ("malformed expression", errorOf(c, "c", "x ${a"));
  // The repeated d is not listed again after the chain.
  EXPECT_EQ("circular reference in:\nd=${d}\n", errorOf(c, "d", "${d}"));
  // LOOP is found only through the lookup, so it shows an empty value.
  EXPECT_EQ("circular reference in:\ne=${LOOP}\nLOOP=\n", errorOf(c, "e", "${LOOP}"))
      << "a name found only in the environment shows an empty value";
  // f may refer to g before g exists; setting g afterwards closes the cycle, and the chain starts
  // at g.
  EXPECT_EQ("<no error>", errorOf(c, "f", "${g}")) << "g is not set yet";
  EXPECT_EQ("circular reference in:\ng=${f}\nf=${g}\n", errorOf(c, "g", "${f}"));
  // The failed entries c, d, e and g are absent.
  EXPECT_EQ((Pairs{{"a", "${HOME_DIR}/x ${unknown}"}, {"b", "${a}${a}"}, {"f", "${g}"}}), c.props().Pairs())
      << "failed entries are not stored, the others stay unexpanded";

  // A chain of 64 references is too deep, one of 63 is not.
  for (int depth : {63, 64}) {
    CheckedProperties chain(lookup);
    // Entries are set from the end of the chain, so each refers to one already set. Adding k0
    // makes a chain of depth + 1 names: 64 names pass, 65 fail.
    for (int i = depth; i >= 1; --i)
      chain.Set("k" + std::to_string(i), i == depth ? "end" : "${k" + std::to_string(i + 1) + "}");
    EXPECT_EQ(depth == 63 ? "<no error>" : "expansion too deep", errorOf(chain, "k0", "${k1}")) << depth;
  }

  // Values that repeat references stay quick.
  CheckedProperties wide(lookup);
  wide.Set("w40", "x");
  // w0 through w39 each refer twice to the next; all 41 entries must be set without an exponential
  // walk.
  for (int i = 39; i >= 0; --i)
    wide.Set("w" + std::to_string(i), "${w" + std::to_string(i + 1) + "}${w" + std::to_string(i + 1) + "}");
  EXPECT_EQ(41u, wide.props().size());
}

TEST(PropsChecked, SecretValuesShowAsTheMask) {
  struct Entry {
    std::string key, value;
    bool secret;
  };
  const struct {
    std::vector<Entry> before;
    Entry set;
    std::string want;
  } cases[] = {
      {{}, {"S", "pw1${S}", true}, "circular reference in:\nS=*****\n"},
      {{{"S", "pw1${T}", true}}, {"T", "${S}", false}, "circular reference in:\nT=${S}\nS=*****\n"},
      {{{"A", "${B}", false}, {"S", "pw1${A}", true}},
       {"B", "x${S}", true},
       "circular reference in:\nB=*****\nS=*****\nA=${B}\n"},
      // Set again as not secret, an entry shows its value.
      {{{"S", "pw1${T}", true}, {"S", "plain${T}", false}},
       {"T", "${S}", false},
       "circular reference in:\nT=${S}\nS=plain${T}\n"},
      {{}, {"S", "pw1${", true}, "malformed expression"},
  };
  for (const auto& c : cases) {
    // A lookup that finds nothing keeps the environment out of these cases.
    CheckedProperties table([](const std::string&) { return std::nullopt; });
    for (const auto& e : c.before) table.Set(e.key, e.value, e.secret);
    std::string got = "<no error>";
    try {
      table.Set(c.set.key, c.set.value, c.set.secret);
    } catch (const Error& e) {
      got = e.what();
    }
    EXPECT_EQ(c.want, got) << c.set.key << "=" << c.set.value;
  }
}

TEST(PropsChecked, KeyWithEqualsSignIsReadBack) {
  CheckedProperties c;
  c.Set("a=b", "v");
  c.Set("#c", "w");
  // Keys with '=' and a leading '#' must come back unchanged through Format and Parse.
  Properties back = Parse(Format(c.props()), "f");
  EXPECT_EQ(c.props().Pairs(), back.Pairs());
}

}  // namespace
}  // namespace platform::props
