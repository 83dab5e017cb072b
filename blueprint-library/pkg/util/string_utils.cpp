/*
 * Builds kebab case from the platform's snake case by turning every underscore, produced or
 * already present, into a hyphen.
 */
#include "blueprint-library/pkg/util/string_utils.h"

#include <algorithm>

#include "platform/text/case.h"

namespace bl::util {

std::string ToKebabCase(std::string_view text) {
  std::string words = platform::text::ToSnakeCase(text);
  std::replace(words.begin(), words.end(), '_', '-');
  return words;
}

}  // namespace bl::util
