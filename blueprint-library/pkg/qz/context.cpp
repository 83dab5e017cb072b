/*
 * Builds the blueprint command's session from the user registry and prints its active repository;
 * BuildContext hands the default configuration file path and the CLI version to
 * ConstructBlueprintContext.
 */
#include "blueprint-library/pkg/qz/context.h"

#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "platform/config/config.h"

namespace bl::qz {

void PrintActiveBlueprintContext(const bl::blueprint::BlueprintContext& ctx) {
  // With no active repository the description line is left empty.
  util::Info("Active Blueprint Context:\n  %s\n", ctx.ActiveRepo ? ctx.ActiveRepo->GetInfo() : std::string());
}

void Context::PrintConfiguration() const { PrintActiveBlueprintContext(BlueprintContext); }

Context BuildContext(platform::config::Registry& registry, const std::string& cliVersion) {
  std::string defaultConfig = util::DefaultConfigfilePath();
  Context ctx;
  ctx.BlueprintContext = bl::blueprint::ConstructBlueprintContext(registry, defaultConfig, cliVersion);
  return ctx;
}

}  // namespace bl::qz
