#pragma once
// Reading as-code files with their imports, and running a step for every
// document of every file with a Context built for that file.
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "blueprint-library/pkg/util/status.h"
#include "pkg/qz/context.h"
#include "pkg/qz/document.h"

namespace qz {

// The paths read by one parse, shared by every level of its imports.
class VisitedSet {
 public:
  bool Contains(const std::string& path) const;
  void Add(const std::string& path);

 private:
  mutable std::mutex mu_;
  std::set<std::string> paths_;
};

using DocumentStep = std::function<void(Context& ctx, Document& doc, const FileWithDocuments& file)>;

// How files are read: which custom tags their documents may resolve, and whether
// source-control facts are gathered for them (refusing a dirty repository unless
// ProceedWhenDirty).
struct ParseOptions {
  ToProcess Process{true, true, true};
  bool IncludeSCM = false;
  bool ProceedWhenDirty = false;
};

// Reads the files and their imports, then for each file (imported ones first)
// builds a Context and gives every document but those of kind Import to `step`.
// `verb` is "Applying" or "Previewing". Every failure ends the run.
void ForEachDocument(const std::string& verb, const std::vector<std::string>& paths,
                     const std::map<std::string, std::string>& values, const ParseOptions& options,
                     const DocumentStep& step);

// The named files and every file they import, each read once, imported files
// ahead of the files that import them. `scm` is the importing file's facts
// (empty for none: each file then gathers its own). Every failure ends the run.
std::vector<FileWithDocuments> ParseDocuments(const std::vector<std::string>& paths, VisitedSet& visited,
                                              const std::optional<std::string>& parent, const ParseOptions& options,
                                              const SCMInfo& scm);

// One file's documents and the paths they import. Every failure ends the run.
FileWithDocuments readDocumentsFromFile(const std::string& path, const std::optional<std::string>& parent,
                                        const ToProcess& process, const SCMInfo& scm);

// The absolute paths the document imports, taken out of its metadata (or of its
// first spec entry) so that the document sent on no longer holds them.
std::vector<std::string> extractImports(const std::string& folder, Document& doc);
std::vector<std::string> extractImportedFiles(const std::string& folder, const yaml::Sequence& imports);
void checkForEmptyImport(const std::string& path);

// Ends the run when a document of kind Import names an unknown apiVersion.
void validateFileWithDocs(const FileWithDocuments& file);
bool InAllFormatVersions(const std::string& apiVersion);

// Ends the run naming the document's line and the file.
[[noreturn]] void ReportFatalDocumentError(const std::string& path, const Document& doc, const std::string& error);

// With an error: ends the run with the message when `fail` is on, else
// mentions it in verbose mode only. Without one, nothing.
template <class... A>
void logOrFail(bool fail, const std::exception* err, std::string_view format, const A&... args) {
  if (err == nullptr) return;
  if (fail) throw bl::util::RunEnd::Format(format, args...);
  bl::util::Verbose("Ignoring SCM error: %s", platform::gofmt::Sprintf(format, args...));
}

}  // namespace qz
