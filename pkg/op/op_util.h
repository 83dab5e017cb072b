#pragma once
#include <string>

namespace op {

// The location of the installation blueprints of a version, for display: the local
// Maven archive of a snapshot build, the artifact server's archive of a nightly build,
// else the version's folder on the download server.
std::string GetHttpRepoUrl(const std::string& cliVersion, const std::string& nightly, const std::string& snapshot);

}  // namespace op
