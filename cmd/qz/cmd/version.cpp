/*
 * The `version` command prints build facts line by line, each label padded to one column; the OS
 * and architecture are fixed at compile time from the compiler's predefined macros.
 */
#include <memory>

#include "blueprint-library/pkg/util/status.h"
#include "cmd/qz/cmd/build_settings.h"
#include "cmd/qz/cmd/root.h"
#include "platform/gofmt/gofmt.h"

namespace cmd {

namespace {

#if defined(_WIN32)
constexpr const char* kOS = "windows";
#elif defined(__APPLE__)
constexpr const char* kOS = "darwin";
#else
constexpr const char* kOS = "linux";
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr const char* kArch = "amd64";
#elif defined(__aarch64__)
constexpr const char* kArch = "arm64";
#elif defined(__i386__)
constexpr const char* kArch = "386";
#else
constexpr const char* kArch = "unknown";
#endif

void printVersion() {
  using platform::gofmt::Sprintf;
  std::string text =
      Sprintf("CLI version:             %s\n", CliVersion) + Sprintf("Git version:             %s\n", BuildVersion) +
      Sprintf("Deploy API version:      %s\n", "qz-deploy/v1") +
      Sprintf("Release API version:     %s\n", "qz-release/v1") +
      Sprintf("Git commit:              %s\n", BuildGitCommit) + Sprintf("Build date:              %s\n", BuildDate) +
      Sprintf("Compiler version:        %s\n", "g++ " __VERSION__) +
      Sprintf("OS/Arch:                 %s/%s\n", kOS, kArch);
  // Written in one piece to descriptor 1, standard output.
  bl::util::WriteOut(1, text);
}

}  // namespace

void AddVersionCommand(platform::cli::Command& root) {
  auto cmd = std::make_unique<platform::cli::Command>("version", "Display version info", "Display version info");
  cmd->run = [](platform::cli::Command&, const std::vector<std::string>&) { printVersion(); };
  root.AddCommand(std::move(cmd));
}

}  // namespace cmd
