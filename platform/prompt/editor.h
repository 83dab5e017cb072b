#pragma once
// The outside editor of the multi-line question.
#include <string>
#include <string_view>
#include <vector>

namespace platform::prompt {

// The words of a command line as a POSIX shell splits them, without expanding
// anything: blanks separate words, single quotes keep everything, double quotes
// keep all but \" \\ \$ \` and a backslash outside quotes keeps the next character.
// Throws PromptError for an unterminated quote.
std::vector<std::string> SplitCommandWords(std::string_view line);

// The editor's words: VISUAL, else EDITOR, else "vi".
std::vector<std::string> EditorCommand();

}  // namespace platform::prompt
