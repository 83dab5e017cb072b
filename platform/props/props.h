#pragma once
// Properties files: "key = value" lines with comments, escapes and continued
// lines. Values are kept exactly as written; "${name}" references are only
// checked, never replaced, so whoever reads a value later sees what the user
// wrote.
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"

namespace platform::props {

class Error : public platform::errors::Error {
 public:
  using platform::errors::Error::Error;

  static Error Unreadable(const std::filesystem::path& file, const std::string& cause);
  static Error BadUnicodeEscape(std::string_view source, int line);
  // The texts of CheckedProperties::Set.
  static Error MalformedExpression();
  static Error CircularReference(const std::vector<std::pair<std::string, std::string>>& chain);
  static Error ExpansionTooDeep();
};

// A reference that cannot be resolved. `chain` lists the names followed from
// the checked key to the failing value, each with the value it stands for.
class ReferenceError : public Error {
 public:
  enum class Kind { Malformed, Circular, TooDeep };
  using Chain = std::vector<std::pair<std::string, std::string>>;

  ReferenceError(Kind kind, Chain chain, std::string message)
      : Error(std::move(message)), kind_(kind), chain_(std::move(chain)) {}

  static ReferenceError Malformed(Chain chain);
  static ReferenceError Circular(Chain chain, const std::string& repeated);
  static ReferenceError TooDeep(Chain chain);

  Kind kind() const { return kind_; }
  const Chain& chain() const { return chain_; }

 private:
  Kind kind_;
  Chain chain_;
};

// References nested deeper than this fail the check.
inline constexpr int kMaxReferenceDepth = 64;

// An ordered set of pairs: a key keeps the place where it was first set.
class Properties {
 public:
  void Set(const std::string& key, std::string value);
  std::optional<std::string> Get(const std::string& key) const;
  bool Has(const std::string& key) const { return index_.count(key) != 0; }
  // Every pair of `other` is set here, so its values win.
  void Merge(const Properties& other);

  const std::vector<std::pair<std::string, std::string>>& Pairs() const { return pairs_; }
  std::size_t size() const { return pairs_.size(); }
  bool empty() const { return pairs_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::unordered_map<std::string, std::size_t> index_;
};

// Looks a name up outside the set; the process environment by default.
using Lookup = std::function<std::optional<std::string>(const std::string&)>;
std::optional<std::string> Environment(const std::string& name);

// Reads the text of one file; `source` names it in error texts.
Properties Parse(std::string_view text, std::string_view source);

// Checks every "${name}" of every value: a name resolves to another key's value,
// else to `lookup`'s, and is followed recursively; a name found nowhere is
// left alone. Throws ReferenceError.
void CheckReferences(const Properties& props, const Lookup& lookup = Environment);

// Reads the files in order into one set (a later file's key replaces an earlier
// one's) and checks its references.
Properties LoadFiles(const std::vector<std::filesystem::path>& files, const Lookup& lookup = Environment);

// Entries set one at a time, each checked as it is set: its "${name}" references
// are followed through the entries set so far (itself included), then `lookup`,
// recursively; a name found nowhere stands for the empty text. Nothing is expanded:
// the stored value is the value given. A failed Set leaves the set as it was.
class CheckedProperties {
 public:
  explicit CheckedProperties(Lookup lookup = Environment) : lookup_(std::move(lookup)) {}

  // Throws Error: "malformed expression" ("${" without "}"), "circular reference
  // in:\n" and one "<key>=<value>\n" per name on the chain, or "expansion too deep"
  // (more than kMaxReferenceDepth names on the chain). The value of an entry set
  // as secret shows as the mask in these texts.
  void Set(const std::string& key, std::string value, bool secret = false);
  const Properties& props() const { return props_; }

 private:
  Properties props_;
  std::unordered_set<std::string> secret_;
  Lookup lookup_;
};

// One "key = value" line per pair, in the set's order, escaped so that Parse
// reads the same pairs back.
void Write(std::ostream& out, const Properties& props);
std::string Format(const Properties& props);

}  // namespace platform::props
