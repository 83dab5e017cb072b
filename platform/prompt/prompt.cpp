/*
 * Helpers for questions: building and applying the caller's options, the required-value validator,
 * and the checks a choice must pass before it is asked.
 */
#include "platform/prompt/prompt.h"

#include <algorithm>
#include <utility>

#include "platform/gofmt/gofmt.h"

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
  // Empty std::function options are skipped instead of being called.
  for (const auto& opt : opts)
    if (opt) opt(collected);
  return collected;
}

void CheckSelect(const Select& q) {
  if (q.Options.empty()) throw PromptError("please provide options to select from");
  // An empty default means no default; any other must equal one of the options exactly.
  if (!q.Default.empty() && std::find(q.Options.begin(), q.Options.end(), q.Default) == q.Options.end())
    throw PromptError(platform::gofmt::Sprintf("default value %q not found in options", q.Default));
}

}  // namespace platform::prompt
