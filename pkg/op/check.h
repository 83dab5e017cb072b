#pragma once
// The check of one installation: the cluster's view, the operator's CRDs and the
// product's CRs with their resources saved into the run folder (through the
// diagnostics), the readiness waits, and the check ZIP.
#include <string>

#include "pkg/op/answers.h"
#include "pkg/op/diagnostics.h"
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

}  // namespace op
