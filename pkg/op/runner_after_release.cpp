#include "pkg/op/runner_after_release.h"

#include "pkg/op/hooks.h"

namespace op {

namespace {

[[noreturn]] void Missing(const char* name) {
  throw NotAvailable(std::string("installer step '") + name + "' is not available in this build yet");
}

}  // namespace

void DoInstallRemoteRunnerAfterReleaseViaCluster(const Answers&, const OpParams&) {
  Missing("DoInstallRemoteRunnerAfterReleaseViaCluster");
}

void DoInstallRemoteRunnerAfterReleaseViaLocal(bl::blueprint::BlueprintContext&, Answers&,
                                               bl::blueprint::GeneratedBlueprint&, const std::string&,
                                               const bl::blueprint::PreparedData&, const OpParams&) {
  Missing("DoInstallRemoteRunnerAfterReleaseViaLocal");
}

}  // namespace op
