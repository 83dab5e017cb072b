#include "platform/text/table.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(TextTable, DisplayWidth) {
  EXPECT_EQ(0, DisplayWidth(""));
  EXPECT_EQ(5, DisplayWidth("plain"));
  EXPECT_EQ(4, DisplayWidth("\xe6\x97\xa5\xe6\x9c\xac"));  // two wide ideographs
  EXPECT_EQ(1, DisplayWidth("e\xcc\x81"));               // e with a combining acute accent
  EXPECT_EQ(4, DisplayWidth("caf\xc3\xa9"));
}

TEST(TextTable, LayoutWithCentredHeaderAndAlignedCells) {
  // Header odd blanks go right; number cells are right-aligned, others left.
  EXPECT_EQ(
      "\n    Validation failed for the following CIs:\n\n    "
      "    ID    | PROPERTY |  PROBLEM    \n    "
      "----------+----------+-------------\n    "
      "  Apps/a1 | title    | is missing  \n    "
      "    1,234 |     12.5 |         -7  \n    ",
      TableText("Validation failed for the following CIs:", {"ID", "Property", "Problem"},
                {{"Apps/a1", "title", "is missing"}, {"1,234", "12.5", "-7"}}));
}

TEST(TextTable, NumbersAndHeaderBlanks) {
  auto text = TableText("T", {"plugin_id", "version"}, {{"1,234.50", "v1.2"}, {"12,34", "10"}});
  EXPECT_EQ(
      "\n    T\n\n    "
      "  PLUGIN ID | VERSION  \n    "
      "------------+----------\n    "
      "   1,234.50 | v1.2     \n    "
      "  12,34     |      10  \n    ",
      text);
}

TEST(TextTable, LongCellsWrapEvenly) {
  auto text = TableText("T", {"ID", "Message"},
                        {{"x", "aaaaaaaaaa bbbbbbbbb ccccccccc ddddddddddddddddddd eeeeeeeeeeeeeeeeeeee"}});
  EXPECT_EQ(
      "\n    T\n\n    "
      "  ID |            MESSAGE              \n    "
      "-----+---------------------------------\n    "
      "  x  | aaaaaaaaaa bbbbbbbbb            \n    "
      "     | ccccccccc ddddddddddddddddddd   \n    "
      "     | eeeeeeeeeeeeeeeeeeee            \n    ",
      text);
}

TEST(TextTable, LongWordWidensItsColumnAndShortCellsKeepTheirLines) {
  std::string word(35, 'w');
  auto text = TableText("T", {"A", "B"}, {{word + " tail", "one\ntwo"}});
  EXPECT_EQ(
      "\n    T\n\n    "
      "                   A                  |  B   \n    "
      "--------------------------------------+------\n    "
      "  " + word + " | one  \n    "
      "  tail                                | two  \n    ",
      text);
}

}  // namespace
}  // namespace platform::text
