#include "pkg/op/workflow.h"

#include "pkg/op/hooks.h"

namespace op {

namespace {

[[noreturn]] void Missing(const char* name) {
  throw NotAvailable(std::string("installer step '") + name + "' is not available in this build yet");
}

}  // namespace

void InvokeBlueprintAndSeed(bl::blueprint::BlueprintContext&, const std::string&, const std::string&,
                            const std::string&, bl::blueprint::GeneratedBlueprint&, OpParams) {
  Missing("InvokeBlueprintAndSeed");
}

void checkDoWait(const Answers&, const std::string&, const std::string&, const OpParams&) { Missing("checkDoWait"); }

std::function<void(bl::blueprint::BlueprintContext&, const Answers&, const OpParams&)> applyRunnerFromReference =
    [](bl::blueprint::BlueprintContext&, const Answers&, const OpParams&) { Missing("applyRunnerFromReference"); };

std::function<void(const Answers&, const OpParams&)> cleanStep = [](const Answers&, const OpParams&) {
  Missing("cleanStep");
};

}  // namespace op
