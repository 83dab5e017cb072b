#pragma once
// A program run on a pseudo-terminal of 80 columns and 24 rows, driven like a
// person at the keyboard: send keys, wait for text to appear, wait for the end.
// Waits have time-outs; nothing sleeps for a fixed time.
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fakes/screen.h"

namespace testkit {

struct PtyOptions {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // the child's whole environment
  std::filesystem::path cwd;               // empty: inherited
  unsigned short rows = 24, cols = 80;
};

class PtySession {
 public:
  // Starts the program with the terminal as its standard streams and controlling
  // terminal. Throws std::runtime_error when it cannot.
  explicit PtySession(const PtyOptions& options);
  // Kills the program if it still runs.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Types the bytes.
  void send(std::string_view keys);
  // Waits until `text` appears in the output, with escape sequences and carriage
  // returns removed, after what earlier waits consumed; consumes up to its end.
  // False when the time passes or the program ends first. The default only ends
  // a hang: a busy machine may take long to draw the screen.
  bool expect(std::string_view text, std::chrono::milliseconds timeout = std::chrono::minutes(2));
  // The output consumed by the last successful expect (from the end of the one
  // before to the end of the text found).
  const std::string& consumed() const { return consumed_; }
  // All output so far, escape sequences removed.
  std::string text() const;
  // All output so far as written.
  const std::string& raw() const { return raw_; }

  // Gives the terminal a new size, after reading what the program wrote at the old
  // one; the program gets SIGWINCH.
  void resize(unsigned short rows, unsigned short cols);
  // What the terminal shows after all output read so far and the resizes between.
  Screen screen();

  // Sends a signal to the program.
  void kill(int sig);
  // Waits for the program's end: its exit status, or 128 + signal; -1 when the
  // time passes.
  int wait(std::chrono::milliseconds timeout = std::chrono::minutes(2));
  // The terminal's settings as the program left them.
  struct termios attributes() const;
  // Which of line editing, echo and signals the program left off ("ICANON ECHO
  // ISIG" in that order, blank-separated); "" when the terminal is as a shell
  // needs it.
  std::string lineModeOff() const;

 private:
  // Reads what is there, waiting at most `timeout`; false at the end of output.
  bool pump(std::chrono::milliseconds timeout);
  // Reads what the program has written already, without waiting.
  void drain();

  struct Resize {
    std::size_t at;  // in raw_
    unsigned short rows, cols;
  };

  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  bool eof_ = false;
  std::string raw_;
  std::size_t mark_ = 0;  // position in text() consumed by expect
  std::string consumed_;
  unsigned short rows_, cols_;  // at the start
  std::vector<Resize> resizes_;
};

// Starts the program on a terminal that calls itself "xterm" (so colours and
// cursor movement are on), with that environment otherwise and in that folder.
std::unique_ptr<PtySession> StartOnXterm(const std::filesystem::path& program, std::vector<std::string> args,
                                         std::map<std::string, std::string> env, const std::filesystem::path& cwd);

// The text with ANSI escape sequences and carriage returns removed.
std::string StripAnsi(std::string_view text);

}  // namespace testkit
