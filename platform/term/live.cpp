#include "platform/term/live.h"

#include <unistd.h>

#include <cerrno>

namespace platform::term {

namespace {

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

LiveRegion::LiveRegion(int fd, std::chrono::microseconds interval) : fd_(fd), interval_(interval) {}

LiveRegion::~LiveRegion() { Stop(); }

void LiveRegion::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (running_) return;
  running_ = true;
  stopping_ = false;
  thread_ = std::thread([this] { Loop(); });
}

void LiveRegion::Write(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  pending_.append(text);
}

void LiveRegion::FlushLocked() {
  if (pending_.empty()) return;
  std::string out;
  for (size_t i = 0; i < lines_; ++i) out += "\x1b[1A\x1b[2K";
  out += pending_;
  lines_ = 0;
  for (char c : pending_) {
    if (c == '\n') ++lines_;
  }
  pending_.clear();
  WriteAll(fd_, out);
}

void LiveRegion::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    wake_.wait_for(lock, interval_, [this] { return stopping_; });
    FlushLocked();
  }
}

void LiveRegion::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) {
      FlushLocked();
      return;
    }
    FlushLocked();
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mu_);
  running_ = false;
}

}  // namespace platform::term
