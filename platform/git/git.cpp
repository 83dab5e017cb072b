/*
 * Answers read-only questions about one local repository through the C git library. Open starts
 * the library once per process and binds a Repository to exactly one folder. Each query then takes
 * its own configuration snapshot or status list and turns negative return codes into Error through
 * Check. Every library object it gets is released by a unique_ptr deleter. The queries share
 * nothing but the owned repository handle, so after Open they may be called in any order.
 */
#include "platform/git/git.h"

#include <mutex>

#include <git2.h>

namespace platform::git {

namespace {

// Starting the library reads the system's certificate bundle (several
// milliseconds), so it happens on the first open, once, and is never undone.
void StartLibrary() {
  // The once_flag makes concurrent first opens run the library start only one time.
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

// Negative codes throw with the library's text; zero and positive codes pass through untouched.
void Check(int code) {
  if (code < 0) throw Error::FromLibrary(code);
}

// Turns a library free function into a deleter type, so each alias below releases its object with
// the matching free call on every exit path, including a throw from Check.
template <typename T, void (*F)(T*)>
struct Freer {
  void operator()(T* p) const { F(p); }
};
using ConfigPtr = std::unique_ptr<git_config, Freer<git_config, git_config_free>>;
using IteratorPtr = std::unique_ptr<git_config_iterator, Freer<git_config_iterator, git_config_iterator_free>>;
using StatusPtr = std::unique_ptr<git_status_list, Freer<git_status_list, git_status_list_free>>;
using CommitPtr = std::unique_ptr<git_commit, Freer<git_commit, git_commit_free>>;

// Each call takes a new snapshot, which the caller then owns.
ConfigPtr Snapshot(git_repository* repo) {
  git_config* cfg = nullptr;
  Check(git_repository_config_snapshot(&cfg, repo));
  return ConfigPtr(cfg);
}

// A null C string becomes an empty string, because building std::string from null is not allowed.
std::string Text(const char* s) { return s == nullptr ? std::string() : std::string(s); }

}  // namespace

// Uses the library's last recorded message when there is one; otherwise falls back to the bare
// code, e.g. -3 gives "git error -3".
Error Error::FromLibrary(int code) {
  const git_error* e = git_error_last();
  if (e != nullptr && e->message != nullptr) return Error(e->message);
  return Error("git error " + std::to_string(code));
}

Error Error::NoRemote(const std::string& name) { return Error("remote '" + name + "' does not exist"); }

void Repository::Free::operator()(git_repository* repo) const { git_repository_free(repo); }

Repository Repository::Open(const std::string& folder) {
  StartLibrary();
  git_repository* repo = nullptr;
  // NO_SEARCH keeps discovery from walking up to parent folders, so a subfolder of a work tree
  // fails to open.
  Check(git_repository_open_ext(&repo, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr));
  return Repository(repo);
}

// The remote's URL is read from the configuration rather than through the
// library's remote lookup, which answers with the last of several URLs.
std::optional<std::string> Repository::FirstConfigValue(const std::string& name) const {
  ConfigPtr cfg = Snapshot(repo_.get());
  git_config_iterator* raw = nullptr;
  // A null pattern makes the iterator yield every value of `name` in file order; only the first
  // step is taken.
  Check(git_config_multivar_iterator_new(&raw, cfg.get(), name.c_str(), nullptr));
  IteratorPtr it(raw);
  git_config_entry* entry = nullptr;
  int rc = git_config_next(&entry, it.get());
  // ITEROVER on the very first step means the key is not set at all.
  if (rc == GIT_ITEROVER) return std::nullopt;
  Check(rc);
  // Text copies the value before `it` and `cfg` go out of scope at return.
  return Text(entry->value);
}

bool Repository::HasConfigKeyWithPrefix(const std::string& prefix) const {
  ConfigPtr cfg = Snapshot(repo_.get());
  git_config_iterator* raw = nullptr;
  Check(git_config_iterator_new(&raw, cfg.get()));
  IteratorPtr it(raw);
  git_config_entry* entry = nullptr;
  int rc = 0;
  while ((rc = git_config_next(&entry, it.get())) == 0) {
    // compare returns 0 only when the name starts with `prefix`, e.g. "remote.origin.url" against
    // "remote.origin.".
    if (Text(entry->name).compare(0, prefix.size(), prefix) == 0) return true;
  }
  // Any non-zero code ends the loop: ITEROVER is the normal end, and any other code throws.
  if (rc != GIT_ITEROVER) Check(rc);
  return false;
}

bool Repository::IsClean() const {
  git_status_options opts;
  Check(git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION));
  // Both comparisons are requested, so a staged change still counts when the working tree matches
  // HEAD again.
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  // The index is only read: refreshing it would write into the repository.
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  // Ignored files are not requested. Untracked files inside new folders are listed one by one, so
  // an empty folder adds no entry.
  git_status_list* raw = nullptr;
  Check(git_status_list_new(&raw, repo_.get(), &opts));
  StatusPtr list(raw);
  std::size_t n = git_status_list_entrycount(list.get());
  for (std::size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list.get(), i);
    // Any status other than CURRENT or IGNORED (new, modified, deleted and so on, in the index or
    // the tree) makes the repository dirty.
    if (e != nullptr && e->status != GIT_STATUS_CURRENT && e->status != GIT_STATUS_IGNORED) {
      return false;
    }
  }
  return true;
}

Commit Repository::Head() const {
  git_oid oid;
  // Follows HEAD through symbolic references to an id; on a branch with no commit yet it fails and
  // throws the library's message.
  Check(git_reference_name_to_id(&oid, repo_.get(), "HEAD"));
  git_commit* raw = nullptr;
  Check(git_commit_lookup(&raw, repo_.get(), &oid));
  CommitPtr commit(raw);

  Commit out;
  // Room for every hex digit plus the terminating null; git_oid_tostr writes at most size minus
  // one characters.
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &oid);
  out.id = hex;
  // When no author comes back, the author fields keep their defaults.
  if (const git_signature* a = git_commit_author(commit.get())) {
    out.author.name = Text(a->name);
    out.author.email = Text(a->email);
    out.author.time = static_cast<std::int64_t>(a->when.time);
    out.author.offsetMinutes = a->when.offset;
  }
  // The raw message keeps the body and trailing line end, not just the summary line.
  out.message = Text(git_commit_message_raw(commit.get()));
  return out;
}

}  // namespace platform::git
