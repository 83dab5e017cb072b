/*
 * Wraps the platform's temporary folder and file helpers and releases each one, so its path
 * outlives the local object.
 */
#include "pkg/op/temp.h"

#include "platform/fs/fs.h"

namespace op {

std::string PrivateTempDir(const std::string& prefix) {
  platform::fs::TempFolder folder(prefix);
  return folder.Release();
}

std::string PrivateTempFile(const std::string& folder, const std::string& pattern) {
  std::string prefix = pattern, suffix;
  // Only the last star splits the pattern: "a*b*.yaml" gives the prefix "a*b" and the suffix
  // ".yaml".
  if (const auto star = pattern.rfind('*'); star != std::string::npos) {
    prefix = pattern.substr(0, star);
    suffix = pattern.substr(star + 1);
  }
  platform::fs::TempFile file(prefix, folder, suffix);
  file.Close();
  return file.Release();
}

}  // namespace op
