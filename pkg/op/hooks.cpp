/*
 * Gives each hook value its default implementation when the program starts, so a caller or test
 * can reassign one by plain assignment without touching the others.
 */
#include "pkg/op/hooks.h"

#include "pkg/op/confirm.h"
#include "pkg/op/functions.h"
#include "pkg/op/status.h"

namespace op {

// The provider builds a new table for each call, bound to that run's parameters.
bl::blueprint::ExprFunctionProvider customFunctionsProvider = CustomFunctions;

// applyStep, applyRunnerFromReference and cleanStep are defined beside their
// steps (apply.cpp, workflow.cpp).

std::function<bool(const std::string&, const std::string&)> confirmAlways = ConfirmAlways;
std::function<bool(const std::string&, const std::string&)> confirmDelete = ConfirmDelete;
std::function<bool(const std::string&, const std::string&, const std::string&)> confirmReplace = ConfirmReplace;
std::function<bool(const std::string&)> confirmApplyPreviousRun = ConfirmApplyPreviousRun;
std::function<bool()> confirmCleanBeforeUpgrade = ConfirmCleanBeforeUpgrade;

std::function<void(const Answers&, const std::string&, bool)> updateCrNameAndIngress = UpdateCrNameAndIngress;

}  // namespace op
