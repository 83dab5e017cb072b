#pragma once
// Services that depend on the machine qz runs on: local time stamps, the system's
// name, file places in the working folder, the "os" module of blueprint
// expressions, and the console width with the width-limited formatter that makes
// every progress-spinner prefix.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/gofmt/gofmt.h"

namespace bl::osHelper {

// Seams of time, so that waits can run on a fake clock in tests. Every wait of
// the cluster access and the installer sleeps through SleepFor.
extern std::function<std::chrono::steady_clock::time_point()> SteadyNow;
extern std::function<void(std::chrono::nanoseconds)> SleepFor;
extern std::function<std::chrono::system_clock::time_point()> WallNow;

// The working folder cannot be read: the command ends the run with
// bl::util::LogFatal of this text.
class LocationError : public platform::errors::Error {
 public:
  using platform::errors::Error::Error;
};

class IOperatingSystem {
 public:
  virtual ~IOperatingSystem() = default;
  // The lower-case name of the system: "windows", "darwin", "linux", ...
  virtual std::string getOs() const = 0;
};

// The system qz was built for.
class OperatingSystem : public IOperatingSystem {
 public:
  std::string getOs() const override;
};

// The local time of WallNow as "20240203-090500".
std::string GetDateTime();

// "https://<alias>:6443" on the systems whose desktop container runtime gives the
// host an alias (windows, darwin), else "". The alias is a build setting.
std::string DefaultApiServerUrl(const IOperatingSystem& system);

// The working folder joined with the file name. Throws LocationError.
std::string GetLocation(const std::string& fileName);

// The "os" module: the name lower-cased, then "_datetime", "_operatingsystem",
// "getkeyfilelocation", "getcertfilelocation" or "_defaultapiserverurl". Throws
// platform::errors::Error ("<name> is not a valid OS module").
std::string GetPropertyByName(const std::string& name);

// The column count that "stty size" reports for the terminal on standard input.
// Throws platform::errors::Error when it cannot be read.
int ConsoleWidth();
// The column count in the "<rows> <columns>" output of stty. Throws.
int ParseConsoleWidth(std::string_view sttyOutput);

// The text cut to the console width: unchanged when the width is unknown, 20 or
// less, or the text is shorter than width - 6 bytes; else its first width - 6
// bytes followed by "... ".
std::string LimitStringToConsoleWidth(const std::string& text);
// The same with a known width (negative: unknown).
std::string LimitStringToWidth(const std::string& text, int width);

// The values formatted with the format followed by "... ", cut to the console
// width: the form of every spinner prefix.
template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  std::string withDots(format);
  withDots += "... ";
  return LimitStringToConsoleWidth(platform::gofmt::Sprintf(withDots, args...));
}

}  // namespace bl::osHelper
