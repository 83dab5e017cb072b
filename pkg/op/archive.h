#pragma once
// Chart folders and archives: copying a folder tree, unpacking a ZIP or a
// gzip-compressed tar archive beside itself, and finding the folder that holds a
// file by descending into first subfolders. Nothing is ever written outside the
// destination: entries that would land outside are refused before anything is
// written, links are neither created nor followed, modes are masked to 0777 and
// the entry count and content bytes are capped (platform::archive::Limits).
#include <string>

#include "platform/archive/archive.h"

namespace op {

// Copies one file: read whole, written with mode 0600 (copies land in a run
// folder, which is private). Throws platform::fs::Error.
void copyFile(const std::string& source, const std::string& destination);
// Copies a folder tree into a new folder, folders 0700. Throws platform::errors::Error ("Cannot
// copy a folder into the folder itself!", "Source <name> is not a directory!") or
// the system's error.
void copyDir(const std::string& source, const std::string& destination);

// A name ending exactly in ".zip" is unzipped, any other is taken for tar.gz.
void extract(const std::string& archive, const std::string& destination, const platform::archive::Limits& limits = {});
void unzip(const std::string& archive, const std::string& destination, const platform::archive::Limits& limits = {});
void gunzipTar(const std::string& archive, const std::string& destination,
               const platform::archive::Limits& limits = {});

// The folder that holds the file: the path itself when it does; else, for an
// archive, its unpacked copy "<path>.unpacked"; else the first subfolder (by name),
// and so on down. Throws platform::errors::Error ("no such file <file> under
// directory <folder>") or the failure on the way.
std::string searchForDirWithFile(const std::string& path, const std::string& fileName);

}  // namespace op
