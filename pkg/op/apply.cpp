#include "pkg/op/apply.h"

#include "pkg/op/hooks.h"

namespace op {

namespace {

[[noreturn]] void Missing(const char* name) {
  throw NotAvailable(std::string("installer step '") + name + "' is not available in this build yet");
}

}  // namespace

std::vector<ResourceKindName> applyYamlFile(const std::string&, const std::string&, const std::string&,
                                            const OpParams&) {
  Missing("applyYamlFile");
}

std::vector<std::string> walkFolderForYamls(const std::string&) { Missing("walkFolderForYamls"); }

std::pair<std::string, std::string> ApplyStep(const Answers&, const OpParams&) { Missing("applyStep"); }

void deleteStatefulSetsAfterCrApply(const Answers&, const OpParams&) { Missing("deleteStatefulSetsAfterCrApply"); }

void patchPvcResources(const Answers&) { Missing("patchPvcResources"); }

std::function<std::pair<std::string, std::string>(const Answers&, const OpParams&)> applyStep = ApplyStep;

}  // namespace op
