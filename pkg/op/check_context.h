#pragma once
// What a check and a failed readiness wait share: the context of one check and
// the collecting steps a failed wait runs before it stops. The steps are the
// check's own (defined in check.cpp); they sit here so that the waits need not
// include the check that runs them.
#include <string>
#include <vector>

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

// Saves every resource of the kind whose name holds a pattern, pattern by pattern.
void genericResourceWithPrefix(const CheckContext& ctx, const std::string& kind,
                               const std::vector<std::string>& patterns, const std::string& prefix);
// Saves the ten newest events of the namespace.
void events(const CheckContext& ctx, const std::string& prefix);
// zipCollectedFiles when ZipFiles is set, with its report.
void DoZip(const CheckContext& ctx);

}  // namespace op
