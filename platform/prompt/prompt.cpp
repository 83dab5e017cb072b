#include "platform/prompt/prompt.h"

#include <algorithm>
#include <utility>

#include "platform/gofmt/gofmt.h"
#include "platform/prompt/terminal.h"

namespace platform::prompt {

AskOpt WithValidator(Validator v) {
  return [v = std::move(v)](AskOptions& o) { o.Validators.push_back(v); };
}

void Required(const Answer& answer) {
  const auto* text = std::get_if<std::string>(&answer);
  if (text != nullptr && text->empty()) throw platform::errors::Error("Value is required");
}

AskOptions Collect(const std::vector<AskOpt>& opts) {
  AskOptions collected;
  for (const auto& opt : opts)
    if (opt) opt(collected);
  return collected;
}

void CheckSelect(const Select& q) {
  if (q.Options.empty()) throw PromptError("please provide options to select from");
  if (!q.Default.empty() && std::find(q.Options.begin(), q.Options.end(), q.Default) == q.Options.end())
    throw PromptError(platform::gofmt::Sprintf("default value %q not found in options", q.Default));
}

std::function<std::string(const Select&, const std::vector<AskOpt>&)> AskOne = AskOneOnTerminal;
std::function<std::string(const Input&, const std::vector<AskOpt>&)> AskInput = AskInputOnTerminal;
std::function<std::string(const Password&, const std::vector<AskOpt>&)> AskPassword = AskPasswordOnTerminal;
std::function<bool(const Confirm&, const std::vector<AskOpt>&)> AskConfirm = AskConfirmOnTerminal;
std::function<std::string(const Editor&, const std::vector<AskOpt>&)> AskEditor = AskEditorOnTerminal;

}  // namespace platform::prompt
