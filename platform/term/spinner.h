#pragma once
// A progress spinner: a prefix text followed by one frame of an animation,
// redrawn in place on one console line. It draws only on a terminal; on a pipe or
// a file nothing is written at all, and no thread runs.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::term {

class Spinner {
 public:
  explicit Spinner(std::vector<std::string> frames, std::chrono::milliseconds interval, int fd = 1);
  // Stops the spinner when it still runs.
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  // The text drawn before the frame; takes effect at the next frame.
  void SetPrefix(std::string prefix);
  std::string Prefix() const;
  // Starts the animation (a no-op when running or when the descriptor is no terminal).
  void Start();
  // Erases the line and ends the animation; stopping a stopped spinner does nothing.
  void Stop();
  bool Active() const;

 private:
  void Loop();

  const std::vector<std::string> frames_;
  const std::chrono::milliseconds interval_;
  const int fd_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::string prefix_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform::term
