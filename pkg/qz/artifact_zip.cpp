/*
 * Builds the artifact ZIP only on demand: the first Add opens a temporary file and a ZIP writer
 * over it, and each new path is checked with stat and written under a numbered entry. The entries_
 * map makes a repeated path return its first entry without writing anything. Finish appends the
 * index, closes the writer, flushes the sink and releases the file so that it outlives the object.
 */
#include "pkg/qz/artifact_zip.h"

#include <sys/stat.h>

#include <cerrno>

#include "blueprint-library/pkg/util/status.h"
#include "platform/url/url.h"

namespace qz {

ArtifactZip::ArtifactZip(std::string artifactsDir) : artifactsDir_(std::move(artifactsDir)) {}

ArtifactZip::~ArtifactZip() {
  // The writer and its sink go before the file they write to.
  writer_.reset();
  sink_.reset();
}

std::string ArtifactZip::Add(const std::string& path) {
  if (!writer_) Open();
  auto added = entries_.find(path);
  if (added != entries_.end()) {
    bl::util::Verbose("\tfile %s has already been added to the ZIP file. Skipping it for %s\n", path, added->second);
    return added->second;
  }
  return AddFileOrFolder(path);
}

// Finish dereferences writer_, so it needs an earlier Add; closing the writer before the flush
// lets its last bytes reach the file, and Release hands the path out instead of removing the file.
std::string ArtifactZip::Finish(std::string_view index) {
  writer_->Create("index.yaml");
  writer_->Write(index);
  writer_->Close();
  sink_->Flush();
  writer_.reset();
  sink_.reset();
  file_->Close();
  return file_->Release();
}

void ArtifactZip::Open() {
  file_.emplace("yaml");
  bl::util::Verbose("\tfirst !file tag found, creating temporary ZIP file %s\n", file_->path());
  sink_ = std::make_unique<platform::archive::FdSink>(file_->fd(), file_->path());
  writer_ = std::make_unique<platform::archive::ZipWriter>(sink_->sink());
}

// The counter goes up only after the stat and type checks pass, so a refused path takes no number;
// the third accepted "conf", for example, gets the entry "3/conf".
std::string ArtifactZip::AddFileOrFolder(const std::string& path) {
  std::string full = artifactsDir_.empty() ? platform::url::Clean(path) : platform::url::Join({artifactsDir_, path});
  struct stat st {};
  if (::stat(full.c_str(), &st) != 0) throw platform::fs::Error::Path("stat", full, errno);
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) throw platform::fs::Error::NotRegular("open", full, st.st_mode);
  ++count_;
  std::string entry = std::to_string(count_) + "/" + platform::url::Base(path);
  entries_[path] = entry;
  if (S_ISDIR(st.st_mode)) {
    bl::util::Verbose("\tadding directory for !file %s\n", path);
    writer_->Create(entry);
    // The nested writer writes into the current entry, so a folder is stored as a ZIP inside the
    // outer ZIP; it is closed before anything else goes into the outer writer.
    platform::archive::ZipWriter inner(writer_->EntrySink());
    platform::archive::WriteTree(inner, full);
    inner.Close();
  } else {
    bl::util::Verbose("\tadding file for !file %s\n", path);
    platform::fs::OpenRegularFile(full);
    writer_->Create(entry);
    platform::archive::CopyFile(*writer_, full);
  }
  return entry;
}

}  // namespace qz
