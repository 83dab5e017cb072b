#include "blueprint-library/pkg/util/status.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "platform/fs/fs.h"
#include "platform/proc/runner.h"
#include "platform/term/term.h"

namespace bl::util {

bool VerboseMode = false;
bool QuietMode = false;

namespace {

// Outside programs echo their command lines as verbose output, registered secrets masked.
void EchoVerbose(const std::string& line) { Verbose("%s", line); }
[[maybe_unused]] const bool kEchoHooked = (platform::proc::Echo = &EchoVerbose, true);

}  // namespace

void WriteOut(int fd, std::string_view text) {
  // Text that others left in the C or C++ buffers goes first, so order holds.
  std::cout.flush();
  std::fflush(stdout);
  platform::fs::TryWriteAll(fd, platform::term::PrintableKeepingColours(text));
}

void ExitAfterFatal() { std::_Exit(1); }

void LogFatal(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::string line = platform::gofmt::Sprintf("%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1,
                                              tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  line += text;
  if (line.back() != '\n') line += '\n';
  WriteOut(2, line);
  ExitAfterFatal();
}

void EndRun(const RunEnd& end) {
  if (end.logForm) LogFatal(end.text);
  Fatal("%s", end.text);
}

std::string ColorFormatter::Apply(std::string_view text) const { return platform::gofmt::Sprintf(format, text); }

std::string IndentFlexible() { return VerboseMode ? std::string(8, ' ') : std::string(4, ' '); }

}  // namespace bl::util
