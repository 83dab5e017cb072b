#pragma once
// Paths, files, URLs and the configuration file's place.
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/proc/env.h"

namespace bl::util {

// Whether the path can be examined (links followed); with dirOnly, whether it is
// also a folder. Every failure gives false.
bool PathExists(const std::string& path, bool dirOnly);
// Whether the path can be examined (links followed) and is not a folder.
bool FileExists(const std::string& path);
// Whether a GET of the URL ends, within 2 seconds and after any redirects, in 200.
bool URLExists(const std::string& url);

// "~" and "~/" give the user's home folder, "~/rest" the home folder joined with
// the rest; any other path comes back unchanged.
std::string ExpandHomeDirIfNeeded(const std::string& path, const platform::proc::User& user);

// <home>/.nuvemtra/config.yaml. Throws the home folder's error unchanged.
std::string DefaultConfigfilePath();

// The entries of the folder that are not folders (links are not followed) and whose
// extension (from the last ".") is exactly `ext`, joined with the folder, in byte
// order of their names. Throws platform::errors::Error when the folder cannot be
// listed (platform::errors::NotExist when it does not exist).
std::vector<std::string> FindByExtInDirSorted(const std::string& dir, const std::string& ext);

// Throws "absolute path is not allowed in <context>: <path>\n" for an absolute path.
void ValidateFilePath(const std::string& path, const std::string& context);

// The folder part of the path, cleaned ("." when there is none); not made absolute.
std::string AbsoluteFileDir(const std::string& path);

// Each path made absolute against the working folder and cleaned, in the same
// order; "" for a path that cannot be made absolute.
std::vector<std::string> ToAbsolutePaths(const std::vector<std::string>& paths);

}  // namespace bl::util
