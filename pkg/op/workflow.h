#pragma once
// The installation workflow behind install, upgrade, clean and check: answers,
// tool checks, the infrastructure and the application blueprint, then the step of
// the process.
#include <string>

#include "blueprint-library/pkg/blueprint/blueprint_context.h"
#include "blueprint-library/pkg/blueprint/blueprint_generated.h"
#include "pkg/op/answers.h"
#include "pkg/op/blueprints.h"
#include "pkg/op/params.h"

namespace op {

// Runs the whole workflow for params.ProcessType. Throws WorkflowError for the
// failures that the caller reports ("Error while invoking blueprint: %s\n"), and
// RunEnd (complete text) for those that end the run where they happen. The
// process-wide switches it sets (QuietMode, SkipFinalConfirmation, and with
// SkipPrompts SkipPromptsMode and SkipDeploymentConfirmation) are left as set.
void InvokeBlueprintAndSeed(bl::blueprint::BlueprintContext& context, const std::string& cliVersion,
                            const std::string& cliNightly, const std::string& cliSnapshot,
                            bl::blueprint::GeneratedBlueprint& generated, OpParams params);

// The wait after an apply: none in a dry run; the helm status wait when only
// WaitForOperator is given; the readiness wait when WaitForReady is given.
void checkDoWait(const Answers& answers, const std::string& crdName, const std::string& crName, const OpParams& params);

}  // namespace op
