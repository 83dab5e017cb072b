#include "blueprint-library/pkg/util/string_utils.h"

#include "platform/text/case.h"

namespace bl::util {

std::string ToKebabCase(std::string_view text) { return platform::text::ToDelimitedCase(text, '-'); }

}  // namespace bl::util
