/*
 * Keeps a block of console lines that each redraw replaces. Write only appends to a pending buffer
 * under the mutex. FlushLocked runs with the mutex held, from Loop or from Stop. It moves the
 * cursor up over the rows drawn last time, clearing each, writes the pending text in one call, and
 * records the rows that text takes.
 */
#include "platform/term/live.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/fs.h"

namespace platform::term {

namespace {

// The screen rows the text takes: one per line, and more where a line is wider
// than the terminal (columns 0: no wrapping known). Escape sequences take no room.
size_t Rows(std::string_view text, size_t columns) {
  size_t rows = 0, width = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      // 15 characters on 10 columns take (15-1)/10+1 = 2 rows. Text after the last newline adds no
      // row.
      rows += columns > 0 && width > columns ? (width - 1) / columns + 1 : 1;
      width = 0;
    } else if (c == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
    } else if ((c & 0xc0) != 0x80) {
      ++width;
    }
  }
  return rows;
}

size_t Columns(int fd) {
  struct winsize ws {};
  // Returns 0 on a pipe, so Rows counts one row per line.
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 0;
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
  lines_ = Rows(pending_, Columns(fd_));
  pending_.clear();
  fs::TryWriteAll(fd_, out);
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
    // Even without a thread, pending text is drawn, so text written before Start or after Stop
    // still appears.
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
