#pragma once
// Semantic versions: lenient parsing ("v1.2" is 1.2.0), ordering by the semantic
// versioning rules, printing, and constraint lists such as ">= 1.2, < 3 || ~4.1",
// "^1.2.x", "1.2 - 1.4.5" and "*".
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::semver {

// A text that is no version or no constraint; the text is the whole message
// ("Invalid Semantic Version", "improper constraint: >> 1").
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string prerelease;  // without the "-"
  std::string metadata;    // without the "+"
  std::string original;    // the text as given

  // "1.2.3-beta.1+build"
  std::string String() const;
};

// Throws Error("Invalid Semantic Version"), or the prerelease and metadata texts
// "Invalid Prerelease string", "Version segment starts with 0", "Invalid Metadata string".
Version Parse(std::string_view text);

// -1, 0 or 1; metadata is ignored, a prerelease sorts before its release.
int Compare(const Version& a, const Version& b);

class Constraints {
 public:
  // Throws Error("improper constraint: <text>").
  static Constraints Parse(std::string_view text);
  // A version with a prerelease matches only constraints that name a prerelease.
  bool Check(const Version& v) const;

  struct One {
    std::string op;
    Version version;
    bool dirty = false;  // a wildcard or a missing part
    bool minorDirty = false;
    bool patchDirty = false;
  };

 private:
  std::vector<std::vector<One>> any_;  // OR of ANDs
};

}  // namespace platform::semver
