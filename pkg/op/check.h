#pragma once
// Diagnostics of one installation: the resources of the operator and the product
// saved into the run folder as descriptions, YAML and logs, and the run folder
// packed into the check ZIP.
#include <string>
#include <utility>
#include <vector>

#include "blueprint-library/pkg/cloud/k8s/k8s_resource.h"
#include "pkg/op/answers.h"
#include "pkg/op/check_context.h"
#include "pkg/op/params.h"

namespace op {

// Namespace defaults to "ormivo" only when the key is absent.
CheckContext Setup(bool skipCollecting, Answers& answers, const OpParams& params);

// The check subcommand: collection unless SkipCollectingResources, the CR file
// when missing, the waits, the operator's helm status and the ZIP.
void DoCheck(Answers& answers, const OpParams& params);
// The same after an install or upgrade, always collecting.
void DoWait(Answers& answers, const OpParams& params);
void CheckAll(const CheckContext& ctx);
// The cluster's configuration view (credentials left out) and version.
void cluster(const CheckContext& ctx);
void saveKubeConfig(const CheckContext& ctx);
void saveKubeVersion(const CheckContext& ctx);
// Every product CRD, and the CRs of each.
void crd(const CheckContext& ctx);
void cr(const CheckContext& ctx, const std::string& crdName);

// Writes the describe, YAML and (for pods) log files of one resource, the prefix
// in front of each name. Throws FatalError when a description or YAML cannot be saved.
void saveResource(const CheckContext& ctx, const bl::k8s::Resource& resource, const std::string& prefix);
// Packs the run folder into the check ZIP (created private); gives its name and
// the error text ("" on success).
std::pair<std::string, std::string> zipCollectedFiles(const CheckContext& ctx);

}  // namespace op
