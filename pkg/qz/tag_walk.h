#pragma once
// The custom tags of a document's spec resolved where they stand: "!value" and
// "!format" from the values, "!source" from a file of the artifacts folder, and
// "!file" as an entry of the artifact ZIP. The walk sees only these inputs, never
// the session that holds them.
#include <map>
#include <string>

#include "pkg/qz/artifact_zip.h"
#include "pkg/qz/document.h"

namespace qz {

// Resolves the tags in place. "!file" tags stay as they are unless the document
// asks for them (Process.File); then each names its entry of `zip`. Throws
// platform::errors::Error for an unknown tag, a missing value, a path outside the
// artifacts folder or a file that cannot be read.
void WalkCustomTags(Document& doc, const std::map<std::string, std::string>& values, const std::string& artifactsDir,
                    ArtifactZip& zip);

}  // namespace qz
