#pragma once
// The container images of an operator installation: listing them by rendering the
// product chart inside the operator image, pulling and saving them into one package
// for a machine without registry access, and loading such a package.
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "blueprint-library/pkg/blueprint/repository/blueprint_repo.h"
#include "platform/json/decode.h"
#include "yaml/yaml.h"

namespace images {

struct ListImageParams {
  std::string ServerType;      // "deploy" or "release"
  std::string Registry;        // registry host of the operator image
  std::string ImageName;       // without registry and tag; empty: from the versions
  std::string Version;         // operator image tag; empty: from the versions
  std::string CustomResource;  // path of a CR file; empty: every component
  std::string LocalPath;       // a local blueprint folder; empty: the operator repository
  bool CfgOverridden = false;  // versions from the user's configured repository
};

struct PackImageParams {
  std::string OutputPackageFile;
};

struct UnpackImageParams {
  std::string InputPackageFile;
};

struct Params {
  ListImageParams List;
  PackImageParams Pack;
  UnpackImageParams Unpack;
};

// The host of the default public container registry (the default of --registry).
std::string DefaultRegistry();

// The active repository of the user's configuration, for the developer switch
// without a local folder; the command layer sets it. Throws.
extern std::function<std::shared_ptr<bl::repository::BlueprintRepository>()> ConfiguredRepository;

// Every image an installation can pull, in list order (chart images sorted, the
// operator image, then the database and broker operator images). Throws.
std::vector<std::string> ListImages(const std::string& cliVersion, const std::string& nightly,
                                    const std::string& snapshot, ListImageParams params);
std::vector<std::string> ListAllImages(const std::string& cliVersion, const std::string& nightly,
                                       const std::string& snapshot, ListImageParams params);
std::vector<std::string> ListCrImages(const std::string& cliVersion, const std::string& nightly,
                                      const std::string& snapshot, ListImageParams params);

// Lists, pulls and saves the images into one package file. Throws.
void PackImagesFromList(const std::string& outputPackageFile, const std::string& cliVersion, const std::string& nightly,
                        const std::string& snapshot, const ListImageParams& params);
// Shows the images of a package and loads it into docker. Throws.
void UnpackImages(const std::string& inputPackageFile);

// ---- pieces, open for tests ----

struct ManifestAnnotations {
  std::string ImageName;
  static auto JsonFields() {
    return std::tuple(platform::json::F("io.containerd.image.name", &ManifestAnnotations::ImageName));
  }
};

struct Manifest {
  ManifestAnnotations Annotations;
  static auto JsonFields() { return std::tuple(platform::json::F("annotations", &Manifest::Annotations)); }
};

// The "index.json" of a package; other keys are ignored.
struct Index {
  std::vector<Manifest> Manifests;
  static auto JsonFields() { return std::tuple(platform::json::F("manifests", &Index::Manifests)); }
};

// The "image" texts of rendered manifests, sorted, each once. Throws the decode error.
std::vector<std::string> findImageKeys(const std::string& text);
void findImageKeysRecurse(const yaml::Value& value, std::vector<std::string>& list);
std::string removeBeforeFirstDelimiter(const std::string& text, const std::string& delimiter);

// The overlay switching every optional chart part on, and the one forcing only the
// hooks for a CR listing; empty for an unknown server type.
std::string allComponentsOverlay(const std::string& serverType);
std::string crOverlay(const std::string& serverType);
// The default image versions for the chart, rendered from the versions.
std::string renderVersions(const yaml::Value& versions, const std::string& serverType);
// The database and broker operator images. Throws.
std::vector<std::string> resolveAdditionalImages(const yaml::Value& versions, const std::string& serverType);
// Fills an empty image name and version from the versions. Throws.
void resolveMissingParams(ListImageParams& params, const yaml::Value& versions);

Index extractIndexJsonFromTarGz(const std::string& packageFile);

}  // namespace images
