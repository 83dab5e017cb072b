#pragma once
// The two subcommands of `generate`: one per server, each downloading that server's
// configuration as as-code YAML next to a target file.
#include "platform/cli/command.h"

namespace qz {
struct Context;
}

namespace cmd::generate {

void AddQzdGenerateCommand(platform::cli::Command& parent);
void AddQzrGenerateCommand(platform::cli::Command& parent);

// The generation steps of the subcommands over their flags' values; a failure is fatal.
void doGenerateQzd(qz::Context& ctx);
void doGenerateQzr(qz::Context& ctx);

// The session of a generation run; a failure to build it is fatal.
qz::Context buildGenerateContext();

}  // namespace cmd::generate
