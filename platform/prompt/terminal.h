#pragma once
// The console behind standard input in raw mode for the length of one question:
// no line buffering, no echo, no signals from keys. The settings found are put back
// when the object goes, and by the handlers of SIGINT, SIGTERM, SIGHUP and SIGQUIT
// (installed only while raw) before the signal takes its default course, so that no
// path leaves the user's terminal raw. While raw, a change of the window's size
// (SIGWINCH) reads as a key of its own, so that the question is drawn again at the
// new size.
#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/prompt/keys.h"
#include "platform/prompt/prompt.h"

namespace platform::prompt {

class Terminal {
 public:
  // `question` names the question in failures. Throws PromptError when standard
  // input is not a terminal or its settings cannot be changed.
  explicit Terminal(std::string question);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The next key, waiting for it, or Key::Resize when the window changed size.
  // Throws PromptError when standard input ends or fails.
  Key ReadKey();
  // Writes to standard output; failures are ignored (the answer still counts).
  void Write(std::string_view bytes);
  // Columns of the console, 80 when unknown.
  std::size_t Width() const;
  // Rows of the console, 0 when unknown.
  std::size_t Height() const;
  // Whether a SIGTERM or SIGHUP came while an outside program ran; it takes its
  // course when this object goes.
  static bool TakeDeferredSignal();

  // The settings found, for the span of an outside program (the editor); raw again
  // when the object goes. SIGINT from the keyboard then belongs to that program;
  // a SIGTERM waits until it ends.
  class Cooked {
   public:
    explicit Cooked(Terminal& terminal);
    ~Cooked();
    Cooked(const Cooked&) = delete;
    Cooked& operator=(const Cooked&) = delete;

   private:
    Terminal& terminal_;
  };

 private:
  void EnterRaw();
  void Restore() noexcept;

  std::string question_;
  struct termios saved_ {};
};

// The questions on the terminal: the bodies behind the seams of prompt.h.
std::string AskOneOnTerminal(const Select& question, const std::vector<AskOpt>& opts);
std::string AskInputOnTerminal(const Input& question, const std::vector<AskOpt>& opts);
std::string AskPasswordOnTerminal(const Password& question, const std::vector<AskOpt>& opts);
bool AskConfirmOnTerminal(const Confirm& question, const std::vector<AskOpt>& opts);
std::string AskEditorOnTerminal(const Editor& question, const std::vector<AskOpt>& opts);

// Fails the question when standard input is not a terminal ("cannot ask "...":
// standard input is not a terminal").
void RequireTerminal(const std::string& question);

}  // namespace platform::prompt
