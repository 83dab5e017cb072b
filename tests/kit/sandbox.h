#pragma once
// Runs the built qz inside a private folder tree, with an environment made from
// scratch so that nothing of the developer's machine leaks in:
//   root T: HOME=T/home, working folder T/cwd, TMPDIR=T/tmp;
//   PATH and LANG=C.UTF-8; HTTP(S)_PROXY (both cases) at a closed loopback port, so
//   any outside host fails at once while 127.0.0.1 fakes stay reachable (loopback
//   is never proxied); no QZ_* variable and no NO_PROXY unless a test sets one.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/kit/run.h"

namespace testkit {

class FakeBin;

// The program a Sandbox runs: the built qz in the end-to-end tests.
inline std::filesystem::path DefaultProgram() {
#ifdef QZ_BINARY
  return QZ_BINARY;
#else
  return "qz";
#endif
}

class Sandbox {
 public:
  explicit Sandbox(std::filesystem::path program = DefaultProgram());
  std::filesystem::path root, home, cwd, tmp;

  // The child's whole environment.
  const std::map<std::string, std::string>& environment() const { return env_; }
  // Sets a variable of the child's environment, or removes it with nullopt.
  void env(std::string name, std::optional<std::string> value);
  // Writes a file below the root (parents created) with the given mode.
  std::filesystem::path write(const std::filesystem::path& rel, std::string_view bytes, mode_t mode = 0644);
  // Runs the program (qz) with the arguments; the child is killed when the limit
  // (times TimeScale()) passes, which only a hung run reaches.
  RunResult qz(std::vector<std::string> args, std::string_view stdinText = {}, std::chrono::seconds limit = kHangLimit);
  // Runs another program (a test driver) in the same environment and folder.
  RunResult run(const std::filesystem::path& exe, std::vector<std::string> args, std::string_view stdinText = {},
                std::chrono::seconds limit = kHangLimit);
  // Sends the child's outside programs to the fakes: PATH is the fake folder
  // alone (a real kubectl, helm or yq on the machine is never reached),
  // QZ_FAKE_DIR names the rules and log, TZ=UTC, and KUBECONFIG is unset.
  void useFakes(const FakeBin& bin);
  // Memory and file-size bounds of the children that qz() starts (0: none).
  unsigned long long memoryLimit = 0, fileSizeLimit = 0;

 private:
  TempDir dir_;
  std::filesystem::path program_;
  std::map<std::string, std::string> env_;
};

// Points the current process's proxy variables at a closed loopback port and
// clears NO_PROXY, restoring everything on destruction.
class OfflineEnv {
 public:
  OfflineEnv();
  ~OfflineEnv();
  OfflineEnv(const OfflineEnv&) = delete;
  OfflineEnv& operator=(const OfflineEnv&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The exact bytes of a fatal message on standard error.
std::string FatalText(std::string_view msg);

// The proxy variables that send every outside request to a closed loopback port.
std::map<std::string, std::string> OfflineProxyVariables();

}  // namespace testkit
