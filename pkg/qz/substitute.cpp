/*
 * Expands a format string one UTF-8 character at a time, so a multi-byte character is never split
 * into a name. A byte that does not start a valid character is replaced by a fixed three-byte
 * sequence, in the output and in a name being collected alike. Percent signs toggle between
 * copying text and collecting a name, which is then looked up in the map.
 */
#include "pkg/qz/substitute.h"

#include "blueprint-library/pkg/util/status.h"
#include "platform/errors/errors.h"

namespace qz {

namespace {

// The length of the UTF-8 character at the start, or 0 for a byte that does not
// begin a valid one.
size_t CharLength(const std::string& s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  // Lead bytes 0xc0 and 0xc1 fall below 0xc2 and give 0, so overlong two-byte forms are rejected
  // here. For example, 0xc3 gives n = 2.
  size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
  if (n == 0 || c > 0xf4 || i + n > s.size()) return 0;
  // The mask keeps the payload bits of the lead byte: 0x1f for n = 2, 0x0f for 3, 0x07 for 4. For
  // "\xc3\xa9", r starts as 3 and becomes (3 << 6) | 0x29 = 0xe9.
  std::uint32_t r = c & (0x7f >> n);
  for (size_t k = 1; k < n; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xc0) != 0x80) return 0;
    r = (r << 6) | (cc & 0x3f);
  }
  // Overlong three- and four-byte forms, values above 0x10ffff and surrogates all count as
  // invalid.
  if ((n == 3 && r < 0x800) || (n == 4 && (r < 0x10000 || r > 0x10ffff)) || (r >= 0xd800 && r <= 0xdfff)) return 0;
  return n;
}

}  // namespace

std::string Substitute(const std::string& format, const std::map<std::string, std::string>& values) {
  std::string out;
  std::string name;
  bool open = false;
  for (size_t i = 0; i < format.size();) {
    size_t n = CharLength(format, i);
    std::string ch = n == 0 ? std::string("\xef\xbf\xbd") : format.substr(i, n);
    // An invalid byte consumes exactly one byte, so scanning resumes at the next byte.
    i += n == 0 ? 1 : n;
    if (ch == "%") {
      if (!open) {
        open = true;
        continue;
      }
      // "%%" closes an empty name and yields one "%". Tracing "%%%host%%%": "%", then "db.local",
      // then "%".
      if (name.empty()) {
        out += "%";
      } else {
        auto found = values.find(name);
        if (found == values.end()) throw platform::errors::Errorf("unknown value: `%s`", name);
        bl::util::Verbose("\tSubstituting value for [%s]\n", name);
        // The value is appended as is and never rescanned, so a value holding "%host%" stays
        // literal.
        out += found->second;
      }
      name.clear();
      open = false;
      continue;
    }
    (open ? name : out) += ch;
  }
  // A trailing unmatched "%" throws; any partial output is discarded.
  if (open) throw platform::errors::Errorf("invalid format string: `%s`", format);
  return out;
}

}  // namespace qz
