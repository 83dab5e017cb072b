#include "blueprint-library/pkg/util/status.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/term/term.h"

namespace bl::util {
namespace {

struct ChildResult {
  std::string out;  // standard output, or both streams when joined
  std::string err;
  int status = -1;  // exit status, -1 when not a normal exit
};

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
    dup2(out[1], 1);
    dup2(joined ? out[1] : err[1], 2);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    body();
    std::_Exit(0);
  }
  close(out[1]);
  close(err[1]);
  ChildResult r;
  r.out = ReadAll(out[0]);
  r.err = ReadAll(err[0]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

void ExitHandler() { (void)!write(1, "exit handler ran\n", 17); }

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

TEST(Fatal, PrintsEvenInQuietModeAndKeepsPercentArguments) {
  ChildResult r = RunChild([] {
    QuietMode = true;
    Fatal("Error: %s (%d%%)\n", "100% %d sure", 5);
  });
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("\x1b[1;33m\x1b[1;31mError: 100% %d sure (5%)\n\x1b[0m\x1b[0m", r.err);
  EXPECT_EQ("", r.out);
}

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
    ASSERT_EQ(20 + want.size(), r.err.size()) << r.err;
    EXPECT_EQ(want, r.err.substr(20));
    // "2006/01/02 15:04:05 "
    std::string stamp = r.err.substr(0, 20);
    for (size_t i = 0; i < stamp.size(); ++i) {
      char want_kind = std::string("dddd/dd/dd dd:dd:dd ")[i];
      if (want_kind == 'd') {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[i]))) << stamp;
      } else {
        EXPECT_EQ(want_kind, stamp[i]) << stamp;
      }
    }
  }
}

// A library failure of the kind a module derives (as the installer does).
class ModuleFatal : public FatalError {
 public:
  using FatalError::FatalError;
};

TEST(FatalError, EndRunPrintsTheTextAsFatalOrAsTheLogLine) {
  ChildResult coloured = RunChild([] {
    std::atexit(ExitHandler);
    try {
      throw ModuleFatal(FatalError::Format("Cannot %s (%d%%)\n", "go on", 5).what());
    } catch (const FatalError& e) {
      EXPECT_FALSE(e.LogLine());
      EndRun(e);
    }
  });
  EXPECT_EQ(1, coloured.status);
  EXPECT_EQ("", coloured.out);
  EXPECT_EQ("\x1b[1;33m\x1b[1;31mCannot go on (5%)\n\x1b[0m\x1b[0m", coloured.err);

  // A text holding "%" is printed as it stands, not read as a format.
  ChildResult percent = RunChild([] { EndRun(FatalError("100% %d sure\n")); });
  EXPECT_EQ("\x1b[1;33m\x1b[1;31m100% %d sure\n\x1b[0m\x1b[0m", percent.err);

  ChildResult line = RunChild([] {
    std::atexit(ExitHandler);
    EndRun(LogFatalError("invalid bitbucket url"));
  });
  EXPECT_EQ(1, line.status);
  EXPECT_EQ("", line.out);
  ASSERT_EQ(20u + 22u, line.err.size()) << line.err;
  EXPECT_EQ("invalid bitbucket url\n", line.err.substr(20));
}

TEST(FatalError, PassFatalRethrowsOnlyTheFailuresThatEndTheRun) {
  // What a caller that rewords the failure being handled makes of it.
  auto reworded = []() -> std::string {
    try {
      try {
        throw;
      } catch (const std::exception& e) {
        PassFatal(e);
        return std::string("Error while working: ") + e.what();
      }
    } catch (const FatalError& e) {
      return std::string("passed: ") + e.what() + (e.LogLine() ? " (log line)" : "");
    }
  };
  auto run = [&](auto error) {
    try {
      throw error;
    } catch (const std::exception&) {
      return reworded();
    }
  };
  EXPECT_EQ("passed: stop\n", run(FatalError("stop\n")));
  EXPECT_EQ("passed: module stop\n", run(ModuleFatal("module stop\n")));
  EXPECT_EQ("passed: unreadable (log line)", run(LogFatalError("unreadable")));
  EXPECT_EQ("Error while working: plain", run(std::runtime_error("plain")));
  EXPECT_EQ("Error while working: wrapped: stop\n",
            run(platform::errors::Error::WithCause("wrapped: stop\n", std::make_exception_ptr(FatalError("stop\n")))));
}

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
  const bool saved = VerboseMode;
  VerboseMode = false;
  EXPECT_EQ("    ", IndentFlexible());
  VerboseMode = true;
  EXPECT_EQ("        ", IndentFlexible());
  VerboseMode = saved;
}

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
  EXPECT_EQ(platform::term::BoldFormat(platform::term::Colour::Magenta), MagentaColor.format);
}

}  // namespace
}  // namespace bl::util
