/*
 * Reads as-code YAML files together with the files they import, then runs a step for each document
 * with a Context built per file. ForEachDocument lists home value files and calls ParseDocuments.
 * ParseDocuments reads each unvisited path through readDocumentsFromFile, which strips imports out
 * of every document, then recurses into those imports and places the imported files ahead of their
 * importer. A single VisitedSet is shared by every recursion level, so each path is read once and
 * cycles end. Failures are thrown as the RunEnd values built in the fatal namespace.
 */
#include "pkg/qz/document_utils.h"

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "blueprint-library/pkg/util/maps.h"
#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "pkg/qz/context_builder.h"
#include "pkg/qz/fatal_error.h"
#include "pkg/qz/qz_vals.h"
#include "platform/config/config.h"
#include "platform/fs/fs.h"
#include "platform/proc/env.h"
#include "platform/url/url.h"

namespace qz {

namespace {

using bl::util::Info;
using bl::util::Verbose;

const yaml::Value kImports("imports");

bool IsBlank(const std::string& text) {
  // Blank means every character is a space or lies in the range tab to carriage return; an empty
  // string counts as blank because all_of holds over no elements.
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The first mapping of the spec when the spec reads as a list of mappings,
// pointing into the document itself so that a removal sticks.
yaml::Mapping* FirstSpecMapping(yaml::Value& spec) {
  // An empty result from TransformToMap leaves nothing to search and ends the lookup before any
  // element is touched.
  if (bl::util::TransformToMap(spec).empty()) return nullptr;
  if (auto* m = spec.get<yaml::Mapping>()) return m;
  // Otherwise the spec is taken as a sequence and only its first entry is searched, so a later
  // entry keeps its imports.
  return spec.get<yaml::Sequence>()->front().get<yaml::Mapping>();
}

// The import list under the key "imports", removed from the mapping; none when
// the key is absent or null.
std::optional<yaml::Sequence> TakeImports(yaml::Mapping& m, const char* where) {
  yaml::Value* found = m.find(kImports);
  if (found == nullptr || found->isNull()) return std::nullopt;
  const auto* list = found->get<yaml::Sequence>();
  // A value that is not a sequence, such as a single string, ends the run, naming where the key
  // was found ("metadata" or "spec").
  if (list == nullptr) throw fatal::ImportsNotAList(where);
  yaml::Sequence imports = *list;
  // The list is copied before the key is erased, so it survives while the document sent on no
  // longer holds the key.
  m.erase(kImports);
  return imports;
}

std::string ShownName(const std::string& path) { return bl::util::VerboseMode ? path : platform::url::Base(path); }

}  // namespace

bool VisitedSet::Contains(const std::string& path) const {
  // Locking lets one set be shared across calls; the mutex is mutable so this const method can
  // take it.
  std::lock_guard<std::mutex> lock(mu_);
  return paths_.count(path) != 0;
}

void VisitedSet::Add(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  paths_.insert(path);
}

bool InAllFormatVersions(const std::string& apiVersion) {
  // Exact, case-sensitive match against three versions; "QZ/v1" or "qz-deploy/v2" do not match.
  return apiVersion == "qz/v1" || apiVersion == "qz-deploy/v1" || apiVersion == "qz-release/v1";
}

void ReportFatalDocumentError(const std::string& path, const Document& doc, const std::string& error) {
  throw fatal::Document(path, doc.Line, error);
}

void checkForEmptyImport(const std::string& path) {
  if (IsBlank(path)) throw fatal::EmptyImport();
}

std::vector<std::string> extractImportedFiles(const std::string& folder, const yaml::Sequence& imports) {
  std::vector<std::string> out;
  for (const yaml::Value& element : imports) {
    // A non-string element, such as the number 1, reads as an empty path and so is reported as an
    // empty element.
    const std::string* text = element.get<std::string>();
    std::string path = text ? *text : std::string();
    checkForEmptyImport(path);
    try {
      bl::util::ValidateFilePath(path, "imports");
    } catch (const std::exception& e) {
      // The message is passed whole rather than as a format, so a path containing a percent sign
      // appears unchanged.
      throw bl::util::RunEnd(std::string(e.what()));
    }
    // Joined onto the importing file's absolute folder, so every returned import path is absolute.
    out.push_back(platform::url::Join({folder, path}));
  }
  return out;
}

std::vector<std::string> extractImports(const std::string& folder, Document& doc) {
  // Imports in metadata win: when they are present, the spec is not looked at.
  if (auto imports = TakeImports(doc.Metadata, "metadata")) return extractImportedFiles(folder, *imports);
  if (doc.Spec.isNull()) return {};
  if (yaml::Mapping* first = FirstSpecMapping(doc.Spec)) {
    if (auto imports = TakeImports(*first, "spec")) return extractImportedFiles(folder, *imports);
  }
  return {};
}

FileWithDocuments readDocumentsFromFile(const std::string& path, const std::optional<std::string>& parent,
                                        const ToProcess& process, const SCMInfo& scm) {
  std::istringstream in;
  try {
    // The whole file is read into memory before decoding; a read failure ends the run with the
    // path and the reason.
    in.str(platform::fs::ReadFile(path));
  } catch (const platform::fs::Error& e) {
    throw fatal::CannotOpenFile(path, e.what());
  }
  DocumentReader reader(in);
  std::string folder = bl::util::AbsoluteFileDir(path);

  FileWithDocuments result;
  while (true) {
    Document doc;
    try {
      doc = reader.ReadNextYamlDocumentWithProcess(process);
    } catch (const yaml::EndOfInput&) {
      break;
    } catch (const DocumentDecodeError& e) {
      // Reported at once: a document that does not decode is never dropped.
      ReportFatalDocumentError(path, e.Failed, e.what());
    }
    // Imports are taken out before the document is stored, so stored documents no longer hold
    // them.
    std::vector<std::string> imports = extractImports(folder, doc);
    result.Imports.insert(result.Imports.end(), imports.begin(), imports.end());
    result.Documents.push_back(std::make_shared<Document>(std::move(doc)));
  }
  // Set once after the loop; an empty file still yields an entry, with no documents.
  result.Parent = parent;
  result.FileName = path;
  result.SCMInfo = scm;
  return result;
}

void validateFileWithDocs(const FileWithDocuments& file) {
  for (const auto& doc : file.Documents) {
    if (doc->Kind == "Import" && !InAllFormatVersions(doc->ApiVersion)) {
      throw fatal::UnknownImportApiVersion(doc->ApiVersion);
    }
  }
}

std::vector<FileWithDocuments> ParseDocuments(const std::vector<std::string>& paths, VisitedSet& visited,
                                              const std::optional<std::string>& parent, const ParseOptions& options,
                                              const SCMInfo& scm) {
  std::vector<FileWithDocuments> result;
  for (const std::string& path : paths) {
    // A path already read is skipped, whether it repeats in the list, is imported twice or is
    // reached through a cycle.
    if (visited.Contains(path)) continue;
    SCMInfo facts;
    // With no importer facts, each file gathers its own. Otherwise it inherits the importer's
    // facts, with filename rewritten relative to the repository's localPath, e.g. sub/a1.yaml.
    if (scm.empty()) {
      facts = getSCMInfo(path, options.IncludeSCM, options.ProceedWhenDirty);
    } else {
      facts = scm;
      facts.filename = RelativeToRepository(path, scm.localPath);
    }
    result.push_back(readDocumentsFromFile(path, parent, options.Process, facts));
    // Marked as read before its imports are parsed, so a file importing itself or an ancestor is
    // not read again.
    visited.Add(path);

    // The reference into result is used only for this call's arguments, before result is replaced
    // below.
    const FileWithDocuments& read = result.back();
    std::vector<FileWithDocuments> imported =
        ParseDocuments(read.Imports, visited, read.FileName, options, read.SCMInfo);
    // Imported files go ahead of everything read so far. With paths a and b, where a imports a1
    // and b imports b1, result becomes [a1, a], then [a1, a, b], then [b1, a1, a, b].
    imported.insert(imported.end(), std::make_move_iterator(result.begin()), std::make_move_iterator(result.end()));
    result = std::move(imported);
  }
  // Runs at every recursion level over the whole result, so nested files are checked again by each
  // caller.
  for (const auto& f : result) validateFileWithDocs(f);
  return result;
}

void ForEachDocument(const std::string& verb, const std::vector<std::string>& paths,
                     const std::map<std::string, std::string>& values, const ParseOptions& options,
                     const DocumentStep& step) {
  std::vector<std::string> homeFiles;
  try {
    // Home value files are listed once for the run and shared by every file.
    homeFiles = ListHomeQzValsFiles();
  } catch (const std::exception& e) {
    throw fatal::HomeValueFiles(e.what());
  }

  VisitedSet visited;
  std::vector<FileWithDocuments> files =
      ParseDocuments(bl::util::ToAbsolutePaths(paths), visited, std::nullopt, options, SCMInfo{});

  const size_t total = files.size();
  for (size_t i = 0; i < total; ++i) {
    const FileWithDocuments& file = files[i];
    // Counts from 1, e.g. [3/4] for the third of four files.
    std::string tag = platform::gofmt::Sprintf("[%d/%d]", i + 1, total);
    if (file.Parent) {
      Info("%s %s %s (imported by %s)\n", tag, verb, ShownName(file.FileName), ShownName(*file.Parent));
    } else {
      Info("%s %s %s\n", tag, verb, ShownName(file.FileName));
    }

    // Home files come first, then the sorted .qzvals files of this file's own folder, so a
    // folder's values reach only the files in it.
    std::vector<std::string> valueFiles = homeFiles;
    try {
      std::vector<std::string> project =
          bl::util::FindByExtInDirSorted(bl::util::AbsoluteFileDir(file.FileName), ".qzvals");
      valueFiles.insert(valueFiles.end(), project.begin(), project.end());
    } catch (const std::exception& e) {
      throw fatal::ProjectValueFiles(file.FileName, e.what());
    }

    Context ctx;
    try {
      // A new Context per file, built from the global configuration, the given values, the value
      // files and that file's facts; any failure ends the run.
      ctx = BuildContext(platform::config::Global(), &values, valueFiles, file.SCMInfo, "");
    } catch (const std::exception& e) {
      throw fatal::Configuration(e.what());
    }

    for (size_t d = 0; d < file.Documents.size(); ++d) {
      Document& doc = *file.Documents[d];
      // A blank verbose line separates the documents of one file, with none before the first.
      if (d > 0) Verbose("\n");
      Verbose("%s%s document at line %d\n", std::string(4, ' '), verb, doc.Line);
      // Import documents only print Done; the step never sees them.
      if (doc.Kind == "Import") {
        Info("Done\n");
      } else {
        step(ctx, doc, file);
      }
    }
    // A blank line goes between files, with none after the last.
    if (i + 1 < total) Info("\n");
  }
}

}  // namespace qz
