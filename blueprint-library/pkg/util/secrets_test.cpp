/*
 * Checks that registered texts are masked by MaskSecrets and in what Info and Error print, while a
 * text too short to register stays.
 */
#include "blueprint-library/pkg/util/secrets.h"

#include <gtest/gtest.h>

#include "blueprint-library/pkg/util/status.h"

namespace bl::util {
namespace {

// Clears at both ends because the list is process-wide and would carry into other tests.
TEST(Secrets, RegisteredTextsAreMaskedInEveryConsoleLine) {
  ClearSecrets();
  EXPECT_EQ("hunter2 as is", MaskSecrets("hunter2 as is"));
  RegisterSecret("hunter2");
  RegisterSecret("hunter2-long");
  RegisterSecret("abc");  // too short to mask
  // "hunter2-long" is masked whole, before "hunter2" can match inside it.
  EXPECT_EQ("Value '*****' and ***** and abc", MaskSecrets("Value 'hunter2' and hunter2-long and abc"));

  testing::internal::CaptureStdout();
  Info("circular reference in:\nk=%s\n", "hunter2");
  EXPECT_EQ("circular reference in:\nk=*****\n", testing::internal::GetCapturedStdout());
  testing::internal::CaptureStderr();
  Error("%s", "x hunter2");
  // Error's yellow wraps the already masked text.
  EXPECT_EQ("\x1b[1;33mx *****\x1b[0m", testing::internal::GetCapturedStderr());
  ClearSecrets();
}

}  // namespace
}  // namespace bl::util
