#pragma once
// The release runner that a release server install brings with it: stored as a
// secret for an in-cluster install, or installed from here right after the server.
#include <string>

#include "blueprint-library/pkg/blueprint/blueprint_context.h"
#include "blueprint-library/pkg/blueprint/blueprint_generated.h"
#include "blueprint-library/pkg/blueprint/blueprints.h"
#include "pkg/op/answers.h"
#include "pkg/op/params.h"

namespace op {

// Writes the runner's answers (a copy of the run's answers file with the runner's
// server type) as a secret manifest into the run's template folder, to be applied
// with the release server. Throws RunEnd.
void DoInstallRemoteRunnerAfterReleaseViaCluster(const Answers& answers, const OpParams& params);

// Waits for the release server, creates the runner user's token, runs the runner
// blueprint and installs the runner chart; a dry run only says what it skips.
// `answers` gains RemoteRunnerGeneration and the token entries. Throws RunEnd.
void DoInstallRemoteRunnerAfterReleaseViaLocal(bl::blueprint::BlueprintContext& context, Answers& answers,
                                               bl::blueprint::GeneratedBlueprint& generated,
                                               const std::string& cliVersion,
                                               const bl::blueprint::PreparedData& infraData, const OpParams& params);

}  // namespace op
