#pragma once
// Reading ZIP (and tar) archives and extracting them without ever writing outside
// the target folder: every entry name is checked before anything is written for
// it, links are never created or followed, modes are masked and the number of
// entries and the bytes written are capped.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"

namespace platform::archive {

class ArchiveError : public errors::Error {
 public:
  using errors::Error::Error;
  static ArchiveError IllegalPath(std::string_view name);  // "<name>: illegal file path"
};

struct Limits {
  std::uint64_t maxEntries = 100000;
  std::uint64_t maxBytes = 1ULL << 30;  // content bytes of all entries together
  std::uint64_t maxDepth = 256;         // path elements of one entry name
  std::uint64_t maxNameLength = 4096;   // bytes of one entry name
};

struct Entry {
  std::string name;  // as stored
  bool folder = false;
  bool link = false;
  mode_t perm = 0;  // permission bits only
  std::uint64_t size = 0;
  std::string linkTarget;  // links only
};

// Entries in archive order; the data of the current entry is streamed.
class Reader {
 public:
  // The file must be a regular one (platform::fs::OpenRegularFile): a named pipe
  // or device fails at once with its error.
  explicit Reader(const std::filesystem::path& file, Limits limits = {});
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  std::optional<Entry> Next();
  void Read(const std::function<void(std::string_view)>& sink);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Every path the archive holds, as a file system view of it: names cleaned of
// leading "/" and "../", folders implied by deeper names added, visited depth
// first in name order (the root itself not included).
std::vector<std::string> WalkPaths(const std::filesystem::path& file, Limits limits = {});

// The first elements of every path the archive holds (as WalkPaths cleans them),
// in name order: nothing below a name can exist where the name itself does not.
std::vector<std::string> TopLevelNames(const std::filesystem::path& file, Limits limits = {});

// The root joined with a relative entry name; throws IllegalPath when the name is
// absolute or leads outside the root.
std::filesystem::path SafeJoin(const std::filesystem::path& root, std::string_view name);

struct ExtractOptions {
  Limits limits{};
  bool keepModes = false;                       // entry permission bits (masked to 0777) instead of 0666/0777
  std::function<void(const Entry&)> onEntry{};  // called before each entry is written
  std::vector<std::string> privateNames{};      // files of these base names are written 0600
};

// Extracts in archive order into the target folder. Parent folders are created as
// needed; a link anywhere on the way is refused; a link entry is written as a plain
// file holding its target. Throws ArchiveError or errors::Error naming the entry.
void Extract(const std::filesystem::path& file, const std::filesystem::path& target,
             const ExtractOptions& options = {});

}  // namespace platform::archive
