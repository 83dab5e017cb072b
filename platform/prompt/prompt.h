#pragma once
// Console questions. Only the single choice is here so far: a message, the options,
// a default, and the validators the answer must pass. Asking fails at once when
// standard input is not a terminal, naming the question.
#include <functional>
#include <string>
#include <vector>

#include "platform/errors/errors.h"

namespace platform::prompt {

// Throws platform::errors::Error with the reason an answer is refused.
using Validator = std::function<void(const std::string& answer)>;

// What a caller adds to a question.
struct AskOptions {
  std::vector<Validator> Validators;
};
using AskOpt = std::function<void(AskOptions&)>;

AskOpt WithValidator(Validator v);
// Refuses an empty answer: "Value is required".
void Required(const std::string& answer);

struct Select {
  std::string Message;
  std::vector<std::string> Options;
  std::string Default;
};

// The question could not be put or was not answered (no terminal, interrupted).
class PromptError : public platform::errors::Error {
 public:
  using platform::errors::Error::Error;
};

// Asks one single-choice question and gives the chosen option. Throws PromptError.
// A seam, so that tests answer in place of a person.
extern std::function<std::string(const Select& question, const std::vector<AskOpt>& opts)> AskOne;

// The options of the caller applied in order.
AskOptions Collect(const std::vector<AskOpt>& opts);

}  // namespace platform::prompt
