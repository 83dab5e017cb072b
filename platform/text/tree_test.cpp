/*
 * Checks Tree::String against whole expected outputs for a table of shapes built by lambdas. It
 * also checks that references returned by AddChild build the structure read back through Children.
 */
#include "platform/text/tree.h"

#include <gtest/gtest.h>

#include <functional>

namespace platform::text {
namespace {

// One case: a name shown on failure, a builder called once for the case, and the exact expected
// text.
struct Shape {
  const char* name;
  std::function<Tree()> build;
  std::string want;
};

TEST(TextTree, Shapes) {
  const Shape shapes[] = {
      {"root only", [] { return Tree("Deploy app"); }, "Deploy app\n"},
      {"empty root text", [] { return Tree(); }, "\n"},
      {"flat",
       [] {
         Tree t("T");
         t.AddChild("a");
         t.AddChild("b");
         return t;
       },
       "T\n├── a\n└── b\n"},
      {"children under a middle node",
       [] {
         Tree t("Deploy app");
         // prepare gets its children before Run is added to t, since the returned reference only
         // lasts until the next child is added to t.
         Tree& prepare = t.AddChild("Prepare");
         prepare.AddChild("A");
         prepare.AddChild("B");
         t.AddChild("Run");
         return t;
       },
       "Deploy app\n├── Prepare\n│   ├── A\n│   └── B\n└── Run\n"},
      {"deep, last ancestors give blanks",
       [] {
         Tree t("R");
         Tree& a = t.AddChild("a");
         Tree& a1 = a.AddChild("a1");
         a1.AddChild("a1x");
         // Chained AddChild puts a2x under a2, not under a.
         a.AddChild("a2").AddChild("a2x");
         Tree& b = t.AddChild("b");
         b.AddChild("b1").AddChild("b1x");
         b.AddChild("b2");
         return t;
       },
       "R\n"
       "├── a\n"
       "│   ├── a1\n"
       "│   │   └── a1x\n"
       "│   └── a2\n"
       "│       └── a2x\n"
       "└── b\n"
       "    ├── b1\n"
       "    │   └── b1x\n"
       "    └── b2\n"},
      {"texts unchanged, line breaks not indented",
       [] {
         Tree t("two\nlines");
         // Escape sequences and embedded line breaks pass through, and the line after a break gets
         // no prefix, as the expected text shows.
         t.AddChild("x\ny").AddChild("\x1b[32m[Parallel]\x1b[0m z");
         t.AddChild("");
         return t;
       },
       "two\nlines\n├── x\ny\n│   └── \x1b[32m[Parallel]\x1b[0m z\n└── \n"},
  };
  for (const auto& s : shapes) EXPECT_EQ(s.want, s.build().String()) << s.name;
}

TEST(TextTree, NodesKeepTheirChildren) {
  Tree t("root");
  t.AddChild("a").AddChild("a1");
  t.AddChild("b");
  ASSERT_EQ(2u, t.Children().size());
  EXPECT_EQ("a", t.Children()[0].Text());
  ASSERT_EQ(1u, t.Children()[0].Children().size());
  EXPECT_EQ("a1", t.Children()[0].Children()[0].Text());
  EXPECT_TRUE(t.Children()[1].Children().empty());
}

}  // namespace
}  // namespace platform::text
