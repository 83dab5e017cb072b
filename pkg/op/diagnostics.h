#pragma once
// What a check and a failed readiness wait share: the context of one check and
// the diagnostics both collect into the run folder (descriptions, YAML and logs
// of resources, the namespace's newest events) and the check ZIP that packs them.
#include <string>
#include <utility>
#include <vector>

#include "blueprint-library/pkg/cloud/k8s/k8s_resource.h"
#include "pkg/op/answers.h"
#include "pkg/op/params.h"

namespace op {

// One check. Handed by value to every step; only the answers are shared with the
// caller, so the CR step's keys reach the caller's map.
struct CheckContext {
  bool skipCollecting = false;
  std::string Namespace;
  std::string ServerType;
  std::string ShortServerName;
  std::string GenerationDateTime;
  std::string K8sSetup;
  std::string runFolder;
  Answers& answers;
  OpParams params;
};

// Writes the describe, YAML and (for pods) log files of one resource, the prefix
// in front of each name. Throws RunEnd when a description or YAML cannot be saved.
void saveResource(const CheckContext& ctx, const bl::k8s::Resource& resource, const std::string& prefix);
// Saves every resource of the kind whose name holds a pattern, pattern by pattern.
void genericResourceWithPrefix(const CheckContext& ctx, const std::string& kind,
                               const std::vector<std::string>& patterns, const std::string& prefix);
// Saves the ten newest events of the namespace.
void events(const CheckContext& ctx, const std::string& prefix);
// Packs the run folder into the check ZIP (created private); gives its name and
// the error text ("" on success).
std::pair<std::string, std::string> zipCollectedFiles(const CheckContext& ctx);
// zipCollectedFiles when ZipFiles is set, with its report.
void DoZip(const CheckContext& ctx);

}  // namespace op
