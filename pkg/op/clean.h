#pragma once
// Removing an installation from the cluster: the server's custom resource, its
// database and broker clusters, the product's and operator's objects, its claims,
// SCCs and CRD, and on request the three dependency operators; and the release
// runner's helm release with its secrets.
#include <string>

#include "pkg/op/answers.h"
#include "pkg/op/params.h"

namespace op {

// Throws RunEnd before anything is printed when ShortServerName or Namespace
// is empty: either would match every name.
void DoClean(const Answers& answers, bool preservePvc, bool crdReused, const OpParams& params);
// Throws RunEnd when Namespace or RemoteRunnerReleaseName is empty.
void DoCleanRemoteRunner(const Answers& answers, const OpParams& params);
void deleteRemoteRunnerSecrets(const std::string& ns, const std::string& release, const OpParams& params);
bool isHelmReleaseExists(const std::string& ns, const std::string& release);
void runHelmClean(const std::string& ns, const std::string& release, bool dryRun);
// Refreshes kubectl's API discovery cache after CRDs went away; never fails.
void invalidateKubectlCache();

}  // namespace op
