/*
 * Implements the `blueprint` command. It builds a session from the global configuration, prints it
 * in verbose mode, and optionally swaps the session's blueprint context for one built from a local
 * repository. It then instantiates the chosen blueprint into the output folder. Flag values live
 * in one function-local static, so the addresses bound at registration and the values read at run
 * time are the same object. When instantiation fails, the generated output is cleaned up before
 * the failure is passed on or reported.
 */
#include <memory>
#include <string>
#include <vector>

#include "blueprint-library/pkg/blueprint/blueprints.h"
#include "blueprint-library/pkg/qz/context.h"
#include "blueprint-library/pkg/util/status.h"
#include "cmd/qz/cmd/build_settings.h"
#include "cmd/qz/cmd/root.h"
#include "platform/config/config.h"

namespace cmd {

namespace {

// An empty localRepo keeps the session's own blueprint context. options go to InstantiateBlueprint
// as given.
struct BlueprintFlags {
  std::string localRepo;
  bl::blueprint::BlueprintRunOptions options;
};

// Built on first use and shared by registration and the run lambda.
BlueprintFlags& Flags() {
  static BlueprintFlags flags;
  return flags;
}

}  // namespace

void DoBlueprint(bl::qz::Context& context) {
  BlueprintFlags& flags = Flags();
  // A reference into the session, so the assignment below replaces the session's own blueprint
  // context.
  bl::blueprint::BlueprintContext& blueprintContext = context.BlueprintContext;
  if (!flags.localRepo.empty()) {
    try {
      blueprintContext = bl::blueprint::ConstructLocalBlueprintContext(flags.localRepo);
    } catch (const std::exception& e) {
      bl::util::Fatal("Error creating local blueprint context: %s\n", std::string(e.what()));
    }
  }
  // Tracks what the run writes under OutputFolderName, so Cleanup can undo it.
  bl::blueprint::GeneratedBlueprint generated(bl::blueprint::OutputFolderName);
  // A failed run leaves nothing of its output behind, whichever way it failed.
  const auto cleanUp = [&generated] {
    try {
      generated.Cleanup({});
    } catch (const std::exception& e) {
      // The run's own failure is the one that ends it; this one only tells what
      // could not be undone, and where an original's copy is kept.
      bl::util::Error("%s\n", std::string(e.what()));
    }
  };
  try {
    bl::blueprint::InstantiateBlueprint(blueprintContext, generated, {}, {}, flags.options);
  } catch (const bl::util::RunEnd&) {
    cleanUp();
    throw;
  } catch (const std::exception& e) {
    cleanUp();
    bl::util::Fatal("Error while creating Blueprint: %s\n", std::string(e.what()));
  }
}

void AddBlueprintCommand(platform::cli::Command& root) {
  auto cmd = std::make_unique<platform::cli::Command>("blueprint", "Create a Blueprint",
                                                      "Create a Blueprint for QZ Platform Releases and Deployments");
  BlueprintFlags& state = Flags();
  platform::cli::FlagSet& flags = cmd->LocalFlags();
  flags.String(&state.options.BlueprintName, "blueprint", "b", "",
               "Blueprint path to use, relative to the active repository");
  flags.String(&state.localRepo, "local-repo", "l", "",
               "Local repository directory to use (bypasses active repository)");
  flags.String(&state.options.AnswersFile, "answers", "a", "", "The file containing answers for blueprint questions");
  flags.Bool(&state.options.StrictAnswers, "strict-answers", "s", false,
             "If flag is set, answers file will be expected to have all the variable values");
  flags.Bool(&state.options.UseDefaults, "use-defaults", "d", false,
             "If flag is set, default values for variables will be treated as value fields");
  // A configuration error is reported through Fatal before anything is generated.
  cmd->run = [](platform::cli::Command&, const std::vector<std::string>&) {
    bl::qz::Context context;
    try {
      context = bl::qz::BuildContext(platform::config::Global(), CliVersion);
    } catch (const std::exception& e) {
      bl::util::Fatal("Error while reading configuration: %s\n", std::string(e.what()));
    }
    if (bl::util::VerboseMode) context.PrintConfiguration();
    DoBlueprint(context);
  };
  root.AddCommand(std::move(cmd));
}

}  // namespace cmd
