#include "pkg/qz/scm.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "blueprint-library/pkg/util/status.h"
#include "pkg/qz/fatal_error.h"
#include "platform/gofmt/gofmt.h"
#include "platform/url/url.h"

namespace qz {

namespace {

using bl::util::Verbose;

// The folder part of a path, cleaned lexically: "/a/b.yaml" gives "/a", "/a"
// gives "/", "/" stays "/", and a bare name gives ".".
std::string Dir(const std::string& path) {
  auto slash = path.rfind('/');
  std::string head = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string clean = std::filesystem::path(head).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean.empty() ? "." : clean;
}

std::string Offset(int minutes, bool colon) {
  std::string sign = minutes < 0 ? "-" : "+";
  int m = std::abs(minutes);
  return sign + platform::gofmt::Sprintf(colon ? "%02d:%02d" : "%02d%02d", m / 60, m % 60);
}

std::string Civil(std::int64_t unixSeconds, int offsetMinutes, bool rfc3339) {
  using namespace std::chrono;
  sys_seconds local{seconds{unixSeconds + std::int64_t{offsetMinutes} * 60}};
  auto day = floor<days>(local);
  year_month_day ymd{day};
  hh_mm_ss hms{local - day};
  return platform::gofmt::Sprintf(rfc3339 ? "%04d-%02d-%02dT%02d:%02d:%02d" : "%04d-%02d-%02d %02d:%02d:%02d",
                                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                                  static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                                  hms.seconds().count());
}

}  // namespace

std::string ZonedTime::String() const {
  std::string offset = Offset(offsetMinutes, false);
  return Civil(unixSeconds, offsetMinutes, false) + " " + offset + " " + offset;
}

std::string ZonedTime::RFC3339() const {
  return Civil(unixSeconds, offsetMinutes, true) + (offsetMinutes == 0 ? "Z" : Offset(offsetMinutes, true));
}

bool SCMInfo::empty() const {
  return filename.empty() && scmType.empty() && remote.empty() && commit.empty() && author.empty() && !date &&
         message.empty() && localPath.empty();
}

SCMError SCMError::CannotDetermine(const std::string& path) {
  return SCMError(platform::gofmt::Sprintf("cannot determine SCM for: %s", path));
}

SCMError SCMError::RemoteURLNotSet(const std::string& remote) {
  return SCMError(platform::gofmt::Sprintf("error while trying to get remote url for %s: URL not set", remote));
}

bool GitRepo::IsDirty() { return !Repository.IsClean(); }

CommitInfo GitRepo::LatestCommitInfo() {
  platform::git::Commit c = Repository.Head();
  return CommitInfo{c.id, c.author.name + " <" + c.author.email + ">", ZonedTime{c.author.time, c.author.offsetMinutes},
                    c.message};
}

std::string GitRepo::Remote() {
  if (!Repository.HasConfigKeyWithPrefix("remote.origin.")) throw platform::git::Error::NoRemote("origin");
  std::optional<std::string> url = Repository.FirstConfigValue("remote.origin.url");
  if (!url || url->empty()) throw SCMError::RemoteURLNotSet("origin");
  return *url;
}

GitRepo NewGitRepo(const std::string& folder) { return GitRepo(folder, platform::git::Repository::Open(folder)); }

std::unique_ptr<Repo> FindRepo(const std::string& path) {
  std::string folder = Dir(path);
  for (;;) {
    Verbose("Trying to find SCM repo in folder: %s \n", folder);
    try {
      return std::make_unique<GitRepo>(NewGitRepo(folder));
    } catch (const platform::git::Error&) {
      // Not a repository (or not one we may read): look further up.
    }
    std::string parent = Dir(folder);
    if (parent == folder) break;
    folder = parent;
  }
  throw SCMError::CannotDetermine(path);
}

std::string RelativeToRepository(const std::string& path, const std::string& localPath) {
  std::string prefix = localPath;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return path.starts_with(prefix) ? path.substr(prefix.size()) : path;
}

std::string WithoutUserInfo(const std::string& remote) {
  try {
    platform::url::Url u = platform::url::Parse(remote);
    // "tok:pw@host:o/r.git" parses too, as a scheme and an opaque text.
    if (u.scheme.empty() || !u.user) return platform::url::WithoutUserinfoText(remote);
    u.user.reset();
    return u.String();
  } catch (const std::exception&) {
    // Not a URL ("git@host:path", or a URL with a bad escape or a blank): whatever
    // stands before the host after "://" goes by text.
    return platform::url::WithoutUserinfoText(remote);
  }
}

SCMInfo getSCMInfo(const std::string& path, bool include, bool proceedWhenDirty) {
  if (!include) return SCMInfo{};
  Verbose("getting scm info for %s \n", path);

  std::unique_ptr<Repo> repo;
  try {
    repo = FindRepo(path);
  } catch (const std::exception& e) {
    throw fatal::OpenSCM(path, e.what());
  }

  bool dirty = false;
  if (!proceedWhenDirty) {
    Verbose("Checking if repository is dirty (this might take a while on large repositories)...\n");
    try {
      dirty = repo->IsDirty();
    } catch (const std::exception& e) {
      throw fatal::DirtyUnknown(e.what());
    }
    if (dirty) {
      throw fatal::Dirty();
    }
    Verbose("Repository clean\n");
  }

  CommitInfo commit;
  try {
    commit = repo->LatestCommitInfo();
  } catch (const std::exception& e) {
    throw fatal::CommitInfo(e.what());
  }

  SCMInfo info;
  info.filename = RelativeToRepository(path, repo->LocalPath());
  info.scmType = repo->SCM();
  try {
    // The remote travels to the servers and into logs: never with credentials.
    info.remote = WithoutUserInfo(repo->Remote());
  } catch (const std::exception&) {
    info.remote.clear();
  }
  info.commit = commit.Commit;
  info.author = commit.Author;
  info.date = commit.Date;
  info.message = commit.Message;
  info.localPath = repo->LocalPath();

  Verbose("Detected SCM Info: %s - dirty %t - %s - %s - %s - %s - %s - %s \n", info.scmType, dirty, info.remote,
          info.filename, info.commit, info.author, info.date->String(), info.message);
  return info;
}

}  // namespace qz
