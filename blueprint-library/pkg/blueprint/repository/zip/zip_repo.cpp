#include "blueprint-library/pkg/blueprint/repository/zip/zip_repo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/http/client.h"
#include "platform/proc/env.h"
#include "platform/url/url.h"

namespace bl::repository {

platform::archive::Limits ZipLimits{};

namespace {

using platform::errors::Errorf;
namespace fs = platform::fs;
namespace url = platform::url;
namespace http = platform::http;

using fs::Fd;

bool IsHttp(const std::string& location) { return url::IsHttpLocation(location); }

std::string Shown(const std::string& location) { return url::RedactText(location); }

std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= path.size()) {
    auto slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    out.push_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return out;
}

// Opens the first `count` folders of `elems` below `root`, creating missing ones
// with `mode`, and never passing through a link. Gives -1 with errno on failure.
int OpenFolders(int root, const std::vector<std::string>& elems, size_t count, mode_t mode) {
  int current = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
  for (size_t i = 0; i < count && current >= 0; ++i) {
    const char* name = elems[i].c_str();
    // A failed creation shows in the open that follows.
    ::mkdirat(current, name, mode);
    int next = ::openat(current, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    struct stat st {};
    if (next < 0 && ::fstatat(current, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) err = ELOOP;
    ::close(current);
    current = next;
    errno = err;
    // A folder left without owner access by an earlier archive would block this one.
    if (current >= 0) {
      struct stat own {};
      if (::fstat(current, &own) == 0 && (own.st_mode & 0700) != 0700) {
        ::chmod(("/proc/self/fd/" + std::to_string(current)).c_str(), (own.st_mode & 07777) | 0700);
      }
    }
  }
  return current;
}

using fs::WriteAll;

// The download target: the last part of the URL's decoded path inside "ziprepo".
std::string TargetFor(const url::Url& u) {
  auto slash = u.path.rfind('/');
  return url::Join({ZipRepoFolder, slash == std::string::npos ? u.path : u.path.substr(slash + 1)});
}

bool locationExists(const std::string& location) {
  if (!IsHttp(location)) return util::FileExists(location);
  // Only a real http(s) address is asked for; "httpdocs.zip" is no URL.
  try {
    url::Url u = url::Parse(location);
    if ((u.scheme != "http" && u.scheme != "https") || u.host.empty()) return false;
  } catch (const std::exception&) {
    return false;
  }
  return util::URLExists(location);
}

std::unique_ptr<ZipBlueprintRepository> newZipBlueprintRepository(const ConfMap& entry) {
  auto repo = std::make_unique<ZipBlueprintRepository>();
  repo->Name = Value(entry, "name");
  repo->confMap = entry;
  if (!IsSet(entry, "path")) throw Errorf("'path' config field must be set for Zip repository type");
  repo->Path = Value(entry, "path");
  struct stat st {};
  // A link planted in the working folder (a cloned project may carry one) would
  // send every extracted file wherever it points.
  if (::lstat(ZipRepoFolder, &st) == 0 && S_ISLNK(st.st_mode)) {
    throw Errorf("cannot make local direactory %s: %s", ZipRepoFolder,
                 std::string(ZipRepoFolder) + ": is a symbolic link, which is never followed");
  }
  if (::stat(ZipRepoFolder, &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (::mkdir(ZipRepoFolder, 0755) != 0) {
      const std::string cause = fs::Error::Path("mkdir", ZipRepoFolder, errno == EEXIST ? ENOTDIR : errno).what();
      throw Errorf("cannot make local direactory %s: %s", ZipRepoFolder, cause);
    }
  }
  return repo;
}

platform::proc::User CurrentUser() {
  try {
    return platform::proc::CurrentUser();
  } catch (const std::exception& e) {
    throw Errorf("cannot get current user: %s", e.what());
  }
}

void Extract(const std::string& location) {
  try {
    unzip(location, ZipRepoFolder);
  } catch (const std::exception& e) {
    throw Errorf("cannot unzip file %s: %s", location, e.what());
  }
}

}  // namespace

std::unique_ptr<ZipBlueprintRepository> NewDefaultZipBlueprintRepository(const ConfMap& entry,
                                                                         const std::string& version) {
  auto repo = newZipBlueprintRepository(entry);
  platform::proc::User user = CurrentUser();
  std::string location = repo->Path;
  if (IsHttp(location)) location = readDirectHttpZipContent(GetCLIVersionURL(location, version, locationExists));
  location = util::ExpandHomeDirIfNeeded(location, user);
  location = GetCLIVersionURL(location, version, locationExists);
  Extract(location);
  return repo;
}

std::unique_ptr<ZipBlueprintRepository> NewCustomZipBlueprintRepository(const ConfMap& entry) {
  auto repo = newZipBlueprintRepository(entry);
  platform::proc::User user = CurrentUser();
  std::string location = repo->Path;
  if (IsHttp(location)) location = readDirectHttpZipContent(location);
  location = util::ExpandHomeDirIfNeeded(location, user);
  Extract(location);
  return repo;
}

void ZipBlueprintRepository::Initialize() {
  delegateRepository.reset();
  ConfMap local = confMap;
  local["name"] = "Delegate - " + Name;
  local["path"] = ZipRepoFolder;
  delegateRepository = NewLocalBlueprintRepository(local);
}

LocalBlueprintRepository& ZipBlueprintRepository::delegate() {
  if (!delegateRepository) throw Errorf("zip repository %s is not initialized", Name);
  return *delegateRepository;
}

std::string ZipBlueprintRepository::GetInfo() {
  // The verbose listing asks right after the context is built, before any
  // Initialize: the entry then gives the ignore lists that the delegate will take.
  const auto dirs = delegateRepository ? delegateRepository->IgnoredDirs : SplitList(confMap, "ignored-dirs");
  const auto files = delegateRepository ? delegateRepository->IgnoredFiles : SplitList(confMap, "ignored-files");
  return platform::gofmt::Sprintf(
      "Provider: %s\n  Repository name: %s\n Path: %s\n Local path: %s\n  Ignored directories: %s\n  Ignored files: %s",
      ProviderZip, Name, Shown(Path), ZipRepoFolder, ListText(dirs), ListText(files));
}

std::string ZipBlueprintRepository::GetFileContents(const std::string& path) {
  return delegate().GetFileContents(path);
}

BlueprintListing ZipBlueprintRepository::ListBlueprintsFromRepo() { return delegate().ListBlueprintsFromRepo(); }

util::RunEnd zipdownload::CannotDownload(const std::string& shown, const std::string& why) {
  return util::RunEnd(platform::gofmt::Sprintf("Cannot download kube blueprints zip file [%s]: %s\n", shown, why));
}

util::RunEnd zipdownload::BadStatus(const std::string& shown, const std::string& statusText) {
  return util::RunEnd(platform::gofmt::Sprintf("Cannot download kube blueprints zip file [%s]: status response %s\n",
                                               shown, statusText));
}

util::RunEnd zipdownload::CannotCreate(const std::string& target, const std::string& why) {
  return util::RunEnd(
      platform::gofmt::Sprintf("Cannot create kube blueprints zip file [%s] on filesystem: %s\n", target, why));
}

util::RunEnd zipdownload::CannotSave(const std::string& target, const std::string& why) {
  return util::RunEnd(
      platform::gofmt::Sprintf("Cannot save kube blueprints zip file [%s] on filesystem: %s\n", target, why));
}

std::string readDirectHttpZipContent(const std::string& location) {
  if (!IsHttp(location)) return location;
  const std::string shown = Shown(location);
  util::Verbose("Downloading kube blueprints zip %s to %s\n", shown, ZipRepoFolder);

  http::Request request;
  try {
    request = http::Request::New("GET", location);
  } catch (const std::exception& e) {
    throw zipdownload::CannotDownload(shown, e.what());
  }
  if (request.url.scheme != "http" && request.url.scheme != "https") {
    throw zipdownload::CannotDownload(
        shown,
        http::TransportError("GET", request.url, "unsupported protocol scheme \"" + request.url.scheme + "\"").what());
  }
  if (request.url.host.empty())
    throw zipdownload::CannotDownload(shown,
                                      http::TransportError("GET", request.url, "http: no Host in request URL").what());

  // The reply's status and final name are known only once its body has arrived, so
  // the body first goes to an unnamed private file, then into its place.
  std::optional<fs::TempFile> body;
  try {
    body.emplace("qz-zip-");
  } catch (const std::exception& e) {
    throw zipdownload::CannotDownload(shown, e.what());
  }
  const std::string& spool = body->path();

  http::Client client({.followRedirects = true, .timeout = {}, .redirectDecodedPath = true});
  http::Response response;
  try {
    response = client.Do(request, [&](std::string_view piece) { body->Write(piece); });
  } catch (const http::TransportError& e) {
    throw zipdownload::CannotDownload(shown, e.what());
  } catch (const std::exception& e) {
    throw zipdownload::CannotSave(TargetFor(request.url), e.what());
  }
  if (response.status != 200) {
    throw zipdownload::BadStatus(shown, response.statusText);
  }

  const std::string target = TargetFor(response.url);
  int created = -1;
  int err = EINVAL;
  if (target.find('\0') == std::string::npos) {
    created = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    err = errno;
  }
  if (created < 0) {
    throw zipdownload::CannotCreate(target, fs::Error::Path("open", target, err).what());
  }
  Fd out(created);
  std::int64_t size = 0;
  try {
    if (::lseek(body->fd(), 0, SEEK_SET) != 0) throw fs::Error::Path("seek", spool, errno);
    fs::ReadChunks(body->fd(), spool, [&](std::string_view piece) {
      WriteAll(out.get(), piece, target);
      size += static_cast<std::int64_t>(piece.size());
    });
  } catch (const std::exception& e) {
    ::unlink(target.c_str());
    throw zipdownload::CannotSave(target, e.what());
  }
  util::Verbose("Downloaded a kube blueprints zip %s with size %d\n", target, size);
  return target;
}

void unzip(const std::string& archivePath, const std::string& destination) {
  const std::string dest = url::Clean(destination) + "/";
  util::Verbose("Unzipping file %s to the destination %s\n", archivePath, dest);
  platform::archive::Reader reader(archivePath, ZipLimits);
  Fd root(::open(url::Clean(destination).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) throw fs::Error::Path("open", dest, errno);

  while (auto entry = reader.Next()) {
    const std::string target = url::Join({dest, entry->name});
    if (!target.starts_with(dest)) throw platform::archive::ArchiveError::IllegalPath(target);
    const std::vector<std::string> elems = Split(target.substr(dest.size()));
    const mode_t perm = entry->perm & 0777;
    if (entry->folder) {
      // As with any folder creation here, a failure is not an error.
      Fd folder(OpenFolders(root.get(), elems, elems.size(), perm | 0700));
      continue;
    }
    // Parent folders must let the file in, whatever the file's own mode.
    Fd parent(OpenFolders(root.get(), elems, elems.size() - 1, 0755));
    if (parent.get() < 0) throw fs::Error::Path("open", target, errno);
    // Replaced, not rewritten: a read-only file of an earlier run must not block this one.
    if (::unlinkat(parent.get(), elems.back().c_str(), 0) != 0 && errno != ENOENT && errno != EISDIR) {
      throw fs::Error::Path("unlink", target, errno);
    }
    Fd out(::openat(parent.get(), elems.back().c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, perm | 0600));
    if (out.get() < 0) throw fs::Error::Path("open", target, errno);
    // A file that could not be written whole is not left behind.
    struct Partial {
      int dir;
      std::string name;
      bool done = false;
      ~Partial() {
        if (!done) ::unlinkat(dir, name.c_str(), 0);
      }
    } partial{parent.get(), elems.back()};
    struct stat st {};
    if (::fstat(out.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      throw platform::errors::Error("open " + target + ": not a regular file");
    }
    if (entry->link) {
      // A link is never made: its target text becomes the file's content.
      WriteAll(out.get(), entry->linkTarget, target);
    } else {
      reader.Read([&](std::string_view piece) { WriteAll(out.get(), piece, target); });
    }
    if (::close(out.release()) != 0) throw fs::Error::Path("close", target, errno);
    partial.done = true;
  }
}

}  // namespace bl::repository
