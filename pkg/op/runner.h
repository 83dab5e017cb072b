#pragma once
// The release runner's helm chart: where it comes from (the installation
// blueprints' repository, a local archive or folder, or a download), the release
// server's address and token in its values file, and helm's install or upgrade.
// Every failure throws RunEnd with the complete text.
#include <string>

#include "pkg/op/answers.h"
#include "pkg/op/params.h"

namespace bl::blueprint {
struct BlueprintContext;
}
namespace bl::repository {
class BlueprintRepository;
}

namespace op {

// The install and upgrade steps of a runner run. They fill RemoteRunnerReleaseUrl
// and RemoteRunnerToken into the answers for a cluster install.
void DoInstallRemoteRunner(bl::blueprint::BlueprintContext& context, Answers& answers, const OpParams& params);
void DoUpgradeRemoteRunner(bl::blueprint::BlueprintContext& context, Answers& answers, const OpParams& params);

// helm install when the run installs or cleans first, helm upgrade --install when
// it upgrades; nothing for any other process type.
void applyRunnerHelmByProcessType(const std::string& chart, const std::string& valuesFile, const std::string& ns,
                                  const std::string& release, bool createNamespace, const OpParams& params);

// For a cluster install (RemoteRunnerInstallType "cluster-install"): creates the
// runner's access token and writes the release server's address and the token
// into the values file (made private first). A dry run leaves the file as rendered.
void updateReleaseValues(Answers& answers, const std::string& valuesFile, bool dryRun);

// The chart location handed to helm: an archive file or a chart folder.
std::string fetchHelmPackage(bl::blueprint::BlueprintContext& context, const Answers& answers,
                             const std::string& runFolder);
// Saves the chart archive that the repository's "build/charts/versions.yaml"
// names into the run folder; gives its path.
std::string readHelmPackage(bl::repository::BlueprintRepository& repository, const std::string& runFolder);
// Downloads the URL (redirects followed) into the run folder under the last path
// segment of the final URL; gives the file's path.
std::string readHttpZipContent(const std::string& url, const std::string& runFolder);

void runHelmInstall(const std::string& chart, const std::string& valuesFile, const std::string& ns,
                    const std::string& release, bool createNamespace, bool dryRun);
void runHelmUpgrade(const std::string& chart, const std::string& valuesFile, const std::string& ns,
                    const std::string& release, bool dryRun);

}  // namespace op
