#pragma once
// A tree of commands: use line, help texts, an optional run step, children in
// registration order, local and persistent flags; its execution over an argument list,
// help and usage output, suggestions for mistyped commands and shell completion.
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "platform/cli/flags.h"

namespace platform::cli {

class Command;
using RunStep = std::function<void(Command& cmd, const std::vector<std::string>& args)>;

class Command {
 public:
  Command() = default;
  Command(std::string use, std::string short_text, std::string long_text = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;
  std::string shortText;
  std::string longText;
  std::string example;
  std::string deprecated;  // non-empty: announced when the command itself runs, left out of lists
  bool hidden = false;
  RunStep run;

  // Adds a child and returns it; the tree owns it.
  Command& AddCommand(std::unique_ptr<Command> child);
  const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }
  Command* Parent() const { return parent_; }
  Command& Root();

  std::string Name() const;  // first word of the use line
  std::string CommandPath() const;
  std::string UseLine();
  bool Runnable() const { return static_cast<bool>(run); }

  FlagSet& LocalFlags() { return local_; }
  FlagSet& PersistentFlags() { return persistent_; }
  // Every flag the command accepts: its own, then the persistent flags of its parents.
  FlagSet& Flags();
  FlagSet InheritedFlags();
  FlagSet NonInheritedFlags();

  // Run before the run step of any command of the tree (registered on the root).
  void OnInitialize(std::function<void()> fn) { Root().initializers_.push_back(std::move(fn)); }

  // Help and usage texts.
  std::string HelpText();
  std::string UsageText();

  // Where the framework writes; standard output and standard error by default.
  void SetOutput(std::ostream* out, std::ostream* err);
  std::ostream& Out();
  std::ostream& Err();

  // Runs the command tree (call on the root) over the arguments after the program name.
  // An error of the command line is printed and then thrown.
  void Execute(const std::vector<std::string>& args);

  // Looks up the command named by the leading words; the rest of the words are returned.
  Command* Find(const std::vector<std::string>& args, std::vector<std::string>& rest);
  // Available children whose name is close to the word (edit distance 2) or begins with it.
  std::vector<std::string> SuggestionsFor(const std::string& word) const;

  void EnsureHelpFlag();
  bool IsAvailable() const;  // not hidden, not deprecated
  bool IsHelpCommand() const { return isHelpCommand_; }
  bool HasAvailableSubCommands() const;

 private:
  friend void AddDefaultCommands(Command& root);
  void ExecuteSelf(const std::vector<std::string>& args);
  Command* FindNext(const std::string& name) const;

  std::vector<std::unique_ptr<Command>> children_;
  Command* parent_ = nullptr;
  FlagSet local_;
  FlagSet persistent_;
  FlagSet merged_;
  std::vector<std::function<void()>> initializers_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  bool isHelpCommand_ = false;
  bool defaultsAdded_ = false;
};

// Adds the framework's `help` and `completion` commands to the root (done by Execute).
void AddDefaultCommands(Command& root);

// Completion: scripts for "bash", "zsh" and "fish", and the candidates for the words
// typed so far (the last one being completed): first line "words" or "files", then the
// candidates.
std::string CompletionScript(const std::string& shell, const std::string& program);
std::string CompletionCandidates(Command& root, const std::vector<std::string>& words);

// The hidden request through which the completion scripts ask for candidates.
inline constexpr const char* kCompleteRequest = "__candidates";

}  // namespace platform::cli
