#pragma once
// Resolving the "!value" placeholders that the installation blueprints leave in
// the YAML files they generate: every such file under the run-folder root (all
// runs, not only the current one) goes through the as-code value resolution and
// is written back, so that kubectl and helm see plain YAML.
#include <string>
#include <vector>

namespace op {

// Rewrites every candidate file, and the files it imports, with its documents
// resolved (private, 0600: they now hold the resolved secrets). A file whose
// document fails keeps its old content; files rewritten before it stay
// rewritten. Throws platform::errors::Error.
void applyFilesAndSave();

// The paths under the run-folder root whose text holds ".yaml" or ".yml" and whose
// content holds "!value", in walk order. Throws platform::errors::Error.
std::vector<std::string> getYamlFiles();

// Every path under the folder, the folder included, whose text holds ".yaml" or
// ".yml" anywhere (twice when it holds both), each folder's entries in byte order
// of their names. Throws
// platform::errors::Error with the walk error.
std::vector<std::string> walkFolder(const std::string& folder);

// The values files of a file: the home configuration folder's, then the
// ".qzvals" files beside it, each in name order. Throws platform::errors::Error.
std::vector<std::string> getValueFiles(const std::string& file);

}  // namespace op
