#pragma once
// The texts that end an as-code run: reading the files and their imports, the
// value files, the configuration, the source-control facts and the tasks a
// document started. Each is thrown as a FatalError; the command ends the run.
#include <cstdint>
#include <string>

#include "blueprint-library/pkg/util/status.h"

namespace qz {

class FatalError : public bl::util::FatalError {
 public:
  using bl::util::FatalError::FatalError;

  // Documents and imports.
  static FatalError ImportsNotAList(const std::string& where);
  static FatalError EmptyImport();
  static FatalError CannotOpenFile(const std::string& path, const std::string& why);
  static FatalError UnknownImportApiVersion(const std::string& apiVersion);
  // A document that failed, named by its line and file. A repeated field hints
  // at a missing document separator.
  static FatalError Document(const std::string& path, int64_t line, const std::string& why);

  // Values and configuration.
  static FatalError HomeValueFiles(const std::string& why);
  static FatalError ProjectValueFiles(const std::string& file, const std::string& why);
  static FatalError Configuration(const std::string& why);

  // Source-control facts.
  static FatalError OpenSCM(const std::string& path, const std::string& why);
  static FatalError DirtyUnknown(const std::string& why);
  static FatalError Dirty();
  static FatalError CommitInfo(const std::string& why);

  // Tasks a document started; `id` and `state` as they are shown.
  static FatalError WaitingForTask(const std::string& id, const std::string& why);
  static FatalError TaskEnded(const std::string& id, const std::string& state);
  static FatalError ManualStep(const std::string& id);
};

}  // namespace qz
