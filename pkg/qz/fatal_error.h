#pragma once
// The texts that end an as-code run: reading the files and their imports, the
// value files, the configuration, the source-control facts and the tasks a
// document started. Each is thrown as the run's end; the command ends the run.
#include <cstdint>
#include <string>

#include "blueprint-library/pkg/util/status.h"

namespace qz {

namespace fatal {

using bl::util::RunEnd;

// Documents and imports.
RunEnd ImportsNotAList(const std::string& where);
RunEnd EmptyImport();
RunEnd CannotOpenFile(const std::string& path, const std::string& why);
RunEnd UnknownImportApiVersion(const std::string& apiVersion);
// A document that failed, named by its line and file. A repeated field hints
// at a missing document separator.
RunEnd Document(const std::string& path, int64_t line, const std::string& why);

// Values and configuration.
RunEnd HomeValueFiles(const std::string& why);
RunEnd ProjectValueFiles(const std::string& file, const std::string& why);
RunEnd Configuration(const std::string& why);

// Source-control facts.
RunEnd OpenSCM(const std::string& path, const std::string& why);
RunEnd DirtyUnknown(const std::string& why);
RunEnd Dirty();
RunEnd CommitInfo(const std::string& why);

// Tasks a document started; `id` and `state` as they are shown.
RunEnd WaitingForTask(const std::string& id, const std::string& why);
RunEnd TaskEnded(const std::string& id, const std::string& state);
RunEnd ManualStep(const std::string& id);

}  // namespace fatal

}  // namespace qz
