/*
 * Registers the `apply` command and runs it. Its flags are bound to a file-scope Options, the
 * parser writes into it, and runApply reads it after parsing. runApply checks --home, copies the
 * source-control settings into the parse options, and hands each document of the given files and
 * values to apply::applyDocument through qz::ForEachDocument.
 */
#include "cmd/qz/cmd/apply.h"

#include <memory>

#include "blueprint-library/pkg/util/status.h"
#include "pkg/apply/apply.h"
#include "pkg/qz/document_utils.h"

namespace cmd {

namespace {

// The flags' binding point.
apply::Options applyFlags;

// --home is checked only when it was given on the command line. An explicit empty value or "/" is
// reported through Fatal, while an omitted --home keeps its default and passes.
void runApply(platform::cli::Command& cmd) {
  const apply::Options& options = applyFlags;
  if (cmd.LocalFlags().Changed("home")) {
    if (options.Home.empty()) bl::util::Fatal("%s parameter cannot be empty\n", "home");
    if (options.Home == "/") {
      bl::util::Fatal("%s cannot be used to apply to special global path \"/\", a folder must be specified\n", "home");
    }
  }
  // These settings apply to the parsing of every file in the run.
  qz::ParseOptions parse;
  parse.IncludeSCM = options.IncludeSCMInfo;
  parse.ProceedWhenDirty = options.ProceedWhenDirty;
  // The lambda captures options by reference, and that refers to applyFlags, which lives for the
  // whole program.
  qz::ForEachDocument("Applying", options.Files, options.Values, parse,
                      [&options](qz::Context& ctx, qz::Document& doc, const qz::FileWithDocuments& file) {
                        apply::applyDocument(options, ctx, doc, file);
                      });
}

}  // namespace

void AddApplyCommand(platform::cli::Command& root) {
  auto cmd =
      std::make_unique<platform::cli::Command>("apply", "Apply configuration changes", "Apply configuration changes");
  platform::cli::FlagSet& flags = cmd->LocalFlags();
  // --file is a string array, so it can collect several files.
  flags.StringArray(&applyFlags.Files, "file", "f", {}, "Path(s) to the file(s) to apply (required)");
  flags.StringToString(&applyFlags.Values, "values", "", {}, "Values");
  flags.Bool(&applyFlags.Detach, "detach", "d", false,
             "Detach the client at the moment of starting a deploy or release");
  flags.Bool(&applyFlags.NonInteractive, "non-interactive", "", false,
             "Automatically archive finished deployment tasks");
  flags.Bool(&applyFlags.IncludeSCMInfo, "include-scm-info", "s", false,
             "Send source control management info. Fails if source control management info can not be found or "
             "source tree is dirty");
  flags.Bool(&applyFlags.ProceedWhenDirty, "proceed-when-dirty", "p", false,
             "Proceed with applying changes even if repository is dirty");
  flags.String(&applyFlags.Home, "home", "", "",
               "Override the home value in metadata to apply changes to a different folder");
  flags.MarkRequired("file");
  // Positional arguments are ignored. Only flag values reach runApply.
  cmd->run = [](platform::cli::Command& c, const std::vector<std::string>&) { runApply(c); };
  root.AddCommand(std::move(cmd));
}

}  // namespace cmd
