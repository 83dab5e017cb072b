/*
 * Checks SplitDocuments on a stream with a leading comment, flow and block styles, tags, anchors
 * and aliases, a "..." end marker, a tagged document and a long line, then on empty and bare
 * documents and on a parse error. Each text is also read back and compared with the value the
 * stream decoder gives for the same document.
 */
#include "yaml/split.h"

#include <gtest/gtest.h>

#include "yaml/yaml.h"

namespace yaml {
namespace {

TEST(SplitDocuments, EachDocumentAloneWithItsStylesTagsAndAnchors) {
  const std::string text =
      "# leading comment\n"
      "apiVersion: v1\n"
      "kind: ConfigMap\n"
      "metadata:\n"
      "  name: \"café\"\n"
      "  labels: {app: web, tier: 'front'}\n"
      "data: &d\n"
      "  key: !custom value\n"
      "  list: [1, 2]\n"
      "copy: *d\n"
      "---\n"
      "kind: Secret\n"
      "stringData:\n"
      "  text: |\n"
      "    line one\n"
      "    line two\n"
      "...\n"
      "--- !!map\n"
      "long: " +
      std::string(50, 'w') + " " + std::string(50, 'x') + " " + std::string(50, 'y') +
      "\n"
      "日本: 語\n";
  const auto docs = SplitDocuments(text);
  ASSERT_EQ(3u, docs.size());
  // The leading comment is gone, and nested keys move from two to four spaces of indentation.
  EXPECT_EQ(
      "apiVersion: v1\n"
      "kind: ConfigMap\n"
      "metadata:\n"
      "    name: \"café\"\n"
      "    labels: {app: web, tier: 'front'}\n"
      "data: &d\n"
      "    key: !custom value\n"
      "    list: [1, 2]\n"
      "copy: *d\n",
      docs[0]);
  EXPECT_EQ(
      "kind: Secret\n"
      "stringData:\n"
      "    text: |\n"
      "        line one\n"
      "        line two\n",
      docs[1]);
  // The tag from "--- !!map" begins the text, and the long value stays on one line of 152
  // characters.
  EXPECT_EQ(
      "!!map\nlong: " + std::string(50, 'w') + " " + std::string(50, 'x') + " " + std::string(50, 'y') + "\n日本: 語\n",
      docs[2]);
  // Each text reads back to the same values as its document in the stream.
  Decoder decoder(text);
  // The stream decoder and docs are paired by position; this stream has no bare document to skip.
  for (const auto& doc : docs) {
    Value fromStream, alone;
    decoder.Decode(fromStream);
    Unmarshal(doc, alone);
    EXPECT_EQ(fromStream, alone) << doc;
  }
}

TEST(SplitDocuments, EmptyAndBareDocuments) {
  EXPECT_TRUE(SplitDocuments("").empty());
  EXPECT_TRUE(SplitDocuments("# only a comment\n").empty());
  // A lone "---" holds nothing to apply: no text for it.
  EXPECT_TRUE(SplitDocuments("---\n").empty());
  // The empty document between the two "---" lines gives no text, so three documents give two
  // texts.
  EXPECT_EQ(std::vector<std::string>({"a: 1\n", "b: 2\n"}), SplitDocuments("---\na: 1\n---\n---\nb: 2\n"));
  // An explicit empty string and an explicit null are content, so each gives a text.
  EXPECT_EQ(std::vector<std::string>({"\"\"\n", "null\n"}), SplitDocuments("--- \"\"\n--- null\n"));
}

TEST(SplitDocuments, ParseErrorGivesNothing) {
  try {
    // The first document is well formed, yet the error in the second leaves no result at all.
    SplitDocuments("a: 1\n---\nb: [\n");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("yaml: line ")) << e.what();
  }
}

}  // namespace
}  // namespace yaml
