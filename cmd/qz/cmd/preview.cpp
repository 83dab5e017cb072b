/*
 * Runs the `preview` command: the -f files and the --values pairs go to qz::ForEachDocument, which
 * calls previewDocument for each document. previewDocument asks the server, through the context,
 * what it would run, then prints the answer's task as a tree. run reads the two flag variables
 * that the flag set fills.
 */
#include "cmd/qz/cmd/preview.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "blueprint-library/pkg/util/status.h"
#include "pkg/models/models.h"
#include "pkg/qz/context.h"
#include "pkg/qz/document.h"
#include "pkg/qz/document_utils.h"
#include "platform/gofmt/gofmt.h"
#include "platform/term/term.h"
#include "platform/text/tree.h"

namespace cmd {

std::vector<std::string> PreviewFiles;
std::map<std::string, std::string> PreviewValues;

// Adds the item under parent, then recurses so each child hangs below its own node; a parallel
// item's name gets a green [Parallel] prefix.
void printTaskItem(platform::text::Tree& parent, const models::TaskPreviewItem& item) {
  std::string text = platform::term::Printable(item.Name);
  if (item.IsParallel) {
    text = platform::gofmt::Sprintf("%s %s", platform::term::Paint(platform::term::Colour::Green, "[Parallel]"), text);
  }
  platform::text::Tree& node = parent.AddChild(std::move(text));
  for (const models::TaskPreviewItem& child : item.Children) printTaskItem(node, child);
}

void printTask(const std::optional<models::TaskInfo>& task) {
  if (!task) return;
  platform::text::Tree tree(platform::term::Printable(task->Description));
  for (const models::TaskPreviewItem& step : task->Steps) printTaskItem(tree, step);
  bl::util::Info("%s", tree.String());
}

void previewDocument(qz::Context& ctx, qz::Document& doc, const qz::FileWithDocuments& file) {
  // The document's own folder is the artifacts folder: deploy/app.yaml gives deploy, and a bare
  // app.yaml gives an empty path.
  std::string artifactsFolder = std::filesystem::path(file.FileName).parent_path().string();
  models::PreviewResponse answer;
  try {
    answer = ctx.PreviewSingleDocument(doc, artifactsFolder);
  } catch (const std::exception& e) {
    qz::ReportFatalDocumentError(file.FileName, doc, e.what());
  }
  printTask(answer.Task);
}

void AddPreviewCommand(platform::cli::Command& root) {
  auto cmd = std::make_unique<platform::cli::Command>("preview", "Preview Deployment", "Preview Deployment plan");
  // Positional arguments are ignored; only the flags choose the documents.
  cmd->run = [](platform::cli::Command&, const std::vector<std::string>&) {
    qz::ForEachDocument("Previewing", PreviewFiles, PreviewValues, qz::ParseOptions{}, previewDocument);
  };
  platform::cli::FlagSet& flags = cmd->LocalFlags();
  flags.StringArray(&PreviewFiles, "file", "f", {}, "Path(s) to the file(s) to apply (required)");
  flags.StringToString(&PreviewValues, "values", "", {}, "Values");
  flags.MarkRequired("file");
  root.AddCommand(std::move(cmd));
}

}  // namespace cmd
