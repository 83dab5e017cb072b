/*
 * Builds each installer question's text and hands it to one shared helper. While SkipPromptsMode
 * is set, the helper answers yes without asking; otherwise it puts a confirmation that defaults to
 * yes through platform::prompt::AskConfirm. The delete and replace questions join their type and
 * name with a slash, so ConfirmDelete("pod", "a-0") asks "Do you want to delete the resource
 * pod/a-0:".
 */
#include "pkg/op/confirm.h"

#include "pkg/op/params.h"
#include "platform/gofmt/gofmt.h"

namespace op {

namespace {

// SkipPromptsMode is read on every call, so switching it mid-run takes effect at the next
// question. Message and help are moved into the question, and the options reach AskConfirm as
// given.
bool Ask(std::string message, std::string help, const std::vector<platform::prompt::AskOpt>& options = {}) {
  if (SkipPromptsMode) return true;
  platform::prompt::Confirm question;
  question.Message = std::move(message);
  question.Default = true;
  question.Help = std::move(help);
  return platform::prompt::AskConfirm(question, options);
}

}  // namespace

// Ignores both arguments so that it can stand wherever confirmDelete is expected, and never looks
// at SkipPromptsMode or the prompt.
bool ConfirmAlways(const std::string&, const std::string&) { return true; }

bool ConfirmDelete(const std::string& type, const std::string& name) {
  return Ask("Do you want to delete the resource " + type + "/" + name + ":",
             "If yes the resource will be not any more available, it will not exist on the cluster.");
}

bool ConfirmReplace(const std::string& type, const std::string& name, const std::string& file) {
  return Ask(
      "Do you want to replace the resource " + type + "/" + name + " with specification from file\n" + file + ":",
      "If yes the file will be applyed and the resource will be replaced with the new specification from file.");
}

bool ConfirmApplyPreviousRun(const std::string& timeStamp) {
  return Ask("Do you want to apply resources from previous run '" + timeStamp + "':",
             "If yes the files from the previous run will be applyed on the cluster.");
}

bool ConfirmCleanBeforeUpgrade() {
  return Ask(
      "Starting to clean old version resources before the upgrade.\n"
      "For each resource you will be asked to confirm to delete the resource.\n"
      "If you skip deleting of some resources the upgrade process will try to apply the resource (if the resource has "
      "some non-updatable parts the update of the resource will fail).\n"
      "Continue?\n",
      "If yes the process of cleanup will continue");
}

bool askForCorrectKubectlContext(const std::string& context, const std::vector<platform::prompt::AskOpt>& options) {
  // The context question offers no help text.
  return Ask(platform::gofmt::Sprintf("Following kubectl context will be used during execution: `%s`?", context), "",
             options);
}

bool askOverrideAnswerFile(const std::vector<platform::prompt::AskOpt>& options) {
  return Ask(
      "Parameters in the existing answer file will be overridden by the answer file saved in  Kubernetes, Do you want "
      "to continue?",
      "", options);
}

}  // namespace op
