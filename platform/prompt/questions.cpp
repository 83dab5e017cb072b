// The bodies of the questions on a terminal. Each puts the terminal in raw mode for
// its own length, draws its block of lines in place after every key and after every
// change of the window's size and, once an answer passes every validator, leaves
// one line showing the question and answer.
#include <algorithm>
#include <optional>

#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/proc/command.h"
#include "platform/prompt/editor.h"
#include "platform/prompt/prompt.h"
#include "platform/prompt/render.h"
#include "platform/prompt/terminal.h"
#include "platform/term/term.h"

namespace platform::prompt {

namespace {

using platform::term::Colour;
using platform::term::Paint;

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    auto nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return lines;
    start = nl + 1;
  }
}

// One question's exchange with the terminal.
class Session {
 public:
  Session(const std::string& message, const std::string& help, const std::vector<AskOpt>& opts)
      : terminal_(message), help_(help), validators_(Collect(opts).Validators) {
    head_ = Paint(Colour::Green, "?") + " " + Clean(message) + " ";
  }

  Terminal& terminal() { return terminal_; }
  bool HasHelp() const { return !help_.empty(); }
  const std::string& Head() const { return head_; }
  // What follows the message while the question waits: a default, hints.
  std::string HelpHint() const { return HasHelp() ? Paint(Colour::Cyan, "[? for help]") + " " : ""; }

  void ShowHelp() { showHelp_ = HasHelp(); }
  void SetError(std::string error) { error_ = std::move(error); }

  // Draws the question with what was typed so far (`typedColumns` of it before
  // the cursor) and the lines under it.
  void Draw(const std::string& hint, const std::string& typed, std::size_t typedColumns,
            const std::vector<std::string>& below = {}) {
    Frame frame = Build(hint + typed, below);
    frame.cursorColumn = DisplayWidth(frame.lines[frame.cursorLine]) - DisplayWidth(typed) + typedColumns;
    terminal_.Write(painter_.Draw(frame, terminal_.Width()));
  }

  // Whether the question drawn with these lines under it fits the window.
  bool Fits(const std::string& hint, const std::vector<std::string>& below) {
    const std::size_t height = terminal_.Height();
    return height == 0 || FrameRows(Build(hint, below).lines, terminal_.Width()) <= height;
  }

  // Takes the question off the screen while an outside program has it.
  void Erase() {
    error_.clear();
    showHelp_ = false;
    terminal_.Write(painter_.Erase(terminal_.Width()));
  }

  // The question's last drawing: the message and the answer as shown.
  void Finish(const std::string& shown) {
    error_.clear();
    showHelp_ = false;
    Frame frame = Build(Paint(Colour::Cyan, shown), {});
    terminal_.Write(painter_.Finish(frame, terminal_.Width()));
  }

  // Leaves the question as it stands and fails it.
  [[noreturn]] void Abandon(const char* why) {
    Frame frame = Build("", {});
    terminal_.Write(painter_.Finish(frame, terminal_.Width()));
    throw PromptError(why);
  }

  // The first validator's refusal, or nothing when all pass. The prompt's own
  // failures end the question; any other error is a refusal.
  std::optional<std::string> Check(const Answer& answer) {
    for (const auto& validator : validators_) {
      try {
        validator(answer);
      } catch (const PromptError&) {
        throw;
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    }
    return std::nullopt;
  }

 private:
  Frame Build(const std::string& rest, const std::vector<std::string>& below) {
    Frame frame;
    frame.lines = SplitLines(head_ + rest);
    frame.cursorLine = frame.lines.size() - 1;
    if (!error_.empty())
      for (const auto& line : SplitLines(Clean(error_))) frame.lines.push_back(Paint(Colour::Red, "X " + line));
    if (showHelp_)
      for (const auto& line : SplitLines(Clean(help_))) frame.lines.push_back(Paint(Colour::Cyan, "  " + line));
    frame.lines.insert(frame.lines.end(), below.begin(), below.end());
    return frame;
  }

  Terminal terminal_;
  Painter painter_;
  std::string head_;
  std::string help_;
  std::vector<Validator> validators_;
  std::string error_;
  bool showHelp_ = false;
};

// Reads keys into a line until Enter; "?" then Enter shows the help instead.
// `shown` turns the typed text into what is drawn.
template <typename Shown>
std::string ReadLine(Session& session, const std::string& hint, Shown shown) {
  Line line;
  for (;;) {
    std::string typed = shown(line.Text());
    std::string before = shown(line.BeforeCursor());
    session.Draw(hint, typed, DisplayWidth(before));
    Key key = session.terminal().ReadKey();
    switch (key.kind) {
      case Key::Interrupt: session.Abandon("interrupt");
      case Key::EndOfFile:
        if (line.Empty()) session.Abandon("EOF");
        line.Apply(Key{Key::Delete, 0});
        break;
      case Key::Enter:
        if (line.Text() == "?" && session.HasHelp()) {
          session.ShowHelp();
          line.Clear();
          break;
        }
        return line.Text();
      default: line.Apply(key);
    }
  }
}

std::string AsTyped(const std::string& text) { return Clean(text); }

std::string Stars(const std::string& text) {
  KeyDecoder decoder;
  return std::string(decoder.Feed(text).size(), '*');
}

}  // namespace

std::string AskInputOnTerminal(const Input& q, const std::vector<AskOpt>& opts) {
  Session session(q.Message, q.Help, opts);
  std::string hint = (q.Default.empty() ? "" : "(" + Clean(q.Default) + ") ") + session.HelpHint();
  for (;;) {
    std::string text = ReadLine(session, hint, AsTyped);
    std::string answer = text.empty() ? q.Default : text;
    if (auto refusal = session.Check(answer)) {
      session.SetError(*refusal);
      continue;
    }
    session.Finish(Clean(answer));
    return answer;
  }
}

std::string AskPasswordOnTerminal(const Password& q, const std::vector<AskOpt>& opts) {
  Session session(q.Message, q.Help, opts);
  for (;;) {
    std::string answer = ReadLine(session, session.HelpHint(), Stars);
    if (auto refusal = session.Check(answer)) {
      session.SetError(*refusal);
      continue;
    }
    session.Finish(Stars(answer));
    return answer;
  }
}

bool AskConfirmOnTerminal(const Confirm& q, const std::vector<AskOpt>& opts) {
  Session session(q.Message, q.Help, opts);
  std::string hint = std::string(q.Default ? "(Y/n) " : "(y/N) ") + session.HelpHint();
  for (;;) {
    std::string text = ReadLine(session, hint, AsTyped);
    std::optional<bool> yes = text.empty() ? std::optional<bool>(q.Default) : YesNo(text);
    if (!yes) {
      session.SetError("please answer y, yes, n or no");
      continue;
    }
    if (auto refusal = session.Check(*yes)) {
      session.SetError(*refusal);
      continue;
    }
    session.Finish(*yes ? "Yes" : "No");
    return *yes;
  }
}

namespace {

// The options from `start` on, the one under the cursor marked, and the first and
// last marked when more lie above or below them; then a line with the keys.
std::vector<std::string> Page(const Select& q, std::size_t start, std::size_t size, std::size_t cursor) {
  const std::size_t count = q.Options.size();
  const std::size_t end = std::min(count, start + size);
  std::vector<std::string> lines;
  for (std::size_t i = start; i < end; ++i) {
    const std::string text = Clean(q.Options[i]);
    if (i == cursor) {
      lines.push_back(Paint(Colour::Cyan, "> " + text));
    } else if (i == start && start > 0) {
      lines.push_back("\u2191 " + text);
    } else if (i + 1 == end && end < count) {
      lines.push_back("\u2193 " + text);
    } else {
      lines.push_back("  " + text);
    }
  }
  std::string keys = "\u2191\u2193 to move, Enter to choose";
  if (end - start < count)
    keys = std::to_string(cursor + 1) + " of " + std::to_string(count) +
           ", \u2191\u2193 PgUp PgDn to move, Enter to choose";
  lines.push_back(Paint(Colour::Cyan, "  [" + keys + "]"));
  return lines;
}

}  // namespace

std::string AskOneOnTerminal(const Select& q, const std::vector<AskOpt>& opts) {
  CheckSelect(q);
  Session session(q.Message, q.Help, opts);
  const std::size_t count = q.Options.size();
  const std::size_t pageSize = std::min(count, q.PageSize > 0 ? static_cast<std::size_t>(q.PageSize) : count);
  std::size_t page = pageSize;
  std::size_t cursor = 0;
  if (auto it = std::find(q.Options.begin(), q.Options.end(), q.Default); it != q.Options.end())
    cursor = static_cast<std::size_t>(it - q.Options.begin());
  for (;;) {
    // As many options as the window holds below the question, at least the one
    // under the cursor: a taller drawing would scroll the question out of sight.
    std::vector<std::string> shown;
    for (page = pageSize;; --page) {
      shown = Page(q, PageStart(count, page, cursor), page, cursor);
      if (page == 1 || session.Fits(session.HelpHint(), shown)) break;
    }
    session.Draw(session.HelpHint(), "", 0, shown);
    Key key = session.terminal().ReadKey();
    switch (key.kind) {
      case Key::Interrupt: session.Abandon("interrupt");
      case Key::EndOfFile: session.Abandon("EOF");
      case Key::Up:
        if (cursor > 0) --cursor;
        break;
      case Key::Down:
        if (cursor + 1 < count) ++cursor;
        break;
      case Key::PageUp: cursor = cursor > page ? cursor - page : 0; break;
      case Key::PageDown: cursor = std::min(count - 1, cursor + page); break;
      case Key::Home: cursor = 0; break;
      case Key::End: cursor = count - 1; break;
      case Key::Char:
        if (key.ch == '?') session.ShowHelp();
        break;
      case Key::Enter:
        if (auto refusal = session.Check(q.Options[cursor])) {
          session.SetError(*refusal);
          break;
        }
        session.Finish(Clean(q.Options[cursor]));
        return q.Options[cursor];
      default: break;
    }
  }
}

namespace {

// Runs the editor on a private copy of the text and gives what it saved.
std::string Edit(Session& session, const std::string& initial) {
  const std::vector<std::string> words = EditorCommand();
  platform::fs::TempFolder folder("qz-editor-");
  platform::fs::TempFile file("answer-", folder.path());
  file.Write(initial);
  file.Close();
  platform::proc::RunResult result;
  {
    Terminal::Cooked cooked(session.terminal());
    auto cmd = platform::proc::Command::New(words.front(), std::vector<std::string>(words.begin() + 1, words.end()));
    cmd.Arg(file.path());
    cmd.stdinFd = 0;
    cmd.stdoutFd = 1;
    cmd.stderrFd = 2;
    result = platform::proc::Run(cmd);
  }
  if (Terminal::TakeDeferredSignal()) throw PromptError("interrupt");
  if (!result.ok())
    throw PromptError(platform::gofmt::Sprintf("the editor %q failed: %s", words.front(), result.error));
  return platform::fs::ReadFile(file.path());
}

}  // namespace

std::string AskEditorOnTerminal(const Editor& q, const std::vector<AskOpt>& opts) {
  Session session(q.Message, q.Help, opts);
  std::string hint;
  if (!q.HideDefault && !q.Default.empty()) hint = "(" + Clean(SplitLines(q.Default).front()) + ") ";
  hint += Paint(Colour::Cyan, "[Enter to launch editor]") + " " + session.HelpHint();
  for (;;) {
    ReadLine(session, hint, AsTyped);
    // The question comes back once, finished, when the editor is done.
    session.Erase();
    std::string text;
    try {
      text = Edit(session, q.AppendDefault ? q.Default : "");
    } catch (...) {
      session.Finish("");
      throw;
    }
    if (text.empty() && !q.AppendDefault) text = q.Default;
    if (auto refusal = session.Check(text)) {
      session.SetError(*refusal);
      continue;
    }
    session.Finish("<Received>");
    return text;
  }
}

// The seams start on the terminal; they are bound here, beside the bodies, so that
// prompt.cpp need not include the terminal that includes it.
std::function<std::string(const Select&, const std::vector<AskOpt>&)> AskOne = AskOneOnTerminal;
std::function<std::string(const Input&, const std::vector<AskOpt>&)> AskInput = AskInputOnTerminal;
std::function<std::string(const Password&, const std::vector<AskOpt>&)> AskPassword = AskPasswordOnTerminal;
std::function<bool(const Confirm&, const std::vector<AskOpt>&)> AskConfirm = AskConfirmOnTerminal;
std::function<std::string(const Editor&, const std::vector<AskOpt>&)> AskEditor = AskEditorOnTerminal;

}  // namespace platform::prompt
