#pragma once
#include <memory>
#include <string>

#include "blueprint-library/pkg/blueprint/repository/blueprint_repo.h"

namespace op {

// The location of the installation blueprints of a version, for display: the local
// Maven archive of a snapshot build, the artifact server's archive of a nightly build,
// else the version's folder on the download server.
std::string GetHttpRepoUrl(const std::string& cliVersion, const std::string& nightly, const std::string& snapshot);

// The repository of the installation blueprints of a version, named
// "qz-op-blueprint": the archive of a snapshot or nightly build, else the download
// server's folder. Throws the constructors' errors.
std::unique_ptr<bl::repository::BlueprintRepository> GetHttpRepoOperator(const std::string& cliVersion,
                                                                         const std::string& nightly,
                                                                         const std::string& snapshot);

}  // namespace op
