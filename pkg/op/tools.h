#pragma once
// Checks that the outside programs the installer drives run: kubectl always
// (with the current context confirmed and the cluster answering), oc on
// OpenShift, helm for charts and the release runner, keytool for a generated
// keystore and yq (4.18 or later) for custom-resource edits. A missing tool is
// reported and checked again after the user presses enter, until it runs.
#include <string>

#include "pkg/op/answers.h"
#include "pkg/op/params.h"

namespace op {

// Whether kubectl runs. Unless skipContextCheck, the current context must be
// confirmed; then the cluster must answer. Throws RunEnd when the context
// cannot be read, is not confirmed or the question fails, and when the cluster
// does not answer.
bool Kubectl(bool skipContextCheck);
// Whether the tool runs; each passes at once when QZ_SKIP_TOOL_CHECK is exactly "true".
bool Oc();
bool Helm();
bool Keytool();
// Whether yq runs and reports version 4.18 or later.
bool Yq();

// Tells the user to install the tool and waits for a line on standard input.
// Throws RunEnd when standard input has ended, so that a run without a
// person at the console stops instead of asking for ever.
void toolMissingInfo(const std::string& name);

void checkPrerequisitesToolsBeforeBlueprints(bool skipContextCheck);
void checkPrerequisitesToolsAfterInfraBlueprints(const Answers& answers);
void checkPrerequisitesToolsAfterOpBlueprints(const OpParams& params, const Answers& answers);

}  // namespace op
