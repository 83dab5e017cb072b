#pragma once
// The `plugin` command: plugins and plugin repositories of the deploy and release
// servers.
#include "platform/cli/command.h"

namespace cmd {

void AddPluginCommand(platform::cli::Command& root);

}  // namespace cmd
