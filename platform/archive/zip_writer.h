#pragma once
// Writing ZIP archives as a stream: entries go out one after another through a
// byte sink, each followed by a data descriptor, so nothing needs seeking and an
// archive can be written straight into an entry of another archive.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::archive {

// Receives the archive's bytes in order; throws to stop the writer.
using ByteSink = std::function<void(std::string_view)>;

enum class Method : std::uint16_t { Store = 0, Deflate = 8 };

struct ZipHeader {
  std::string name;  // "/" between elements; a folder's name ends in "/"
  Method method = Method::Deflate;
  // Without a time the DOS date and time stay zero; with one they carry it in
  // local time, and an extended time stamp field carries it exactly.
  std::optional<std::time_t> modified;
  // Unix type and permission bits for the external attributes; without them the
  // attributes stay zero.
  std::optional<mode_t> mode;
};

// The header of a file system object as lstat reports it: its time and mode; a
// folder gets a "/" and is stored, anything else is deflated.
ZipHeader FileInfoHeader(std::string name, const struct stat& st);

class ZipWriter {
 public:
  explicit ZipWriter(ByteSink sink);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Finishes the entry before it, then starts this one.
  void CreateHeader(const ZipHeader& header);
  // An entry with only a name and Deflate.
  void Create(const std::string& name) {
    ZipHeader header;
    header.name = name;
    CreateHeader(header);
  }
  // Appends to the current entry's content.
  void Write(std::string_view data);
  // A sink that writes into the current entry.
  ByteSink EntrySink() {
    return [this](std::string_view data) { Write(data); };
  }
  // Finishes the last entry and writes the central directory; the sink is not
  // used afterwards.
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Adds the tree below `folder` as entries named by their paths relative to it: a
// folder's entries in name order, each sub-folder followed at once by its own.
// Links are never followed: a link's entry holds its target text.
void WriteTree(ZipWriter& writer, const std::filesystem::path& folder);

// Copies the file's bytes into the writer's current entry.
void CopyFile(ZipWriter& writer, const std::filesystem::path& file);

// A sink writing to an open descriptor through a buffer; Flush before closing.
class FdSink {
 public:
  FdSink(int fd, std::string name);
  ~FdSink();
  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;
  void Write(std::string_view data);
  void Flush();
  ByteSink sink() {
    return [this](std::string_view data) { Write(data); };
  }

 private:
  int fd_;
  std::string name_;
  std::vector<char> buffer_;
  size_t used_ = 0;
};

}  // namespace platform::archive
