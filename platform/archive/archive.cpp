/*
 * Wraps libarchive reading of zip, tar and gzip-filtered archives behind a Reader that counts
 * entries and content bytes against Limits. Three uses are built on it: cleaned path listing,
 * top-level name listing and extraction. Next must be called before Read, which streams only the
 * current entry's data. Extraction validates each name with CleanElements before touching disk and
 * creates parents one at a time, stopping at any existing link. It opens files with O_NOFOLLOW,
 * insists on a regular file, and removes a file whose content was not written whole.
 */
#include "platform/archive/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "platform/fs/fs.h"

namespace platform::archive {

namespace {

// Splits a slash path into its elements, dropping "." and empty ones; false when
// ".." would climb above the start.
bool CleanElements(std::string_view name, std::vector<std::string>& out) {
  size_t i = 0;
  // The "<=" makes the text after the last slash, or the whole name when there is none, one more
  // element. For example, "a/./b/../c" gives [a, c], while "../x" returns false.
  while (i <= name.size()) {
    auto slash = name.find('/', i);
    if (slash == std::string_view::npos) slash = name.size();
    auto elem = name.substr(i, slash - i);
    i = slash + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (out.empty()) return false;
      out.pop_back();
      continue;
    }
    out.emplace_back(elem);
  }
  return true;
}

// Creates the folders of `elems` below root one by one, refusing any that exists
// as something other than a real folder (a planted link above all).
void MakeFolders(const std::filesystem::path& root, const std::vector<std::string>& elems, size_t count,
                 std::string_view entryName) {
  std::filesystem::path p = root;
  // count lets a caller stop before the last element, which for a file is its own name.
  for (size_t k = 0; k < count; ++k) {
    p /= elems[k];
    struct stat st {};
    // lstat does not follow links, so a link standing where a folder is expected is seen as a
    // link.
    if (lstat(p.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      if (S_ISLNK(st.st_mode)) throw ArchiveError::IllegalPath(entryName);
      throw errors::Error("mkdir " + p.string() + ": not a directory");
    }
    // EEXIST is tolerated in case the folder appeared between lstat and mkdir; the mode is still
    // subject to the umask.
    if (mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) throw fs::Error::Path("mkdir", p.string(), errno);
  }
}

}  // namespace

ArchiveError ArchiveError::IllegalPath(std::string_view name) {
  return ArchiveError(std::string(name) + ": illegal file path");
}

struct Reader::Impl {
  ::archive* a = nullptr;
  Limits limits;
  // Totals run across every entry of one Reader, so the limits apply per archive, not per entry.
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  std::string file;
  ~Impl() {
    if (a) archive_read_free(a);
  }
  [[noreturn]] void Fail() {
    const char* msg = archive_error_string(a);
    // Falls back to a generic message when libarchive gives none.
    throw ArchiveError(file + ": " + (msg ? msg : "not a valid archive"));
  }
};

Reader::Reader(const std::filesystem::path& file, Limits limits) : impl_(std::make_unique<Impl>()) {
  impl_->limits = limits;
  impl_->file = file.string();
  // libarchive would wait on a named pipe for ever; its own open keeps the seeks a zip needs.
  fs::OpenRegularFile(impl_->file);
  impl_->a = archive_read_new();
  archive_read_support_format_zip(impl_->a);
  archive_read_support_format_tar(impl_->a);
  archive_read_support_format_gnutar(impl_->a);
  archive_read_support_filter_gzip(impl_->a);
  // The read block size is 64 KiB; an open failure throws with libarchive's message.
  if (archive_read_open_filename(impl_->a, file.c_str(), 64 * 1024) != ARCHIVE_OK) impl_->Fail();
}

Reader::~Reader() = default;

std::optional<Entry> Reader::Next() {
  archive_entry* e = nullptr;
  int rc = archive_read_next_header(impl_->a, &e);
  if (rc == ARCHIVE_EOF) return std::nullopt;
  // Warnings are accepted; only codes below ARCHIVE_WARN fail.
  if (rc < ARCHIVE_WARN) impl_->Fail();
  // Counted before the comparison: with maxEntries 2, the third header throws.
  if (++impl_->entries > impl_->limits.maxEntries) {
    throw ArchiveError(impl_->file + ": more than " + std::to_string(impl_->limits.maxEntries) + " entries");
  }
  const char* name = archive_entry_pathname_utf8(e);
  // Falls back to the raw stored name when no UTF-8 form is available.
  if (!name) name = archive_entry_pathname(e);
  if (!name) throw ArchiveError(impl_->file + ": an entry name cannot be read");
  Entry out;
  out.name = name;
  // Bounded here, every later walk over the names stays cheap.
  if (out.name.size() > impl_->limits.maxNameLength) {
    throw ArchiveError(impl_->file + ": an entry name is longer than " + std::to_string(impl_->limits.maxNameLength) +
                       " bytes");
  }
  // A name with k slashes has at most k + 1 elements, so the exact count is needed only when k ≥
  // maxDepth. With the default 256, a name of 255 slashes is never counted.
  if (static_cast<std::uint64_t>(std::count(out.name.begin(), out.name.end(), '/')) >= impl_->limits.maxDepth) {
    std::uint64_t depth = 0;
    for (size_t i = 0; i <= out.name.size();) {
      size_t slash = out.name.find('/', i);
      if (slash == std::string::npos) slash = out.name.size();
      // Empty elements are not counted, so "a//b/" has three slashes but depth 2.
      if (slash > i) ++depth;
      i = slash + 1;
    }
    if (depth > impl_->limits.maxDepth) {
      throw ArchiveError(impl_->file + ": an entry is nested deeper than " + std::to_string(impl_->limits.maxDepth) +
                         " folders");
    }
  }
  mode_t type = archive_entry_filetype(e);
  // A trailing slash marks a folder even when the stored type says otherwise.
  out.folder = type == AE_IFDIR || (!out.name.empty() && out.name.back() == '/');
  out.link = type == AE_IFLNK;
  // 07777 keeps the setuid, setgid and sticky bits; Extract masks further to 0777.
  out.perm = archive_entry_perm(e) & 07777;
  if (out.link && archive_entry_symlink(e)) out.linkTarget = archive_entry_symlink(e);
  // An entry of unknown size reports 0.
  out.size = archive_entry_size_is_set(e) ? static_cast<std::uint64_t>(archive_entry_size(e)) : 0;
  return out;
}

void Reader::Read(const std::function<void(std::string_view)>& sink) {
  char buf[64 * 1024];
  while (true) {
    la_ssize_t n = archive_read_data(impl_->a, buf, sizeof buf);
    if (n == 0) return;
    if (n < 0) impl_->Fail();
    // Checked before the sink sees the chunk, so the chunk that crosses maxBytes is never passed
    // on.
    impl_->bytes += static_cast<std::uint64_t>(n);
    if (impl_->bytes > impl_->limits.maxBytes) {
      throw ArchiveError(impl_->file + ": more than " + std::to_string(impl_->limits.maxBytes) + " bytes of content");
    }
    sink(std::string_view(buf, static_cast<size_t>(n)));
  }
}

std::vector<std::string> WalkPaths(const std::filesystem::path& file, Limits limits) {
  // A tree of names; std::map keeps each folder's children in name order.
  struct Node {
    // std::map::operator[] at each step creates the folders implied by deeper names, and duplicate
    // names collapse into one node.
    std::map<std::string, Node> children;
  };
  Node root;
  Reader reader(file, limits);
  while (auto e = reader.Next()) {
    std::string name = e->name;
    // Backslashes are treated as separators here; SafeJoin and Extract do not translate them.
    std::replace(name.begin(), name.end(), '\\', '/');
    std::vector<std::string> elems;
    // Leading "/" and climbing "../" are dropped, as a file system view of the archive does.
    std::vector<std::string> raw;
    size_t i = 0;
    while (i <= name.size()) {
      auto slash = name.find('/', i);
      if (slash == std::string::npos) slash = name.size();
      raw.push_back(name.substr(i, slash - i));
      i = slash + 1;
    }
    for (const auto& r : raw) {
      if (r.empty() || r == ".") continue;
      if (r == "..") {
        // Unlike CleanElements, a ".." at the top is dropped instead of failing.
        if (!elems.empty()) elems.pop_back();
        continue;
      }
      elems.push_back(r);
    }
    Node* n = &root;
    for (const auto& el : elems) n = &n->children[el];
  }
  std::vector<std::string> out;
  // Preorder: a folder comes before its children, so entries "a/b" and "a/c" give "a", "a/b",
  // "a/c".
  std::function<void(const Node&, const std::string&)> walk = [&](const Node& n, const std::string& prefix) {
    for (const auto& [name, child] : n.children) {
      std::string p = prefix.empty() ? name : prefix + "/" + name;
      out.push_back(p);
      walk(child, p);
    }
  };
  walk(root, "");
  return out;
}

std::vector<std::string> TopLevelNames(const std::filesystem::path& file, Limits limits) {
  std::set<std::string> names;
  Reader reader(file, limits);
  while (auto e = reader.Next()) {
    std::string name = e->name;
    std::replace(name.begin(), name.end(), '\\', '/');
    std::vector<std::string> elems;
    size_t i = 0;
    while (i <= name.size()) {
      auto slash = name.find('/', i);
      if (slash == std::string::npos) slash = name.size();
      std::string r = name.substr(i, slash - i);
      i = slash + 1;
      if (r.empty() || r == ".") continue;
      if (r == "..") {
        if (!elems.empty()) elems.pop_back();
        continue;
      }
      elems.push_back(std::move(r));
    }
    // A name that cleans to nothing, such as "./" or "..", adds nothing; the set removes
    // duplicates and sorts.
    if (!elems.empty()) names.insert(elems.front());
  }
  return {names.begin(), names.end()};
}

std::filesystem::path SafeJoin(const std::filesystem::path& root, std::string_view name) {
  // Empty and absolute names are refused; "a/../b" joins as root/b.
  if (name.empty() || name[0] == '/') throw ArchiveError::IllegalPath(name);
  std::vector<std::string> elems;
  if (!CleanElements(name, elems)) throw ArchiveError::IllegalPath(name);
  std::filesystem::path p = root;
  for (const auto& e : elems) p /= e;
  return p;
}

void Extract(const std::filesystem::path& file, const std::filesystem::path& target, const ExtractOptions& options) {
  Reader reader(file, options.limits);
  while (auto e = reader.Next()) {
    // The name checks run before onEntry, so the callback never sees a rejected entry.
    if (e->name.empty() || e->name[0] == '/') throw ArchiveError::IllegalPath(e->name);
    std::vector<std::string> elems;
    if (!CleanElements(e->name, elems)) throw ArchiveError::IllegalPath(e->name);
    if (options.onEntry) options.onEntry(*e);
    // keepModes drops the setuid, setgid and sticky bits by masking to 0777.
    mode_t perm = options.keepModes ? (e->perm & 0777) : (e->folder ? 0777 : 0666);
    if (e->folder) {
      MakeFolders(target, elems, elems.size(), e->name);
      // The chmod goes by path only after MakeFolders has confirmed every element is a real
      // folder. A name such as "./" has no elements, so the target itself is never changed.
      if (options.keepModes && !elems.empty()) chmod(SafeJoin(target, e->name).c_str(), perm);
      continue;
    }
    // A file entry cleaning to nothing, such as "a/..", cannot be written and is refused.
    if (elems.empty()) throw ArchiveError::IllegalPath(e->name);
    // Only the parents are created; the last element is the file itself.
    MakeFolders(target, elems, elems.size() - 1, e->name);
    auto path = SafeJoin(target, e->name);
    // O_NOFOLLOW makes a link at the final element fail with ELOOP, reported as an illegal path.
    // O_TRUNC overwrites an existing regular file.
    fs::Fd out(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, perm));
    if (!out) {
      if (errno == ELOOP) throw ArchiveError::IllegalPath(e->name);
      throw fs::Error::Path("open", path.string(), errno);
    }
    struct stat st {};
    // Anything other than a regular file that open reached is refused.
    if (fstat(out.get(), &st) != 0 || !S_ISREG(st.st_mode)) throw ArchiveError::IllegalPath(e->name);
    if (std::find(options.privateNames.begin(), options.privateNames.end(), elems.back()) !=
        options.privateNames.end()) {
      // The private base names are matched against the last cleaned element only.
      fchmod(out.get(), 0600);
    }
    // A file that could not be written whole (a refused bomb, a full disk) is not left behind.
    struct Partial {
      // Declared only after the opened path is known to be a regular file, so an earlier failure
      // never unlinks what was already there.
      const std::filesystem::path& path;
      bool done = false;
      ~Partial() {
        if (!done) unlink(path.c_str());
      }
    } partial{path};
    auto put = [&](std::string_view piece) { fs::WriteAll(out.get(), piece, path.string()); };
    if (e->link) {
      // A link entry becomes a plain file whose content is its target text.
      put(e->linkTarget);
    } else {
      reader.Read(put);
    }
    // fchmod sets the exact bits, unaffected by the umask, and also applies to a file that already
    // existed.
    if (options.keepModes) fchmod(out.get(), perm);
    // Set last, so a throw from Read, a limit or WriteAll unlinks the file as the loop body
    // unwinds.
    partial.done = true;
  }
}

}  // namespace platform::archive
