#pragma once
// The installer's own yes/no questions. Each answers yes at once, showing
// nothing, while SkipPromptsMode is on (read at every call); confirmAlways
// answers yes without looking at it. Otherwise the question is asked with the
// default yes; without a terminal on standard input it fails at once naming the
// question (platform::prompt::PromptError).
#include <string>
#include <vector>

#include "platform/prompt/prompt.h"

namespace op {

bool ConfirmAlways(const std::string& type, const std::string& name);
bool ConfirmDelete(const std::string& type, const std::string& name);
bool ConfirmReplace(const std::string& type, const std::string& name, const std::string& file);
bool ConfirmApplyPreviousRun(const std::string& timeStamp);
bool ConfirmCleanBeforeUpgrade();
bool askForCorrectKubectlContext(const std::string& context, const std::vector<platform::prompt::AskOpt>& options = {});
bool askOverrideAnswerFile(const std::vector<platform::prompt::AskOpt>& options = {});

}  // namespace op
