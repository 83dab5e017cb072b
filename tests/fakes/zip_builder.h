#pragma once
// Builds ZIP archives byte by byte for tests, names kept verbatim ("../x", "/abs"),
// so that readers can be fed hostile or unusual entries.
#include <sys/types.h>

#include <string>
#include <vector>

namespace testkit {

struct ZipEntry {
  enum class Kind { File, Folder, Link };
  std::string name;  // written as given; a folder gets no "/" added
  std::string data;  // file content, or the link's target
  Kind kind = Kind::File;
  mode_t mode = 0644;  // permission bits; the type bits follow from kind
};

std::string ZipBytes(const std::vector<ZipEntry>& entries);  // stored, not compressed

}  // namespace testkit
