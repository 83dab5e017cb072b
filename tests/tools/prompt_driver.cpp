// Asks console questions described on the command line and prints the answers, so
// that the terminal layer can be driven end to end on a pseudo-terminal.
//
//   prompt_driver KIND [key=value | flag]... [-- KIND ...]...
//
// KIND: input, password, confirm, select, editor. Keys: message, default, help,
// options (comma-separated), page, refuse (an answer equal to it is refused with
// "refused <answer>"), odd (an answer equal to it makes the validator throw an
// error of another kind). Flags: required, hidedefault, appenddefault.
// Each answer prints as "ANSWER[...]"; a failed question prints "ERROR[...]" and
// ends the program with status 1.
#include <clocale>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/prompt/prompt.h"

namespace prompt = platform::prompt;

namespace {

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto comma = text.find(',', start);
    out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

std::string AnswerText(const prompt::Answer& a) {
  if (const auto* b = std::get_if<bool>(&a)) return *b ? "true" : "false";
  return std::get<std::string>(a);
}

std::string Ask(const std::string& kind, std::map<std::string, std::string>& keys) {
  std::vector<prompt::AskOpt> opts;
  if (keys.count("required")) opts.push_back(prompt::WithValidator(prompt::Required));
  if (keys.count("refuse")) {
    std::string refused = keys["refuse"];
    opts.push_back(prompt::WithValidator([refused](const prompt::Answer& a) {
      if (AnswerText(a) == refused) throw platform::errors::Error("refused " + refused);
    }));
  }
  if (keys.count("odd")) {
    std::string odd = keys["odd"];
    opts.push_back(prompt::WithValidator([odd](const prompt::Answer& a) {
      if (AnswerText(a) == odd) throw std::logic_error("odd " + odd);
    }));
  }
  const std::string& message = keys["message"];
  const std::string& def = keys["default"];
  const std::string& help = keys["help"];
  if (kind == "input") return prompt::AskInput(prompt::Input{message, def, help}, opts);
  if (kind == "password") return prompt::AskPassword(prompt::Password{message, help}, opts);
  if (kind == "confirm")
    return prompt::AskConfirm(prompt::Confirm{message, def == "true", help}, opts) ? "true" : "false";
  if (kind == "select") {
    int page = keys.count("page") ? std::stoi(keys["page"]) : 10;
    return prompt::AskOne(prompt::Select{message, Split(keys["options"]), def, help, page}, opts);
  }
  if (kind == "editor")
    return prompt::AskEditor(
        prompt::Editor{message, def, help, keys.count("hidedefault") > 0, keys.count("appenddefault") > 0}, opts);
  throw std::invalid_argument("unknown question kind " + kind);
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> questions;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") continue;
    if (questions.empty() || std::string(argv[i - 1]) == "--") {
      questions.push_back({arg, {}});
      continue;
    }
    auto eq = arg.find('=');
    questions.back().second[arg.substr(0, eq)] = eq == std::string::npos ? "" : arg.substr(eq + 1);
  }
  for (auto& [kind, keys] : questions) {
    try {
      std::string answer = Ask(kind, keys);
      std::printf("ANSWER[%s]\n", answer.c_str());
      std::fflush(stdout);
    } catch (const std::exception& e) {
      std::printf("ERROR[%s]\n", e.what());
      std::fflush(stdout);
      return 1;
    }
  }
  return 0;
}
