#pragma once
// Source-control facts of an applied file: the commit it comes from, found by
// walking up from the file's folder to the first git repository.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/errors/errors.h"
#include "platform/git/git.h"

namespace qz {

// A point in time with the zone offset it was recorded in.
struct ZonedTime {
  std::int64_t unixSeconds = 0;
  int offsetMinutes = 0;  // east of UTC

  // "2024-01-02 03:04:05 +0100 +0100": the offset stands in for the zone's
  // name, which git does not record.
  std::string String() const;
  // "2024-01-02T03:04:05+01:00", or "...Z" at offset zero.
  std::string RFC3339() const;
};

// Empty in every field when no facts were gathered.
struct SCMInfo {
  std::string filename;  // relative to localPath
  std::string scmType;   // "git"
  std::string remote;    // first URL of "origin", user information removed; may be empty
  std::string commit;
  std::string author;  // "name <email>"
  std::optional<ZonedTime> date;
  std::string message;
  std::string localPath;  // the repository folder

  bool empty() const;
};

struct CommitInfo {
  std::string Commit;
  std::string Author;
  ZonedTime Date;
  std::string Message;
};

class SCMError : public platform::errors::Error {
 public:
  using platform::errors::Error::Error;

  static SCMError CannotDetermine(const std::string& path);
  static SCMError RemoteURLNotSet(const std::string& remote);
};

// A source-control repository.
class Repo {
 public:
  virtual ~Repo() = default;
  virtual bool IsDirty() = 0;
  virtual CommitInfo LatestCommitInfo() = 0;
  virtual std::string LocalPath() const = 0;
  virtual std::string Remote() = 0;
  virtual std::string SCM() const = 0;
};

class GitRepo : public Repo {
 public:
  GitRepo(std::string location, platform::git::Repository repository)
      : location(std::move(location)), Repository(std::move(repository)) {}

  bool IsDirty() override;
  CommitInfo LatestCommitInfo() override;
  std::string LocalPath() const override { return location; }
  std::string Remote() override;
  std::string SCM() const override { return "git"; }

  std::string location;
  platform::git::Repository Repository;
};

// Opens the repository held by exactly `folder`; throws the reader's error.
GitRepo NewGitRepo(const std::string& folder);

// The repository of the nearest folder holding one, from the folder of `path`
// upwards; throws SCMError when none does.
std::unique_ptr<Repo> FindRepo(const std::string& path);

// The facts for `path`. With `include` off: empty facts, and nothing is opened
// or printed. Every failure but a missing remote ends the run.
SCMInfo getSCMInfo(const std::string& path, bool include, bool proceedWhenDirty);

// `path` without the repository folder and the separator after it; a path
// outside the folder comes back unchanged.
std::string RelativeToRepository(const std::string& path, const std::string& localPath);

// A remote as it may be shown or sent: a URL loses its user information
// ("https://u:t@h/r.git" gives "https://h/r.git"); other forms, such as
// "git@host:path", stay as they are.
std::string WithoutUserInfo(const std::string& remote);

}  // namespace qz
