/*
 * Builds and runs a command tree. Execute adds the help and completion commands to the root, then
 * Find walks the leading words down the tree. It skips flags and their values using each command's
 * merged flag set and passes the remaining words to ExecuteSelf, which parses flags, shows help or
 * runs the initializers, checks required flags and calls the run step. Flags() rebuilds one merged
 * set per command on every call, so state from a parse such as the positional words must be copied
 * out before the next call. Help and usage texts are built from the same sets, and all output goes
 * to the root's streams.
 */
#include "platform/cli/command.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "platform/text/ascii.h"

namespace platform::cli {

namespace {

// Smallest width of the name column under "Available Commands"; the widest child name, hidden ones
// included, can widen it.
constexpr size_t kMinNamePadding = 11;

// Removes trailing white space, the Unicode blanks included (a no-break space ends
// some short texts and must not survive in the help's first section).
std::string TrimRightSpace(std::string s) {
  // Multi-byte white space sequences, matched as byte suffixes of the string.
  static const std::vector<std::string> wide = {"\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\xa8",
                                                "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  while (!s.empty()) {
    char c = s.back();
    // ASCII white space is dropped one byte at a time.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
      s.pop_back();
      continue;
    }
    bool cut = false;
    for (const auto& w : wide) {
      if (s.size() >= w.size() && s.compare(s.size() - w.size(), w.size(), w) == 0) {
        s.resize(s.size() - w.size());
        cut = true;
        break;
      }
    }
    // Besides the listed sequences, any three-byte ending of 0xe2 0x80 followed by a byte from
    // 0x80 to 0x8a also counts as a blank.
    if (!cut && s.size() >= 3 && static_cast<unsigned char>(s[s.size() - 3]) == 0xe2 &&
        static_cast<unsigned char>(s[s.size() - 2]) == 0x80) {
      auto last = static_cast<unsigned char>(s.back());
      if (last >= 0x80 && last <= 0x8a) {
        s.resize(s.size() - 3);
        cut = true;
      }
    }
    // Stops at the first ending that is neither ASCII white space nor a listed sequence, so the
    // test's group short text loses only its trailing blank.
    if (!cut) break;
  }
  return s;
}

// Levenshtein distance kept in two rows: prev is row i-1 and cur is row i, and after the last swap
// prev holds the final row. For example, "rn" against "run" gives 1, and an empty a gives b's
// length.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) prev[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// A known long flag with a no-option default, such as a bool, takes no separate value; every other
// flag, unknown ones included, is taken to consume the next word.
bool LongTakesValue(const std::string& name, FlagSet& fs) {
  Flag* f = fs.Lookup(name);
  return !(f && !f->noOptDefValue.empty());
}

bool ShortTakesValue(const std::string& name, FlagSet& fs) {
  // Only a single letter after the dash is looked up; anything else is treated as unknown and so
  // as taking a value.
  Flag* f = name.size() == 1 ? fs.LookupShorthand(name[0]) : nullptr;
  return !(f && !f->noOptDefValue.empty());
}

// Whether the word is a flag whose value is the next word ("--config c.yaml", "-f x").
// Unknown flags count as taking one, so lookup skips their next word too.
bool ConsumesNext(const std::string& s, FlagSet& fs) {
  // "--zone=1" carries its value inline; a bare "--" and grouped shorthands such as "-vx" fall
  // through to false.
  if (s.find('=') != std::string::npos) return false;
  if (s.size() > 2 && s.starts_with("--")) return LongTakesValue(s.substr(2), fs);
  if (s.size() == 2 && s[0] == '-' && s[1] != '-') return ShortTakesValue(s.substr(1), fs);
  return false;
}

// The words of the argument list that may name commands.
std::vector<std::string> StripFlags(std::vector<std::string> args, Command& c) {
  std::vector<std::string> commands;
  FlagSet& fs = c.Flags();
  size_t i = 0;
  while (i < args.size()) {
    const std::string s = args[i++];
    if (s == "--") break;
    if (ConsumesNext(s, fs)) {
      // If the value would be the last word or is missing, no later word can name a command, so
      // the scan ends.
      if (args.size() - i <= 1) break;
      i++;
      continue;
    }
    // A word not starting with '-' is a command candidate; an empty word is neither a flag nor a
    // candidate.
    if (!s.empty() && s[0] != '-') commands.push_back(s);
  }
  return commands;
}

// Removes the first word equal to x that stands where a command may be, skipping flags and the
// values they take; for "--config run run" the second "run" goes. The flags stay in the list for
// the child to parse as inherited ones.
std::vector<std::string> ArgsMinusFirst(std::vector<std::string> args, Command& c, const std::string& x) {
  FlagSet& fs = c.Flags();
  for (size_t pos = 0; pos < args.size(); pos++) {
    const std::string& s = args[pos];
    if (s == "--") break;
    if (ConsumesNext(s, fs)) {
      pos++;
      continue;
    }
    if (!s.empty() && s[0] == '-') continue;
    if (s == x) {
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(pos));
      return args;
    }
  }
  return args;
}

// Words containing a backquote or a line break go through QuoteText instead of backquotes; nope
// and x`y give [`nope` "x`y"].
std::string BackquoteList(const std::vector<std::string>& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); i++) {
    if (i) out += " ";
    bool plain = args[i].find_first_of("`\n\r") == std::string::npos;
    out += plain ? "`" + args[i] + "`" : QuoteText(args[i]);
  }
  return out + "]";
}

// Children keep their registration order in the tree; only the help listing sorts them by name.
std::vector<Command*> SortedChildren(const Command& c) {
  std::vector<Command*> out;
  for (const auto& ch : c.Commands()) out.push_back(ch.get());
  std::sort(out.begin(), out.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

}  // namespace

Command::Command(std::string u, std::string s, std::string l)
    : use(std::move(u)), shortText(std::move(s)), longText(std::move(l)) {}

// The returned reference stays valid as children_ grows, because each child lives behind its own
// unique_ptr.
Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Command& Command::Root() { return parent_ ? parent_->Root() : *this; }

// A use line without a space is the name as a whole.
std::string Command::Name() const { return use.substr(0, use.find(' ')); }

std::string Command::CommandPath() const { return parent_ ? parent_->CommandPath() + " " + Name() : Name(); }

// The whole use line follows the parent's path, so "run" under "app" gives "app run", and "
// [flags]" is added when visible flags exist.
std::string Command::UseLine() {
  std::string line = parent_ ? parent_->CommandPath() + " " + use : use;
  if (Flags().HasVisible() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

// Rebuilt on every call: local flags, then persistent ones, then each ancestor's persistent flags
// from the nearest up. The same member is reused, so an earlier reference sees the new contents.
FlagSet& Command::Flags() {
  merged_ = FlagSet();
  for (const auto& f : local_.InOrder()) merged_.Add(f);
  for (const auto& f : persistent_.InOrder()) merged_.Add(f);
  for (Command* p = parent_; p; p = p->parent_)
    for (const auto& f : p->persistent_.InOrder()) merged_.Add(f);
  return merged_;
}

FlagSet Command::NonInheritedFlags() {
  FlagSet out;
  for (const auto& f : local_.InOrder()) out.Add(f);
  for (const auto& f : persistent_.InOrder()) out.Add(f);
  return out;
}

// The ancestors' persistent flags whose names the command does not define itself; usage lists them
// under "Global Flags".
FlagSet Command::InheritedFlags() {
  FlagSet own = NonInheritedFlags();
  FlagSet out;
  for (Command* p = parent_; p; p = p->parent_)
    for (const auto& f : p->persistent_.InOrder())
      if (!own.Lookup(f->name)) out.Add(f);
  return out;
}

bool Command::IsAvailable() const { return !hidden && deprecated.empty(); }

// The help command is not counted, so a command whose other children are all hidden or deprecated
// gets no "[command]" line and no command list.
bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAvailable() && !c->isHelpCommand_; });
}

void Command::EnsureHelpFlag() {
  // Only the command's own sets are checked, so an inherited "help" does not stop a local one from
  // being added.
  if (local_.Lookup("help") || persistent_.Lookup("help")) return;
  // The shorthand h is given only when no flag the command accepts already uses it.
  bool hTaken = Flags().LookupShorthand('h') != nullptr;
  local_.Bool(nullptr, "help", hTaken ? "" : "h", false, "help for " + Name());
}

std::string Command::HelpText() {
  const std::string& text = longText.empty() ? shortText : longText;
  std::string out;
  // Trailing blanks are trimmed so exactly one empty line separates the text from the usage; "Long
  // of app\n\n" keeps only its words.
  if (!text.empty()) out = TrimRightSpace(text) + "\n\n";
  // A command with neither a run step nor children shows only its text.
  if (Runnable() || !children_.empty()) out += UsageText();
  return out;
}

std::string Command::UsageText() {
  std::string s = "Usage:";
  bool subs = HasAvailableSubCommands();
  if (Runnable()) s += "\n  " + UseLine();
  if (subs) s += "\n  " + CommandPath() + " [command]";
  if (!example.empty()) s += "\n\nExamples:\n" + example;
  if (subs) {
    size_t pad = kMinNamePadding;
    // All children count toward the width. The root's hidden "a-very-long-name" (16 characters)
    // pads "completion" (10) with 6 spaces, and the separator adds one more.
    for (const auto& c : children_) pad = std::max(pad, c->Name().size());
    s += "\n\nAvailable Commands:";
    for (Command* c : SortedChildren(*this)) {
      // Hidden and deprecated children are left out, but the help command is always listed.
      if (!c->IsAvailable() && !c->isHelpCommand_) continue;
      std::string name = c->Name();
      s += "\n  " + name + std::string(pad - name.size(), ' ') + " " + c->shortText;
    }
  }
  FlagSet local = NonInheritedFlags();
  // The usage table's trailing white space is trimmed so that each section is joined to the next
  // by a single empty line.
  if (local.HasVisible()) s += "\n\nFlags:\n" + TrimRightSpace(local.Usages());
  FlagSet inherited = InheritedFlags();
  if (inherited.HasVisible()) s += "\n\nGlobal Flags:\n" + TrimRightSpace(inherited.Usages());
  if (subs) s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  return s + "\n";
}

void Command::SetOutput(std::ostream* out, std::ostream* err) {
  out_ = out;
  err_ = err;
}

// Streams are always read from the root, so SetOutput has an effect only on the root.
std::ostream& Command::Out() {
  Command& r = Root();
  return r.out_ ? *r.out_ : std::cout;
}

std::ostream& Command::Err() {
  Command& r = Root();
  return r.err_ ? *r.err_ : std::cerr;
}

// Matches names exactly against all children, hidden and deprecated ones included, so those still
// run when named in full.
Command* Command::FindNext(const std::string& name) const {
  for (const auto& c : children_)
    if (c->Name() == name) return c.get();
  return nullptr;
}

std::vector<std::string> Command::SuggestionsFor(const std::string& word) const {
  std::vector<std::string> out;
  // Compared in ASCII lower case: "GROPU" becomes "gropu", which is 2 from "group", and "com" is a
  // prefix of "completion". Hidden, deprecated and help commands are never suggested.
  std::string lw = text::ToLowerASCII(word);
  for (const auto& c : children_) {
    if (!c->IsAvailable() || c->isHelpCommand_) continue;
    std::string ln = text::ToLowerASCII(c->Name());
    if (EditDistance(lw, ln) <= 2 || ln.starts_with(lw)) out.push_back(c->Name());
  }
  return out;
}

// Each round takes the first command word under the current command's flags; if a child has that
// name, it removes the word and descends. The walk stops at the first word that names no child.
Command* Command::Find(const std::vector<std::string>& args, std::vector<std::string>& rest) {
  Command* c = this;
  std::vector<std::string> a = args;
  while (true) {
    std::vector<std::string> words = StripFlags(a, *c);
    if (words.empty()) break;
    Command* next = c->FindNext(words[0]);
    if (!next) break;
    a = ArgsMinusFirst(a, *c, words[0]);
    c = next;
  }
  // rest keeps every flag, value and word left over, in its original order.
  rest = a;
  // Only the root reports an unknown command; below it the word goes to the command.
  if (!c->parent_ && !c->children_.empty()) {
    std::vector<std::string> words = StripFlags(rest, *c);
    if (!words.empty()) {
      std::string suggestions;
      auto found = c->SuggestionsFor(words[0]);
      if (!found.empty()) {
        suggestions = "\n\nDid you mean this?\n";
        for (const auto& s : found) suggestions += "\t" + s + "\n";
      }
      throw Error::UnknownCommand(words[0], c->CommandPath(), suggestions);
    }
  }
  return c;
}

void Command::ExecuteSelf(const std::vector<std::string>& args) {
  // The notice is printed before parsing, so it comes ahead of both help output and flag errors.
  if (!deprecated.empty()) Err() << "Command " << QuoteText(Name()) << " is deprecated, " << deprecated << "\n";
  // The help flag is added before Flags() is built, so parsing accepts --help and -h.
  EnsureHelpFlag();
  FlagSet& fs = Flags();
  fs.Parse(args);
  // Help output returns early, so the initializers and the required-flag check are skipped.
  if (fs.GetBool("help") || !Runnable()) {
    Out() << HelpText() << std::flush;
    return;
  }
  // Copied now because the next Flags() call replaces merged_ with a fresh set.
  std::vector<std::string> positional = fs.Args();
  // Initializers run after parsing, so they see flag values, and before the required check, so
  // they run even when a required flag is missing.
  for (auto& init : Root().initializers_) init();
  std::vector<std::string> missing;
  for (Flag* f : Flags().Sorted())
    if (f->required && !f->changed) missing.push_back(f->name);
  if (!missing.empty()) throw Error::RequiredFlags(missing);
  run(*this, positional);
}

void Command::Execute(const std::vector<std::string>& args) {
  // A completion request skips lookup and execution; the default commands are added first so help
  // and completion show up as candidates.
  if (!args.empty() && args[0] == kCompleteRequest) {
    AddDefaultCommands(*this);
    Out() << CompletionCandidates(*this, std::vector<std::string>(args.begin() + 1, args.end())) << std::flush;
    return;
  }
  AddDefaultCommands(*this);
  std::vector<std::string> rest;
  Command* cmd;
  try {
    // Lookup errors come with a hint to the root's help.
    cmd = Find(args, rest);
  } catch (const Error& e) {
    Err() << "Error: " << e.what() << "\n"
          << "Run '" << CommandPath() << " --help' for usage.\n";
    throw;
  }
  try {
    cmd->ExecuteSelf(rest);
  } catch (const Error& e) {
    // Errors from parsing or from the run step come with the found command's usage.
    Err() << "Error: " << e.what() << "\n" << cmd->UsageText() << "\n";
    throw;
  }
}

void AddDefaultCommands(Command& root) {
  // Runs once per root; a root with no children gets neither command.
  if (root.defaultsAdded_ || root.children_.empty()) return;
  root.defaultsAdded_ = true;
  std::string program = root.Name();

  auto help = std::make_unique<Command>(
      "help [command]", "Help about any command",
      "Help shows the help of any command.\nName the command after \"" + program + " help\" to see its details.");
  help->isHelpCommand_ = true;
  // Looks up the topic from the root, using the words after "help". An unknown topic prints a
  // message and the root's usage to Err, then returns normally, so Execute reports no error.
  help->run = [](Command& self, const std::vector<std::string>& args) {
    Command& r = self.Root();
    std::vector<std::string> rest;
    Command* target = nullptr;
    try {
      target = r.Find(args, rest);
    } catch (const Error&) {
      target = nullptr;
    }
    if (!target) {
      self.Err() << "Unknown help topic " << BackquoteList(args) << "\n" << r.UsageText();
      return;
    }
    // The target never parses, so its help flag is added here to make its help list it.
    target->EnsureHelpFlag();
    self.Out() << target->HelpText() << std::flush;
  };
  root.AddCommand(std::move(help));

  // A root that already has its own "completion" keeps it; the help command is added in any case.
  if (root.FindNext("completion")) return;
  auto completion = std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell",
      "Print a script that completes the commands and flags of " + program +
          " in the specified shell.\nThe help of each shell's command tells how to load it.\n");
  struct Shell {
    const char* name;
    const char* load;
  };
  const Shell shells[] = {
      {"bash",
       "\tsource <(%p completion bash)\n\nTo load them for every new session, write the script to a file\n"
       "that your ~/.bashrc sources.\n"},
      {"zsh",
       "\tsource <(%p completion zsh)\n\nShell completion must be enabled first (autoload -U compinit; compinit).\n"
       "To load them for every new session, write the script as \"_%p\" into a folder of $fpath.\n"},
      {"fish",
       "\t%p completion fish | source\n\nTo load them for every new session, write the script to\n"
       "~/.config/fish/completions/%p.fish.\n"},
  };
  for (const Shell& sh : shells) {
    std::string load = sh.load;
    // Every %p becomes the program name, so "_%p" turns into "_app".
    for (size_t p; (p = load.find("%p")) != std::string::npos;) load.replace(p, 2, program);
    std::string name = sh.name;
    auto cmd = std::make_unique<Command>(name, "Generate the autocompletion script for " + name,
                                         "Print the completion script of " + program + " for " + name +
                                             ".\n\nTo load the completions in the current shell session:\n\n" + load);
    // name is captured by value because sh and name go out of scope when the loop ends.
    cmd->run = [name](Command& self, const std::vector<std::string>&) {
      self.Out() << CompletionScript(name, self.Root().Name()) << std::flush;
    };
    completion->AddCommand(std::move(cmd));
  }
  root.AddCommand(std::move(completion));
}

}  // namespace platform::cli
