#pragma once
// kube apply: re-applies a run folder of an earlier run (or one a user laid out
// alike) without any blueprint: the templates and the custom resource (CR) with
// kubectl for the deploy and release servers, the runner's chart and values with
// helm for the release runner. Paths are joined with the platform separator.
#include <cstdint>
#include <string>

namespace op {

// The whole command; every failure throws RunEnd with the text to print.
// An empty release name stands for "release-runner"; createNamespace matters only
// for the release runner, waitForOperator and skipPrompts only for the servers.
void DoKubeApplyFromFiles(const std::string& folder, const std::string& ns, const std::string& serverTypeText,
                          const std::string& releaseName, bool createNamespace, bool dryRun, uint64_t waitForOperator,
                          bool skipPrompts);

// The server type of a --server-type value (trimmed, any letter case). Throws
// platform::errors::Error ("invalid --server-type \"x\", accepted values: ...").
std::string getServerTypeFromString(const std::string& text);

// Applies <folder>/template and then the CR file when there is one. Throws RunEnd.
void applyKubeYamlFromReferenceDir(const std::string& folder, const std::string& ns, const std::string& serverType,
                                   bool dryRun, uint64_t waitForOperator, bool skipPrompts);
// <folder>/<server type>_cr.yaml for ozm-deploy and ozm-release, else "".
std::string getCrFilePathForKubeApply(const std::string& folder, const std::string& serverType);

// Installs or upgrades (as helm status finds the release) the runner chart of the
// folder with its values file. Throws RunEnd.
void applyRunnerHelmFromReferenceDir(const std::string& folder, const std::string& ns, const std::string& releaseName,
                                     bool createNamespace, bool dryRun);
// <folder>/values-cli.yaml. Throws platform::errors::Error when it is missing.
std::string resolveRunnerValuesFile(const std::string& folder);
// The one "*.tgz" archive in the folder, else the first folder holding
// "Chart.yaml". Throws platform::errors::Error for several archives or none found.
std::string resolveRunnerChartLocation(const std::string& folder);

}  // namespace op
