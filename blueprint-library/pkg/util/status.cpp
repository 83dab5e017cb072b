#include "blueprint-library/pkg/util/status.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace bl::util {

bool VerboseMode = false;
bool QuietMode = false;

void WriteOut(int fd, std::string_view text) {
  // Text that others left in the C or C++ buffers goes first, so order holds.
  std::cout.flush();
  std::fflush(stdout);
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

void ExitAfterFatal() { std::_Exit(1); }

std::string ColorFormatter::Apply(std::string_view text) const { return platform::gofmt::Sprintf(format, text); }

std::string IndentFlexible() { return VerboseMode ? std::string(8, ' ') : std::string(4, ' '); }

}  // namespace bl::util
