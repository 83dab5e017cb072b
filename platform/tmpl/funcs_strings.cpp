// Strings: hello, abbrev, abbrevboth, trunc, trim, trimall, trimAll, trimSuffix,
// trimPrefix, upper, lower, title, untitle, substr, repeat, nospace, initials,
// swapcase, wrap, wrapWith, contains, hasPrefix, hasSuffix, quote, squote, cat,
// indent, nindent, replace, plural, snakecase, camelcase, kebabcase.
#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "platform/text/case.h"
#include "platform/tmpl/internal.h"
#include "platform/tmpl/unicode.h"

namespace platform::tmpl::detail {

namespace {

using Args = std::vector<Value>;

// Decodes each rune, maps it through f and re-encodes it, so the output byte length can differ
// from the input when a mapped rune has a different UTF-8 width.
std::string MapRunes(std::string_view s, const std::function<char32_t(char32_t)>& f) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t w = 0;
    char32_t r = gofmt::DecodeRune(s.substr(i), w);
    gofmt::AppendRune(out, f(r));
    i += w;
  }
  return out;
}

// Trims whitespace runes from both ends. The backward scan steps over UTF-8 continuation bytes
// (10xxxxxx) to find where the last rune starts and never moves past the front cut, so an
// all-space input ends empty.
std::string TrimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    size_t w = 0;
    char32_t r = gofmt::DecodeRune(s.substr(b), w);
    if (!IsSpaceRune(r)) break;
    b += w;
  }
  while (e > b) {
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t w = 0;
    char32_t r = gofmt::DecodeRune(s.substr(start, e - start), w);
    if (!IsSpaceRune(r)) break;
    e = start;
  }
  return std::string(s.substr(b, e - b));
}

// strings.Trim: runes of the cut set removed from both ends.
std::string TrimSet(std::string_view s, std::string_view set) {
  // The cut set is decoded into runes, and each end is trimmed while its rune is in the set, so
  // trimall "ab" turns "abxba" into "x". An empty set removes nothing.
  std::vector<char32_t> cut;
  for (size_t i = 0; i < set.size();) {
    size_t w = 0;
    cut.push_back(gofmt::DecodeRune(set.substr(i), w));
    i += w;
  }
  auto in = [&](char32_t r) { return std::find(cut.begin(), cut.end(), r) != cut.end(); };
  size_t b = 0, e = s.size();
  while (b < e) {
    size_t w = 0;
    if (!in(gofmt::DecodeRune(s.substr(b), w))) break;
    b += w;
  }
  while (e > b) {
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t w = 0;
    if (!in(gofmt::DecodeRune(s.substr(start, e - start), w))) break;
    e = start;
  }
  return std::string(s.substr(b, e - b));
}

// Abbreviates with "..." marks around a window of maxWidth characters starting near offset. For
// "1234 5678 9123" with offset 5 and width 10, offset stays 5 and text remains to the right. It
// therefore recurses on "5678 9123" with width 7, which yields "5678...", giving "...5678...".
std::string Abbreviate(const std::string& str, int64_t offset, int64_t maxWidth) {
  // Both outcomes are empty: an empty input stays empty and a width under 4 returns nothing, so
  // callers test the width first.
  if (str.empty() || maxWidth < 4) return str.empty() ? str : std::string();
  int64_t len = static_cast<int64_t>(str.size());
  if (len <= maxWidth) return str;
  if (offset > len) offset = len;
  // Clamps offset into the string, then pulls it back so at least maxWidth-3 characters remain
  // after it.
  if (len - offset < maxWidth - 3) offset = len - (maxWidth - 3);
  // Offsets of 4 or less are treated as the start, so "hello world" at width 5 keeps 2 characters
  // plus "..." to give "he...".
  if (offset <= 4) return str.substr(0, static_cast<size_t>(maxWidth - 3)) + "...";
  // A width under 7 has no room for marks on both sides and returns empty.
  if (maxWidth < 7) return "";
  if (offset + maxWidth - 3 < len) return "..." + Abbreviate(str.substr(static_cast<size_t>(offset)), 0, maxWidth - 3);
  return "..." + str.substr(static_cast<size_t>(len - (maxWidth - 3)));
}

// Greedy word wrap at spaces, with lines of about wrapLength bytes. For "Hello World" at 5, the
// 6-byte window "Hello " has its last space at 5. So "Hello" and a newline are emitted, and the
// rest, "World", fits.
std::string WrapCustom(const std::string& str, int64_t wrapLength, std::string newLine, bool wrapLongWords) {
  if (str.empty()) return "";
  // An empty separator falls back to "\n" and a length under 1 becomes 1; wl is capped at one past
  // the input size.
  if (newLine.empty()) newLine = "\n";
  if (wrapLength < 1) wrapLength = 1;
  size_t wl = static_cast<size_t>(std::min<int64_t>(wrapLength, static_cast<int64_t>(str.size()) + 1));
  size_t len = str.size();
  size_t offset = 0;
  std::string out;
  while (len - offset > wl) {
    // Spaces at the start of a line are skipped, never emitted.
    if (str[offset] == ' ') {
      ++offset;
      continue;
    }
    size_t end = wl + offset + 1;
    // The window holds wl+1 bytes, so a space right after a full line still counts as a break
    // point.
    size_t sp = str.substr(offset, end - offset).rfind(' ');
    if (sp != std::string::npos) {
      out += str.substr(offset, sp);
      out += newLine;
      offset += sp + 1;
    } else if (wrapLongWords) {
      out += str.substr(offset, wl);
      out += newLine;
      offset += wl;
    } else {
      // Without splitting, the long word stays whole and the break goes at the next space after
      // it. When there is none, the rest is emitted as is.
      size_t e = wl + offset;
      size_t index = str.find(' ', e);
      if (index == std::string::npos) {
        out += str.substr(offset);
        offset = len;
      } else {
        out += str.substr(offset, index - offset);
        out += newLine;
        offset = index + 1;
      }
    }
    // Checked on each pass so an oversized separator stops the wrap early.
    CheckResultBytes(out.size());
  }
  out += str.substr(offset);
  return out;
}

// Holds one rune back (r0) so each rune is emitted only once its successor is known. Leading
// connectors are copied, and a connector followed by a non-connector is dropped and the next rune
// upper-cased. In a run of connectors all but the last are kept, so "_complex__case_" becomes
// "_Complex_Case_".
std::string CamelCase(std::string_view s) {
  auto isConnector = [](char32_t r) { return r == '-' || r == '_' || IsSpaceRune(r); };
  std::string out;
  std::vector<char32_t> runes;
  for (size_t i = 0; i < s.size();) {
    size_t w = 0;
    runes.push_back(gofmt::DecodeRune(s.substr(i), w));
    i += w;
  }
  size_t i = 0;
  while (i < runes.size() && isConnector(runes[i])) gofmt::AppendRune(out, runes[i++]);
  if (i == runes.size()) return out;
  // firstUpper tracks a word that began upper-case. Its following upper-case runes are lowered
  // until a non-upper one appears, so "GOLANG" becomes "Golang".
  bool firstUpper = IsUpperRune(runes[i]);
  char32_t r0 = ToUpperRune(runes[i++]);
  for (; i < runes.size(); ++i) {
    char32_t r1 = r0;
    r0 = runes[i];
    if (isConnector(r0) && isConnector(r1)) {
      gofmt::AppendRune(out, r1);
      continue;
    }
    if (isConnector(r1)) {
      firstUpper = IsUpperRune(r0);
      r0 = ToUpperRune(r0);
    } else {
      if (firstUpper) {
        if (IsUpperRune(r0))
          r0 = ToLowerRune(r0);
        else
          firstUpper = false;
      }
      gofmt::AppendRune(out, r1);
    }
  }
  // The held rune is flushed at the end, so a trailing connector survives.
  gofmt::AppendRune(out, r0);
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Replaces non-overlapping matches while scanning left to right, so replacing "aa" in "aaa" makes
// one replacement and leaves a trailing "a". The byte cap is checked after each replacement.
std::string ReplaceAll(const std::string& s, const std::string& from, const std::string& to) {
  std::string out;
  if (from.empty()) {
    // Go inserts the new text before every rune and at the end.
    for (size_t i = 0; i < s.size();) {
      out += to;
      size_t w = 0;
      gofmt::DecodeRune(std::string_view(s).substr(i), w);
      out.append(s, i, w);
      i += w;
      CheckResultBytes(out.size());
    }
    // The new text is also added once after the last rune: replacing "" with "-" in "ab" gives
    // "-a-b-".
    return out + to;
  }
  size_t pos = 0;
  while (true) {
    size_t x = s.find(from, pos);
    if (x == std::string::npos) break;
    out.append(s, pos, x - pos);
    out += to;
    pos = x + from.size();
    CheckResultBytes(out.size());
  }
  out.append(s, pos);
  CheckResultBytes(out.size());
  return out;
}

// Prefixes every line, including the first, with the given number of spaces; negative counts act
// as 0. "a\nb" at 2 gives "  a\n  b".
std::string Indent(int64_t spaces, const std::string& v) {
  if (spaces < 0) spaces = 0;
  // The pad size alone is checked first, clamped to one past the cap, so a huge count fails before
  // the pad is allocated. For example, indent 20000000 reports 16777217 bytes.
  CheckResultBytes(static_cast<size_t>(std::min<int64_t>(spaces, static_cast<int64_t>(kMaxResultBytes) + 1)));
  std::string pad(static_cast<size_t>(spaces), ' ');
  size_t lines = static_cast<size_t>(std::count(v.begin(), v.end(), '\n')) + 1;
  // The final size is the input plus one pad per line, with lines counted from the newlines; it is
  // checked before building.
  CheckResultBytes(v.size() + lines * pad.size());
  return pad + ReplaceAll(v, "\n", "\n" + pad);
}

}  // namespace

// Nil renders as an empty string rather than "<nil>", so upper .missing gives nothing.
std::string Str(const Value& v) { return v.isNil() ? std::string() : ToText(v); }

void AddStringFunctions(FuncMap& m) {
  Def(m, "hello", 0, 0, [](Args&) { return Value("Hello!"); });
  // Width comes first and the string last, so the string can arrive through a pipeline. Widths
  // under 4 return the input unchanged.
  Def(m, "abbrev", 2, 2, [](Args& a) {
    std::string s = Str(a[1]);
    int64_t width = ToInt64(a[0]);
    return Value(width < 4 ? s : Abbreviate(s, 0, width));
  });
  Def(m, "abbrevboth", 3, 3, [](Args& a) {
    int64_t left = ToInt64(a[0]), right = ToInt64(a[1]);
    std::string s = Str(a[2]);
    // Guards widths Abbreviate cannot use: under 4, or under 7 when a left offset asks for marks
    // on both sides. In those cases the input comes back as is.
    if (right < 4 || (left > 0 && right < 7)) return Value(s);
    return Value(Abbreviate(s, left, right));
  });
  Def(m, "trunc", 2, 2, [](Args& a) {
    int64_t c = ToInt64(a[0]);
    std::string s = Str(a[1]);
    int64_t len = static_cast<int64_t>(s.size());
    // Counts bytes. A negative count keeps the last -c bytes ("hello world" with -5 starts at 6,
    // giving "world"), and a non-negative one keeps the first c. A count at least as long as the
    // input returns it whole.
    if (c < 0 && len + c > 0) return Value(s.substr(static_cast<size_t>(len + c)));
    if (c >= 0 && len > c) return Value(s.substr(0, static_cast<size_t>(c)));
    return Value(s);
  });
  Def(m, "trim", 1, 1, [](Args& a) { return Value(TrimSpace(Str(a[0]))); });
  // Both spellings share one implementation, with the cut set as the first argument.
  for (const char* name : {"trimall", "trimAll"})
    Def(m, name, 2, 2, [](Args& a) { return Value(TrimSet(Str(a[1]), Str(a[0]))); });
  Def(m, "trimSuffix", 2, 2, [](Args& a) {
    std::string s = Str(a[1]), suffix = Str(a[0]);
    // Only one copy of the suffix is removed.
    return Value(s.ends_with(suffix) ? s.substr(0, s.size() - suffix.size()) : s);
  });
  Def(m, "trimPrefix", 2, 2, [](Args& a) {
    std::string s = Str(a[1]), prefix = Str(a[0]);
    return Value(s.starts_with(prefix) ? s.substr(prefix.size()) : s);
  });
  Def(m, "upper", 1, 1, [](Args& a) { return Value(MapRunes(Str(a[0]), ToUpperRune)); });
  Def(m, "lower", 1, 1, [](Args& a) { return Value(MapRunes(Str(a[0]), ToLowerRune)); });
  Def(m, "title", 1, 1, [](Args& a) {
    // A rune is upper-cased when the rune before it is a separator. prev starts as a space, so the
    // first rune always qualifies.
    char32_t prev = ' ';
    return Value(MapRunes(Str(a[0]), [&](char32_t r) {
      bool sep;
      // For ASCII, anything but a letter, digit or underscore separates, so "wide_world" keeps its
      // w lower-case. A non-ASCII rune separates only when it is a space rune that is neither
      // letter nor digit.
      if (prev <= 0x7F) {
        sep = !((prev >= '0' && prev <= '9') || (prev >= 'a' && prev <= 'z') || (prev >= 'A' && prev <= 'Z') ||
                prev == '_');
      } else {
        sep = !IsLetterRune(prev) && !IsDigitRune(prev) && IsSpaceRune(prev);
      }
      prev = r;
      return sep ? ToUpperRune(r) : r;
    }));
  });
  Def(m, "untitle", 1, 1, [](Args& a) {
    // Lowers the first rune of the input and the first rune after each run of spaces.
    bool next = true;
    return Value(MapRunes(Str(a[0]), [&](char32_t r) {
      if (IsSpaceRune(r)) {
        next = true;
        return r;
      }
      if (next) {
        next = false;
        return ToLowerRune(r);
      }
      return r;
    }));
  });
  Def(m, "substr", 3, 3, [](Args& a) {
    int64_t start = ToInt64(a[0]), end = ToInt64(a[1]);
    std::string s = Str(a[2]);
    int64_t len = static_cast<int64_t>(s.size());
    // Uses byte offsets. A negative start becomes 0, and a negative or too-large end becomes the
    // length, so substr 6 -1 "hello world" gives "world". A start past the end fails with a
    // Go-style slice message.
    if (start < 0) start = 0;
    if (end < 0 || end > len) end = len;
    if (start > end)
      throw FuncError("runtime error: slice bounds out of range [" + std::to_string(start) + ":" + std::to_string(end) +
                      "]");
    return Value(s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
  });
  Def(m, "repeat", 2, 2, [](Args& a) {
    int64_t count = ToInt64(a[0]);
    std::string s = Str(a[1]);
    if (count < 0) throw FuncError("strings: negative Repeat count");
    // When count exceeds the cap divided by the string size plus one, the product could wrap
    // around size_t. The check is therefore forced to fail with one past the cap, so repeat
    // 100000000 "ab" reports 16777217 bytes. An empty string repeats to empty for any count.
    if (!s.empty() && static_cast<uint64_t>(count) > kMaxResultBytes / s.size() + 1)
      CheckResultBytes(kMaxResultBytes + 1);
    // Exact size check once the product is known to fit.
    CheckResultBytes(s.size() * static_cast<size_t>(count));
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) out += s;
    return Value(out);
  });
  Def(m, "nospace", 1, 1, [](Args& a) {
    std::string s = Str(a[0]), out;
    for (size_t i = 0; i < s.size();) {
      size_t w = 0;
      char32_t r = gofmt::DecodeRune(std::string_view(s).substr(i), w);
      // Drops every whitespace rune, copying the other runes' bytes unchanged.
      if (!IsSpaceRune(r)) out.append(s, i, w);
      i += w;
    }
    return Value(out);
  });
  Def(m, "initials", 1, 1, [](Args& a) {
    std::string s = Str(a[0]), out;
    bool gap = true;
    // Keeps the first rune of each run of non-space runes: "First Try" gives "FT".
    for (size_t i = 0; i < s.size();) {
      size_t w = 0;
      char32_t r = gofmt::DecodeRune(std::string_view(s).substr(i), w);
      if (IsSpaceRune(r))
        gap = true;
      else if (gap)
        out.append(s, i, w), gap = false;
      i += w;
    }
    return Value(out);
  });
  Def(m, "swapcase", 1, 1, [](Args& a) {
    // Runes that are neither upper nor lower case pass through unchanged.
    return Value(MapRunes(Str(a[0]), [](char32_t r) {
      if (IsUpperRune(r)) return ToLowerRune(r);
      if (IsLowerRune(r)) return ToUpperRune(r);
      return r;
    }));
  });
  // wrap keeps long words whole; wrapWith takes a custom separator and splits words longer than
  // the width.
  Def(m, "wrap", 2, 2, [](Args& a) { return Value(WrapCustom(Str(a[1]), ToInt64(a[0]), "\n", false)); });
  Def(m, "wrapWith", 3, 3, [](Args& a) { return Value(WrapCustom(Str(a[2]), ToInt64(a[0]), Str(a[1]), true)); });
  // The searched-for text comes first and the string last, as in the other predicates.
  Def(m, "contains", 2, 2, [](Args& a) { return Value(Str(a[1]).find(Str(a[0])) != std::string::npos); });
  Def(m, "hasPrefix", 2, 2, [](Args& a) { return Value(Str(a[1]).starts_with(Str(a[0]))); });
  Def(m, "hasSuffix", 2, 2, [](Args& a) { return Value(Str(a[1]).ends_with(Str(a[0]))); });
  // Variadic: nil arguments are skipped, and the rest are Go-quoted and joined by single spaces,
  // so quote "a" 1 nil yields two quoted words.
  Def(m, "quote", 0, -1, [](Args& a) {
    std::vector<std::string> out;
    for (const auto& v : a)
      if (!v.isNil()) out.push_back(gofmt::Quote(ToText(v)));
    return Value(Join(out, " "));
  });
  Def(m, "squote", 0, -1, [](Args& a) {
    std::vector<std::string> out;
    for (const auto& v : a)
      if (!v.isNil()) out.push_back("'" + ToText(v) + "'");
    return Value(Join(out, " "));
  });
  Def(m, "cat", 0, -1, [](Args& a) {
    std::vector<std::string> out;
    for (const auto& v : a)
      if (!v.isNil()) out.push_back(v.String());
    return Value(Join(out, " "));
  });
  Def(m, "indent", 2, 2, [](Args& a) { return Value(Indent(ToInt64(a[0]), Str(a[1]))); });
  // Same as indent, with a newline in front.
  Def(m, "nindent", 2, 2, [](Args& a) { return Value("\n" + Indent(ToInt64(a[0]), Str(a[1]))); });
  // Arguments are old text, new text, then the string, so the string can be piped in.
  Def(m, "replace", 3, 3, [](Args& a) { return Value(ReplaceAll(Str(a[2]), Str(a[0]), Str(a[1]))); });
  // Only a count of exactly 1 picks the singular; 0 and 2 both pick the plural.
  Def(m, "plural", 3, 3, [](Args& a) { return ToInt64(a[2]) == 1 ? Value(Str(a[0])) : Value(Str(a[1])); });
  Def(m, "snakecase", 1, 1, [](Args& a) { return Value(text::ToSnakeCase(Str(a[0]))); });
  Def(m, "camelcase", 1, 1, [](Args& a) { return Value(CamelCase(Str(a[0]))); });
  Def(m, "kebabcase", 1, 1, [](Args& a) { return Value(text::ToDelimitedCase(Str(a[0]), '-')); });
}

}  // namespace platform::tmpl::detail
