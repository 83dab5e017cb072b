#pragma once
// Test helper: repositories made by the git program in a temporary folder,
// with a fixed author, date and zone, and no user or system configuration.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/kit/run.h"

namespace gittest {

inline constexpr const char* kAuthorName = "Ada Lovelace";
inline constexpr const char* kAuthorEmail = "ada@example.com";
inline constexpr const char* kDate = "2024-01-02T03:04:05+01:00";
inline constexpr std::int64_t kDateUnix = 1704161045;

class Sandbox {
 public:
  // The library reads the user's configuration from HOME; point it at the
  // temporary folder before the first repository is opened.
  Sandbox() { ::setenv("HOME", dir_.path().c_str(), 1); }

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string& rel) const { return dir_ / rel; }
  std::filesystem::path Write(const std::string& rel, const std::string& content) const {
    return dir_.Write(rel, content);
  }

  // Runs git in `rel` (relative to the sandbox) and gives its standard output.
  std::string Git(const std::string& rel, const std::vector<std::string>& args, const std::string& date = kDate) const {
    std::vector<std::string> argv = {"git", "-C", (dir_ / rel).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    testkit::RunOptions opts;
    opts.env = {{"HOME", dir_.path().string()},      {"XDG_CONFIG_HOME", (dir_ / ".config").string()},
                {"GIT_CONFIG_NOSYSTEM", "1"},        {"GIT_AUTHOR_NAME", kAuthorName},
                {"GIT_AUTHOR_EMAIL", kAuthorEmail},  {"GIT_AUTHOR_DATE", date},
                {"GIT_COMMITTER_NAME", kAuthorName}, {"GIT_COMMITTER_EMAIL", kAuthorEmail},
                {"GIT_COMMITTER_DATE", date}};
    opts.unset = {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"};
    testkit::RunResult r = testkit::Run(argv, opts);
    if (r.status != 0) throw std::runtime_error("git failed: " + r.err);
    return r.out;
  }

  // A repository in `rel` with one committed file "a.txt".
  void InitWithCommit(const std::string& rel, const std::string& message = "first line\n\nbody text\n",
                      const std::string& date = kDate) const {
    std::filesystem::create_directories(dir_ / rel);
    Git(rel, {"init", "-q", "-b", "main"});
    Write(rel + "/a.txt", "a\n");
    Git(rel, {"add", "a.txt"});
    Git(rel, {"commit", "-q", "--cleanup=verbatim", "-m", message}, date);
  }

 private:
  testkit::TempDir dir_;
};

}  // namespace gittest
