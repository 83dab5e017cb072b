#pragma once
// The `apply` command: sends as-code documents to the servers and follows the
// tasks they start.
#include "platform/cli/command.h"

namespace cmd {

void AddApplyCommand(platform::cli::Command& root);

}  // namespace cmd
