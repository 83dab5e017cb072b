#pragma once
// Building the session of a command run from the configuration registry: the
// server settings, the blueprint context and the merged values.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/qz/context.h"

namespace platform::config {
class Registry;
}

namespace qz {

// The Context of a run. `values` are the command's --values pairs (null for none),
// `valueFiles` the values files lowest first, `scm` the facts of the applied file
// (empty for none). The default configuration file is rewritten and every
// configured repository constructed on each call. Throws the first failure; a
// values file that cannot be loaded ends the run with the plain log line.
Context BuildContext(platform::config::Registry& registry, const std::map<std::string, std::string>* values,
                     const std::vector<std::string>& valueFiles, const SCMInfo& scm, const std::string& cliVersion);

// The transport of one server section ("qz-deploy", "qz-release"); nullopt when
// its url reads "". Throws the URL's parse error or a missing-credential error.
std::optional<SimpleHTTPServer> readServerConfig(const platform::config::Registry& registry, const std::string& section,
                                                 bool credentialsRequired, const std::string& product);

// The ten server settings as values (QZ_DEPLOY_URL, ...), as the registry reads them.
std::map<std::string, std::string> getServerConfigDefaults(const platform::config::Registry& registry);

}  // namespace qz
