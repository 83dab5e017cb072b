// Console output: the verbosity switches, the four output operations and the colours.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/gofmt/gofmt.h"

namespace bl::util {

// Process-wide switches, set by the global flags.
extern bool VerboseMode;
extern bool QuietMode;

// Writes the whole text to the descriptor with one write call (more only when the
// system takes a part); failures are ignored. Every console line passes here, and
// here alone is text from outside qz (servers, repositories, blueprints, answers,
// packages, tool output) made printable, wherever in the line it stands: control
// characters are shown as "\u001b" and the like, while qz's own colours stay
// (platform::term::PrintableKeepingColours).
void WriteOut(int fd, std::string_view text);
[[noreturn]] void ExitAfterFatal();

// A colour format holding one "%s"; calling it with values joins them as
// gofmt::Sprint does and puts the result into the format.
struct ColorFormatter {
  std::string_view format;

  template <class... A>
  std::string operator()(const A&... values) const {
    return Apply(platform::gofmt::Sprint(values...));
  }
  std::string Apply(std::string_view text) const;
};

// `format` must outlive the formatter (a literal, as every caller passes).
constexpr ColorFormatter Color(std::string_view format) { return ColorFormatter{format}; }

inline constexpr ColorFormatter BlackColor = Color("\x1b[1;30m%s\x1b[0m");
inline constexpr ColorFormatter RedColor = Color("\x1b[1;31m%s\x1b[0m");
inline constexpr ColorFormatter GreenColor = Color("\x1b[1;32m%s\x1b[0m");
inline constexpr ColorFormatter YellowColor = Color("\x1b[1;33m%s\x1b[0m");
inline constexpr ColorFormatter BlueColor = Color("\x1b[1;34m%s\x1b[0m");
inline constexpr ColorFormatter MagentaColor = Color("\x1b[1;35m%s\x1b[0m");
inline constexpr ColorFormatter CyanColor = Color("\x1b[1;36m%s\x1b[0m");
inline constexpr ColorFormatter WhiteColor = Color("\x1b[1;37m%s\x1b[0m");

inline constexpr const ColorFormatter& HighlightColor = CyanColor;
inline constexpr const ColorFormatter& ErrorColor = YellowColor;
inline constexpr const ColorFormatter& FatalColor = RedColor;

// To standard output in verbose mode. None of the four changes the text it is
// given: a secret value is masked where it is formatted (platform/text/secret.h).
template <class... A>
void Verbose(std::string_view format, const A&... args) {
  if (VerboseMode) WriteOut(1, platform::gofmt::Sprintf(format, args...));
}

// To standard output unless quiet (verbose beats quiet).
template <class... A>
void Info(std::string_view format, const A&... args) {
  if (VerboseMode || !QuietMode) WriteOut(1, platform::gofmt::Sprintf(format, args...));
}

// To standard error, always; the format is coloured before the arguments go in.
template <class... A>
void Error(std::string_view format, const A&... args) {
  WriteOut(2, platform::gofmt::Sprintf(ErrorColor(format), args...));
}

// Error with the format in red inside the yellow, then the process ends with
// status 1 at once: no unwinding, no exit handlers.
template <class... A>
[[noreturn]] void Fatal(std::string_view format, const A&... args) {
  Error(FatalColor(format), args...);
  ExitAfterFatal();
}

// The plain log line of a condition the program cannot go on from: local date and
// time ("2006/01/02 15:04:05 "), the text and a line end, no colour; then the
// process ends with status 1 at once.
[[noreturn]] void LogFatal(std::string_view text);

// The end of a run: the complete text that ends it (line end included), printed
// as Fatal prints it or, in log form, as LogFatal's line. Library code throws it
// where the run cannot go on; only the command layer ends the process (EndRun).
// It is no std::exception on purpose: a handler that catches every failure to
// report it or add its own words can neither swallow nor reword this one.
struct RunEnd {
  std::string text;
  bool logForm = false;

  // The text of Fatal(format, args...).
  template <class... A>
  static RunEnd Format(std::string_view format, const A&... args) {
    return RunEnd{platform::gofmt::Sprintf(format, args...)};
  }
  // Printed as LogFatal's line: date, time, the text.
  static RunEnd Log(std::string text) { return RunEnd{std::move(text), true}; }

  const char* what() const noexcept { return text.c_str(); }
};

// Ends the run with the text: Fatal("%s", text), or LogFatal(text).
[[noreturn]] void EndRun(const RunEnd& end);

// Runs the step and gives what it gives; a failure of the Caught kind comes back
// as the error `wrap` makes of its text, which is how callers add their own
// words. The run's end passes as it is.
template <class Caught = std::exception, class F, class W>
auto WithContext(F&& step, W&& wrap) -> decltype(step()) {
  try {
    return step();
  } catch (const Caught& e) {
    throw wrap(std::string(e.what()));
  }
}

// Indentation of progress lines: 8 blanks in verbose mode, else 4.
std::string IndentFlexible();

}  // namespace bl::util
