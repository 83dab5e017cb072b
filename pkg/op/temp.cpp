#include "pkg/op/temp.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/fs/fs.h"

namespace op {

std::string PrivateTempDir(const std::string& prefix) {
  platform::fs::TempFolder folder(prefix);
  folder.Keep();
  return folder.path();
}

std::string PrivateTempFile(const std::string& folder, const std::string& pattern) {
  std::string prefix = pattern, suffix;
  if (const auto star = pattern.rfind('*'); star != std::string::npos) {
    prefix = pattern.substr(0, star);
    suffix = pattern.substr(star + 1);
  }
  const std::string dir = folder.empty() ? platform::fs::TempDir() : folder;
  std::string name = dir + "/" + prefix + "XXXXXX" + suffix;
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  const int fd = ::mkstemps(buf.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw platform::fs::Error::Path("open", name, errno);
  ::close(fd);
  return std::string(buf.data());
}

}  // namespace op
