/*
 * Builds the context from the global configuration and returns an HTTP plugin-management client
 * for the named product. "Deploy" targets the qz-deploy server under the plovent path, and
 * "Release" targets the qz-release server under api/v1, both through a redirect-following client.
 * Any other product ends the run.
 */
#include "blueprint-library/pkg/util/status.h"
#include "pkg/plugin/plugin.h"
#include "pkg/qz/context_builder.h"
#include "pkg/qz/fatal_error.h"
#include "platform/config/config.h"

namespace plugin {

std::unique_ptr<Management> CreateManagement(const std::string& cliVersion, const std::string& product) {
  std::optional<qz::Context> context;
  try {
    // A failure of any type while building the context is rethrown as a configuration fatal error
    // that carries only its message.
    context = qz::BuildContext(platform::config::Global(), nullptr, {}, qz::SCMInfo{}, cliVersion);
  } catch (const std::exception& e) {
    throw qz::fatal::Configuration(e.what());
  }
  if (bl::util::VerboseMode) context->PrintConfiguration();
  if (product == "Deploy") {
    if (!context->QZDeploy) {
      throw qz::fatal::Configuration("configuration property qz-deploy.url is not set");
    }
    return std::make_unique<HttpManagement>(NewFollowingClient(), context->QZDeploy->Server, "plovent");
  }
  if (product == "Release") {
    if (!context->QZRelease) {
      throw qz::fatal::Configuration("configuration property qz-release.url is not set");
    }
    return std::make_unique<HttpManagement>(NewFollowingClient(), context->QZRelease->Server, "api/v1");
  }
  throw bl::util::RunEnd::Format("Not supported product %s", product);
}

}  // namespace plugin
