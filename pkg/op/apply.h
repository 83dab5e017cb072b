#pragma once
// Applying a run folder to the cluster: one server-side kubectl apply per YAML
// document (asking before an existing resource is replaced, backing it up, waiting
// for the kinds that have a readiness condition), and the apply step of install
// and upgrade around it (clean-before, claim adoption, CRD reuse, stateful-set
// deletion, the search for the CR's definition).
#include <string>
#include <utility>
#include <vector>

#include "pkg/op/answers.h"
#include "pkg/op/params.h"

namespace op {

// One applied YAML document.
struct ResourceKindName {
  std::string Kind;  // lower-cased
  std::string Name;
};

// Applies every document of the file in the namespace, in file order, and gives
// the kind and name of each (also in a dry run, which touches nothing). With a
// backup base, an existing resource about to be replaced is saved first as
// "<base>.<document number>". Throws RunEnd with the message that ends the run.
std::vector<ResourceKindName> applyYamlFile(const std::string& ns, const std::string& file,
                                            const std::string& backupBase, const OpParams& params);

// Every path under the folder, the folder included, whose text ends in "yml" or
// "yaml", each folder's entries in byte order of their names. Throws
// platform::errors::Error when the walk fails.
std::vector<std::string> walkFolderForYamls(const std::string& folder);

// The value of the function value applyStep (hooks.h): applies the template
// folder and the CR file of the run, then gives the CRD name and the CR name,
// either possibly empty. Throws RunEnd.
std::pair<std::string, std::string> ApplyStep(const Answers& answers, const OpParams& params);

// Upgrade with DeleteSts: deletes the product's stateful sets once the CR is
// applied, so that the operator recreates them.
void deleteStatefulSetsAfterCrApply(const Answers& answers, const OpParams& params);

// Labels and annotates the release's volume claims so that helm adopts them on
// upgrade. Throws RunEnd when the claims cannot be listed.
void patchPvcResources(const Answers& answers);

}  // namespace op
