#pragma once
// Splitting a YAML stream into its documents, each written out on its own.
#include <string>
#include <string_view>
#include <vector>

namespace yaml {

// The documents of the stream in order, each emitted alone: styles, tags and
// anchors as read, four-space indentation, long lines never folded, non-ASCII
// characters unescaped, no "---" line. Comments are not kept. A document that
// holds nothing at all (a lone "---") gives no text. Throws Error ("yaml: line
// N: ...") for a stream that does not parse; nothing is given then.
std::vector<std::string> SplitDocuments(std::string_view bytes);

}  // namespace yaml
