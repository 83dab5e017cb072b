#include "platform/term/spinner.h"

#include "platform/fs/fs.h"
#include "platform/term/term.h"

namespace platform::term {

namespace fs = platform::fs;

namespace {

constexpr const char* kEraseLine = "\r\x1b[K";

}  // namespace

Spinner::Spinner(std::vector<std::string> frames, std::chrono::milliseconds interval, int fd)
    : frames_(std::move(frames)), interval_(interval), fd_(fd) {}

Spinner::~Spinner() { Stop(); }

void Spinner::SetPrefix(std::string prefix) {
  std::lock_guard<std::mutex> lock(mu_);
  prefix_ = std::move(prefix);
}

std::string Spinner::Prefix() const {
  std::lock_guard<std::mutex> lock(mu_);
  return prefix_;
}

bool Spinner::Active() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

void Spinner::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (running_ || frames_.empty() || !IsTerminal(fd_)) return;
  running_ = true;
  stopping_ = false;
  thread_ = std::thread([this] { Loop(); });
}

void Spinner::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  for (size_t i = 0; !stopping_; i = (i + 1) % frames_.size()) {
    // One write per frame, so that the line never shows half a frame. The prefix
    // may name what kubectl listed: it is drawn as any console line is.
    fs::TryWriteAll(fd_, kEraseLine + Printable(prefix_) + frames_[i]);
    wake_.wait_for(lock, interval_, [this] { return stopping_; });
  }
}

void Spinner::Stop() {
  std::thread done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) return;
    stopping_ = true;
    running_ = false;
    done = std::move(thread_);
  }
  wake_.notify_all();
  done.join();
  fs::TryWriteAll(fd_, kEraseLine);
}

}  // namespace platform::term
