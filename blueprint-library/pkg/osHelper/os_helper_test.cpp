/*
 * Tests the byte-counting width limit, the stty output parser, the spinner-prefix Sprintf against
 * a fake stty, and the os module, using fake executables and environments from the test kit. The
 * clock test swaps WallNow and restores it, so later cases see the real clock.
 */
#include "blueprint-library/pkg/osHelper/os_helper.h"

#include <gtest/gtest.h>

#include "blueprint-library/pkg/util/status.h"
#include "platform/proc/env.h"
#include "tests/kit/fake_bin.h"
#include "tests/kit/helpers.h"

namespace bl::osHelper {
namespace {

using testkit::ErrorOf;

// Width 80 keeps 74 bytes and width 21 keeps 15, while widths of 20 and -1 leave the text whole.
TEST(OsHelper, WidthLimitCountsBytes) {
  const std::string t73(73, 'a'), t74(74, 'b'), t100 = std::string(74, 'c') + std::string(26, 'd');
  struct Case {
    std::string text;
    int width;
    std::string want;
  } cases[] = {
      {t73, 80, t73},
      {t74, 80, t74 + "... "},
      {t100, 80, std::string(74, 'c') + "... "},
      {t100, 20, t100},
      {t100, 21, std::string(15, 'c') + "... "},
      {t100, -1, t100},
      {std::string(11 * 2, 'x')
           .replace(0, 22, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"),
       21, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3... "},  // even inside a character
  };
  // The last case shows that the cut counts bytes: width 21 keeps 15 bytes even when that splits a
  // character.
  for (const auto& c : cases) EXPECT_EQ(c.want, LimitStringToWidth(c.text, c.width)) << c.text << " " << c.width;
}

TEST(OsHelper, SttyOutputParsing) {
  // Only the second field is returned; a leading blank makes the rows field empty, and a missing
  // blank throws before any number is read.
  EXPECT_EQ(80, ParseConsoleWidth("24 80\n"));
  EXPECT_EQ(132, ParseConsoleWidth("50 132 extra"));
  EXPECT_EQ("\"\" is not a whole number", ErrorOf([] { ParseConsoleWidth(" 50 132"); }));
  EXPECT_EQ("unexpected output of stty size", ErrorOf([] { ParseConsoleWidth("80\n"); }));
  EXPECT_EQ("\"\" is not a whole number", ErrorOf([] { ParseConsoleWidth("24  80"); }));
  EXPECT_EQ("\"x\" is not a whole number", ErrorOf([] { ParseConsoleWidth("x 80"); }));
}

TEST(OsHelper, SprintfCutsToTheSttyWidthWithoutEchoingIt) {
  testkit::FakeBin bin;
  bin.rules(R"([{"prog": "stty", "args": ["size"], "stdout": "24 80\n"}])");
  testkit::FakeEnv env(bin);
  // Verbose mode stays on while stdout is captured, to show that running stty prints nothing even
  // then.
  util::VerboseMode = true;
  testing::internal::CaptureStdout();
  const std::string message(70, 'm');
  // Sprintf appends "... " to the format, so 70 characters become 74; with width 80, 74 is not
  // below 74, so the text is cut to 74 bytes and gets a second "... ".
  EXPECT_EQ(message + "... ", Sprintf("%s", message).substr(0, 74));
  EXPECT_EQ(message.substr(0, 70) + "... ... ", Sprintf("%s", message));
  EXPECT_EQ("Fetching pod from ns namespace... ", Sprintf("Fetching %s from %s namespace", "pod", "ns"));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  util::VerboseMode = false;
  EXPECT_EQ(3u, bin.lines("stty").size());  // read anew for every prefix

  // A failing stty leaves Sprintf's result uncut, while ConsoleWidth itself throws the exit
  // status.
  bin.rules(R"([{"prog": "stty", "stderr": "stty: 'standard input': Inappropriate ioctl for device", "exit": 1}])");
  EXPECT_EQ(std::string(100, 'x') + "... ", Sprintf("%s", std::string(100, 'x')));
  EXPECT_EQ("exit status 1", ErrorOf([] { ConsoleWidth(); }));
}

// A fake system that reports whatever name it is given, so both DefaultApiServerUrl branches can
// be checked on one machine.
struct FakeOs : IOperatingSystem {
  std::string name;
  explicit FakeOs(std::string n) : name(std::move(n)) {}
  std::string getOs() const override { return name; }
};

TEST(OsHelper, OsModule) {
  EXPECT_EQ("", DefaultApiServerUrl(FakeOs("linux")));
  const std::string desktop = DefaultApiServerUrl(FakeOs("darwin"));
  EXPECT_EQ(desktop, DefaultApiServerUrl(FakeOs("windows")));
  // Only the scheme and the port are checked, since the alias is a build setting.
  EXPECT_EQ(0u, desktop.rfind("https://", 0));
  EXPECT_EQ(":6443", desktop.substr(desktop.size() - 5));

  testkit::FakeBin bin;  // TZ=UTC
  testkit::FakeEnv env(bin);
  auto saved = WallNow;
  // The fixed instant and the fake environment's time zone make the stamp predictable.
  WallNow = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1706951100)); };
  EXPECT_EQ("20240203-090500", GetPropertyByName("_DateTime"));
  EXPECT_EQ("20240203-090500", GetDateTime());
  WallNow = saved;
  EXPECT_EQ("linux", GetPropertyByName("_operatingSystem"));
  EXPECT_EQ(platform::proc::Getwd() + "/cert.key", GetPropertyByName("GetKeyFileLocation"));
  EXPECT_EQ(platform::proc::Getwd() + "/cert.crt", GetPropertyByName("getcertfilelocation"));
  EXPECT_EQ(DefaultApiServerUrl(OperatingSystem()), GetPropertyByName("_defaultApiServerUrl"));
  // The error repeats the name as given, not lower-cased.
  EXPECT_EQ("OS is not a valid OS module", ErrorOf([] { GetPropertyByName("OS"); }));
}

}  // namespace
}  // namespace bl::osHelper
