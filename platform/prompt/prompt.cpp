#include "platform/prompt/prompt.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/gofmt/gofmt.h"

#include "platform/term/term.h"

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

namespace {

// The interactive questions come with the console questions; until then a
// question can only be refused.
[[noreturn]] void Refuse(const std::string& message) {
  if (!platform::term::IsTerminal(STDIN_FILENO))
    throw PromptError("cannot ask \"" + message + "\": standard input is not a terminal");
  throw PromptError("cannot ask \"" + message + "\": console questions are not available");
}

}  // namespace

void CheckSelect(const Select& q) {
  if (q.Options.empty()) throw PromptError("please provide options to select from");
  if (!q.Default.empty() && std::find(q.Options.begin(), q.Options.end(), q.Default) == q.Options.end())
    throw PromptError(platform::gofmt::Sprintf("default value %q not found in options", q.Default));
}

std::function<std::string(const Select&, const std::vector<AskOpt>&)> AskOne =
    [](const Select& q, const std::vector<AskOpt>&) -> std::string {
  CheckSelect(q);
  Refuse(q.Message);
};
std::function<std::string(const Input&, const std::vector<AskOpt>&)> AskInput =
    [](const Input& q, const std::vector<AskOpt>&) -> std::string { Refuse(q.Message); };
std::function<std::string(const Password&, const std::vector<AskOpt>&)> AskPassword =
    [](const Password& q, const std::vector<AskOpt>&) -> std::string { Refuse(q.Message); };
std::function<bool(const Confirm&, const std::vector<AskOpt>&)> AskConfirm =
    [](const Confirm& q, const std::vector<AskOpt>&) -> bool { Refuse(q.Message); };
std::function<std::string(const Editor&, const std::vector<AskOpt>&)> AskEditor =
    [](const Editor& q, const std::vector<AskOpt>&) -> std::string { Refuse(q.Message); };

}  // namespace platform::prompt
