/*
 * Tests the console output operations, the fatal endings, RunEnd and WithContext, indentation and
 * the colour formatters. Fatal, LogFatal and EndRun end the process, so each such case runs in a
 * forked child through RunChild. The child's streams and exit status come back for checking.
 * ExitHandler, registered with atexit in the child, would print if exit handlers ran; the empty or
 * unchanged standard output shows they do not.
 */
#include "blueprint-library/pkg/util/status.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/errors/errors.h"
#include "platform/term/term.h"

namespace bl::util {
namespace {

struct ChildResult {
  std::string out;  // standard output, or both streams when joined
  std::string err;
  int status = -1;  // exit status, -1 when not a normal exit
};

// Reads until read returns 0 at end of file or -1 on error; either way the text gathered so far is
// returned.
std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

// Runs body in a child process with its output streams on pipes (one pipe for both
// when joined); the child ends with status 0 when body returns.
ChildResult RunChild(const std::function<void()>& body, bool joined = false) {
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // The child points descriptors 1 and 2 at the pipes, then closes all four originals, so only 1
    // and 2 hold the write ends.
    dup2(out[1], 1);
    dup2(joined ? out[1] : err[1], 2);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    body();
    // _Exit skips atexit handlers and the test framework's teardown in the child, so a body that
    // returns gives status 0.
    std::_Exit(0);
  }
  // The parent must close its write ends, or ReadAll would never see end of file after the child
  // exits.
  close(out[1]);
  close(err[1]);
  ChildResult r;
  r.out = ReadAll(out[0]);
  r.err = ReadAll(err[0]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal keeps status -1.
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

// 17 is the byte length of "exit handler ran\n"; "(void)!" discards write's result.
void ExitHandler() { (void)!write(1, "exit handler ran\n", 17); }

// Expected nesting: yellow start, red start, text, red reset, yellow reset. "before" arrives and
// nothing after it, so no exit handler ran.
TEST(Fatal, WritesRedInsideYellowAndExitsAtOnce) {
  ChildResult r = RunChild([] {
    std::atexit(ExitHandler);
    Info("before\n");
    Fatal("%s\n", "it broke");
  });
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("\x1b[1;33m\x1b[1;31mit broke\n\x1b[0m\x1b[0m", r.err);
  EXPECT_EQ("before\n", r.out);  // no exit handler, nothing after
}

// Quiet mode does not silence Fatal. A "%" inside an argument is not read again as a format, and
// "%%" in the format gives "%".
TEST(Fatal, PrintsEvenInQuietModeAndKeepsPercentArguments) {
  ChildResult r = RunChild([] {
    QuietMode = true;
    Fatal("Error: %s (%d%%)\n", "100% %d sure", 5);
  });
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("\x1b[1;33m\x1b[1;31mError: 100% %d sure (5%)\n\x1b[0m\x1b[0m", r.err);
  EXPECT_EQ("", r.out);
}

// The second text already ends with a line end, so none is added; the first gets one.
TEST(LogFatal, PlainTimeStampedLineAndExitAtOnce) {
  for (std::string text : {"invalid bitbucket url", "already ended\n"}) {
    ChildResult r = RunChild([&] {
      std::atexit(ExitHandler);
      QuietMode = true;
      LogFatal(text);
    });
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    std::string want = text.back() == '\n' ? text : text + "\n";
    // 20 is the length of the stamp "dddd/dd/dd dd:dd:dd ".
    ASSERT_EQ(20 + want.size(), r.err.size()) << r.err;
    EXPECT_EQ(want, r.err.substr(20));
    // "2006/01/02 15:04:05 "
    std::string stamp = r.err.substr(0, 20);
    for (size_t i = 0; i < stamp.size(); ++i) {
      // Each 'd' in the pattern stands for one digit; any other character must match exactly.
      char want_kind = std::string("dddd/dd/dd dd:dd:dd ")[i];
      if (want_kind == 'd') {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[i]))) << stamp;
      } else {
        EXPECT_EQ(want_kind, stamp[i]) << stamp;
      }
    }
  }
}

// Format builds the text with Sprintf, and EndRun prints it as Fatal does, with the process ending
// with status 1.
TEST(RunEnd, EndRunPrintsTheTextAsFatalOrAsTheLogLine) {
  ChildResult coloured = RunChild([] {
    std::atexit(ExitHandler);
    try {
      throw RunEnd::Format("Cannot %s (%d%%)\n", "go on", 5);
    } catch (const RunEnd& e) {
      EXPECT_FALSE(e.logForm);
      EndRun(e);
    }
  });
  EXPECT_EQ(1, coloured.status);
  EXPECT_EQ("", coloured.out);
  EXPECT_EQ("\x1b[1;33m\x1b[1;31mCannot go on (5%)\n\x1b[0m\x1b[0m", coloured.err);

  // A text holding "%" is printed as it stands, not read as a format.
  ChildResult percent = RunChild([] { EndRun(RunEnd{"100% %d sure\n"}); });
  EXPECT_EQ("\x1b[1;33m\x1b[1;31m100% %d sure\n\x1b[0m\x1b[0m", percent.err);

  ChildResult line = RunChild([] {
    std::atexit(ExitHandler);
    EndRun(RunEnd::Log("invalid bitbucket url"));
  });
  EXPECT_EQ(1, line.status);
  EXPECT_EQ("", line.out);
  // The stamp's 20 bytes plus the 21-byte text and its added line end.
  ASSERT_EQ(20u + 22u, line.err.size()) << line.err;
  EXPECT_EQ("invalid bitbucket url\n", line.err.substr(20));
}

// RunEnd derives from no std::exception, so a catch of std::exception does not see it, and the
// outer handler gets its text and log flag unchanged.
TEST(RunEnd, HandlersOfOrdinaryFailuresNeitherSwallowNorRewordIt) {
  // What a caller that rewords every failure it handles makes of each.
  auto run = [](auto error) -> std::string {
    try {
      try {
        throw error;
      } catch (const std::exception& e) {
        return std::string("Error while working: ") + e.what();
      }
    } catch (const RunEnd& e) {
      return "passed: " + e.text + (e.logForm ? " (log line)" : "");
    }
  };
  EXPECT_EQ("passed: stop\n", run(RunEnd{"stop\n"}));
  EXPECT_EQ("passed: unreadable (log line)", run(RunEnd::Log("unreadable")));
  EXPECT_EQ("Error while working: plain", run(std::runtime_error("plain")));
}

// With Caught set to platform::errors::Error, only that kind is reworded through wrap. RunEnd and
// std::runtime_error leave unchanged, and a step that returns gives its value.
TEST(RunEnd, WithContextRewordsTheFailuresOfItsKindOnly) {
  // What the step's failure becomes: reworded, passed as it is, or left alone.
  auto run = [](auto error) -> std::string {
    try {
      return WithContext<platform::errors::Error>(
          [&]() -> std::string { throw error; },
          [](const std::string& why) { return RunEnd{"while working: " + why}; });
    } catch (const RunEnd& e) {
      return "end: " + e.text + (e.logForm ? " (log line)" : "");
    } catch (const std::exception& e) {
      return std::string("other: ") + e.what();
    }
  };
  EXPECT_EQ("end: while working: bad", run(platform::errors::Error("bad")));
  EXPECT_EQ("end: stop\n", run(RunEnd{"stop\n"}));
  EXPECT_EQ("end: unreadable (log line)", run(RunEnd::Log("unreadable")));
  EXPECT_EQ("other: plain", run(std::runtime_error("plain")));
  EXPECT_EQ("done",
            WithContext([] { return std::string("done"); }, [](const std::string& why) { return RunEnd{why}; }));
}

// Both streams share one pipe. The expected output keeps call order because WriteOut flushes the C
// and C++ buffers and writes each message itself. Verbose prints nothing with VerboseMode off.
TEST(Output, OrderHoldsOnOnePipe) {
  ChildResult r = RunChild(
      [] {
        Info("one %d\n", 1);
        Error("two %s\n", "x");
        Verbose("hidden\n");
        Info("three\n");
        Error("four\n");
      },
      true);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("one 1\n\x1b[1;33mtwo x\n\x1b[0mthree\n\x1b[1;33mfour\n\x1b[0m", r.out);
}

// Each case runs in a child, so the switches it sets never reach the test process. The last row
// shows verbose beating quiet, and Error prints in every case.
TEST(Output, Switches) {
  struct Case {
    bool verbose;
    bool quiet;
    std::string out;
  };
  const Case cases[] = {
      {false, false, "info\n"},
      {true, false, "verbose\ninfo\n"},
      {false, true, ""},
      {true, true, "verbose\ninfo\n"},
  };
  for (const auto& c : cases) {
    ChildResult r = RunChild([&] {
      VerboseMode = c.verbose;
      QuietMode = c.quiet;
      Verbose("verbose\n");
      Info("info\n");
      Error("error\n");
    });
    EXPECT_EQ(c.out, r.out) << c.verbose << c.quiet;
    EXPECT_EQ("\x1b[1;33merror\n\x1b[0m", r.err) << c.verbose << c.quiet;
  }
}

// A format with no arguments still goes through Sprintf: a trailing lone "%" gives "%!(NOVERB)"
// and a verb without an argument gives "%!d(MISSING)".
TEST(Output, MessagesWithoutArgumentsAndStrayPercent) {
  ChildResult r = RunChild([] {
    Info("already formatted\n");
    Info("50%");
    Error("%d\n");
  });
  EXPECT_EQ("already formatted\n50%!(NOVERB)", r.out);
  EXPECT_EQ("\x1b[1;33m%!d(MISSING)\n\x1b[0m", r.err);
}

TEST(IndentFlexible, FourOrEightBlanks) {
  // VerboseMode is process-wide, so its value is saved and restored.
  const bool saved = VerboseMode;
  VerboseMode = false;
  EXPECT_EQ("    ", IndentFlexible());
  VerboseMode = true;
  EXPECT_EQ("        ", IndentFlexible());
  VerboseMode = saved;
}

// The many-argument row shows Sprint's joining: a blank goes only between two neighbours that are
// both non-text ("1 2", "3.5 <nil>"). A "%" in the text is not read as a format.
TEST(Colors, FormattersAndRoles) {
  struct Case {
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {BlackColor("x"), "\x1b[1;30mx\x1b[0m"},
      {RedColor("x"), "\x1b[1;31mx\x1b[0m"},
      {GreenColor("x"), "\x1b[1;32mx\x1b[0m"},
      {YellowColor("x"), "\x1b[1;33mx\x1b[0m"},
      {BlueColor("x"), "\x1b[1;34mx\x1b[0m"},
      {MagentaColor("x"), "\x1b[1;35mx\x1b[0m"},
      {CyanColor("x"), "\x1b[1;36mx\x1b[0m"},
      {WhiteColor("x"), "\x1b[1;37mx\x1b[0m"},
      {HighlightColor("path"), CyanColor("path")},
      {ErrorColor("e"), YellowColor("e")},
      {FatalColor("f"), RedColor("f")},
      {GreenColor("a", "b", 1, 2, "c", 3.5, nullptr), "\x1b[1;32mab1 2c3.5 <nil>\x1b[0m"},
      {RedColor(), "\x1b[1;31m\x1b[0m"},
      {RedColor("100%"), "\x1b[1;31m100%\x1b[0m"},
      {Color("<%s>")("a", 1), "<a1>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, c.got);
  // The magenta format must equal what platform::term builds for bold magenta.
  EXPECT_EQ(platform::term::BoldFormat(platform::term::Colour::Magenta), MagentaColor.format);
}

}  // namespace
}  // namespace bl::util
