/*
 * Builds and manages the per-run folder tree kept under "ormivo" in the working folder:
 * root/serverType/ns/timeStamp/kubernetes, holding the template folder, the values file and CR
 * files named "<serverType>_cr<suffix>.yaml". Folders are made 0700 and files 0600, and
 * MakeRunFolderPrivate tightens anything a run already holds. WalkTree is a sorted traversal that
 * does not follow links, used both to tighten modes and to find an answers file by pattern. The
 * lower helpers throw fs::Error; the run-level functions turn failures into RunEnd with a message
 * for the user.
 */
#include "pkg/op/run_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include "blueprint-library/pkg/util/status.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/proc/env.h"
#include "platform/regex/regex.h"
#include "platform/url/url.h"

namespace op {

using platform::gofmt::Sprintf;
namespace fs = platform::fs;

namespace {

// A separator goes between parts but never before the first, and Clean then normalizes the joined
// text; for example {"/w", "ormivo"} gives "/w/ormivo".
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return platform::url::Clean(out);
}

// For example ("ozm-deploy", "-old") gives "ozm-deploy_cr-old.yaml", and an empty suffix gives
// "ozm-deploy_cr.yaml".
std::string CrFileName(const std::string& serverType, const std::string& suffix) {
  return serverType + "_cr" + suffix + ".yaml";
}

// The same text an fs::Error would carry, for messages that are raised as RunEnd instead.
std::string FsText(std::string_view op, const std::string& path, int err) {
  return fs::Error::Path(op, path, err).what();
}

constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;

// Throws fs::Error; MakeRunFolderPrivate turns that into RunEnd.
void Tighten(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) throw fs::Error::Path("chmod", path, errno);
}

}  // namespace

// When the working folder cannot be read, the root stays relative.
std::string getRootPath() {
  try {
    return Join({platform::proc::Getwd(), "ormivo"});
  } catch (const std::exception&) {
    return "ormivo";
  }
}

// Only these three server types have a run folder; any other ends the run.
std::string getKubernetesPath(const std::string& serverType, const std::string& ns, const std::string& timeStamp) {
  if (serverType != "ozm-deploy" && serverType != "ozm-release" && serverType != "ozm-release-runner")
    throw RunEnd(Sprintf("Error while fetching template directory!\nUnsupported server type '%s'!\n", serverType));
  return Join({getRootPath(), serverType, ns, timeStamp, "kubernetes"});
}

std::string getTemplateDirPath(const std::string& serverType, const std::string& ns, const std::string& timeStamp) {
  return Join({getKubernetesPath(serverType, ns, timeStamp), "template"});
}

std::string getValuesFilePath(const std::string& serverType, const std::string& ns, const std::string& timeStamp) {
  return Join({getKubernetesPath(serverType, ns, timeStamp), "values-cli.yaml"});
}

// Narrower than getKubernetesPath: ozm-release-runner is rejected here.
std::string getCrFilePath(const std::string& serverType, const std::string& ns, const std::string& timeStamp,
                          const std::string& suffix) {
  if (serverType != "ozm-deploy" && serverType != "ozm-release")
    throw RunEnd(Sprintf("Error while fetching CR file!\nUnsupported server type %s!\n", serverType));
  return Join({getKubernetesPath(serverType, ns, timeStamp), CrFileName(serverType, suffix)});
}

// The first occurrence of the working folder is removed wherever it stands, then one leading
// separator if more text remains: wd "/w" and "/w/ormivo/x" give "ormivo/x".
std::string getRelativePath(const std::string& path) {
  std::string wd;
  try {
    wd = platform::proc::Getwd();
  } catch (const std::exception&) {
    return path;
  }
  std::string rest = path;
  if (const auto at = rest.find(wd); at != std::string::npos) rest.erase(at, wd.size());
  if (rest.size() > 1 && (rest[0] == '/' || rest[0] == '\\')) rest.erase(0, 1);
  return rest;
}

// umask returns the old mask while setting 077; OR-ing 077 back in keeps any bits the old mask
// already blocked. The destructor restores the saved mask.
PrivateCreation::PrivateCreation() : saved_(::umask(077)) { ::umask(saved_ | 077); }

PrivateCreation::~PrivateCreation() { ::umask(saved_); }

// Each prefix ending at a '/' is created in turn, and the empty prefix of an absolute path is
// skipped. EEXIST is accepted even for a file, so the final stat checks that the full path is a
// folder. Folders that already exist keep their mode.
void MakeRunFolders(const std::string& folder) {
  std::size_t from = 0;
  while (from <= folder.size()) {
    std::size_t slash = folder.find('/', from);
    if (slash == std::string::npos) slash = folder.size();
    const std::string path = folder.substr(0, slash);
    from = slash + 1;
    if (path.empty()) continue;
    if (::mkdir(path.c_str(), kPrivateFolder) != 0 && errno != EEXIST) throw fs::Error::Path("mkdir", path, errno);
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) throw fs::Error::Path("mkdir", folder, errno);
  if (!S_ISDIR(st.st_mode)) throw fs::Error::Path("mkdir", folder, ENOTDIR);
}

// chmod follows a link, so a linked per-run folder is tightened where it leads. The "/." suffix
// makes WalkTree's lstat pass through that link too. Below it, links are neither followed nor
// changed, and only folders and regular files whose mode differs get a chmod. Only fs::Error
// becomes RunEnd.
void MakeRunFolderPrivate(const std::string& serverType, const std::string& ns, const std::string& timeStamp) {
  const std::string folder = getKubernetesPath(serverType, ns, timeStamp);
  const std::string perRun = Join({getRootPath(), serverType, ns, timeStamp});
  try {
    MakeRunFolders(folder);
    // The per-run folder may itself be a link the user made: it is protected where
    // it leads; below it, links are left as they are.
    Tighten(perRun, kPrivateFolder);
    WalkTree(perRun + "/.", [](const std::string& path) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) throw fs::Error::Path("lstat", path, errno);
      if (S_ISDIR(st.st_mode) && (st.st_mode & 07777) != kPrivateFolder) Tighten(path, kPrivateFolder);
      if (S_ISREG(st.st_mode) && (st.st_mode & 07777) != kPrivateFile) Tighten(path, kPrivateFile);
    });
  } catch (const fs::Error& e) {
    throw RunEnd(Sprintf("Cannot protect the run folder %s: %s\n", perRun, e.what()));
  }
}

// O_NOFOLLOW refuses a link as the last path part, and O_TRUNC empties an existing file. The open
// mode applies only on creation and under the umask.
fs::Fd CreateRunFile(const std::string& path) {
  fs::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kPrivateFile));
  if (!fd) throw fs::Error::Path("open", path, errno);
  // A file left by an earlier run may be readable by others.
  if (::fchmod(fd.get(), kPrivateFile) != 0) throw fs::Error::Path("chmod", path, errno);
  return fd;
}

// close goes through release so the Fd does not close twice, and its failure is reported because
// written data can still fail there. If WriteAll throws, the Fd closes the file itself.
void CreateCRFile(const std::string& serverType, const std::string& ns, const std::string& timeStamp,
                  std::string_view content) {
  const std::string path = getCrFilePath(serverType, ns, timeStamp, "");
  fs::Fd fd = CreateRunFile(path);
  fs::WriteAll(fd.get(), content, path);
  if (::close(fd.release()) != 0) throw fs::Error::Path("close", path, errno);
}

// Every type other than ozm-deploy, ozm-release-runner included, uses the ozm-release CR path.
// rename replaces an existing target.
void RenameCRFileTo(const std::string& serverType, const std::string& ns, const std::string& timeStamp,
                    const std::string& suffix) {
  const std::string type = serverType == "ozm-deploy" ? "ozm-deploy" : "ozm-release";
  const std::string from = getCrFilePath(type, ns, timeStamp, "");
  const std::string to = getCrFilePath(type, ns, timeStamp, suffix);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw RunEnd(Sprintf("Error while renaming original cr file: %s\n",
                         Sprintf("rename %s %s: %s", from, to, fs::ErrnoText(errno))));
  }
}

// The lstat check rejects a link or non-regular source before opening, and O_NOFOLLOW refuses a
// link at open.
void CopyCRFileTo(const std::string& serverType, const std::string& ns, const std::string& timeStamp,
                  const std::string& sourceSuffix, const std::string& targetSuffix) {
  const std::string source = getCrFilePath(serverType, ns, timeStamp, sourceSuffix);
  const std::string target = getCrFilePath(serverType, ns, timeStamp, targetSuffix);
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0)
    throw RunEnd(Sprintf("Cannot find file %s: %s\n", source, FsText("lstat", source, errno)));
  if (!S_ISREG(st.st_mode)) throw RunEnd(Sprintf("%s is not a regular file\n", source));
  fs::Fd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) throw RunEnd(Sprintf("Cannot open file %s: %s\n", source, FsText("open", source, errno)));
  fs::Fd out;
  try {
    out = CreateRunFile(target);
  } catch (const fs::Error& e) {
    throw RunEnd(Sprintf("Cannot create file %s: %s\n", target, e.what()));
  }
  try {
    fs::ReadChunks(in.get(), source, [&](std::string_view piece) { fs::WriteAll(out.get(), piece, target); });
  } catch (const std::exception& e) {
    throw RunEnd(Sprintf("Cannot copy file from %s to %s: %s\n", source, target, e.what()));
  }
}

// unlink first, then rmdir, so an empty folder is removed too. The reported error is unlink's
// unless rmdir failed for another reason than ENOTDIR. A non-empty folder reports rmdir's
// ENOTEMPTY, and a file that unlink cannot remove keeps unlink's error.
void DeleteFile(const std::string& path, bool skipOnError) {
  if (::unlink(path.c_str()) == 0) return;
  int err = errno;
  if (::rmdir(path.c_str()) == 0) return;
  if (errno != ENOTDIR) err = errno;
  const std::string why = FsText("remove", path, err);
  if (skipOnError) {
    bl::util::Info("Skip deleting file %s: %s\n", path, why);
    return;
  }
  throw RunEnd(Sprintf("Error while deleting file %s: %s\n", path, why));
}

namespace {

// Visits the path and everything below it, links not followed, each folder's
// entries in byte order of their names; the first failure is thrown.
void Walk(const std::string& path, const struct stat& st, const std::function<void(const std::string&)>& visit) {
  // Each path is visited before its entries; a link is never a folder under lstat, so it is not
  // descended.
  visit(path);
  if (!S_ISDIR(st.st_mode)) return;
  for (const auto& name : fs::SortedNames(path)) {
    const std::string child = Join({path, name});
    struct stat cst {};
    if (::lstat(child.c_str(), &cst) != 0) throw fs::Error::Path("lstat", child, errno);
    Walk(child, cst, visit);
  }
}

}  // namespace

// The root is taken by lstat as well, so a linked root is visited but not entered.
void WalkTree(const std::string& root, const std::function<void(const std::string&)>& visit) {
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) throw fs::Error::Path("lstat", root, errno);
  Walk(root, st, visit);
}

// A path must contain the reference text and match the pattern. The three groups are the server
// type, the action, and a timestamp of eight digits, a dash and six digits. More than one match,
// or none, is an error, so the kept parts belong to the single match.
AnswersFile getAnswersFile(const std::string& reference) {
  static const auto pattern = platform::regex::Regexp::Compile(
      R"(generated_answers_(ozm\-deploy|ozm\-release|ozm\-release-runner)_.+_(install|upgrade|clean|apply|check)-)"
      R"(([0-9]{4}[01][0-9][0-3][0-9]-[012][0-9][0-5][0-9][0-5][0-9]).yaml)");
  std::vector<std::string> kept;
  std::vector<std::string> parts;
  WalkTree(getRootPath(), [&](const std::string& path) {
    if (path.find(reference) == std::string::npos) return;
    auto match = pattern.FindStringSubmatch(path);
    if (match.empty()) return;
    kept.push_back(path);
    parts = std::move(match);
  });
  if (kept.size() > 1) {
    std::string joined;
    for (const auto& k : kept) joined += (joined.empty() ? "" : ", ") + k;
    throw platform::errors::Error(
        Sprintf("Found multiple answers yaml files that match pattern %s: %s. Use more precise expression.", reference,
                joined));
  }
  if (kept.empty())
    throw platform::errors::Error(Sprintf("Not found answers yaml files that match pattern %s.", reference));
  std::string joined;
  for (const auto& p : parts) joined += (joined.empty() ? "" : ", ") + p;
  bl::util::Verbose("Found answers file: %s with parts: %s", kept[0], joined);
  return AnswersFile{kept[0], parts[1], parts[2], parts[3]};
}

}  // namespace op
