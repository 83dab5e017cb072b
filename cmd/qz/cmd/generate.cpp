/*
 * Registers the `generate` command group. It has no work of its own: its two subcommands,
 * qz-release and qz-deploy, do the generating.
 */
#include "cmd/qz/cmd/generate.h"

#include <memory>

#include "cmd/qz/cmd/generate/generate.h"

namespace cmd {

void AddGenerateCommand(platform::cli::Command& root) {
  auto cmd = std::make_unique<platform::cli::Command>(
      "generate", "Generate configuration",
      "Generate configuration for QZ Product.\n"
      "The generate command has changed. There are two sub-commands for qz-deploy and qz-release.\n"
      "For example, if you want to generate qz-release configurations and templates inside a folder, now you can use "
      "the following command:\n\n"
      "qz generate qz-release --templates --configurations -p your/path/to/your/folder -f filename.yml");
  generate::AddQzrGenerateCommand(*cmd);
  generate::AddQzdGenerateCommand(*cmd);
  root.AddCommand(std::move(cmd));
}

}  // namespace cmd
