#pragma once
// A blueprint repository shipped as a ZIP archive, local or downloaded: the archive
// is extracted into "ziprepo" of the working folder when the repository is built,
// and a local repository over that folder does the listing and reading.
#include <memory>
#include <string>

#include "blueprint-library/pkg/blueprint/repository/blueprint_repo.h"
#include "blueprint-library/pkg/blueprint/repository/local/local_repo.h"
#include "blueprint-library/pkg/util/status.h"
#include "platform/archive/archive.h"

namespace bl::repository {

// The extraction folder, relative to the working folder, shared by every zip
// repository and never emptied.
inline constexpr const char* ZipRepoFolder = "ziprepo";

// Caps on what one archive may hold; tests lower them.
extern platform::archive::Limits ZipLimits;

class ZipBlueprintRepository : public BlueprintRepository {
 public:
  std::string GetFileContents(const std::string& path) override;
  // Before Initialize, described from the entry.
  std::string GetInfo() override;
  std::string GetName() override { return Name; }
  std::string GetProvider() override { return ProviderZip; }
  // Builds a new delegate over "ziprepo"; a failure leaves none.
  void Initialize() override;
  BlueprintListing ListBlueprintsFromRepo() override;

  std::string Name;
  std::string Path;                                              // the archive's location as the entry gives it
  std::unique_ptr<LocalBlueprintRepository> delegateRepository;  // empty until Initialize succeeds
  ConfMap confMap;

 private:
  LocalBlueprintRepository& delegate();
};

// For configuration entries: "${CLIVersion}" of the location is resolved against
// `version` by probing, a remote archive downloaded, the archive extracted. Throws
// construction and extraction errors; a failed download ends the run.
std::unique_ptr<ZipBlueprintRepository> NewDefaultZipBlueprintRepository(const ConfMap& entry,
                                                                         const std::string& version);
// For a location named on the command line: taken as written.
std::unique_ptr<ZipBlueprintRepository> NewCustomZipBlueprintRepository(const ConfMap& entry);

// Downloads the archive at an http(s) location into "ziprepo" under the last part
// of the final URL's path and gives that file's path; any other location comes back
// unchanged. Every failure ends the run.
std::string readDirectHttpZipContent(const std::string& location);

// A download of a zip repository that failed: the run ends. `shown` is the
// location with its password hidden.
namespace zipdownload {
util::RunEnd CannotDownload(const std::string& shown, const std::string& why);
util::RunEnd BadStatus(const std::string& shown, const std::string& statusText);
util::RunEnd CannotCreate(const std::string& target, const std::string& why);
util::RunEnd CannotSave(const std::string& target, const std::string& why);
}  // namespace zipdownload

// Extracts the ZIP archive into `destination`. An entry that would land outside it
// stops the extraction ("<target>: illegal file path"); links are written as plain
// files and never followed. Throws.
void unzip(const std::string& archivePath, const std::string& destination);

}  // namespace bl::repository
