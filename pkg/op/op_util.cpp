/*
 * Works out where the installation blueprints of a CLI version come from: a local archive for
 * snapshot builds, an archive on the artifact server for nightly builds, and otherwise a folder on
 * the download server. GetHttpRepoUrl substitutes the version so the location can be displayed.
 * GetHttpRepoOperator instead hands the unsubstituted location, together with the version, to the
 * repository constructors.
 */
#include "pkg/op/op_util.h"

#include "blueprint-library/pkg/blueprint/repository/http/http_repo.h"
#include "blueprint-library/pkg/blueprint/repository/zip/zip_repo.h"

namespace op {

namespace {

constexpr const char* kVersionPlaceholder = "${CLIVersion}";
constexpr const char* kArchivePath = "qz-op-blueprints/${CLIVersion}/qz-op-blueprints-${CLIVersion}.zip";

// Replaces every occurrence. The search resumes just after the inserted version, so a version that
// itself contains the placeholder is not scanned again.
std::string ReplaceVersion(std::string s, const std::string& version) {
  const std::string placeholder = kVersionPlaceholder;
  for (size_t p = 0; (p = s.find(placeholder, p)) != std::string::npos; p += version.size())
    s.replace(p, placeholder.size(), version);
  return s;
}

constexpr const char* kRepositoryName = "qz-op-blueprint";

// The location with its version placeholder left in.
std::string OperatorLocation(const std::string& nightly, const std::string& snapshot) {
  std::string location;
  // Only the exact text "true" counts, and snapshot wins over nightly when both are set.
  if (snapshot == "true") {
    location = std::string("~/.m2/repository/") + QZ_OP_GROUP_PATH + "/" + kArchivePath;
  } else if (nightly == "true") {
    // The artifact server setting names the repository manager's root, below which
    // its REST path starts.
    location = std::string(QZ_OP_ARTIFACT_ROOT) + "/service/local/repositories/" + QZ_OP_ARTIFACT_PUBLIC_REPOSITORY +
               "/content/" + QZ_OP_GROUP_PATH + "/" + kArchivePath;
  } else {
    location = std::string(QZ_OP_DOWNLOAD_BASE) + "/public/qz-op-blueprints/${CLIVersion}/";
  }
  return location;
}

}  // namespace

std::string GetHttpRepoUrl(const std::string& cliVersion, const std::string& nightly, const std::string& snapshot) {
  return ReplaceVersion(OperatorLocation(nightly, snapshot), cliVersion);
}

std::unique_ptr<bl::repository::BlueprintRepository> GetHttpRepoOperator(const std::string& cliVersion,
                                                                         const std::string& nightly,
                                                                         const std::string& snapshot) {
  const std::string location = OperatorLocation(nightly, snapshot);
  // Archive locations get the zip repository under the "path" key; the download folder gets the
  // HTTP repository under "url".
  if (snapshot == "true" || nightly == "true") {
    return bl::repository::NewDefaultZipBlueprintRepository({{"name", kRepositoryName}, {"path", location}},
                                                            cliVersion);
  }
  return bl::repository::NewHttpBlueprintRepository({{"name", kRepositoryName}, {"url", location}}, cliVersion);
}

}  // namespace op
