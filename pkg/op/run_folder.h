#pragma once
// The run folder of an installer run and the custom-resource (CR) files in it:
//   <working folder>/ormivo/<server type>/<namespace>/<time stamp>/kubernetes
// Paths are joined with "/" and cleaned textually. Also finds the generated
// answers file of an earlier run from a reference text.
#include <sys/types.h>

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "pkg/op/params.h"
#include "platform/fs/fs.h"

namespace op {

// <working folder>/ormivo, or "ormivo" when the working folder is unknown.
std::string getRootPath();
// The run folder. Throws RunEnd for a server type other than ozm-deploy,
// ozm-release and ozm-release-runner.
std::string getKubernetesPath(const std::string& serverType, const std::string& ns, const std::string& timeStamp);
std::string getTemplateDirPath(const std::string& serverType, const std::string& ns, const std::string& timeStamp);
std::string getValuesFilePath(const std::string& serverType, const std::string& ns, const std::string& timeStamp);
// <run folder>/<server type>_cr<suffix>.yaml. Throws RunEnd for a server type
// other than ozm-deploy and ozm-release.
std::string getCrFilePath(const std::string& serverType, const std::string& ns, const std::string& timeStamp,
                          const std::string& suffix);
// The path for display, without the working folder in front.
std::string getRelativePath(const std::string& path);

// Run folders hold passwords, tokens and keystores (answers, CR files, values,
// backups and dumps of custom resources): each per-run folder
// (<root>/<server type>/<namespace>/<time stamp>) and every folder below it is
// 0700, every file in them 0600.
//
// While it lives, everything the process creates, and what the tools it runs
// create, is private (creation mask 077): so are files a run leaves when it is
// killed half-way and files that kubectl, helm or keytool write.
class PrivateCreation {
 public:
  PrivateCreation();
  ~PrivateCreation();
  PrivateCreation(const PrivateCreation&) = delete;
  PrivateCreation& operator=(const PrivateCreation&) = delete;

 private:
  mode_t saved_;
};
// Makes the run folder and the per-run folder above it, private, or tightens them
// and everything below them as an earlier run left them (links are neither
// followed nor changed). Throws RunEnd.
void MakeRunFolderPrivate(const std::string& serverType, const std::string& ns, const std::string& timeStamp);
// Creates the folder in a run folder and those above it that are missing, each new
// one private. Throws platform::fs::Error.
void MakeRunFolders(const std::string& folder);
// Opens a file in a run folder for writing from its start: created 0600, one that
// existed tightened to 0600; a link is refused. Throws platform::fs::Error.
platform::fs::Fd CreateRunFile(const std::string& path);

// Writes the CR file (empty suffix), private (0600): it carries passwords and the
// keystore. Throws platform::fs::Error.
void CreateCRFile(const std::string& serverType, const std::string& ns, const std::string& timeStamp,
                  std::string_view content);
// Renames the CR file to the suffixed name; every server type but ozm-deploy uses
// the ozm-release names. Throws RunEnd.
void RenameCRFileTo(const std::string& serverType, const std::string& ns, const std::string& timeStamp,
                    const std::string& suffix);
// Copies the CR file of one suffix onto that of another (created private). The
// source must be a regular file, not a link. Throws RunEnd.
void CopyCRFileTo(const std::string& serverType, const std::string& ns, const std::string& timeStamp,
                  const std::string& sourceSuffix, const std::string& targetSuffix);
// Removes the file; a failure is reported and skipped (skipOnError) or throws RunEnd.
void DeleteFile(const std::string& path, bool skipOnError);

// Visits the path and everything below it, links not followed, each folder's
// entries in byte order of their names. Throws platform::fs::Error at the first
// path that cannot be examined or listed.
void WalkTree(const std::string& root, const std::function<void(const std::string&)>& visit);

// The generated answers file whose path holds the reference text.
struct AnswersFile {
  std::string path;
  std::string serverType;
  std::string process;
  std::string timeStamp;
};
// Searches the run-folder root (links not followed, root first, names in byte
// order). Throws platform::errors::Error for a walk failure, for none or for
// several matching files.
AnswersFile getAnswersFile(const std::string& reference);

}  // namespace op
