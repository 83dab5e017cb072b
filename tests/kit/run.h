#pragma once
// Test kit: runs the built qz (or any program) in a child process with a chosen
// environment, working folder and input, capturing its streams.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/fs.h"

namespace testkit {

struct RunResult {
  int status = -1;  // exit status, or 128+signal
  std::string out;  // standard output
  std::string err;  // standard error
};

// A child's time limit only ends a hang: it is minutes, far above any normal
// run, and Run multiplies it by QZ_TEST_TIME_SCALE (a whole number, default 1),
// which slower builds such as the sanitizer pass raise.
inline constexpr std::chrono::seconds kHangLimit{300};
int TimeScale();

struct RunOptions {
  std::filesystem::path cwd;               // empty: inherit
  std::map<std::string, std::string> env;  // added to / replacing the inherited environment
  std::vector<std::string> unset;          // removed from the environment
  bool clean_env = false;                  // start from an empty environment (PATH kept)
  std::string input;                       // written to standard input, then closed
  bool combined = false;                   // both streams into `out`, in order
  // Killed after this many seconds times TimeScale().
  int timeout_seconds = static_cast<int>(kHangLimit.count());
  // Address space and largest file of the child (0: inherited), so that a run
  // that would eat memory or disk ends early instead of hurting the machine.
  unsigned long long memory_limit_bytes = 0;
  unsigned long long file_size_limit_bytes = 0;
};

RunResult Run(const std::vector<std::string>& argv, const RunOptions& opts = {});

// A private temporary folder removed at destruction.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }
  // Writes a file (parents created) and returns its path.
  std::filesystem::path Write(const std::string& rel, const std::string& content) const;

 private:
  platform::fs::TempFolder folder_;
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& p);

}  // namespace testkit
