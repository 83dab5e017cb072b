#include "pkg/op/hooks.h"

#include "pkg/op/confirm.h"
#include "pkg/op/functions.h"
#include "pkg/op/status.h"

namespace op {

namespace {

[[noreturn]] void Missing(const char* name) {
  throw NotAvailable(std::string("installer step '") + name + "' is not available in this build yet");
}

}  // namespace

bl::blueprint::ExprFunctionProvider customFunctionsProvider = CustomFunctions;

// applyStep is defined beside its step (apply.cpp).
std::function<void(bl::blueprint::BlueprintContext&, const Answers&, const OpParams&)> applyRunnerFromReference =
    [](bl::blueprint::BlueprintContext&, const Answers&, const OpParams&) { Missing("applyRunnerFromReference"); };
std::function<void(const Answers&, const OpParams&)> cleanStep = [](const Answers&, const OpParams&) {
  Missing("cleanStep");
};

std::function<bool(const std::string&, const std::string&)> confirmAlways = ConfirmAlways;
std::function<bool(const std::string&, const std::string&)> confirmDelete = ConfirmDelete;
std::function<bool(const std::string&, const std::string&, const std::string&)> confirmReplace = ConfirmReplace;
std::function<bool(const std::string&)> confirmApplyPreviousRun = ConfirmApplyPreviousRun;
std::function<bool()> confirmCleanBeforeUpgrade = ConfirmCleanBeforeUpgrade;

std::function<void(const Answers&, const std::string&, bool)> updateCrNameAndIngress = UpdateCrNameAndIngress;

}  // namespace op
