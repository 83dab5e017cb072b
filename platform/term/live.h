#pragma once
// A block of console lines redrawn in place: text written since the last redraw
// replaces the lines shown before. A background thread redraws at a fixed interval;
// everything it touches is guarded by one lock.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace platform::term {

class LiveRegion {
 public:
  explicit LiveRegion(int fd = 1, std::chrono::microseconds interval = std::chrono::milliseconds(1));
  // Stops the region when it still runs.
  ~LiveRegion();
  LiveRegion(const LiveRegion&) = delete;
  LiveRegion& operator=(const LiveRegion&) = delete;

  void Start();
  // Adds to the text of the next redraw.
  void Write(std::string_view text);
  // Draws what is pending, then ends the background thread and waits for it.
  void Stop();

 private:
  void Loop();
  void FlushLocked();

  int fd_;
  std::chrono::microseconds interval_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::string pending_;
  size_t lines_ = 0;  // lines drawn by the last redraw
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform::term
