#pragma once
// The records a blueprint repository lists, and the answer of a function module.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/url/url.h"

namespace bl::models {

// One file of a blueprint: its base name, its path inside the repository (as
// GetFileContents takes it) and, for the hosted git services, its address there.
struct RemoteFile {
  std::string Filename;
  std::string Path;
  std::optional<platform::url::Url> Url;
};

// One blueprint of a listing; Name and Path both hold the blueprint path.
struct BlueprintRemote {
  std::string Name;
  std::string Path;
  RemoteFile DefinitionFile;
  std::vector<RemoteFile> Files;

  // Appends the file and gives the new list.
  const std::vector<RemoteFile>& AddFile(RemoteFile file);
};

// The answer of a function module called from a blueprint expression.
class FnResult {
 public:
  virtual ~FnResult() = default;
  // Throws on failure.
  virtual std::vector<std::string> GetResult(const std::string& module, const std::string& attr, int64_t index) = 0;
};

}  // namespace bl::models
