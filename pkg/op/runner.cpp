#include "pkg/op/runner.h"

#include "pkg/op/hooks.h"

namespace op {

namespace {

[[noreturn]] void notYet(const char* name) {
  throw NotAvailable(std::string("installer step '") + name + "' is not available in this build yet");
}

}  // namespace

void DoInstallRemoteRunner(bl::blueprint::BlueprintContext&, Answers&, const OpParams&) {
  notYet("DoInstallRemoteRunner");
}
void DoUpgradeRemoteRunner(bl::blueprint::BlueprintContext&, Answers&, const OpParams&) {
  notYet("DoUpgradeRemoteRunner");
}
void applyRunnerHelmByProcessType(const std::string&, const std::string&, const std::string&, const std::string&, bool,
                                  const OpParams&) {
  notYet("applyRunnerHelmByProcessType");
}
void updateReleaseValues(Answers&, const std::string&, bool) { notYet("updateReleaseValues"); }
std::string fetchHelmPackage(bl::blueprint::BlueprintContext&, const Answers&, const std::string&) {
  notYet("fetchHelmPackage");
}
std::string readHelmPackage(bl::repository::BlueprintRepository&, const std::string&) { notYet("readHelmPackage"); }
std::string readHttpZipContent(const std::string&, const std::string&) { notYet("readHttpZipContent"); }
void runHelmInstall(const std::string&, const std::string&, const std::string&, const std::string&, bool, bool) {
  notYet("runHelmInstall");
}
void runHelmUpgrade(const std::string&, const std::string&, const std::string&, const std::string&, bool) {
  notYet("runHelmUpgrade");
}

}  // namespace op
