#pragma once
// Private temporary files and folders of the installer (chart downloads, image
// lists, values written for helm): names no one else can guess or take, readable
// by the user alone. They stay, on the run's list of temporaries, until the caller
// removes them with platform::fs::RemoveTemporary (or keeps them with
// platform::fs::KeepTemporary).
#include <string>

namespace op {

// A new folder "<temp>/<prefix>XXXXXX" with mode 0700 (mkdtemp). Throws
// platform::fs::Error.
std::string PrivateTempDir(const std::string& prefix);

// A new empty file with mode 0600 (mkstemps) in the folder (empty: the temporary
// folder), named by the pattern with its last "*" replaced by random characters
// (or the characters appended when it has none): "values-*.yaml". Throws
// platform::fs::Error.
std::string PrivateTempFile(const std::string& folder, const std::string& pattern);

}  // namespace op
