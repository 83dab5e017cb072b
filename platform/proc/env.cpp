/*
 * Wraps the process environment and derives the home folder, the current user and the working
 * folder from it. Reads and writes go straight to getenv, setenv and unsetenv. HomeDir alone keeps
 * state: a cached answer guarded by homeMutex, which ForgetHomeDir clears. CurrentUser combines
 * the password-database entry for the real user id with HomeDir, so it throws whenever HomeDir
 * does.
 */
#include "platform/proc/env.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/errors/errors.h"
#include "platform/fs/fs.h"

extern char** environ;

namespace platform::proc {

namespace {

// HomeDir holds this lock for the whole lookup, so when two first calls race, the second one finds
// the first one's cached answer.
std::mutex homeMutex;
// Stays empty until a lookup succeeds. A thrown failure leaves it empty, so a later call tries
// again.
std::optional<std::string> homeCache;

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::string Getenv(const std::string& name) { return EnvOrEmpty(name.c_str()); }

std::optional<std::string> LookupEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

// The final argument 1 overwrites an existing value.
void Setenv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void Unsetenv(const std::string& name) { ::unsetenv(name.c_str()); }

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  // The null check on environ gives an empty vector when there is no environment array at all.
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

std::string HomeDir() {
  std::lock_guard<std::mutex> lock(homeMutex);
  if (homeCache) return *homeCache;
  // A variable set to the empty string falls through like an unset one, because EnvOrEmpty cannot
  // tell them apart.
  std::string home = EnvOrEmpty("HOME");
  if (home.empty()) home = EnvOrEmpty("USERPROFILE");
  if (home.empty()) {
    const std::string drive = EnvOrEmpty("HOMEDRIVE");
    const std::string path = EnvOrEmpty("HOMEPATH");
    if (drive.empty() || path.empty()) {
      throw errors::Error("HOMEDRIVE, HOMEPATH, or USERPROFILE are blank");
    }
    // Example: HOMEDRIVE C: and HOMEPATH \Users\q give C:\Users\q.
    home = drive + path;
  }
  homeCache = home;
  return home;
}

void ForgetHomeDir() {
  std::lock_guard<std::mutex> lock(homeMutex);
  homeCache.reset();
}

User CurrentUser() {
  const uid_t uid = ::getuid();
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 when there is no fixed limit; 1024 bytes is then the starting size.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 1024);
  passwd pw{};
  passwd* found = nullptr;
  int rc;
  // ERANGE means the buffer was too small, so it is doubled and the lookup repeated until the
  // entry fits.
  while ((rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found)) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  // A return of 0 with found still null means no entry exists for the uid.
  if (rc != 0 || !found) {
    throw errors::Error("user: unknown userid " + std::to_string(uid));
  }
  return User{found->pw_name, HomeDir()};
}

std::string Getwd() {
  struct stat dot {};
  if (::stat(".", &dot) != 0) throw fs::Error::Path("stat", ".", errno);
  const std::string pwd = EnvOrEmpty("PWD");
  struct stat st {};
  // PWD is used only when it is absolute and names the same device and inode as the current
  // folder, so a stale or relative PWD falls back to getcwd.
  if (!pwd.empty() && pwd[0] == '/' && ::stat(pwd.c_str(), &st) == 0 && st.st_dev == dot.st_dev &&
      st.st_ino == dot.st_ino) {
    return pwd;
  }
  std::vector<char> buf(4096);
  // getcwd reports ERANGE when the 4096-byte buffer is too short; the buffer then doubles until
  // the path fits.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) throw errors::Error("getwd: " + fs::ErrnoText(errno));
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

}  // namespace platform::proc
