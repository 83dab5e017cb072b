/*
 * Parses YAML texts and checks each Document through dump(), a compact string of kind letters,
 * 0-based line:column positions, texts, tags in angle brackets, an i for implicit scalars and each
 * alias's target index. The tests cover shapes and positions, which anchor an alias binds to,
 * several documents and the end of the stream, and reuse of recycled storage for both text and
 * stream input. They also cover errors that repeat on later calls and the nesting bound.
 */
#include "yaml/node.h"

#include <gtest/gtest.h>

#include <sstream>

namespace yaml::detail {
namespace {

// The tree of the first document in a compact form: kind letters, positions,
// texts, tags and alias targets.
std::string dump(const Document& d, uint32_t i) {
  const Node& n = d.node(i);
  std::string pos = std::to_string(n.line) + ":" + std::to_string(n.column);
  switch (n.kind) {
    // A document node has exactly one child, its root.
    case NodeKind::document: return "D" + pos + "(" + dump(d, d.child(n, 0)) + ")";
    case NodeKind::scalar: {
      std::string s = "S" + pos + "'" + std::string(d.text(n)) + "'";
      if (!d.tag(n).empty()) s += "<" + std::string(d.tag(n)) + ">";
      if (n.implicit) s += "i";
      return s;
    }
    case NodeKind::alias: return "A" + pos + "*" + std::string(d.text(n)) + "->" + std::to_string(n.first);
    case NodeKind::sequence:
    case NodeKind::mapping: {
      std::string s = n.kind == NodeKind::sequence ? "Q" : "M";
      s += pos + "[";
      for (uint32_t k = 0; k < n.count; ++k) {
        if (k) s += " ";
        s += dump(d, d.child(n, k));
      }
      return s + "]";
    }
  }
  return "?";
}

std::string first(std::string_view text) {
  parser p;
  p.setInput(text);
  auto doc = p.parse();
  return doc ? dump(*doc, 0) : "none";
}

TEST(NodeTree, Shapes) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {"a: 1", "D0:0(M0:0[S0:0'a'i S0:3'1'i])"},
      {"# one\n# two\nkind: x\n", "D2:0(M2:0[S2:0'kind'i S2:6'x'i])"},
      {"--- \n- a\n", "D0:0(Q1:0[S1:2'a'i])"},
      {"\"q\": !value v\n", "D0:0(M0:0[S0:0'q' S0:5'v'<!value>])"},
      {"!!map {a: b}", "D0:0(M0:0[S0:7'a'i S0:10'b'i])"},
      {"! 12", "D0:0(S0:0'12'<!>i)"},
      {"&a [*a]", "D0:0(Q0:0[A0:4*a->1])"},
      {"", "none"},
      {"# only a comment\n", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, first(c.text)) << c.text;
}

TEST(NodeTree, AliasTakesTheLatestEarlierAnchor) {
  parser p;
  p.setInput("a: &x 1\nb: *x\nc: &x 2\nd: *x\n");
  auto doc = p.parse();
  ASSERT_TRUE(doc);
  // Node indices run 0 for the document, 1 for the map, then keys and values in order. So the
  // first x anchors node 3 and the second anchors node 7, and each alias points at the one before
  // it.
  EXPECT_EQ("D0:0(M0:0[S0:0'a'i S0:3'1'i S1:0'b'i A1:3*x->3 S2:0'c'i S2:3'2'i S3:0'd'i A3:3*x->7])", dump(*doc, 0));
  EXPECT_EQ(7, doc->anchor("x"));
}

TEST(NodeTree, SecondDocumentAndEnd) {
  parser p;
  p.setInput("a: 1\n---\nb: 2\n");
  ASSERT_TRUE(p.parse());
  auto second = p.parse();
  ASSERT_TRUE(second);
  EXPECT_EQ(1u, second->node(0).line);
  // The end is reported again on later calls, not as an error.
  EXPECT_FALSE(p.parse());
  EXPECT_FALSE(p.parse());
}

// Each document is built in the storage of the one before it. Nothing of an
// earlier document may show through, and a document that outgrows the storage
// first reserved (a stream input has no known size) keeps its aliases pointing
// at the right nodes.
TEST(NodeTree, DocumentsReuseStorage) {
  // big holds 3003 items: an anchored head, a tagged x, 3000 numbered items and an alias. This is
  // enough to outgrow a stream parser's minimal reservation.
  std::string big = "- &first head\n- !one x\n";
  for (int i = 0; i < 3000; ++i) big += "- item number " + std::to_string(i) + "\n";
  big += "- *first\n";
  const std::string text = big + "---\n[&a !two s, *a]\n---\n" + big + "---\n*a\n";
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream input" : "text input");
    std::istringstream in(text);
    parser p;
    if (stream) {
      p.setInput(in);
    } else {
      p.setInput(text);
    }
    auto checkBig = [](const Document& d) {
      const Node& seq = d.node(d.child(d.node(0), 0));
      ASSERT_EQ(3003u, seq.count);
      EXPECT_EQ("!one", d.tag(d.node(d.child(seq, 1))));
      EXPECT_EQ("item number 2999", d.text(d.node(d.child(seq, 3001))));
      const Node& alias = d.node(d.child(seq, 3002));
      ASSERT_EQ(NodeKind::alias, alias.kind);
      EXPECT_EQ("head", d.text(d.node(alias.first)));
    };
    auto doc = p.parse();
    ASSERT_TRUE(doc);
    checkBig(*doc);
    p.recycle(std::move(doc));
    doc = p.parse();
    ASSERT_TRUE(doc);
    EXPECT_EQ("D3003:0(Q3004:0[S3004:1's'<!two> A3004:12*a->2])", dump(*doc, 0));
    p.recycle(std::move(doc));
    doc = p.parse();
    ASSERT_TRUE(doc);
    checkBig(*doc);
    // Recycling clears the anchors, so a from the second document must be gone here and unknown in
    // the fourth document.
    EXPECT_EQ(-1, doc->anchor("a"));
    p.recycle(std::move(doc));
    try {
      p.parse();
      ADD_FAILURE() << "an anchor of an earlier document was found";
    } catch (const Error& e) {
      EXPECT_EQ("yaml: unknown anchor 'a' referenced", std::string(e.what()));
    }
  }
}

TEST(NodeTree, Failures) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {"a: *b\n", "yaml: unknown anchor 'b' referenced"},
      {"a: 1\nb: 2\nc: \"x", "yaml: line 3: found unexpected end of stream"},
      {"- a\n- b\nc: d\n", "yaml: line 2: did not find expected '-' indicator"},
      {"a: [1\n", "yaml: line 1: did not find expected ',' or ']'"},
      {"{a: 1\n", "yaml: line 1: did not find expected ',' or '}'"},
      {"...\n", "yaml: did not find expected node content"},
  };
  for (const auto& c : cases) {
    parser p;
    p.setInput(c.text);
    // The second attempt must give the same message, since the parser keeps its first failure.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        p.parse();
        ADD_FAILURE() << "no error for " << c.text;
      } catch (const Error& e) {
        EXPECT_EQ(c.want, std::string(e.what())) << c.text << " attempt " << attempt;
      }
    }
  }
}

TEST(NodeTree, DepthBound) {
  std::string deep(100000, '[');
  parser p;
  p.setInput(deep);
  try {
    p.parse();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("nesting deeper than 1000 levels")) << e.what();
  }
  // 999 nested sequences stay within the bound, while the 100,000 opening brackets above go past
  // it.
  std::string ok = std::string(999, '[') + std::string(999, ']');
  parser q;
  q.setInput(ok);
  EXPECT_TRUE(q.parse());
}

}  // namespace
}  // namespace yaml::detail
