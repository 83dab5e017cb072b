/*
 * Registers a `license` subcommand that writes a fixed heading, a 104-dash rule and the built-in
 * license text to the command's output stream. It ends the run instead when that text holds only
 * whitespace.
 */
#include <memory>
#include <ostream>

#include "blueprint-library/pkg/util/status.h"
#include "cmd/qz/cmd/build_settings.h"
#include "cmd/qz/cmd/root.h"

namespace cmd {

void printLicenseList(std::ostream& w, const std::string& data) {
  // Whitespace-only text counts as empty: find_first_not_of returns npos both for "" and for a
  // string like "\n ", so either ends the run before any heading is written.
  if (data.find_first_not_of(" \t\r\n\v\f") == std::string::npos) bl::util::Fatal("No license data found");
  w << "## Licenses information\n\n"
    << "This notice contains information about the OSS software used in the QZ CLI.\n"
    << "The QZ CLI uses the following Open source components. Visit the respective URL to view their licence\n"
    << std::string(104, '-') << "\n\n"
    << data << std::flush;
}

void PrintLicenses(std::ostream& w) { printLicenseList(w, LicenseData); }

void AddLicenseCommand(platform::cli::Command& root) {
  auto cmd = std::make_unique<platform::cli::Command>("license", "Display license info", "Display license info");
  cmd->run = [](platform::cli::Command& self, const std::vector<std::string>&) { PrintLicenses(self.Out()); };
  root.AddCommand(std::move(cmd));
}

}  // namespace cmd
