/*
 * Masks secrets in a message through a per-byte flag vector filled in two passes. The first flags
 * each appearance of every non-empty secret, overlapping ones included. The second flags the
 * content of each quoted part whose text, raw or with Go-style escapes read, lies within a secret
 * or shares a four-byte run with one. A last pass copies unflagged bytes and writes one SecretMask
 * per run of flagged bytes. Unquote, SharesPiece, ShowsPiece and ClosingQuote serve only the
 * quoted pass.
 */
#include "platform/text/masking.h"

#include <algorithm>
#include <vector>

#include "platform/text/utf8.h"

namespace platform::text {

namespace {

// Shorter shared runs are too common in ordinary words to tell anything.
constexpr std::size_t kPieceBytes = 4;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text that a double-quoted part stands for; an escape it cannot read stays
// as written.
std::string Unquote(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    char c = s[++i];
    switch (c) {
      case 'a': out.push_back('\a'); continue;
      case 'b': out.push_back('\b'); continue;
      case 'f': out.push_back('\f'); continue;
      case 'n': out.push_back('\n'); continue;
      case 'r': out.push_back('\r'); continue;
      case 't': out.push_back('\t'); continue;
      case 'v': out.push_back('\v'); continue;
      case 'x':
      case 'u':
      case 'U': {
        const std::size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : 8;
        // All the digits must lie inside s. Otherwise the break falls through to write the
        // backslash and letter as written, and the digits are copied as plain text on later turns.
        if (i + digits >= s.size()) break;
        char32_t value = 0;
        bool read = true;
        for (std::size_t k = 1; read && k <= digits; ++k) {
          const int d = HexDigit(s[i + k]);
          read = d >= 0;
          value = value * 16 + static_cast<char32_t>(read ? d : 0);
        }
        if (!read) break;
        if (c == 'x') {
          out.push_back(static_cast<char>(value));
        } else {
          AppendRune(out, value);
        }
        i += digits;
        continue;
      }
      default:
        if (c >= '0' && c <= '7' && i + 2 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7' && s[i + 2] >= '0' &&
            s[i + 2] <= '7') {
          out.push_back(static_cast<char>((c - '0') * 64 + (s[i + 1] - '0') * 8 + (s[i + 2] - '0')));
          i += 2;
          continue;
        }
        if (c == '\\' || c == '"' || c == '\'') {
          out.push_back(c);
          continue;
        }
        break;
    }
    out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

bool SharesPiece(std::string_view part, std::string_view secret) {
  if (part.empty()) return false;
  // A part shorter than four bytes can only match as a whole. For "/home/u/pw12" against "~/pw12",
  // the window "/pw1" is found.
  if (secret.find(part) != std::string_view::npos) return true;
  for (std::size_t i = 0; i + kPieceBytes <= part.size(); ++i) {
    if (secret.find(part.substr(i, kPieceBytes)) != std::string_view::npos) return true;
  }
  return false;
}

bool ShowsPiece(std::string_view part, char quote, std::span<const std::string> secrets) {
  // Only double-quoted parts are read for escapes; single-quoted and backquoted ones are taken
  // raw, as in ClosingQuote.
  std::string unquoted = quote == '"' ? Unquote(part) : std::string(part);
  return std::any_of(secrets.begin(), secrets.end(), [&](const std::string& secret) {
    return SharesPiece(part, secret) || (unquoted != part && SharesPiece(unquoted, secret));
  });
}

// Where the quoted part starting at `open` ends (its closing quote), if it does.
std::size_t ClosingQuote(std::string_view message, std::size_t open) {
  const char quote = message[open];
  for (std::size_t i = open + 1; i < message.size(); ++i) {
    // Inside double quotes a backslash skips the next byte, so an escaped quote does not close the
    // part.
    if (quote == '"' && message[i] == '\\') {
      ++i;
    } else if (message[i] == quote) {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string MaskSecretsIn(std::string_view message, std::span<const std::string> secrets) {
  std::vector<bool> masked(message.size(), false);
  auto mask = [&](std::size_t from, std::size_t to) { std::fill(masked.begin() + from, masked.begin() + to, true); };
  bool any = false;
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    any = true;
    // Resuming at at + 1 instead of past the match catches overlapping appearances, so "aa" in
    // "aaa" is found at 0 and 1.
    for (std::size_t at = message.find(secret); at != std::string_view::npos; at = message.find(secret, at + 1))
      mask(at, at + secret.size());
  }
  // With no non-empty secret the quoted parts are not examined either, and the message comes back
  // unchanged.
  if (!any) return std::string(message);
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    // Quotes pair left to right. In "can't read 'x'", the apostrophe opens a part that the quote
    // before x closes, and the quote after x is unmatched and skipped.
    if (c != '"' && c != '\'' && c != '`') continue;
    const std::size_t close = ClosingQuote(message, i);
    if (close == std::string_view::npos) continue;
    if (ShowsPiece(message.substr(i + 1, close - i - 1), c, secrets)) mask(i + 1, close);
    i = close;
  }
  std::string out;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (!masked[i]) {
      out.push_back(message[i]);
    } else if (i == 0 || !masked[i - 1]) {
      out += SecretMask;
    }
  }
  return out;
}

}  // namespace platform::text
