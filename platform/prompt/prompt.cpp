#include "platform/prompt/prompt.h"

#include <unistd.h>

#include <utility>

#include "platform/term/term.h"

namespace platform::prompt {

AskOpt WithValidator(Validator v) {
  return [v = std::move(v)](AskOptions& o) { o.Validators.push_back(v); };
}

void Required(const std::string& answer) {
  if (answer.empty()) throw platform::errors::Error("Value is required");
}

AskOptions Collect(const std::vector<AskOpt>& opts) {
  AskOptions collected;
  for (const auto& opt : opts)
    if (opt) opt(collected);
  return collected;
}

namespace {

// The interactive list comes with the console questions of the blueprint engine;
// until then a question can only be refused.
std::string AskOnConsole(const Select& question, const std::vector<AskOpt>&) {
  if (!platform::term::IsTerminal(STDIN_FILENO))
    throw PromptError("cannot ask \"" + question.Message + "\": standard input is not a terminal");
  throw PromptError("cannot ask \"" + question.Message + "\": console questions are not available");
}

}  // namespace

std::function<std::string(const Select&, const std::vector<AskOpt>&)> AskOne = AskOnConsole;

}  // namespace platform::prompt
