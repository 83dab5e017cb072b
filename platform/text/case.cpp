#include "platform/text/case.h"

#include <locale.h>
#include <wctype.h>

#include <vector>

#include "platform/text/utf8.h"

namespace platform::text {

namespace {

enum class Class { Upper, Lower, Digit, Connector, Punct, Other };

// Letter cases outside ASCII come from the UTF-8 C locale, whatever the process's locale is.
locale_t UnicodeLocale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

Class Classify(char32_t c) {
  if (c >= 'A' && c <= 'Z') return Class::Upper;
  if (c >= 'a' && c <= 'z') return Class::Lower;
  if (c >= '0' && c <= '9') return Class::Digit;
  if (c == '-' || c == '_' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
    return Class::Connector;
  if (c < 0x80) return c > 0x20 && c != 0x7f ? Class::Punct : Class::Other;
  locale_t loc = UnicodeLocale();
  if (loc == static_cast<locale_t>(nullptr)) return Class::Lower;
  const auto w = static_cast<wint_t>(c);
  if (iswupper_l(w, loc)) return Class::Upper;
  if (iswspace_l(w, loc)) return Class::Connector;
  if (iswpunct_l(w, loc)) return Class::Punct;
  if (iswalnum_l(w, loc)) return Class::Lower;  // lower-case and caseless letters alike
  return Class::Other;
}

char32_t ToLower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
  locale_t loc = UnicodeLocale();
  if (loc == static_cast<locale_t>(nullptr)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

struct Rune {
  char32_t value;
  std::string_view bytes;  // as written in the input
  Class kind;
};

std::vector<Rune> Runes(std::string_view s) {
  std::vector<Rune> runes;
  runes.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t w = 1;
    char32_t r = DecodeRune(s.substr(i), w);
    // An invalid byte is kept as it is and belongs to no word.
    Class kind = (r == 0xFFFD && w == 1) ? Class::Other : Classify(r);
    runes.push_back({r, s.substr(i, w), kind});
    i += w;
  }
  return runes;
}

}  // namespace

std::string ToDelimitedCase(std::string_view s, char delimiter) {
  const std::vector<Rune> runes = Runes(s);
  const size_t n = runes.size();
  std::string out;
  out.reserve(s.size() + 4);
  auto cls = [&](size_t k) { return k < n ? runes[k].kind : Class::Other; };
  auto runEnd = [&](size_t k, Class kind) {
    while (k < n && runes[k].kind == kind) ++k;
    return k;
  };
  auto copy = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) out.append(runes[k].bytes);
  };
  auto lower = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) {
      if (runes[k].kind == Class::Upper) {
        AppendRune(out, ToLower(runes[k].value));
      } else {
        out.append(runes[k].bytes);
      }
    }
  };
  // Whether the last thing written is a word that the next word is separated from,
  // and whether that word began with digits ("2m" keeps "3s" joined to it).
  bool afterWord = false;
  bool afterDigitWord = false;
  size_t i = 0;
  while (i < n) {
    const Class c = cls(i);
    if (c == Class::Connector) {
      out += delimiter;
      afterWord = afterDigitWord = false;
      ++i;
      continue;
    }
    if (c == Class::Punct) {
      size_t j = runEnd(i, Class::Punct);
      copy(i, j);
      afterWord = afterDigitWord = false;
      i = j;
      continue;
    }
    if (c == Class::Digit) {
      const size_t j = runEnd(i, Class::Digit);
      const bool lowerFollows = cls(j) == Class::Lower;
      const size_t k = lowerFollows ? runEnd(j, Class::Lower) : j;
      if (afterDigitWord || !lowerFollows) {
        // Joined to the word before ("Name1", "2m3s").
        copy(i, k);
        if (!afterWord) afterDigitWord = lowerFollows;
      } else {
        // Digits that lower-case letters follow start a word ("http-2xx").
        if (afterWord) out += delimiter;
        copy(i, k);
        afterDigitWord = true;
      }
      afterWord = true;
      i = k;
      continue;
    }
    if (c == Class::Upper || c == Class::Lower) {
      size_t j;
      if (c == Class::Upper) {
        const size_t u = runEnd(i, Class::Upper);
        if (u - i > 1) {
          // A run of capitals; its last one starts the next word when a lower-case letter follows.
          j = cls(u) == Class::Lower ? u - 1 : u;
        } else {
          j = runEnd(u, Class::Lower);
        }
      } else {
        j = runEnd(i, Class::Lower);
      }
      if (afterWord) out += delimiter;
      lower(i, j);
      i = j;
      afterWord = true;
      afterDigitWord = false;
      continue;
    }
    const size_t j = runEnd(i, Class::Other);
    if (afterWord) out += delimiter;
    copy(i, j);
    i = j;
    afterWord = true;
    afterDigitWord = false;
  }
  return out;
}

std::string ToSnakeCase(std::string_view text) { return ToDelimitedCase(text, '_'); }

}  // namespace platform::text
