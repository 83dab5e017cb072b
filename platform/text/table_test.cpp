#include "platform/text/table.h"

#include <gtest/gtest.h>

namespace platform::text {
namespace {

TEST(TextTable, DisplayWidth) {
  EXPECT_EQ(0, DisplayWidth(""));
  EXPECT_EQ(5, DisplayWidth("plain"));
  EXPECT_EQ(4, DisplayWidth("\xe6\x97\xa5\xe6\x9c\xac"));  // two wide ideographs
  EXPECT_EQ(1, DisplayWidth("e\xcc\x81"));                 // e with a combining acute accent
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
  // Each cell fills its first lines greedily as 29/16, 30/25/6 and 29/7 columns; the
  // even breaks differ, and the column is only as wide as its widest line.
  struct Case {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    std::string want;
  };
  const std::string word(35, 'w');
  const Case cases[] = {
      {{"ID", "Message"},
       {{"x", "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii j"}},
       "  ID |         MESSAGE           \n    "
       "-----+---------------------------\n    "
       "  x  | aaaa bbbb cccc dddd eeee  \n    "
       "     | ffff gggg hhhh iiii j     \n    "},
      {{"ID", "Problem"},
       {{"Apps/a1", "The value of property url must be a valid address of the server"}, {"Apps/a2", "ok"}},
       "    ID    |        PROBLEM         \n    "
       "----------+------------------------\n    "
       "  Apps/a1 | The value of property  \n    "
       "          | url must be a valid    \n    "
       "          | address of the server  \n    "
       "  Apps/a2 | ok                     \n    "},
      // A word longer than 30 columns keeps a line of its own; the lines around it
      // still hold at most 30.
      {{"M"},
       {{"a\nb " + word + " c d e f g h i j k l m n o p q r s t u"}},
       "                   M                   \n    "
       "---------------------------------------\n    "
       "  a b                                  \n    "
       "  " +
           word +
           "  \n    "
           "  c d e f g h i j k l                  \n    "
           "  m n o p q r s t u                    \n    "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows[0].back());
    EXPECT_EQ("\n    T\n\n    " + c.want, TableText("T", c.header, c.rows));
  }
}

TEST(TextTable, LongWordWidensItsColumnAndShortCellsKeepTheirLines) {
  std::string word(35, 'w');
  auto text = TableText("T", {"A", "B"}, {{word + " tail", "one\ntwo"}});
  EXPECT_EQ(
      "\n    T\n\n    "
      "                   A                  |  B   \n    "
      "--------------------------------------+------\n    "
      "  " +
          word +
          " | one  \n    "
          "  tail                                | two  \n    ",
      text);
}

}  // namespace
}  // namespace platform::text
