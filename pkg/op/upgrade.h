#pragma once
// The upgrade step: the running installation's custom resource (CR) is saved in
// the run folder ("_original" with all cluster data, "_replaced" stripped), the
// values that must survive are merged into the new version's default CR, and the
// merged CR gets the new image tags, the database settings and, outside the
// default namespace, its name and ingress classes. Every failure throws
// RunEnd; the files written so far stay in the run folder.
#include <string>

#include "pkg/op/answers.h"
#include "pkg/op/params.h"

namespace op {

// Reads only the answers; the infrastructure answers and the parameters play no
// part.
void DoUpgrade(Answers& answers, const Answers& infraAnswers, const OpParams& params);

// Writes the full CR as "_original" and the stripped CR as "_replaced", then merges.
void storeCrFile(const Answers& answers, const std::string& fullCr, const std::string& strippedCr);
void useNewCustomResourceFile(const Answers& answers);
// Image tags and database settings into the CR file.
void overrideValuesInCrFile(const Answers& answers, const std::string& crFile);
std::string getCrOriginalFilePath(const Answers& answers);
// The database password of the running chart installation, from its secret.
std::string getExistingPostgresPassword(const Answers& answers);
// Whether the rule set keeps the running CR's name.
bool isPreserveMetadataName(const Answers& answers, const std::string& serverType);

// Removes the old helm release of a chart installation, after asking.
void deletePreviousHelmInstall(const Answers& answers, const std::string& ns, const OpParams& params);
void UninstallHelm(const std::string& release, const std::string& ns);

}  // namespace op
