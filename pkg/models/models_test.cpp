/*
 * Checks that a nested preview reply decodes into the models records, and that a missing task and
 * a wrongly typed steps value are handled as expected.
 */
#include "pkg/models/models.h"

#include <gtest/gtest.h>

namespace models {
namespace {

TEST(Models, PreviewTreeDecodes) {
  PreviewResponse r;
  // Lower-case keys fill the capitalised fields, and a null children value leaves an empty vector.
  platform::json::Decode(R"({"task":{"description":"Deploy","steps":[
      {"name":"a","isParallel":true,"children":[{"name":"a1"},{"name":"a2","children":null}]},{"name":"b"}]}})",
                         r);
  ASSERT_TRUE(r.Task.has_value());
  EXPECT_EQ("Deploy", r.Task->Description);
  ASSERT_EQ(2u, r.Task->Steps.size());
  EXPECT_TRUE(r.Task->Steps[0].IsParallel);
  EXPECT_EQ("a2", r.Task->Steps[0].Children[1].Name);
  EXPECT_TRUE(r.Task->Steps[0].Children[1].Children.empty());
  EXPECT_FALSE(r.Task->Steps[1].IsParallel);

  PreviewResponse none;
  platform::json::Decode("{}", none);
  EXPECT_FALSE(none.Task.has_value());
  // Steps given as an object instead of an array throws UnmarshalTypeError.
  EXPECT_THROW(platform::json::Decode(R"({"task":{"steps":{}}})", none), platform::json::UnmarshalTypeError);
}

}  // namespace
}  // namespace models
