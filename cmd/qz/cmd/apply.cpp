#include "cmd/qz/cmd/apply.h"

#include <memory>

#include "blueprint-library/pkg/util/status.h"
#include "pkg/apply/apply.h"
#include "pkg/qz/document_utils.h"

namespace cmd {

namespace {

void runApply(platform::cli::Command& cmd) {
  if (cmd.LocalFlags().Changed("home")) {
    if (apply::ApplyHome.empty()) bl::util::Fatal("%s parameter cannot be empty\n", "home");
    if (apply::ApplyHome == "/") {
      bl::util::Fatal("%s cannot be used to apply to special global path \"/\", a folder must be specified\n", "home");
    }
  }
  qz::ForEachDocument("Applying", apply::ApplyFiles, apply::ApplyValues, apply::ApplyIncludeSCMInfo,
                      apply::ApplyProceedWhenDirty, apply::applyDocument);
}

}  // namespace

void AddApplyCommand(platform::cli::Command& root) {
  auto cmd = std::make_unique<platform::cli::Command>("apply", "Apply configuration changes", "Apply configuration changes");
  platform::cli::FlagSet& flags = cmd->LocalFlags();
  flags.StringArray(&apply::ApplyFiles, "file", "f", {}, "Path(s) to the file(s) to apply (required)");
  flags.StringToString(&apply::ApplyValues, "values", "", {}, "Values");
  flags.Bool(&apply::ApplyDetach, "detach", "d", false, "Detach the client at the moment of starting a deploy or release");
  flags.Bool(&apply::ApplyNonInteractive, "non-interactive", "", false, "Automatically archive finished deployment tasks");
  flags.Bool(&apply::ApplyIncludeSCMInfo, "include-scm-info", "s", false,
             "Send source control management info. Fails if source control management info can not be found or "
             "source tree is dirty");
  flags.Bool(&apply::ApplyProceedWhenDirty, "proceed-when-dirty", "p", false,
             "Proceed with applying changes even if repository is dirty");
  flags.String(&apply::ApplyHome, "home", "", "",
               "Override the home value in metadata to apply changes to a different folder");
  flags.MarkRequired("file");
  cmd->run = [](platform::cli::Command& c, const std::vector<std::string>&) { runApply(c); };
  root.AddCommand(std::move(cmd));
}

}  // namespace cmd
