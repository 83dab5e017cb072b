#pragma once
// Reading a blueprint definition of either version.
#include <string>

#include "blueprint-library/pkg/blueprint/blueprint_doc.h"

namespace bl::blueprint {

struct BlueprintContext;

// The definition's configuration, validated: the version probe, then the reader of
// that version. Throws the decoder's, the mapping's or the validation's error. The
// context's `parseTemplateMetadata` seam calls it.
BlueprintConfig parseDefinitionBytes(const std::string& bytes, const std::string& blueprintPath, BlueprintContext& ctx);

}  // namespace bl::blueprint
