#include "blueprint-library/pkg/blueprint/repository/local/local_repo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <utility>

#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/proc/env.h"
#include "platform/text/ascii.h"
#include "platform/url/url.h"

namespace bl::repository {

namespace {

using platform::errors::Errorf;
namespace fs = platform::fs;
namespace url = platform::url;

std::string TrimSpace(std::string_view s) { return std::string(platform::text::TrimSpaceASCII(s)); }

bool Contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

std::vector<std::string> Elements(const std::string& cleaned) {
  std::vector<std::string> out;
  if (cleaned == "." || cleaned == "/") return out;
  size_t i = cleaned[0] == '/' ? 1 : 0;
  while (i <= cleaned.size()) {
    auto slash = cleaned.find('/', i);
    if (slash == std::string::npos) slash = cleaned.size();
    out.push_back(cleaned.substr(i, slash - i));
    i = slash + 1;
  }
  return out;
}

// `target` relative to `base`, lexically; throws when it cannot be expressed.
std::string Rel(const std::string& base, const std::string& target) {
  const std::string b = url::Clean(base);
  const std::string t = url::Clean(target);
  if (b == t) return ".";
  auto fail = [&] { return Errorf("Rel: can't make %s relative to %s", target, base); };
  if ((b[0] == '/') != (t[0] == '/')) throw fail();
  std::vector<std::string> be = Elements(b);
  std::vector<std::string> te = Elements(t);
  size_t common = 0;
  while (common < be.size() && common < te.size() && be[common] == te[common]) ++common;
  std::vector<std::string> parts;
  for (size_t i = common; i < be.size(); ++i) {
    if (be[i] == "..") throw fail();
    parts.emplace_back("..");
  }
  for (size_t i = common; i < te.size(); ++i) parts.push_back(te[i]);
  std::string rel;
  for (const auto& p : parts) rel += (rel.empty() ? "" : "/") + p;
  return rel;
}

// The sorted names of a folder's entries; nothing when it cannot be read.
std::optional<std::vector<std::string>> ReadNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string ListText(const std::vector<std::string>& items) {
  std::string text = "[";
  for (size_t i = 0; i < items.size(); ++i) text += (i ? " " : "") + items[i];
  return text + "]";
}

std::vector<std::string> SplitList(const ConfMap& entry, const std::string& key) {
  std::vector<std::string> items;
  if (!IsSet(entry, key)) return items;
  const std::string value = Value(entry, key);
  size_t start = 0;
  while (true) {
    auto comma = value.find(',', start);
    items.push_back(TrimSpace(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

std::unique_ptr<LocalBlueprintRepository> NewLocalBlueprintRepository(const ConfMap& entry) {
  auto repo = std::make_unique<LocalBlueprintRepository>();
  repo->Name = Value(entry, "name");
  if (!IsSet(entry, "path")) throw Errorf("'path' config field must be set for Local repository type");
  platform::proc::User user;
  try {
    user = platform::proc::CurrentUser();
  } catch (const std::exception& e) {
    throw Errorf("cannot get current user: %s", e.what());
  }
  repo->Path = util::ExpandHomeDirIfNeeded(Value(entry, "path"), user);

  struct stat st {};
  if (::stat(repo->Path.c_str(), &st) != 0) {
    const int err = errno;
    const std::string cause = "stat " + repo->Path + ": " + fs::ErrnoText(err);
    if (err == ENOENT) throw Errorf("local repository dir [%s] not found: %s", repo->Path, cause);
    throw Errorf("cannot read local repository dir [%s]: %s", repo->Path, cause);
  }
  if (S_ISREG(st.st_mode)) throw Errorf("got file path [%s] instead of a local directory path", repo->Path);

  repo->IgnoredDirs = SplitList(entry, "ignored-dirs");
  repo->IgnoredFiles = SplitList(entry, "ignored-files");
  return repo;
}

std::string LocalBlueprintRepository::GetInfo() {
  return platform::gofmt::Sprintf(
      "Provider: %s\n  Repository name: %s\n  Local path: %s\n  Ignored directories: %s\n  Ignored files: %s",
      ProviderLocal, Name, Path, ListText(IgnoredDirs), ListText(IgnoredFiles));
}

std::string LocalBlueprintRepository::GetFileContents(const std::string& path) {
  // A blueprint names files inside its repository; anything else would read
  // whatever the process may read.
  const std::string cleaned = url::Clean(path);
  if (cleaned[0] == '/' || cleaned == ".." || cleaned.starts_with("../")) {
    throw Errorf("file path [%s] is outside of the local repository folder [%s]", path, Path);
  }
  const std::string full = url::Join({Path, path});
  // The system would stop reading the name at a NUL and open another file.
  if (full.find('\0') != std::string::npos) throw fs::Error::Path("open", full, EINVAL);
  return fs::ReadFile(full);
}

void LocalBlueprintRepository::traversePath() {
  struct Item {
    std::string path;
    std::string name;
    bool root = false;
  };
  std::vector<Item> stack{{Path, url::Base(Path), true}};
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    struct stat st {};
    // The root is the folder the constructor accepted, link or not; below it links
    // are never followed and count as files.
    int rc = item.root ? ::stat(item.path.c_str(), &st) : ::lstat(item.path.c_str(), &st);
    if (rc != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (Contains(IgnoredDirs, item.name)) {
        util::Verbose("[local] Ignoring local directory [%s] because it's in ignore list\n", item.path);
        continue;
      }
      auto names = ReadNames(item.path);
      if (!names) continue;
      for (auto it = names->rbegin(); it != names->rend(); ++it) {
        stack.push_back({url::Join({item.path, *it}), *it, false});
      }
      continue;
    }
    if (Contains(IgnoredFiles, item.name)) {
      util::Verbose("[local] Ignoring local file [%s] because it's in ignore list\n", item.path);
      continue;
    }
    const std::string dir = url::Dir(item.path);
    // Files at the top of the repository are never part of a blueprint.
    if (Rel(Path, dir) == ".") continue;
    LocalFiles.push_back(item.path);
    if (CheckIfBlueprintDefinitionFile(item.name)) BlueprintDirs.push_back(dir);
  }
}

std::string LocalBlueprintRepository::findRelatedBlueprintDir(const std::string& file) const {
  for (const auto& dir : BlueprintDirs) {
    if (file.find(dir + "/") != std::string::npos || file.find(dir + "\\") != std::string::npos) return dir;
  }
  return "";
}

BlueprintListing LocalBlueprintRepository::ListBlueprintsFromRepo() {
  // Each listing walks the folder afresh.
  LocalFiles.clear();
  BlueprintDirs.clear();
  traversePath();

  BlueprintListing listing;
  for (const auto& file : LocalFiles) {
    const std::string dir = findRelatedBlueprintDir(file);
    if (dir.empty()) continue;
    const std::string blueprintPath = Rel(Path, dir);
    auto [it, added] = listing.Blueprints.try_emplace(blueprintPath);
    if (added) {
      it->second.Name = blueprintPath;
      it->second.Path = blueprintPath;
    }
    const std::string base = url::Base(file);
    models::RemoteFile remoteFile{base, url::Join({blueprintPath, base}), std::nullopt};
    if (CheckIfBlueprintDefinitionFile(base)) {
      it->second.DefinitionFile = std::move(remoteFile);
      listing.Folders.push_back(blueprintPath);
    } else {
      it->second.AddFile(std::move(remoteFile));
    }
  }
  return listing;
}

}  // namespace bl::repository
