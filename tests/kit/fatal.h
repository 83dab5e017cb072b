#pragma once
// The failures that end a run, caught where a unit test calls the library: their
// text is what the command would print inside the fatal colours (or after the log
// line's date and time).
#include <gtest/gtest.h>

#include <string>

#include "blueprint-library/pkg/util/status.h"

namespace testkit {

// The text of the run's end `call` throws; a test failure when it returns or the
// end is the log-line kind. Any other exception goes on to fail the test.
template <class F>
std::string FatalThrown(F&& call) {
  try {
    call();
  } catch (const bl::util::RunEnd& e) {
    EXPECT_FALSE(e.logForm) << e.text;
    return e.text;
  }
  ADD_FAILURE() << "the run did not end";
  return "";
}

// The same for a failure printed as LogFatal's line.
template <class F>
std::string LogFatalThrown(F&& call) {
  try {
    call();
  } catch (const bl::util::RunEnd& e) {
    EXPECT_TRUE(e.logForm) << e.text;
    return e.text;
  }
  ADD_FAILURE() << "the run did not end";
  return "";
}

}  // namespace testkit
