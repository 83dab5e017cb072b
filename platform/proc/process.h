#pragma once
// A program that runs in the background while the caller goes on: started from an
// argument vector without a shell, its standard output and standard error captured
// together, ended on request.
#include <sys/types.h>

#include <memory>

#include "platform/proc/command.h"

namespace platform::proc {

class Process {
 public:
  // Starts the command; a program that cannot start is reported by Wait. With
  // endWithStarter, the program is asked to end (SIGTERM) when the thread that
  // started it ends, the whole process's end included, so that nothing is left
  // running after an abrupt exit; that thread must then live until Wait returns.
  static Process Start(const Command& cmd, bool endWithStarter = false);

  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();

  // Whether the program started; -1 as pid when it did not.
  bool started() const;
  pid_t pid() const;
  // Reads the output, up to MaxOutputBytes, until the program has ended (and what
  // it left in the pipe for a short moment more), and reaps it. Once per process.
  RunResult Wait();
  // Asks the program to end (SIGTERM); nothing once Wait has seen it end. Any
  // thread may call it while another waits.
  void Terminate();

 private:
  struct State;
  explicit Process(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::proc
