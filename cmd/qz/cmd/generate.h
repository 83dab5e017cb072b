#pragma once
// The `generate` command group: configuration downloaded from a server as as-code YAML.
#include "platform/cli/command.h"

namespace cmd {

void AddGenerateCommand(platform::cli::Command& root);

}  // namespace cmd
