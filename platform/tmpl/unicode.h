#pragma once
// Letter classes and cases of runes, from the UTF-8 C locale whatever the
// process's own locale is.
#include "platform/text/utf8.h"

namespace platform::tmpl::detail {

using platform::text::IsSpaceRune;
bool IsUpperRune(char32_t r);
bool IsLowerRune(char32_t r);
bool IsLetterRune(char32_t r);
bool IsDigitRune(char32_t r);
char32_t ToUpperRune(char32_t r);
char32_t ToLowerRune(char32_t r);

}  // namespace platform::tmpl::detail
