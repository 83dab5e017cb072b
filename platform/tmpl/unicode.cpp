/*
 * Classifies runes and maps their case using a lazily created C.UTF-8 locale, so the results do
 * not depend on the process locale. ASCII runes use fixed ranges. If that locale cannot be
 * created, every rune takes the ASCII path, so non-ASCII runes are then neither letters nor
 * changed by case mapping.
 */
#include "platform/tmpl/unicode.h"

#include <locale.h>
#include <wctype.h>

namespace platform::tmpl::detail {

namespace {
locale_t Utf8() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}
bool Ascii(char32_t r) { return r < 0x80 || Utf8() == static_cast<locale_t>(nullptr); }
}  // namespace

bool IsUpperRune(char32_t r) {
  if (Ascii(r)) return r >= 'A' && r <= 'Z';
  return iswupper_l(static_cast<wint_t>(r), Utf8()) != 0;
}

bool IsLowerRune(char32_t r) {
  if (Ascii(r)) return r >= 'a' && r <= 'z';
  return iswlower_l(static_cast<wint_t>(r), Utf8()) != 0;
}

bool IsLetterRune(char32_t r) {
  if (Ascii(r)) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  return iswalpha_l(static_cast<wint_t>(r), Utf8()) != 0;
}

// Only ASCII digits count, whatever the locale.
bool IsDigitRune(char32_t r) { return r >= '0' && r <= '9'; }

char32_t ToUpperRune(char32_t r) {
  if (Ascii(r)) return r >= 'a' && r <= 'z' ? r - 32 : r;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(r), Utf8()));
}

char32_t ToLowerRune(char32_t r) {
  if (Ascii(r)) return r >= 'A' && r <= 'Z' ? r + 32 : r;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), Utf8()));
}

}  // namespace platform::tmpl::detail
