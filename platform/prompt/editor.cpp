/*
 * Splits an editor command line into words as a POSIX shell would, without expansion, and picks
 * the editor from VISUAL, then EDITOR, then vi. The split is one pass building one word at a time;
 * inWord records that a word has begun, so an empty quoted word such as '' still counts.
 */
#include "platform/prompt/editor.h"

#include "platform/proc/env.h"
#include "platform/prompt/prompt.h"

namespace platform::prompt {

std::vector<std::string> SplitCommandWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\\') {
      // A backslash at the very end of the line is dropped.
      if (i + 1 < line.size()) word += line[++i];
    } else if (c == '\'') {
      const auto end = line.find('\'', i + 1);
      if (end == std::string_view::npos) throw PromptError("the editor command has an unterminated quote");
      word += line.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= line.size()) throw PromptError("the editor command has an unterminated quote");
        if (line[i] == '"') break;
        // Only these four lose their backslash; before any other character the backslash stays, so
        // \n inside double quotes stays two characters.
        if (line[i] == '\\' && i + 1 < line.size() &&
            (line[i + 1] == '"' || line[i + 1] == '\\' || line[i + 1] == '$' || line[i + 1] == '`')) {
          ++i;
        }
        word += line[i];
      }
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

std::vector<std::string> EditorCommand() {
  for (const char* name : {"VISUAL", "EDITOR"}) {
    // An empty or all-blank value gives no words and the next variable is tried.
    auto words = SplitCommandWords(platform::proc::Getenv(name));
    if (!words.empty()) return words;
  }
  return {"vi"};
}

}  // namespace platform::prompt
