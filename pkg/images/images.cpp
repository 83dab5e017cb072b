#include "pkg/images/images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "blueprint-library/pkg/blueprint/blueprint_context.h"
#include "blueprint-library/pkg/blueprint/blueprints.h"
#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "pkg/op/op_util.h"
#include "pkg/op/temp.h"
#include "platform/archive/tar.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/proc/command.h"
#include "platform/proc/runner.h"
#include "platform/tmpl/tmpl.h"

namespace images {

using bl::util::GreenColor;
using bl::util::HighlightColor;
using bl::util::Info;
using bl::util::Verbose;
using platform::errors::Errorf;

std::function<std::shared_ptr<bl::repository::BlueprintRepository>()> ConfiguredRepository;

std::string DefaultRegistry() { return QZ_PUBLIC_REGISTRY; }

namespace {

constexpr const char* kVersionsFile = "qz-op/override-defaults.yaml";
constexpr std::int64_t kMaxIndexSize = 16 << 20;

// Removes the file, once it exists, on every way out.
struct RemoveGuard {
  std::string path;
  RemoveGuard() = default;
  RemoveGuard(const RemoveGuard&) = delete;
  RemoveGuard& operator=(const RemoveGuard&) = delete;
  ~RemoveGuard() { platform::fs::RemoveTemporary(path); }
};

// The working folder of one listing: it goes again when nothing was left in it.
struct WorkDir {
  std::string path;
  WorkDir() = default;
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  ~WorkDir() {
    if (path.empty()) return;
    // A file left in it for the user keeps it.
    ::rmdir(path.c_str());
    platform::fs::KeepTemporary(path);
  }
};

// Refuses a value that docker would read as an option.
void checkNotOption(const std::string& what, const std::string& value) {
  if (!value.empty() && value[0] == '-') throw Errorf("invalid %s %q: it must not begin with \"-\"", what, value);
}

std::string join(const std::vector<std::string>& list, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? sep : "") + list[i];
  return out;
}

std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dirName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

void writeFile(const std::string& path, std::string_view bytes) {
  platform::fs::Fd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!fd) throw platform::fs::Error::Path("open", path, errno);
  platform::fs::WriteAll(fd.get(), bytes, path);
  if (::close(fd.release()) != 0) throw platform::fs::Error::Path("close", path, errno);
}

void changeMode(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) throw platform::fs::Error::Path("chmod", path, errno);
}

const yaml::Value* lookup(const yaml::Value& map, const std::string& key) {
  if (const auto* m = map.get<yaml::Mapping>()) return m->find(yaml::Value(key));
  if (const auto* s = map.get<yaml::MapSlice>()) {
    for (const auto& item : *s)
      if (const auto* k = item.Key.get<std::string>(); k && *k == key) return &item.Value;
  }
  return nullptr;
}

bool isMap(const yaml::Value& v) { return v.is<yaml::Mapping>() || v.is<yaml::MapSlice>(); }

// The first document of the text; null for an empty text. Throws the decode error.
yaml::Value decodeFirst(const std::string& text) {
  yaml::Decoder dec{std::string_view(text)};
  yaml::Value v;
  try {
    dec.DecodeWithPosition(v);
  } catch (const yaml::EndOfInput&) {}
  return v;
}

std::string chartPath(const std::string& serverType) {
  if (serverType == "deploy") return "/opt/helm/helm-charts/ormivo-deploy";
  if (serverType == "release") return "/opt/helm/helm-charts/ormivo-release";
  return "";
}

std::string versionTemplate(const std::string& serverType) {
  if (serverType == "deploy") {
    return "---\n"
           "centralConfiguration:\n"
           "  image:\n"
           "    repository: {{ .RepositoryNameDeploy }}/central-configuration\n"
           "    tag: \"{{ .ImageTagDeploy }}\"\n"
           "master:\n"
           "  image:\n"
           "    repository: {{ .RepositoryNameDeploy }}/qz-deploy\n"
           "    tag: \"{{ .ImageTagDeploy }}\"\n"
           "worker:\n"
           "  image:\n"
           "    repository: {{ .RepositoryNameDeploy }}/deploy-task-engine\n"
           "    tag: \"{{ .ImageTagDeploy }}\"\n";
  }
  if (serverType == "release") {
    return "---\n"
           "image:\n"
           "  repository: {{ .RepositoryNameRelease }}/qz-release\n"
           "  tag: \"{{ .ImageTagRelease }}\"\n"
           "hooks:\n"
           "  installReleaseRunner:\n"
           "    image:\n"
           "      repository: {{ .RepositoryNameRelease }}/qz-client\n"
           "      tag: \"{{ .OperatorImageTagRelease }}\"\n";
  }
  return "";
}

// Renders without the general function library: the versions are plain data.
std::string render(const std::string& name, const std::string& text, const yaml::Value& data) {
  auto t = platform::tmpl::Template::Parse(name, text);
  std::string out;
  t.Execute(out, data);
  return out;
}

std::vector<std::string> renderLines(const std::string& name, const std::string& text, const yaml::Value& data) {
  std::vector<std::string> lines;
  const std::string out = render(name, text, data);
  std::size_t start = 0;
  while (start <= out.size()) {
    auto end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    const auto b = line.find_first_not_of(" \t\r\v\f");
    if (b != std::string::npos) {
      const auto e = line.find_last_not_of(" \t\r\v\f");
      lines.push_back(line.substr(b, e - b + 1));
    }
    start = end + 1;
  }
  return lines;
}

// "ormivo-XXXXXX" in the temporary folder, else in the current one.
// The folder stays on the list of temporaries from its creation on.
std::string imagesWorkingDir() {
  std::string path;
  try {
    platform::fs::TempFolder folder("ormivo-");
    path = folder.Release();
  } catch (const std::exception&) {
    std::string made;
    try {
      platform::fs::TempFolder folder("ormivo-", ".");
      made = folder.Release();
    } catch (const std::exception& e) {
      throw Errorf("cannot create images working directory: %v", e.what());
    }
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      const int err = errno;
      platform::fs::RemoveTemporary(made);
      throw Errorf("cannot get images working directory: %v", platform::fs::ErrnoText(err));
    }
    path = std::string(cwd) + "/" + baseName(made);
    // Listed under the name its owner removes it by before the first name goes.
    platform::fs::ListTemporary(path);
    platform::fs::KeepTemporary(made);
  }
  Verbose("Using working folder %s\n", path);
  return path;
}

std::string newTempFile(const std::string& dir, const std::string& pattern) {
  try {
    return op::PrivateTempFile(dir, pattern);
  } catch (const std::exception& e) {
    throw Errorf("cannot create temporary file: %v", e.what());
  }
}

void createVersionFile(const std::string& dir, RemoveGuard& guard, const yaml::Value& versions,
                       const std::string& serverType) {
  guard.path = newTempFile(dir, "version-images-*.txt");
  Verbose("Version images output file %s\n", guard.path);
  const std::string content = renderVersions(versions, serverType);
  writeFile(guard.path, content);
  Verbose("Version file content: \n%s\n", content);
}

void createTmpConfigurationFile(const std::string& dir, RemoveGuard& guard, const std::string& text) {
  guard.path = newTempFile(dir, "all-images-*.txt");
  Verbose("Using configuration file %s\n", guard.path);
  try {
    writeFile(guard.path, text);
  } catch (const std::exception& e) {
    throw Errorf("failed to write to temporary file: %v", e.what());
  }
}

yaml::Value getVersionFromBlueprints(const std::string& cliVersion, const std::string& nightly,
                                     const std::string& snapshot, const ListImageParams& params) {
  std::shared_ptr<bl::repository::BlueprintRepository> repo;
  if (!params.LocalPath.empty()) {
    Info("Using custom blueprint context from: %s\n", HighlightColor(params.LocalPath));
    bl::blueprint::SkipFinalConfirmation = true;
    bl::util::QuietMode = true;
    try {
      repo = bl::blueprint::ConstructLocalBlueprintContext(params.LocalPath).ActiveRepo;
    } catch (const std::exception& e) {
      throw Errorf("error while creating local blueprint context: %v", e.what());
    }
  } else if (!params.CfgOverridden) {
    bl::blueprint::SkipFinalConfirmation = true;
    bl::util::QuietMode = true;
    repo = op::GetHttpRepoOperator(cliVersion, nightly, snapshot);
  } else {
    try {
      if (ConfiguredRepository) repo = ConfiguredRepository();
    } catch (const std::exception& e) {
      throw Errorf("error getting versions from blueprints: %v", e.what());
    }
    if (!repo) throw Errorf("error getting versions from blueprints: %v", "no blueprint repository is configured");
  }
  std::string content;
  try {
    repo->Initialize();
  } catch (const std::exception& e) {
    throw Errorf("error getting versions from blueprints: %v", e.what());
  }
  try {
    content = repo->GetFileContents(kVersionsFile);
  } catch (const std::exception& e) {
    throw Errorf("error getting versions from blueprints: %v", e.what());
  }
  bl::util::QuietMode = false;
  Verbose("Versions from blueprints: %s", content);
  yaml::Value versions = decodeFirst(content);
  if (!isMap(versions)) {
    throw Errorf("error getting versions from blueprints: %v", std::string(kVersionsFile) + " holds no map");
  }
  return versions;
}

std::string runHelmTemplateInContainer(const std::string& dir, const std::string& script,
                                       const std::vector<std::string>& valuesFiles, const std::string& image) {
  Info("Using image to generate list: %s\n", HighlightColor(image));
  // The container's user is rarely ours: it may pass through the folder and read
  // the mounted files, but never list the folder or add to it.
  changeMode(dir, 0711);
  for (const auto& file : valuesFiles) changeMode(file, 0644);
  auto cmd = platform::proc::Command::New("docker", {"run", "--rm"});
  for (std::size_t i = 0; i < valuesFiles.size(); ++i) {
    cmd.Arg("-v").Arg(platform::gofmt::Sprintf("%s:/opt/helm/values%d:ro", dirName(valuesFiles[i]), i + 1));
  }
  cmd.Arg("--entrypoint").Arg("sh").Arg(image).Arg("-c").Arg(script);
  std::string output;
  try {
    output = platform::proc::Execute(cmd);
  } catch (const platform::proc::CommandError& e) {
    ::chmod(dir.c_str(), 0700);
    throw Errorf("error running Helm command: %v, output: %s", e.what(), e.Output());
  }
  ::chmod(dir.c_str(), 0700);
  std::string outFile;
  try {
    outFile = op::PrivateTempFile(dir, "helm-out-*.txt");
  } catch (const std::exception& e) {
    throw Errorf("error writing Helm output command: %v", e.what());
  }
  Verbose("Helm output file %s\n", outFile);
  try {
    writeFile(outFile, output);
  } catch (const std::exception& e) {
    throw Errorf("error writing Helm output command: %v", e.what());
  }
  Info("Helm output command is in file: %s\n", outFile);
  platform::fs::KeepTemporary(outFile);
  return output;
}

std::vector<std::string> execHelm(const std::string& dir, const std::vector<std::string>& valuesFiles,
                                  const std::string& serverType, const std::string& registry,
                                  const std::string& imageName, const std::string& version) {
  Verbose("Running helm template\n");
  std::string script = platform::gofmt::Sprintf(
      "helm template ormivo %s --release-name --skip-tests --skip-crds --hide-notes --skip-schema-validation "
      "--dry-run=client --kube-version=1.29.0",
      chartPath(serverType));
  for (std::size_t i = 0; i < valuesFiles.size(); ++i) {
    script += platform::gofmt::Sprintf(" --values /opt/helm/values%d/%s", i + 1, baseName(valuesFiles[i]));
  }
  checkNotOption("registry", registry);
  const std::string image = platform::gofmt::Sprintf("%s/%s:%s", registry, imageName, version);
  checkNotOption("image", image);
  const std::string output = runHelmTemplateInContainer(dir, script, valuesFiles, image);
  Verbose("Searching for images in the K8s resources\n");
  auto list = findImageKeys(output);
  list.push_back(image);
  Info("%s\n", join(list, "\n"));
  return list;
}

void pullImage(const std::string& image) {
  auto cmd = platform::proc::Command::New("docker", {"pull", image});
  cmd.stdoutFd = 1;
  try {
    platform::proc::ExecuteOnStreams(cmd);
  } catch (const std::exception& e) {
    throw Errorf("could not pull Docker image %s: %v", image, e.what());
  }
}

void pullImages(const std::vector<std::string>& list) {
  Info("%s", GreenColor("Pulling images\n"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    Info("Pulling Docker image [%d/%d]: %s\n", i + 1, list.size(), HighlightColor(list[i]));
    pullImage(list[i]);
    Verbose("Pulled Docker image [%d/%d]: %s\n", i + 1, list.size(), HighlightColor(list[i]));
  }
}

void listPackedImages(const std::string& packageFile) {
  Index index;
  try {
    index = extractIndexJsonFromTarGz(packageFile);
  } catch (const std::exception& e) {
    throw Errorf("could not list images from file: %v", e.what());
  }
  Info("Files to unpack:\n");
  for (const auto& m : index.Manifests) Info("\t%s\n", HighlightColor(m.Annotations.ImageName));
}

}  // namespace

std::string removeBeforeFirstDelimiter(const std::string& text, const std::string& delimiter) {
  const auto at = text.find(delimiter);
  return at == std::string::npos ? text : text.substr(at + delimiter.size());
}

void findImageKeysRecurse(const yaml::Value& value, std::vector<std::string>& list) {
  auto entry = [&](const yaml::Value& key, const yaml::Value& v) {
    const auto* k = key.get<std::string>();
    const auto* text = v.get<std::string>();
    if (k && *k == "image" && text) list.push_back(*text);
    findImageKeysRecurse(v, list);
  };
  if (const auto* m = value.get<yaml::Mapping>()) {
    for (const auto& item : *m) entry(item.Key, item.Value);
  } else if (const auto* s = value.get<yaml::MapSlice>()) {
    for (const auto& item : *s) entry(item.Key, item.Value);
  } else if (const auto* seq = value.get<yaml::Sequence>()) {
    for (const auto& item : *seq) findImageKeysRecurse(item, list);
  }
}

std::vector<std::string> findImageKeys(const std::string& text) {
  const std::string rest = removeBeforeFirstDelimiter(text, "---");
  yaml::Decoder dec{std::string_view(rest)};
  std::vector<std::string> list;
  for (;;) {
    yaml::Value doc;
    try {
      dec.DecodeWithPosition(doc);
    } catch (const yaml::EndOfInput&) {
      break;
    }
    findImageKeysRecurse(doc, list);
  }
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

std::string allComponentsOverlay(const std::string& serverType) {
  if (serverType == "deploy") {
    return "---\n"
           "hooks:\n"
           "  genSelfSigned:\n"
           "    enabled: true\n"
           "    forceExecute: true\n"
           "centralConfiguration:\n"
           "  volumePermissions:\n"
           "    enabled: true\n"
           "master:\n"
           "  volumePermissions:\n"
           "    enabled: true\n"
           "worker:\n"
           "  volumePermissions:\n"
           "    enabled: true\n"
           "haproxy-ingress:\n"
           "  install: true\n"
           "nginx-ingress-controller:\n"
           "  install: true\n"
           "postgresql:\n"
           "  install: true\n"
           "  volumePermissions:\n"
           "    enabled: true\n"
           "rabbitmq:\n"
           "  install: true\n"
           "  volumePermissions:\n"
           "    enabled: true\n";
  }
  if (serverType == "release") {
    return "---\n"
           "hooks:\n"
           "  genSelfSigned:\n"
           "    enabled: true\n"
           "    forceExecute: true\n"
           "  installReleaseRunner:\n"
           "    enabled: true\n"
           "    forceExecute: true\n"
           "volumePermissions:\n"
           "  enabled: true\n"
           "haproxy-ingress:\n"
           "  install: true\n"
           "nginx-ingress-controller:\n"
           "  install: true\n"
           "postgresql:\n"
           "  install: true\n"
           "  volumePermissions:\n"
           "    enabled: true\n";
  }
  return "";
}

std::string crOverlay(const std::string& serverType) {
  if (serverType == "deploy") {
    return "---\n"
           "hooks:\n"
           "  genSelfSigned:\n"
           "    forceExecute: true\n";
  }
  if (serverType == "release") {
    return "---\n"
           "hooks:\n"
           "  genSelfSigned:\n"
           "    forceExecute: true\n"
           "  installReleaseRunner:\n"
           "    forceExecute: true\n";
  }
  return "";
}

std::string renderVersions(const yaml::Value& versions, const std::string& serverType) {
  return render("versions", versionTemplate(serverType), versions);
}

std::vector<std::string> resolveAdditionalImages(const yaml::Value& versions, const std::string& serverType) {
  Verbose("Resolving additional images for server type: %s\n", serverType);
  std::vector<std::string> list;
  try {
    list = renderLines("postgresql-images",
                       std::string(QZ_POSTGRESQL_OPERATOR_REGISTRY) +
                           "/cloudnative-pg/cloudnative-pg:{{ .PostgresqlOperatorImageTag }}\n" +
                           QZ_POSTGRESQL_OPERATOR_REGISTRY +
                           "/cloudnative-pg/postgresql:{{ .PostgresqlClusterImageTag }}\n",
                       versions);
  } catch (const std::exception& e) {
    throw Errorf("error resolving postgresql images: %v", e.what());
  }
  if (serverType == "deploy") {
    try {
      auto more =
          renderLines("rabbitmq-images",
                      "rabbitmqoperator/cluster-operator:{{ .RabbitmqOperatorImageTag }}\n" +
                          std::string(QZ_PUBLIC_REGISTRY) + "/library/rabbitmq:{{ .RabbitmqClusterImageTag }}\n",
                      versions);
      list.insert(list.end(), more.begin(), more.end());
    } catch (const std::exception& e) {
      throw Errorf("error resolving rabbitmq images: %v", e.what());
    }
  }
  Info("%s\n", join(list, "\n"));
  return list;
}

void resolveMissingParams(ListImageParams& params, const yaml::Value& versions) {
  const std::string part = params.ServerType == "release" ? "Release" : "Deploy";
  if (params.ImageName.empty()) {
    const yaml::Value* repo = lookup(versions, "RepositoryName" + part);
    params.ImageName =
        platform::gofmt::Sprintf("%s/%s-operator", yaml::FormatValue(repo ? *repo : yaml::Value()), params.ServerType);
  }
  if (params.Version.empty()) {
    const std::string key = "OperatorImageTag" + part;
    const yaml::Value* tag = lookup(versions, key);
    const auto* text = tag ? tag->get<std::string>() : nullptr;
    if (!text) throw Errorf("error getting versions from blueprints: %q is missing or not a text", key);
    params.Version = *text;
  }
}

std::vector<std::string> ListAllImages(const std::string& cliVersion, const std::string& nightly,
                                       const std::string& snapshot, ListImageParams params) {
  Info(GreenColor("Listing all images for %s\n"), params.ServerType);
  Verbose("Getting versions from blueprints\n");
  const yaml::Value versions = getVersionFromBlueprints(cliVersion, nightly, snapshot, params);
  WorkDir dir;
  dir.path = imagesWorkingDir();
  RemoveGuard versionFile, configFile;
  createVersionFile(dir.path, versionFile, versions, params.ServerType);
  resolveMissingParams(params, versions);
  Verbose("Creating tmp file with configuration\n");
  createTmpConfigurationFile(dir.path, configFile, allComponentsOverlay(params.ServerType));
  auto list = execHelm(dir.path, {configFile.path, versionFile.path}, params.ServerType, params.Registry,
                       params.ImageName, params.Version);
  auto more = resolveAdditionalImages(versions, params.ServerType);
  list.insert(list.end(), more.begin(), more.end());
  return list;
}

std::vector<std::string> ListCrImages(const std::string& cliVersion, const std::string& nightly,
                                      const std::string& snapshot, ListImageParams params) {
  Info(GreenColor("Listing images for %s\n"), params.ServerType);
  const std::string crText = platform::fs::ReadFile(params.CustomResource);
  Info("Using custom resource path to generate list: %s\n", HighlightColor(params.CustomResource));
  const yaml::Value cr = decodeFirst(crText);
  const yaml::Value* spec = lookup(cr, "spec");
  if (!spec || spec->isNull()) throw Errorf("error getting spec section from input CR file");
  std::string specText;
  try {
    specText = yaml::Marshal(*spec);
  } catch (const std::exception& e) {
    throw Errorf("error marshalling specSection to YAML: %v", e.what());
  }
  Verbose("Getting versions from blueprints\n");
  const yaml::Value versions = getVersionFromBlueprints(cliVersion, nightly, snapshot, params);
  WorkDir dir;
  dir.path = imagesWorkingDir();
  RemoveGuard specFile, versionFile, overlayFile;
  createTmpConfigurationFile(dir.path, specFile, specText);
  createVersionFile(dir.path, versionFile, versions, params.ServerType);
  resolveMissingParams(params, versions);
  Verbose("Creating tmp file with configuration\n");
  createTmpConfigurationFile(dir.path, overlayFile, crOverlay(params.ServerType));
  auto list = execHelm(dir.path, {versionFile.path, specFile.path, overlayFile.path}, params.ServerType,
                       params.Registry, params.ImageName, params.Version);
  auto more = resolveAdditionalImages(versions, params.ServerType);
  list.insert(list.end(), more.begin(), more.end());
  return list;
}

std::vector<std::string> ListImages(const std::string& cliVersion, const std::string& nightly,
                                    const std::string& snapshot, ListImageParams params) {
  if (!params.CustomResource.empty()) return ListCrImages(cliVersion, nightly, snapshot, std::move(params));
  return ListAllImages(cliVersion, nightly, snapshot, std::move(params));
}

void PackImagesFromList(const std::string& outputPackageFile, const std::string& cliVersion, const std::string& nightly,
                        const std::string& snapshot, const ListImageParams& params) {
  const auto list = ListImages(cliVersion, nightly, snapshot, params);
  for (const auto& image : list) checkNotOption("image", image);
  pullImages(list);
  Info("%s", GreenColor("Packing images\n"));
  auto cmd = platform::proc::Command::New("docker", {"image", "save", "-o", outputPackageFile});
  for (const auto& image : list) cmd.Arg(image);
  try {
    platform::proc::ExecuteOnStreams(cmd);
  } catch (const std::exception& e) {
    throw Errorf("could not pack Docker images: %s to %s: %v", join(list, ", "), outputPackageFile, e.what());
  }
  Info("Packed Docker images in file %s\n", HighlightColor(outputPackageFile));
}

Index extractIndexJsonFromTarGz(const std::string& packageFile) {
  platform::fs::Fd fd;
  try {
    fd = platform::fs::OpenRegularFile(packageFile);
  } catch (const platform::fs::Error& e) {
    throw Errorf("could not open tar.gz file %s: %v", packageFile, e.what());
  }
  platform::archive::TarReader reader(
      [&](char* buf, std::size_t size) { return platform::fs::ReadSome(fd.get(), buf, size, packageFile); });
  for (;;) {
    std::optional<platform::archive::TarHeader> header;
    try {
      header = reader.Next();
    } catch (const std::exception& e) {
      throw Errorf("could not read tar header from file %s: %v", packageFile, e.what());
    }
    if (!header) break;
    if (header->name != "index.json") continue;
    if (header->size > kMaxIndexSize) throw Errorf("index.json in %s is larger than 16 MiB", packageFile);
    Index index;
    try {
      std::string bytes;
      reader.Read([&](std::string_view piece) { bytes.append(piece); });
      platform::json::Decode(bytes, index);
    } catch (const std::exception& e) {
      throw Errorf("could not decode index.json from file %s: %v", packageFile, e.what());
    }
    return index;
  }
  throw Errorf("index.json not found in tar.gz file %s", packageFile);
}

void UnpackImages(const std::string& inputPackageFile) {
  try {
    listPackedImages(inputPackageFile);
  } catch (const std::exception& e) {
    throw Errorf("could not unpack Docker images from %s: %v", inputPackageFile, e.what());
  }
  Info("%s", GreenColor("\nUnpacking images\n"));
  try {
    platform::proc::Execute(platform::proc::Command::New("docker", {"load", "-i", inputPackageFile}));
  } catch (const std::exception& e) {
    throw Errorf("could not unpack Docker images from %s: %v", inputPackageFile, e.what());
  }
  Info("Unpacked Docker images from %s\n", HighlightColor(inputPackageFile));
}

}  // namespace images
