/*
 * Checks DocumentReader on inline texts and on a fixture. It covers the position reported for each
 * document, the start position a failed decode carries, and per-call tag switches, with the
 * decoded fields written back through yaml::Marshal. ReadAll drives one reader until EndOfInput or
 * the first DocumentDecodeError, so each case compares one whole ordered list of outcomes.
 */
#include "pkg/qz/document.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/kit/run.h"
#include "yaml/encode.h"

namespace qz {
namespace {

// QZ_SOURCE_DIR must come from the build as a macro; the trailing slash lets fixture names be
// appended directly.
const std::string kFixtures = std::string(QZ_SOURCE_DIR) + "/tests/fixtures/ascode/";

// Every document of the text as "line:column kind", or the failure as
// "line:column error" for the document that failed, which ends the reading.
std::vector<std::string> ReadAll(const std::string& text) {
  std::istringstream in(text);
  DocumentReader reader(in);
  std::vector<std::string> out;
  while (true) {
    try {
      // The switches are File, Format, Value in that order, as the fixture test's checks of
      // first.Process show. Here File is off and Format and Value are on.
      Document d = reader.ReadNextYamlDocumentWithProcess({false, true, true});
      out.push_back(std::to_string(d.Line) + ":" + std::to_string(d.Column) + " " + d.Kind);
    } catch (const yaml::EndOfInput&) {
      return out;
    } catch (const DocumentDecodeError& e) {
      // Recording the failure ends the list, so no later document is read even if the input holds
      // more.
      out.push_back(std::to_string(e.Failed.Line) + ":" + std::to_string(e.Failed.Column) + " " + e.what());
      return out;
    }
  }
}

// Lines count from 1 and columns from 0, so two leading blanks give 1:2. Empty and comment-only
// inputs give no documents. After eight blank lines and a separator, the second document sits at
// 11:0.
TEST(DocumentReader, Positions) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"kind: A\n", {"1:0 A"}},
      {"", {}},
      {"# only a comment\n", {}},
      {"# one\n# two\nkind: A\n", {"4:0 A"}},
      {"---\nkind: A\n", {"1:0 A"}},
      {"kind: A\n---\nkind: B\n---\nkind: C\n", {"1:0 A", "3:0 B", "5:0 C"}},
      {"kind: A\n\n\n\n\n\n\n\n\n---\nkind: B\n", {"1:0 A", "11:0 B"}},
      {"  kind: A\n", {"1:2 A"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, ReadAll(c.text)) << c.text;
}

// Duplicate keys, unknown fields and repeated map keys each report the start of the document that
// failed, after the documents read before it. The syntax error case expects 1:0 as it stands.
TEST(DocumentReader, StrictFailuresCarryTheDocumentStart) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"kind: A\nkind: B\n",
       {"1:0 yaml: unmarshal errors:\n  line 2: field kind already set in type qz.unmarshalleddocument"}},
      {"kind: A\n---\nkind: B\nunknown: 1\n",
       {"1:0 A", "3:0 yaml: unmarshal errors:\n  line 4: field unknown not found in type qz.unmarshalleddocument"}},
      {"kind: A\n---\nmetadata:\n  a: 1\n  a: 2\n",
       {"1:0 A", "3:0 yaml: unmarshal errors:\n  line 5: key \"a\" already set in map"}},
      {"kind: A\n---\nkind: [\n", {"1:0 A", "1:0 yaml: line 3: did not find expected node content"}},
      {"just text\n",
       {"1:0 yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `just text` into "
        "qz.unmarshalleddocument"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, ReadAll(c.text)) << c.text;
}

// Each call takes its own switches, so one reader can resolve tags for one document and leave them
// for the next.
TEST(DocumentReader, ContentSwitchesAndWritingBack) {
  std::istringstream in(testkit::ReadFile(kFixtures + "positions.yaml"));
  DocumentReader reader(in);
  Document first = reader.ReadNextYamlDocumentWithProcess({true, false, true});
  EXPECT_EQ(4, first.Line) << "the document starts at its first key, after the comments";
  EXPECT_TRUE(first.Process.File);
  EXPECT_FALSE(first.Process.Format);
  EXPECT_TRUE(first.Process.Value);
  EXPECT_TRUE(first.Metadata.empty()) << "absent metadata reads as an empty mapping";
  EXPECT_EQ("", first.Zip);
  EXPECT_EQ("kind: Applications\napiVersion: qz-deploy/v1\nspec:\n- name: Applications/first\n",
            yaml::Marshal(static_cast<const UnmarshalledDocument&>(first)));

  Document second = reader.ReadNextYamlDocumentWithProcess({false, false, false});
  EXPECT_EQ(8, second.Line);
  EXPECT_EQ("kind: Templates\napiVersion: qz-release/v1\nmetadata:\n  home: Folder\nspec:\n  name: second\n",
            yaml::Marshal(static_cast<const UnmarshalledDocument&>(second)));

  Document third = reader.ReadNextYamlDocumentWithProcess({false, false, false});
  EXPECT_EQ(15, third.Line);
  // With Format and Value off, the !format and !value tags stay in the written text.
  EXPECT_EQ(
      "kind: Environments\napiVersion: qz-deploy/v1\nspec:\n- name: !format Env-%suffix%\ndata: !value someValue\n",
      yaml::Marshal(static_cast<const UnmarshalledDocument&>(third)));
  // Reading past the end throws EndOfInput again, so repeated calls at the end are allowed.
  EXPECT_THROW(reader.ReadNextYamlDocumentWithProcess({false, false, false}), yaml::EndOfInput);
  EXPECT_THROW(reader.ReadNextYamlDocumentWithProcess({false, false, false}), yaml::EndOfInput);
}

}  // namespace
}  // namespace qz
