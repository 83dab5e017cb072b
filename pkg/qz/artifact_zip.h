#pragma once
// The artifact ZIP of one document: the files and folders its "!file" tags name,
// each under its own numbered entry, and the document itself as "index.yaml".
// The ZIP is a private temporary file, made at the first entry; unless finished,
// it is removed when the object goes.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/archive/zip_writer.h"
#include "platform/fs/fs.h"

namespace qz {

class ArtifactZip {
 public:
  // `artifactsDir` is the folder that the paths given to Add are relative to.
  explicit ArtifactZip(std::string artifactsDir);
  ~ArtifactZip();
  ArtifactZip(const ArtifactZip&) = delete;
  ArtifactZip& operator=(const ArtifactZip&) = delete;

  // The entry that holds the file or folder at `path` (clean, relative): a new
  // "<n>/<base name>" the first time, the same entry for a path added before. A
  // folder goes in as a ZIP of its tree. Throws platform::fs::Error when the path
  // is missing or neither a regular file nor a folder.
  std::string Add(const std::string& path);

  // Whether an entry was added, so that there is a ZIP to finish.
  bool Started() const { return writer_ != nullptr; }

  // Adds "index.yaml" holding `index`, completes the ZIP and hands it over; gives
  // its path, which stays on the run's list of temporaries until
  // platform::fs::RemoveTemporary. Only after an entry was added.
  std::string Finish(std::string_view index);

 private:
  void Open();
  std::string AddFileOrFolder(const std::string& path);

  std::string artifactsDir_;
  int count_ = 0;
  std::optional<platform::fs::TempFile> file_;
  std::unique_ptr<platform::archive::FdSink> sink_;
  std::unique_ptr<platform::archive::ZipWriter> writer_;
  std::map<std::string, std::string> entries_;  // path -> entry
};

}  // namespace qz
