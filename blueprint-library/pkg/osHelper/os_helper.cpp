/*
 * Gathers machine-dependent services: time stamps from the replaceable clock functions, the
 * build's system name, paths in the working folder, and the console width read by running stty.
 * GetPropertyByName dispatches the os-module names to these helpers. The width-limiting functions
 * read the width anew on every call and fall back to the uncut text when stty fails. The clock and
 * sleep seams are plain global function objects, so tests can swap them and must put them back.
 */
#include "blueprint-library/pkg/osHelper/os_helper.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <ctime>
#include <thread>

#include "blueprint-library/pkg/util/status.h"
#include "platform/proc/command.h"
#include "platform/proc/env.h"
#include "platform/text/ascii.h"

#ifndef QZ_DESKTOP_HOST_ALIAS
// Used only when the build does not define the alias; DefaultApiServerUrl splices it between the
// scheme and the port.
#define QZ_DESKTOP_HOST_ALIAS "host.desktop.internal"
#endif

namespace bl::osHelper {

// Each seam starts as the real clock or sleep; replacing one affects every caller in the process
// until it is restored.
std::function<std::chrono::steady_clock::time_point()> SteadyNow = [] { return std::chrono::steady_clock::now(); };
std::function<void(std::chrono::nanoseconds)> SleepFor = [](std::chrono::nanoseconds d) {
  std::this_thread::sleep_for(d);
};
std::function<std::chrono::system_clock::time_point()> WallNow = [] { return std::chrono::system_clock::now(); };

std::string OperatingSystem::getOs() const {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#elif defined(__FreeBSD__)
  return "freebsd";
#elif defined(__OpenBSD__)
  return "openbsd";
#elif defined(__NetBSD__)
  return "netbsd";
#else
  return "unknown";
#endif
}

// Formats WallNow in the local time zone; tm_year counts from 1900 and tm_mon from zero, hence the
// offsets. The 32-byte buffer holds the 15 characters and the terminator with room to spare.
std::string GetDateTime() {
  const std::time_t t = std::chrono::system_clock::to_time_t(WallNow());
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

std::string DefaultApiServerUrl(const IOperatingSystem& system) {
  const std::string os = system.getOs();
  // Only the two desktop systems get an address; every other name, "unknown" included, gives the
  // empty text.
  if (os == "windows" || os == "darwin") return std::string("https://") + QZ_DESKTOP_HOST_ALIAS + ":6443";
  return "";
}

std::string GetLocation(const std::string& fileName) {
  std::string dir;
  // Getwd failures are rethrown as LocationError, so callers can tell an unreadable working folder
  // from other errors.
  try {
    dir = platform::proc::Getwd();
  } catch (const std::exception& e) {
    throw LocationError(e.what());
  }
  if (fileName.empty()) return dir;
  // Avoids a doubled separator when the working folder is the root, e.g. "/" and "cert.key" give
  // "/cert.key".
  return dir.back() == '/' ? dir + fileName : dir + "/" + fileName;
}

std::string GetPropertyByName(const std::string& name) {
  // Matching ignores case, so "_DateTime" and "_datetime" pick the same branch.
  const std::string lower = platform::text::ToLowerASCII(name);
  if (lower == "_datetime") return GetDateTime();
  if (lower == "_operatingsystem") return OperatingSystem().getOs();
  if (lower == "getkeyfilelocation") return GetLocation("cert.key");
  if (lower == "getcertfilelocation") return GetLocation("cert.crt");
  if (lower == "_defaultapiserverurl") return DefaultApiServerUrl(OperatingSystem());
  throw platform::errors::Error(platform::gofmt::Sprintf("%s is not a valid OS module", name));
}

namespace {

std::string TrimSpace(std::string_view s) { return std::string(platform::text::TrimSpaceASCII(s)); }

// A whole number with an optional sign.
int Atoi(const std::string& s) {
  // A leading sign is skipped for the digit check and for from_chars, then reapplied at the end;
  // an empty text or a lone sign has no digits and throws.
  const size_t start = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  bool digits = start < s.size();
  for (size_t i = start; i < s.size(); ++i) digits = digits && s[i] >= '0' && s[i] <= '9';
  if (!digits) throw platform::errors::Error(platform::gofmt::Sprintf("%q is not a whole number", s));
  long long value = 0;
  auto [end, ec] = std::from_chars(s.data() + start, s.data() + s.size(), value);
  // Values above INT_MAX throw even when they fit in long long, so the value is in int range when
  // it is cast below.
  if (ec == std::errc::result_out_of_range || value > INT_MAX) {
    throw platform::errors::Error(platform::gofmt::Sprintf("%q is too large a number", s));
  }
  return s[0] == '-' ? -static_cast<int>(value) : static_cast<int>(value);
}

}  // namespace

// Splits at the first blank: the part before must be a number (the rows) though its value is
// dropped, and the columns run to the next blank or the end. For "24 80\n" the trimmed pieces are
// "24" and "80"; for "24  80" the second piece is empty and Atoi throws.
int ParseConsoleWidth(std::string_view sttyOutput) {
  const auto blank = sttyOutput.find(' ');
  if (blank == std::string_view::npos) throw platform::errors::Error("unexpected output of stty size");
  Atoi(TrimSpace(sttyOutput.substr(0, blank)));
  std::string_view rest = sttyOutput.substr(blank + 1);
  return Atoi(TrimSpace(rest.substr(0, rest.find(' '))));
}

int ConsoleWidth() {
  auto cmd = platform::proc::Command::New("stty", {"size"});
  // stty reads the terminal size from its standard input, which must be ours.
  cmd.stdinFd = 0;
  // A failed run is turned into an error carrying the result's error text, e.g. "exit status 1".
  const auto res = platform::proc::Output(cmd);
  if (!res.ok()) throw platform::errors::Error(res.error);
  return ParseConsoleWidth(res.output);
}

std::string LimitStringToWidth(const std::string& text, int width) {
  // Widths of 20 or less, and negative widths meaning unknown, leave the text alone; otherwise the
  // cut keeps width - 6 bytes. With width 80 a 73-byte text stays, while a 74-byte text becomes
  // its 74 bytes plus "... ".
  if (width <= 20 || static_cast<long>(text.size()) < width - 6) return text;
  return text.substr(0, static_cast<size_t>(width - 6)) + "... ";
}

std::string LimitStringToConsoleWidth(const std::string& text) {
  // Any failure to read the width, such as no terminal on standard input, returns the text uncut.
  int width = -1;
  try {
    width = ConsoleWidth();
  } catch (const std::exception&) {
    return text;
  }
  return LimitStringToWidth(text, width);
}

}  // namespace bl::osHelper
