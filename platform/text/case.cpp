#include "platform/text/case.h"

#include <cstdint>
#include <vector>

namespace platform::text {

namespace {

enum class Class { Upper, Lower, Digit, Connector, Punct, Other };

Class Classify(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return Class::Upper;
  if (c >= 'a' && c <= 'z') return Class::Lower;
  if (c >= '0' && c <= '9') return Class::Digit;
  if (c == '-' || c == '_' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
    return Class::Connector;
  if (c < 0x80 && c > 0x20 && c != 0x7f) return Class::Punct;
  // Bytes of non-ASCII characters stay inside the word they are in.
  if (c >= 0x80) return Class::Lower;
  return Class::Other;
}

struct Word {
  std::string text;
  Class kind;  // Upper/Lower for letter words, Digit for words led by digits
};

}  // namespace

std::string ToDelimitedCase(std::string_view s, char delimiter) {
  std::string out;
  out.reserve(s.size() + 4);
  // What was written last: a word that a following word must be separated from.
  bool afterWord = false;
  bool afterDigitWord = false;  // the last word began with digits
  size_t i = 0;
  const size_t n = s.size();
  auto cls = [&](size_t k) { return k < n ? Classify(static_cast<unsigned char>(s[k])) : Class::Other; };
  auto lowerRunEnd = [&](size_t k) {
    while (k < n && cls(k) == Class::Lower) ++k;
    return k;
  };
  while (i < n) {
    Class c = cls(i);
    if (c == Class::Connector) {
      out += delimiter;
      afterWord = afterDigitWord = false;
      ++i;
      continue;
    }
    if (c == Class::Punct) {
      size_t j = i;
      while (j < n && cls(j) == Class::Punct) ++j;
      out.append(s.substr(i, j - i));
      afterWord = afterDigitWord = false;
      i = j;
      continue;
    }
    if (c == Class::Digit) {
      size_t j = i;
      while (j < n && cls(j) == Class::Digit) ++j;
      bool lowerFollows = cls(j) == Class::Lower;
      if (afterDigitWord || !lowerFollows) {
        // Joined to the word before ("Name1", "2m3s").
        out.append(s.substr(i, j - i));
        i = j;
        if (lowerFollows) {
          size_t k = lowerRunEnd(j);
          out.append(s.substr(j, k - j));
          i = k;
        }
        if (!afterWord) afterDigitWord = lowerFollows;
        afterWord = true;
        continue;
      }
      // Digits that lower-case letters follow start a word of their own ("http-2xx").
      if (afterWord) out += delimiter;
      size_t k = lowerRunEnd(j);
      out.append(s.substr(i, k - i));
      i = k;
      afterWord = true;
      afterDigitWord = true;
      continue;
    }
    if (c == Class::Upper || c == Class::Lower) {
      size_t j = i;
      if (c == Class::Upper) {
        size_t u = i;
        while (u < n && cls(u) == Class::Upper) ++u;
        if (u - i > 1 && cls(u) == Class::Lower) {
          j = u - 1;  // the last capital starts the next word
        } else if (u - i > 1) {
          j = u;
        } else {
          j = lowerRunEnd(u);
        }
      } else {
        j = lowerRunEnd(i);
      }
      if (afterWord) out += delimiter;
      for (size_t k = i; k < j; ++k) {
        char ch = s[k];
        out += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
      }
      i = j;
      afterWord = true;
      afterDigitWord = false;
      continue;
    }
    // Other characters (bytes outside ASCII, controls): a word of their own.
    size_t j = i;
    while (j < n && cls(j) == Class::Other) ++j;
    if (afterWord) out += delimiter;
    out.append(s.substr(i, j - i));
    i = j;
    afterWord = true;
    afterDigitWord = false;
  }
  return out;
}

std::string ToSnakeCase(std::string_view text) { return ToDelimitedCase(text, '_'); }

}  // namespace platform::text
