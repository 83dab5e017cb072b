#pragma once
// What a blueprint run writes: the folder of the value files and every file and
// folder the run created, so that a failed run can be undone. A file that existed
// before the run is saved before it is overwritten and put back by Cleanup, never
// deleted.
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "blueprint-library/pkg/blueprint/blueprint_expressions.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "yaml/yaml.h"

namespace bl::blueprint {

inline constexpr const char* ValuesFileName = "values.qzvals";
inline constexpr const char* SecretsFileName = "secrets.qzvals";
inline constexpr const char* GitignoreFileName = ".gitignore";
inline constexpr const char* OutputFolderName = "nuvemtra";

// A target that would leave the working folder: by its name ("../x", "/etc/x"), or
// through a symbolic link on its way.
class OutsideWorkingFolder : public platform::errors::Error {
 public:
  // "file [<source>] would be written outside the working folder: <target>".
  static OutsideWorkingFolder File(std::string_view source, std::string_view target);

 private:
  explicit OutsideWorkingFolder(std::string text) : platform::errors::Error(std::move(text)) {}
};

class GeneratedBlueprint {
 public:
  GeneratedBlueprint() = default;
  explicit GeneratedBlueprint(std::string outputFolder) : OutputFolder(std::move(outputFolder)) {}

  std::string OutputFolder;               // receives the value files, relative to the working folder
  std::vector<std::string> CreatedPaths;  // every file opened and folder created, in order, as given

  // Opens the file for writing (created, or emptied when present), creating its
  // folders. No element of the path may be a symbolic link, the file itself
  // included, nor ".." or hold a NUL: OutsideWorkingFolder is thrown before
  // anything is written through one. An existing target that is not a regular
  // file is refused before anything is written. The content of a file that
  // existed before is kept aside first. `mode` is the mode of a new file;
  // `forceMode` gives an existing one that mode too. Throws.
  platform::fs::Fd GetOutputFile(const std::string& path, mode_t mode = 0666, bool forceMode = false);

  // Undoes the run: created files are removed (unless kept), overwritten files get
  // their content and mode back, created folders that are empty again are removed,
  // deepest first. Each path is walked again as it was written, so nothing is
  // reached through a link put in its way since. The first failure is thrown.
  void Cleanup(const std::vector<std::string>& keep);

 private:
  struct Saved {
    std::string copy;  // the saved bytes, in the private backup folder
    mode_t mode = 0;
  };
  struct Backups {
    Backups() = default;
    // The record is gone: no one can undo its run any more.
    ~Backups();
    Backups(const Backups&) = delete;
    Backups& operator=(const Backups&) = delete;
    std::unique_ptr<platform::fs::TempFolder> folder;
    std::map<std::string, Saved> files;
    bool noted = false;  // whether the undo journal holds changes of this run
  };
  // A path as the names handed to the system: the folders that hold it and its
  // last element.
  struct Target {
    bool absolute = false;
    std::vector<std::string> folders;
    std::string name;
    // The first `count` folders, and the name too when `count` is all of them + 1.
    std::vector<std::string> elements(std::size_t count) const;
  };
  // The one place a path is split into the names that reach the system: a path
  // holding NUL, or with ".." anywhere, is refused (OutsideWorkingFolder); "." and
  // empty folder names are dropped.
  static Target Split(const std::string& path);
  // The folder that holds the target, opened element by element from the working
  // folder, links refused (as the outside of `path`) and missing folders created.
  platform::fs::Fd openFolder(const Target& target, const std::string& path);
  // The target opened in its folder, checked and emptied; a file of the user's is
  // kept aside first.
  platform::fs::Fd openTarget(int folder, const Target& target, const std::string& path, mode_t mode);
  // Keeps aside the content of the file open as `in`.
  void save(int in, mode_t mode, const Target& target, const std::string& path);

  // CreatedPaths as a set, for the check before each file: the first `indexed_`
  // entries are in it.
  std::unordered_set<std::string> created_;
  std::size_t indexed_ = 0;

  // Shared, so that copies of the record undo the same run.
  std::shared_ptr<Backups> backups_ = std::make_shared<Backups>();
};

// Writes one output file: the text, flushed to disk. Prints the closing line.
void writeDataToFile(GeneratedBlueprint& generated, const std::string& path, const std::string& text,
                     mode_t mode = 0666, bool forceMode = false);
// Writes a value file: the header line, then "key = value" per entry in key order.
// Each entry is checked as it is set; a bad reference ends it before the file is
// opened, its text showing the values of secret entries as the mask.
void writeConfigToFile(const std::string& header, const DataMap& data, GeneratedBlueprint& generated,
                       const std::string& path, mode_t mode = 0666, bool forceMode = false);

bool isDirectory(const std::string& path);
bool isDirectoryEmpty(const std::string& folder);
bool exists(const std::string& path);

}  // namespace bl::blueprint
