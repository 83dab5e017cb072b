#include "pkg/op/kube_apply.h"

#include "pkg/op/hooks.h"

namespace op {
namespace {
[[noreturn]] void notYet(const char* name) {
  throw NotAvailable(std::string("installer step '") + name + "' is not available in this build yet");
}
}  // namespace

void DoKubeApplyFromFiles(const std::string&, const std::string&, const std::string&, const std::string&, bool, bool,
                          uint64_t, bool) {
  notYet("DoKubeApplyFromFiles");
}
std::string getServerTypeFromString(const std::string&) { notYet("getServerTypeFromString"); }
void applyKubeYamlFromReferenceDir(const std::string&, const std::string&, const std::string&, bool, uint64_t, bool) {
  notYet("applyKubeYamlFromReferenceDir");
}
std::string getCrFilePathForKubeApply(const std::string&, const std::string&) {
  notYet("getCrFilePathForKubeApply");
}
void applyRunnerHelmFromReferenceDir(const std::string&, const std::string&, const std::string&, bool, bool) {
  notYet("applyRunnerHelmFromReferenceDir");
}
std::string resolveRunnerValuesFile(const std::string&) { notYet("resolveRunnerValuesFile"); }
std::string resolveRunnerChartLocation(const std::string&) { notYet("resolveRunnerChartLocation"); }

}  // namespace op
