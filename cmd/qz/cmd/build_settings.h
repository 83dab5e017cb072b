#pragma once
// Texts fixed when the program is built.

namespace cmd {

extern const char* const CliVersion;      // the program's version
extern const char* const CliNightly;      // "true" for a nightly build
extern const char* const CliSnapshot;     // "true" for a snapshot build
extern const char* const BuildVersion;    // source-control description of the build
extern const char* const BuildGitCommit;  // full commit hash
extern const char* const BuildDate;       // build time, UTC with milliseconds
extern const char* const CliDownloadUrl;  // base address of program downloads
extern const char* const LicenseData;     // the component list of `license`

}  // namespace cmd
