#pragma once
// The installer's named function values: each step that another step calls
// through one of these can be replaced as a whole (a test, or a caller that wants
// confirmAlways where nothing is to be asked). Plain assignment replaces one.
//
// Every value is set when the program starts; applyStep, applyRunnerFromReference
// and cleanStep are defined beside their steps (apply.cpp, workflow.cpp).
#include <functional>
#include <string>
#include <utility>

#include "blueprint-library/pkg/blueprint/blueprint_expressions.h"
#include "pkg/op/answers.h"
#include "pkg/op/params.h"

namespace bl::blueprint {
struct BlueprintContext;
}

namespace op {

// A step called before the module that builds it has assigned it.
class NotAvailable : public platform::errors::Error {
 public:
  using platform::errors::Error::Error;
};

// The installer's expression functions for one blueprint run: version,
// md5HashOfAnswersIncluding and md5HashOfAnswersNotIncluding (functions.h).
extern bl::blueprint::ExprFunctionProvider customFunctionsProvider;

// Applies the run folder's manifests and custom resource; gives the CRD name and
// the CR name.
extern std::function<std::pair<std::string, std::string>(const Answers& answers, const OpParams& params)> applyStep;
// Sets up the release runner of an earlier run.
extern std::function<void(bl::blueprint::BlueprintContext& context, const Answers& answers, const OpParams& params)>
    applyRunnerFromReference;
// Removes an installation.
extern std::function<void(const Answers& answers, const OpParams& params)> cleanStep;

// The confirmations (confirm.h). Each gives the answer; a question that cannot be
// put or is not answered throws platform::prompt::PromptError.
extern std::function<bool(const std::string& type, const std::string& name)> confirmAlways;
extern std::function<bool(const std::string& type, const std::string& name)> confirmDelete;
extern std::function<bool(const std::string& type, const std::string& name, const std::string& file)> confirmReplace;
extern std::function<bool(const std::string& timeStamp)> confirmApplyPreviousRun;
extern std::function<bool()> confirmCleanBeforeUpgrade;

// Gives the custom resource in the CR file its name and ingress classes.
extern std::function<void(const Answers& answers, const std::string& crFile, bool keepName)> updateCrNameAndIngress;

}  // namespace op
