#pragma once
// The session of the `blueprint` command: only the blueprint context, since that
// command talks to no server and reads no values.
#include <map>
#include <string>

#include "blueprint-library/pkg/blueprint/blueprint_context.h"

namespace platform::config {
class Registry;
}

namespace bl::qz {

struct Context {
  bl::blueprint::BlueprintContext BlueprintContext;
  std::map<std::string, std::string> values;  // stays empty

  // The verbose listing: the active repository's description.
  void PrintConfiguration() const;
};

// "Active Blueprint Context:" and the active repository's description.
void PrintActiveBlueprintContext(const bl::blueprint::BlueprintContext& ctx);

// The context from the user registry: the default configuration file is
// rewritten and every configured repository constructed. Throws the first error.
Context BuildContext(platform::config::Registry& registry, const std::string& cliVersion);

}  // namespace bl::qz
