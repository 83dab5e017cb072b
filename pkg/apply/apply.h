#pragma once
// Applying one as-code document: preparing it for its server, sending it, printing
// what the server changed and following the task it started.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/models/models.h"
#include "pkg/qz/context.h"
#include "pkg/qz/document.h"
#include "pkg/qz/http.h"
#include "yaml/yaml.h"

namespace apply {

// What one apply was asked for: the command's flags.
struct Options {
  std::vector<std::string> Files;
  std::map<std::string, std::string> Values;
  bool Detach = false;          // leave a started task to the user interface
  bool NonInteractive = false;  // archive finished deployments even on a console
  bool IncludeSCMInfo = false;
  bool ProceedWhenDirty = false;
  std::string Home;  // replaces the documents' metadata home when not empty
};

// How a changed item's kind is named in the printed lines; other kinds in lower case.
extern const std::map<std::string, std::string> kindDisplayNames;

// The step run for every document; ends the run when the document fails.
void applyDocument(const Options& options, qz::Context& ctx, qz::Document& doc, const qz::FileWithDocuments& file);

// Finished deployments are archived when nobody watches the console, or when asked.
void fillInOnSuccessPolicy(yaml::Mapping& spec, const Options& options);

void printChanges(const std::optional<qz::Changes>& changes);
void printTaskInfo(const qz::Changes& changes);
void printChangedIds(const std::optional<std::vector<qz::ChangedIds>>& ids);
void printIds(const std::string& label, const std::optional<std::vector<std::string>>& ids);

// Follows the task an apply started until it ends well; ends the run otherwise.
void waitForTasks(qz::Context& ctx, qz::Document& doc, const std::optional<qz::Changes>& changes, bool detach);
// One status request through the server kind that handles the document.
std::optional<models::TaskState> requestTaskId(qz::Context& ctx, qz::Document& doc, const std::string& taskId,
                                               const std::string& product);

}  // namespace apply
