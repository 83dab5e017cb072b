#pragma once
// Read-only facts of a local git repository. Nothing is written into the
// repository and no remote is contacted. The library behind it starts on the
// first Open, so runs that read no repository never pay for it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/errors/errors.h"

struct git_repository;

namespace platform::git {

// A failure of the library, carrying its own text.
class Error : public platform::errors::Error {
 public:
  using platform::errors::Error::Error;

  static Error FromLibrary(int code);
  static Error NoRemote(const std::string& name);
};

struct Signature {
  std::string name;
  std::string email;
  std::int64_t time = 0;  // seconds since 1970-01-01 UTC
  int offsetMinutes = 0;  // east of UTC, as recorded
};

struct Commit {
  std::string id;  // 40 lower-case hexadecimal digits
  Signature author;
  std::string message;  // raw, trailing line end included
};

class Repository {
 public:
  // Opens the repository of exactly `folder`: the folder must hold the
  // repository itself; no parent is searched. The library's default options
  // apply, so a repository owned by another user is refused.
  static Repository Open(const std::string& folder);

  // The first value of a multi-valued configuration key, such as the first of
  // several "remote.origin.url" lines; none when the key is not set.
  std::optional<std::string> FirstConfigValue(const std::string& name) const;
  // Whether any configuration key begins with `prefix` ("remote.origin.").
  bool HasConfigKeyWithPrefix(const std::string& prefix) const;

  // Clean when nothing differs between HEAD, the index and the working tree,
  // untracked files included; ignored files do not count.
  bool IsClean() const;

  // The commit HEAD resolves to, following symbolic references; a detached
  // HEAD names it directly.
  Commit Head() const;

 private:
  struct Free {
    void operator()(git_repository* repo) const;
  };
  explicit Repository(git_repository* repo) : repo_(repo) {}

  std::unique_ptr<git_repository, Free> repo_;
};

}  // namespace platform::git
