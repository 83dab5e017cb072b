/*
 * Generates shell completion scripts and answers the requests those scripts make. CompletionScript
 * fills the bash, zsh or fish template with the program name and the request word. The script then
 * runs the program with that word and the words typed so far. CompletionCandidates replies with a
 * first line of "files" or "words" and one candidate per line after it; on "files" the script uses
 * the shell's own path completion.
 */
#include <stdexcept>

#include "platform/cli/command.h"

namespace platform::cli {

namespace {

// The scripts ask the program itself for candidates, so they never go stale. The
// program's answer is a mode line ("words" or "files") followed by the candidates.
constexpr const char* kBash = R"script(# bash completion for %p
_%p_completion() {
    local cur="${COMP_WORDS[COMP_CWORD]}"
    local IFS=$'\n'
    local -a lines
    lines=($(%p %r "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null))
    COMPREPLY=()
    if [[ "${lines[0]}" == "files" ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
    else
        COMPREPLY=("${lines[@]:1}")
    fi
}
complete -o default -F _%p_completion %p
)script";

constexpr const char* kZsh = R"script(#compdef %p
# zsh completion for %p
_%p() {
    local -a lines
    lines=("${(@f)$(%p %r "${(@)words[2,CURRENT]}" 2>/dev/null)}")
    if [[ "${lines[1]}" == "files" ]]; then
        _files
    else
        compadd -- "${(@)lines[2,-1]}"
    fi
}
if [[ "${funcstack[1]}" == "_%p" ]]; then
    _%p "$@"
else
    compdef _%p %p
fi
)script";

// The words before the cursor, minus the program name, are passed with the partial word under the
// cursor last, which is the word CompletionCandidates completes.
constexpr const char* kFish = R"script(# fish completion for %p
function __%p_complete
    set -l words (commandline -opc)
    set -e words[1]
    set -l cur (commandline -ct)
    set -l lines (%p %r $words $cur 2>/dev/null)
    if test "$lines[1]" = files
        __fish_complete_path $cur
    else
        printf '%s\n' $lines[2..-1]
    end
end
complete -c %p -f -a '(__%p_complete)'
)script";

// Appends "--name" for each visible flag whose long form starts with cur, in name order;
// shorthands are never offered.
void AddFlagNames(FlagSet fs, const std::string& cur, std::string& out) {
  for (Flag* f : fs.Sorted()) {
    if (f->hidden) continue;
    std::string word = "--" + f->name;
    if (word.starts_with(cur)) out += word + "\n";
  }
}

}  // namespace

std::string CompletionScript(const std::string& shell, const std::string& program) {
  std::string s = shell == "bash" ? kBash : shell == "zsh" ? kZsh : shell == "fish" ? kFish : "";
  if (s.empty()) throw std::invalid_argument("no completion script for " + shell);
  // Scanning resumes after the inserted name, so a program name that itself contains "%p" is not
  // substituted again.
  for (size_t p = 0; (p = s.find("%p", p)) != std::string::npos;) {
    s.replace(p, 2, program);
    p += program.size();
  }
  for (size_t p; (p = s.find("%r")) != std::string::npos;) s.replace(p, 2, kCompleteRequest);
  return s;
}

std::string CompletionCandidates(Command& root, const std::vector<std::string>& words) {
  std::string cur = words.empty() ? "" : words.back();
  // The last word is the partial one being completed and the others select the command: for
  // {"deploy", "--re"}, cur is "--re" and before is {"deploy"}.
  std::vector<std::string> before(words.begin(), words.empty() ? words.end() : words.end() - 1);
  std::vector<std::string> rest;
  Command* cmd = &root;
  try {
    cmd = root.Find(before, rest);
  } catch (const Error&) {
    return "files\n";
  }
  cmd->EnsureHelpFlag();
  FlagSet& fs = cmd->Flags();
  if (!before.empty()) {
    const std::string& prev = before.back();
    Flag* f = nullptr;
    // A previous word such as "--out" or "-o" that names a flag taking a value means the current
    // word is that value, so paths are offered. "--out=x" and switches with a noOptDefValue do not
    // count.
    if (prev.size() > 2 && prev.starts_with("--") && prev.find('=') == std::string::npos)
      f = fs.Lookup(prev.substr(2));
    else if (prev.size() == 2 && prev[0] == '-' && prev[1] != '-')
      f = fs.LookupShorthand(prev[1]);
    if (f && f->noOptDefValue.empty()) return "files\n";
  }
  std::string out;
  // A word starting with '-' is matched only against flag names; with no match the reply is
  // "words" with no candidates.
  if (!cur.empty() && cur[0] == '-') {
    AddFlagNames(fs, cur, out);
    return "words\n" + out;
  }
  for (const auto& c : cmd->Commands()) {
    // Unavailable subcommands are skipped, except the help command.
    if (!c->IsAvailable() && !c->IsHelpCommand()) continue;
    if (c->Name().starts_with(cur)) out += c->Name() + "\n";
  }
  // When no subcommand name matches the word, path completion is offered instead.
  if (out.empty()) return "files\n";
  return "words\n" + out;
}

}  // namespace platform::cli
