#include "pkg/op/resolve.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <optional>

#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "pkg/op/run_folder.h"
#include "pkg/qz/context_builder.h"
#include "pkg/qz/document_utils.h"
#include "pkg/qz/qz_vals.h"
#include "platform/config/config.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"

namespace op {

using platform::errors::Errorf;

namespace {

// The run-folder root as the blueprints write it, relative to the working folder:
// every run below it is resolved, not only the current one.
constexpr const char* kSearchRoot = "ormivo";

// The resolved documents replace the placeholders of secrets, so the file is made
// private before the new text goes in, and the text replaces the old one whole.
void WriteResolved(const std::string& path, const std::string& text) {
  if (::chmod(path.c_str(), 0600) != 0 && errno != ENOENT) throw platform::fs::Error::Path("chmod", path, errno);
  platform::fs::WriteFileAtomically(path, text, 0600);
}

}  // namespace

std::vector<std::string> walkFolder(const std::string& folder) {
  std::vector<std::string> found;
  // Each of the two texts counts on its own; reading the documents later visits a
  // path once however often it is listed.
  WalkTree(folder, [&](const std::string& path) {
    if (path.find(".yaml") != std::string::npos) found.push_back(path);
    if (path.find(".yml") != std::string::npos) found.push_back(path);
  });
  return found;
}

std::vector<std::string> getYamlFiles() {
  std::vector<std::string> paths;
  try {
    paths = walkFolder(kSearchRoot);
  } catch (const std::exception& e) {
    throw Errorf("error while finding YAML files: %s", e.what());
  }
  std::vector<std::string> candidates;
  for (const auto& path : paths) {
    std::string content;
    try {
      content = platform::fs::ReadFile(path);
    } catch (const std::exception& e) {
      throw Errorf("error reading YAML file: %s -- %s", path, e.what());
    }
    if (content.find("!value") != std::string::npos) candidates.push_back(path);
  }
  return candidates;
}

std::vector<std::string> getValueFiles(const std::string& file) {
  std::vector<std::string> files;
  try {
    files = qz::ListHomeQzValsFiles();
  } catch (const std::exception& e) {
    throw Errorf("error while reading value files from home: %s", e.what());
  }
  try {
    for (auto& f : bl::util::FindByExtInDirSorted(bl::util::AbsoluteFileDir(file), ".qzvals"))
      files.push_back(std::move(f));
  } catch (const std::exception& e) {
    throw Errorf("error while reading value files from qz: %s", e.what());
  }
  return files;
}

void applyFilesAndSave() {
  const auto candidates = getYamlFiles();
  qz::VisitedSet visited;
  qz::ParseOptions options;
  options.Process.File = false;
  const auto parsed =
      qz::ParseDocuments(bl::util::ToAbsolutePaths(candidates), visited, std::nullopt, options, qz::SCMInfo{});
  for (const auto& file : parsed) {
    if (file.Parent) {
      bl::util::Verbose("Applying %s (imported by %s) \n", file.FileName, *file.Parent);
    } else {
      bl::util::Verbose("Applying %s \n", file.FileName);
    }
    const auto valueFiles = getValueFiles(file.FileName);
    std::optional<qz::Context> ctx;
    try {
      ctx.emplace(qz::BuildContext(platform::config::Global(), nullptr, valueFiles, {}, ""));
    } catch (const std::exception& e) {
      throw Errorf("error while reading configuration: %s", e.what());
    }
    const std::string folder = bl::util::AbsoluteFileDir(file.FileName);
    std::string joined;
    for (std::size_t i = 0; i < file.Documents.size(); ++i) {
      if (i > 0) joined += "\n---\n";
      joined += ctx->ProcessSingleDocumentAndGetContents(*file.Documents[i], folder, file.FileName);
    }
    WriteResolved(file.FileName, joined);
  }
}

}  // namespace op
