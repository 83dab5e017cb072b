/*
 * Checks how Wrap, Errorf and the exception_ptr constructor join message and cause. Also checks
 * when a wrapped cause keeps its type for Is and As: only when it is wrapped inside the handler of
 * that very exception.
 */
#include "platform/errors/errors.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace platform::errors {
namespace {

// A subclass defined here shows Is works for types outside the errors library.
class ConfigMissing : public Error {
 public:
  using Error::Error;
};

TEST(Error, MessagesAndCauses) {
  struct Case {
    std::string got;
    std::string want;
  };
  const std::runtime_error io("permission denied");
  const Error inner = Error::Wrap("open x", io);
  // %w prints the cause's text as %s would. "f.yaml" is not an exception, so io becomes the cause.
  // A null exception_ptr adds no ": " suffix.
  const Case cases[] = {
      {Error("exact text\n").what(), "exact text\n"},
      {Error::Wrap("reading config", io).what(), "reading config: permission denied"},
      {Error::Wrap("outer", inner).what(), "outer: open x: permission denied"},
      {Errorf("cannot load %s: %w", "f.yaml", io).what(), "cannot load f.yaml: permission denied"},
      {Errorf("%d items", 3).what(), "3 items"},
      {Error("x", std::exception_ptr()).what(), "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, c.got);
}

TEST(Error, CauseKeepsItsKindWhenWrappedInAHandler) {
  try {
    try {
      throw NotExist("stat /nope: no such file or directory");
    } catch (const std::exception& e) {
      // `e` is the exception being handled, so CaptureCause keeps it with its NotExist type.
      throw Error::Wrap("reading values", e);
    }
  } catch (const Error& e) {
    EXPECT_STREQ("reading values: stat /nope: no such file or directory", e.what());
    ASSERT_TRUE(e.Cause());
    EXPECT_TRUE(Is<NotExist>(e));
    EXPECT_FALSE(Is<EndOfInput>(e));
    EXPECT_STREQ("stat /nope: no such file or directory", As<NotExist>(e)->what());
  }
}

TEST(Error, ErrorfWrapsTheCauseInAHandler) {
  try {
    try {
      throw EndOfInput("EOF");
    } catch (const EndOfInput& e) {
      // Errorf passes `e` to CaptureCause inside its handler, so EndOfInput survives as the cause.
      throw Errorf("decode: %w", e);
    }
  } catch (const Error& e) {
    EXPECT_STREQ("decode: EOF", e.what());
    EXPECT_TRUE(Is<EndOfInput>(e));
  }
}

TEST(Error, SubclassesAreToldApart) {
  ConfigMissing missing("Config File \"config\" Not Found");
  EXPECT_TRUE(Is<ConfigMissing>(missing));
  EXPECT_TRUE(Is<Error>(missing));
  EXPECT_FALSE(Is<NotExist>(missing));
  // Outside a handler the text survives, the kind does not.
  Error wrapped = Error::Wrap("context", NotExist("gone"));
  EXPECT_STREQ("context: gone", wrapped.what());
  EXPECT_FALSE(Is<NotExist>(wrapped));
}

}  // namespace
}  // namespace platform::errors
