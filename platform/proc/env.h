#pragma once
// The process environment, the home folder and the current user.
#include <optional>
#include <string>
#include <vector>

namespace platform::proc {

// The variable's value; "" when it is unset.
std::string Getenv(const std::string& name);
// The variable's value, or nothing when it is unset (set but empty gives "").
std::optional<std::string> LookupEnv(const std::string& name);
void Setenv(const std::string& name, const std::string& value);
void Unsetenv(const std::string& name);
// Every variable as "NAME=value", in the order the process holds them.
std::vector<std::string> Environ();

// The home folder: HOME, else USERPROFILE, else HOMEDRIVE followed by HOMEPATH
// (a variable set but empty counts as unset). The first answer found is kept for
// the rest of the run. Throws platform::errors::Error
// ("HOMEDRIVE, HOMEPATH, or USERPROFILE are blank") when none gives one.
std::string HomeDir();
// Drops the kept home folder, so the next HomeDir looks again.
void ForgetHomeDir();

struct User {
  std::string username;  // from the password database
  std::string homeDir;   // from HomeDir
};
// Throws platform::errors::Error when the user or the home folder is unknown.
User CurrentUser();

// The working folder as the shell names it (PWD, when that is absolute and is the
// same folder), else as the system resolves it. Throws platform::errors::Error.
std::string Getwd();

}  // namespace platform::proc
