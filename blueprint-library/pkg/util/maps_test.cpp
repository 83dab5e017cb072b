/*
 * Exercises four map helpers on yaml values and on two test records, Address and Person, which the
 * yaml::Record specializations make walkable by MergeStructFields. Each specialization gives a
 * record name and a tuple of field entries. Person's entries cover every kind of member the merge
 * treats differently. Internal is the one member declared with the key "-", and the last merge
 * expectation relies on that.
 */
#include "blueprint-library/pkg/util/maps.h"

#include <gtest/gtest.h>

namespace maptest {
struct Address {
  std::string City;
  int Zip = 0;
};
// One member of each kind the merge must tell apart: text, number, bool, optional list, optional
// map, plain vector, nested record, unique_ptr, a yaml value, and a member with key "-".
struct Person {
  std::string Name;
  int Age = 0;
  bool Active = false;
  std::optional<std::vector<std::string>> Tags;
  std::optional<std::map<std::string, std::string>> Labels;
  std::vector<std::string> Always;
  Address Home;
  // A unique_ptr member deletes Person's implicit copy operations, so the merge cannot simply
  // assign whole records.
  std::unique_ptr<std::string> Note;
  yaml::Value Extra;
  std::string Internal;
};
}  // namespace maptest

using maptest::Address;
using maptest::Person;

template <>
struct yaml::Record<Address> {
  static constexpr std::string_view name = "util.Address";
  static constexpr auto fields = std::make_tuple(YAML_FIELD(Address, City, ""), YAML_FIELD(Address, Zip, ""));
};
template <>
struct yaml::Record<Person> {
  static constexpr std::string_view name = "util.Person";
  static constexpr auto fields =
      std::make_tuple(YAML_FIELD(Person, Name, ""), YAML_FIELD(Person, Age, ""), YAML_FIELD(Person, Active, ""),
                      YAML_FIELD(Person, Tags, ""), YAML_FIELD(Person, Labels, ""), YAML_FIELD(Person, Always, ""),
                      YAML_FIELD(Person, Home, ""), YAML_FIELD(Person, Note, ""), YAML_FIELD(Person, Extra, ""),
                      YAML_FIELD(Person, Internal, "-"));
};

namespace bl::util {
namespace {

using yaml::Value;

// Arguments as the expectations show them: alignment, label width, value width, line prefix,
// blanks beside each bar, and a flag. With the flag true, rows whose value is empty or only blanks
// are left out, while a null value stays as "<nil>". Rows come in key order.
TEST(Maps, DataMapTable) {
  std::map<std::string, Value> data{{"b", "two\nlines\tx"}, {"a", 1.5}, {"empty", ""}, {"blank", "  "}, {"n", Value()}};
  // Widths traced: label width 6 plus one blank each side gives 8 dashes, and value width 8 gives
  // 10. "two\nlines\tx" has its line end shown as "\n", then keeps 6 characters plus "..", exactly
  // 8.
  EXPECT_EQ(
      "\t -------- ----------\n"
      "\t| LABEL  | VALUE    |\n"
      "\t -------- ----------\n"
      "\t| a      | 1.5      |\n"
      "\t| b      | two\\nl.. |\n"
      "\t| n      | <nil>    |\n"
      "\t -------- ----------\n",
      DataMapTable(data, "left", 6, 8, "\t", 1, true));
  // Right alignment pads on the left; padding 0 puts no blanks beside the bars, and the prefix is
  // empty.
  EXPECT_EQ(
      " ----- -----\n"
      "|LABEL|VALUE|\n"
      " ----- -----\n"
      "|    a|    1|\n"
      " ----- -----\n",
      DataMapTable({{"a", 1}}, "right", 5, 5, "", 0, false));
  // A key one byte over the width is cut; one of the width is kept whole.
  std::string k30(30, 'k'), k31(31, 'q');
  std::string table = DataMapTable({{k30, "x"}, {k31, "y"}}, "left", 30, 50, "\t", 1, true);
  EXPECT_NE(std::string::npos, table.find("| " + k30 + " |"));
  // The 31-byte key keeps 28 bytes plus "..", so a cut text fills the width exactly.
  EXPECT_NE(std::string::npos, table.find("| " + std::string(28, 'q') + ".. |"));
  // With the flag false, a row with an empty value is kept and shows five blanks.
  EXPECT_NE(std::string::npos, DataMapTable({{"e", ""}}, "left", 5, 5, "", 0, false).find("|e    |     |"));
}

TEST(Maps, SortMapStringInterface) {
  std::map<std::string, Value> data{{"b", yaml::Mapping{{"y", 1}, {"x", 2}}}, {"a", "t"}};
  // The copy compares equal, yet adding to its nested mapping leaves the source's mapping at its
  // two entries, so nested values are not shared.
  auto copy = SortMapStringInterface(data);
  EXPECT_EQ(data, copy);
  copy["b"].get<yaml::Mapping>()->set("z", 3);
  EXPECT_EQ(2u, data["b"].get<yaml::Mapping>()->size()) << "the copy is deep";
}

// A lone mapping gives a one-item list, and a sequence gives its mappings in order. A sequence
// with any item that is not a mapping gives an empty result rather than the mappings alone. Text,
// null and an empty sequence give empty.
TEST(Maps, TransformToMap) {
  yaml::Mapping a{{"k", 1}}, b{{"k", 2}};
  EXPECT_EQ(std::vector<yaml::Mapping>{a}, TransformToMap(Value(a)));
  EXPECT_EQ((std::vector<yaml::Mapping>{a, b}), TransformToMap(Value(yaml::Sequence{a, b})));
  EXPECT_TRUE(TransformToMap(Value(yaml::Sequence{a, "x"})).empty());
  EXPECT_TRUE(TransformToMap(Value("x")).empty());
  EXPECT_TRUE(TransformToMap(Value()).empty());
  EXPECT_TRUE(TransformToMap(Value(yaml::Sequence{})).empty());
}

TEST(Maps, MergeStructFields) {
  Person dst;
  dst.Name = "old";
  dst.Age = 40;
  dst.Tags = std::vector<std::string>{"keep"};
  dst.Always = {"dst"};
  dst.Home = {"Lisbon", 1000};
  dst.Extra = "dst";
  dst.Internal = "dst";

  Person src;
  src.Age = 41;
  src.Active = true;
  src.Labels = std::map<std::string, std::string>{};  // present though empty: it counts as set
  src.Home = {"", 2000};                              // a record with one set member is set
  src.Note = std::make_unique<std::string>("n");
  src.Internal = "src";

  // The third argument names members to skip; without it Active would become true from src.
  MergeStructFields(dst, src, {"Active"});
  EXPECT_EQ("old", dst.Name) << "an empty text leaves the destination";
  EXPECT_EQ(41, dst.Age);
  EXPECT_FALSE(dst.Active) << "skipped by name";
  EXPECT_EQ(std::vector<std::string>{"keep"}, *dst.Tags) << "an absent list leaves the destination";
  ASSERT_TRUE(dst.Labels.has_value());
  EXPECT_TRUE(dst.Always.empty()) << "a list that cannot be absent always counts as set";
  // Home is replaced whole: City "Lisbon" is lost although src's City is empty, so nested records
  // are not merged member by member.
  EXPECT_EQ("", dst.Home.City);
  EXPECT_EQ(2000, dst.Home.Zip);
  ASSERT_TRUE(dst.Note);
  EXPECT_EQ("n", *dst.Note);
  EXPECT_NE(src.Note.get(), dst.Note.get());
  EXPECT_EQ(Value("dst"), dst.Extra) << "a null value leaves the destination";
  EXPECT_EQ("src", dst.Internal) << "members without a YAML key merge too";
}

}  // namespace
}  // namespace bl::util
