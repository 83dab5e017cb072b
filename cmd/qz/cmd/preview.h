#pragma once
// The `preview` command: what the servers would run for as-code documents, shown
// as a tree.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/cli/command.h"

namespace models {
struct TaskInfo;
struct TaskPreviewItem;
}  // namespace models
namespace platform::text {
class Tree;
}
namespace qz {
struct Context;
struct Document;
struct FileWithDocuments;
}  // namespace qz

namespace cmd {

// The values of the command's flags `file` and `values`.
extern std::vector<std::string> PreviewFiles;
extern std::map<std::string, std::string> PreviewValues;

void AddPreviewCommand(platform::cli::Command& root);

// Previews one document on its server and prints the answer's task; a failure is fatal.
void previewDocument(qz::Context& ctx, qz::Document& doc, const qz::FileWithDocuments& file);
// The task as a tree below its description, through Info; nothing for none.
void printTask(const std::optional<models::TaskInfo>& task);
void printTaskItem(platform::text::Tree& parent, const models::TaskPreviewItem& item);

}  // namespace cmd
