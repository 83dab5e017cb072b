#pragma once
// Console questions: single-line input, password, single choice, yes/no and the
// multi-line editor. Each question is a record (message, default, help text, and
// for the choice its options and page size) asked through a replaceable seam with
// the validators its answer must pass. Asking fails at once when standard input is
// not a terminal, naming the question; on a terminal a refused answer shows the
// validator's message and the question is asked again.
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "platform/errors/errors.h"

namespace platform::prompt {

// What a validator sees: the text typed or chosen, or the yes/no answer.
using Answer = std::variant<std::string, bool>;

// Throws platform::errors::Error with the reason an answer is refused.
using Validator = std::function<void(const Answer& answer)>;

// What a caller adds to a question.
struct AskOptions {
  std::vector<Validator> Validators;
};
using AskOpt = std::function<void(AskOptions&)>;

AskOpt WithValidator(Validator v);
// Refuses an empty text: "Value is required". A yes/no answer always passes.
void Required(const Answer& answer);

// One line of text; an empty answer takes the default.
struct Input {
  std::string Message;
  std::string Default;
  std::string Help;
};

// One line of text echoed as "*" per character; there is no default.
struct Password {
  std::string Message;
  std::string Help;
};

// One of the options; the default must be one of them.
struct Select {
  std::string Message;
  std::vector<std::string> Options;
  std::string Default;
  std::string Help;
  int PageSize = 7;
};

// Yes or no: y, yes, n, no in any letter case; an empty answer takes the default.
struct Confirm {
  std::string Message;
  bool Default = false;
  std::string Help;
};

// Several lines, written in the user's editor; the default is the text to edit.
struct Editor {
  std::string Message;
  std::string Default;
  std::string Help;
  // The default goes into the text to edit and is not repeated in the question.
  bool HideDefault = false;
  bool AppendDefault = false;
};

// The question could not be put or was not answered (no terminal, interrupted).
class PromptError : public platform::errors::Error {
 public:
  using platform::errors::Error::Error;
};

// The question could not be put at all: standard input is no terminal, or it ended
// or failed ("cannot ask "<question>": standard input is not a terminal").
class CannotAskError : public PromptError {
 public:
  using PromptError::PromptError;
};

// The seams through which every question is asked, so that tests answer in place
// of a person. Each throws PromptError.
extern std::function<std::string(const Select& question, const std::vector<AskOpt>& opts)> AskOne;
extern std::function<std::string(const Input& question, const std::vector<AskOpt>& opts)> AskInput;
extern std::function<std::string(const Password& question, const std::vector<AskOpt>& opts)> AskPassword;
extern std::function<bool(const Confirm& question, const std::vector<AskOpt>& opts)> AskConfirm;
extern std::function<std::string(const Editor& question, const std::vector<AskOpt>& opts)> AskEditor;

// Refuses a choice that cannot be drawn: no options ("please provide options to
// select from"), or a default that is not among them ("default value %q not found
// in options"). Throws PromptError.
void CheckSelect(const Select& question);

// The options of the caller applied in order.
AskOptions Collect(const std::vector<AskOpt>& opts);

}  // namespace platform::prompt
