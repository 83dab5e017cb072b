#pragma once
// Regular expressions in two syntaxes.
//
// Regexp: the RE2 syntax (linear time), with the matching, searching, replacing
// and splitting operations of the conventional regexp interface and its
// "error parsing regexp: <what>: `<fragment>`" failure texts.
//
// BacktrackSearch: the Perl-style syntax with lookaround and backreferences, for
// patterns that blueprint authors write; a match runs against a clock budget, so
// a runaway pattern ends with an error instead of hanging the run.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"

namespace re2 {
class RE2;
}

namespace platform::regex {

// A pattern that does not compile: "error parsing regexp: missing closing ): `a(b`".
class Error : public errors::Error {
 public:
  Error(std::string_view reason, std::string fragment);
  // The same text with the quoted fragment of the pattern replaced by `shown`,
  // for a pattern that must not be printed.
  std::string WithFragment(std::string_view shown) const;

 private:
  std::string reason_;
};

// Byte offsets of a match or of a group in the searched text.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// Offsets of the whole match and every group: pairs begin, end; -1, -1 for a
// group that took no part in the match.
using Locations = std::vector<std::ptrdiff_t>;

// A compiled RE2 pattern. Copies share the compiled form; every operation is const
// and may run on several threads at once.
class Regexp {
 public:
  // Throws Error.
  static Regexp Compile(std::string_view pattern);

  const std::string& String() const { return pattern_; }
  int NumSubexp() const;
  // One name per group, the whole match first; "" for an unnamed group.
  std::vector<std::string> SubexpNames() const;

  // Whether the pattern matches anywhere in s.
  bool MatchString(std::string_view s) const;
  // The leftmost match; "" when there is none (or when the match is empty).
  std::string FindString(std::string_view s) const;
  // The leftmost match's offsets, or nothing.
  std::optional<Span> FindStringIndex(std::string_view s) const;
  // The leftmost match and its groups (unmatched groups as ""); empty when there is none.
  std::vector<std::string> FindStringSubmatch(std::string_view s) const;
  // The leftmost match's Locations; empty when there is none.
  Locations FindStringSubmatchIndex(std::string_view s) const;

  // Successive non-overlapping matches, at most n (all when n < 0). An empty match
  // right after the previous match is skipped.
  std::vector<std::string> FindAllString(std::string_view s, int n) const;
  std::vector<Span> FindAllStringIndex(std::string_view s, int n) const;
  std::vector<std::vector<std::string>> FindAllStringSubmatch(std::string_view s, int n) const;
  std::vector<Locations> FindAllStringSubmatchIndex(std::string_view s, int n) const;

  // Every match replaced by repl with "$1", "${1}", "$name", "${name}" expanded
  // (see Expand).
  std::string ReplaceAllString(std::string_view src, std::string_view repl) const;
  // Every match replaced by repl taken as it is.
  std::string ReplaceAllLiteralString(std::string_view src, std::string_view repl) const;
  // Every match replaced by what fn gives for the matched text.
  std::string ReplaceAllStringFunc(std::string_view src, const std::function<std::string(std::string_view)>& fn) const;
  // Appends the template to dst with "$n"/"${n}" (group number), "$name"/"${name}"
  // (group name) replaced from the match and "$$" as "$". A name is the longest run
  // of letters, digits and "_"; a group that does not exist or did not match gives
  // nothing; a "$" that starts no valid reference stays as it is.
  void Expand(std::string& dst, std::string_view templ, std::string_view src, const Locations& match) const;

  // s cut at the matches: at most n pieces (all when n < 0, none when n == 0).
  std::vector<std::string> Split(std::string_view s, int n) const;

 private:
  explicit Regexp(std::string pattern);
  using Deliver = std::function<void(const Locations&)>;
  // Successive matches as the "All" operations take them, with ncap groups filled.
  void allMatches(std::string_view s, int n, int ncap, const Deliver& deliver) const;
  // The leftmost match at or after pos with ncap groups; empty when there is none.
  Locations execute(std::string_view s, std::size_t pos, int ncap) const;
  std::string replaceAll(std::string_view src, int ncap,
                         const std::function<void(std::string&, const Locations&)>& repl) const;

  std::string pattern_;
  std::shared_ptr<const re2::RE2> re_;
};

// Compiles the pattern and tells whether it matches anywhere in s. Throws Error.
bool MatchString(std::string_view pattern, std::string_view s);

// s with every metacharacter of the syntax escaped by a backslash, so that the
// result matches s literally.
std::string QuoteMeta(std::string_view s);

// ---------------------------------------------------------------------------
// The backtracking syntax.

// The budget of one backtracking match unless a caller gives another.
inline constexpr std::chrono::milliseconds kDefaultMatchBudget{5000};

// A backtracking pattern that does not compile; the text is the engine's message
// ("missing closing parenthesis at offset 1").
class BacktrackCompileError : public errors::Error {
 public:
  using errors::Error::Error;
};

// A backtracking match that failed or ran out of its budget; the text is the
// engine's message ("match time-out after 5s").
class BacktrackMatchError : public errors::Error {
 public:
  using errors::Error::Error;
};

// Compiles the pattern (Unicode classes, not anchored) and tells whether it matches
// anywhere in text within the budget of wall-clock time. Text that is not valid
// UTF-8 is searched in its valid parts. Throws BacktrackCompileError or
// BacktrackMatchError.
bool BacktrackSearch(std::string_view pattern, std::string_view text,
                     std::chrono::nanoseconds budget = kDefaultMatchBudget);

}  // namespace platform::regex
