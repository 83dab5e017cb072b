#include <list>
#include <memory>

#include "blueprint-library/pkg/qz/context.h"
#include "blueprint-library/pkg/util/status.h"
#include "cmd/qz/cmd/build_settings.h"
#include "cmd/qz/cmd/root.h"
#include "pkg/images/images.h"
#include "pkg/op/op_util.h"
#include "platform/config/config.h"
#include "platform/gofmt/gofmt.h"

namespace cmd {

namespace {

constexpr const char* kShort =
    "Install, upgrade or clean Ormivo Deploy or Ormivo Release on a Kubernetes cluster. This utility generates the "
    "needed yaml files for an operator-based installation of the products and uses 'kubectl' to apply them in the "
    "right order.\u00a0";

using platform::cli::Command;

// The list flags of `images list` and `images pack`.
void addImagesListFlags(Command& cmd, images::ListImageParams& p) {
  platform::cli::FlagSet& f = cmd.LocalFlags();
  f.String(&p.ServerType, "server-type", "s", "", "Server type, it can be 'deploy' or 'release'");
  f.String(&p.Registry, "registry", "r", images::DefaultRegistry(),
           "Operator image registry from where we will get the list of images");
  f.String(&p.ImageName, "image", "i", "", "Operator image from where we will get the list of images");
  f.String(&p.Version, "version", "V", "", "Operator image version from where we will get the list of images");
  f.String(&p.CustomResource, "custom-resource", "c", "",
           "Custom resource that will be used to render all images. Set the local path to the yaml file with operator "
           "custom resource");
  f.String(&p.LocalPath, "local-repo", "l", "",
           "Provide local folder path where blueprints are located. By default a remote repository is used.");
  f.Bool(&p.CfgOverridden, "dev", "d", false, "Enable dev mode, uses repository config from your local config instead");
  if (!f.MarkHidden("dev")) bl::util::Error("error setting op cmd flags: %s\n", "no such flag -dev");
}

void runImagesList(images::ListImageParams params) {
  constexpr const char* kUsage =
      "Could not list all Docker images: use value for --server-type release or deploy, use --help for details\n";
  if (params.ServerType.empty()) bl::util::Fatal(kUsage);
  if (params.ServerType == "qz-release") params.ServerType = "release";
  if (params.ServerType == "qz-deploy") params.ServerType = "deploy";
  if (params.ServerType != "deploy" && params.ServerType != "release") bl::util::Fatal(kUsage);
  try {
    images::ListImages(CliVersion, CliNightly, CliSnapshot, params);
  } catch (const std::exception& e) {
    bl::util::Fatal("Could not list all Docker images: %s\n", e.what());
  }
}

void runImagesPack(const images::Params& params) {
  if (params.List.ServerType.empty()) {
    bl::util::Fatal("Could not list all Docker images: use value for --server-type release or deploy\n");
  }
  if (params.Pack.OutputPackageFile.empty()) {
    bl::util::Fatal(
        "Could not list all Docker images: use value for --output-package-file filename for output package file\n");
  }
  try {
    images::PackImagesFromList(params.Pack.OutputPackageFile, CliVersion, CliNightly, CliSnapshot, params.List);
  } catch (const std::exception& e) {
    bl::util::Fatal("Error while packing Docker images: %s\n", e.what());
  }
}

void runImagesUnpack(const images::Params& params) {
  try {
    images::UnpackImages(params.Unpack.InputPackageFile);
  } catch (const std::exception& e) {
    bl::util::Fatal("Error while unpacking Docker images: %s\n", e.what());
  }
}

// The images subtree of one command tree, with that tree's own parameters.
void initImagesCommand(Command& imagesCmd) {
  static std::list<images::Params> trees;  // one per tree, living as long as the trees
  images::Params* params = &trees.emplace_back();

  auto list = std::make_unique<Command>(
      "list", "List all Docker images that are part of Deploy or Release operator installation",
      "To list all Docker images use blueprints values as default values. It can list all images used by operator or "
      "just for specific installation type.\nThe command uses docker command to pull the operator image to gather the "
      "list of images.\n");
  list->example =
      "\n        # List all deploy images used by operator installation\n        qz kube images list --server-type "
      "deploy\n\n        # List all release images used by operator installation\n        qz kube images list "
      "--server-type release\n        ";
  addImagesListFlags(*list, params->List);
  list->run = [params](Command&, const std::vector<std::string>&) { runImagesList(params->List); };

  auto pack = std::make_unique<Command>(
      "pack", "Pack images into tar.gz package file",
      "Pack the list of images to the tar.gz package file.\nThe command uses docker command to save the images to the "
      "tar.gz file. In case the image is not available locally it will be pulled from the registry.\n");
  pack->example =
      "\n        # List and pack all deploy images\n        qz kube images pack --server-type deploy "
      "--output-package-file deploy-images.tar.gz\n\n        # List and pack all release images\n        qz kube "
      "images pack --server-type release --output-package-file release-images.tar.gz\n";
  addImagesListFlags(*pack, params->List);
  pack->LocalFlags().String(&params->Pack.OutputPackageFile, "output-package-file", "p", "",
                            "The output package file where the packed images will be saved");
  pack->run = [params](Command&, const std::vector<std::string>&) { runImagesPack(*params); };

  auto unpack = std::make_unique<Command>(
      "unpack", "Unpack the tar.gz package with images into local docker",
      "Unpack is using input tar.gz package file and loads the images into local docker.\nThe comment uses docker "
      "command to load the images.\n");
  unpack->example =
      "\n        # List all packed images and unpack them\n        qz kube images unpack --input-package-file "
      "deploy-images.tar.gz\n";
  unpack->LocalFlags().String(&params->Unpack.InputPackageFile, "input-package-file", "u", "",
                              "The input file from where the packed images are unpacked and loaded into local docker");
  unpack->run = [params](Command&, const std::vector<std::string>&) { runImagesUnpack(*params); };

  imagesCmd.AddCommand(std::move(list));
  imagesCmd.AddCommand(std::move(pack));
  imagesCmd.AddCommand(std::move(unpack));
}

std::unique_ptr<Command> newImagesCommand() {
  auto cmd = std::make_unique<Command>(
      "images", "Manage images used by the operator installation",
      "List the images used by the operator installation, pack them into a tar.gz package file, or unpack the package "
      "file into local docker.");
  cmd->example =
      "\n        # List all images used by the operator installation\n        qz kube images list --server-type "
      "deploy\n\n        # Pack all images used by the operator installation into a tar.gz package file\n        qz "
      "kube images pack --server-type deploy --output-package-file deploy-images.tar.gz\n\n        # Unpack the "
      "tar.gz package file with images into local docker\n        qz kube images unpack --input-package-file "
      "deploy-images.tar.gz";
  initImagesCommand(*cmd);
  return cmd;
}

// The developer switch of the images commands reads the versions from the active
// repository of the user's configuration.
std::shared_ptr<bl::repository::BlueprintRepository> configuredRepository() {
  return bl::qz::BuildContext(platform::config::Global(), CliVersion).BlueprintContext.ActiveRepo;
}

}  // namespace

void AddKubeCommands(platform::cli::Command& root) {
  images::ConfiguredRepository = configuredRepository;
  std::string location = op::GetHttpRepoUrl(CliVersion, CliNightly, CliSnapshot);

  auto kube = std::make_unique<platform::cli::Command>("kube", kShort);
  kube->longText = platform::gofmt::Sprintf(
      "\nInstall, upgrade or clean Ormivo Deploy or Ormivo Release on a Kubernetes cluster using operator "
      "technology.\n\nInstallation blueprint files are used from %s.\n\nYou need to have kubectl installed and "
      "configured for the target Kubernetes cluster.\n",
      location);
  kube->AddCommand(newImagesCommand());
  root.AddCommand(std::move(kube));

  auto opCmd = std::make_unique<platform::cli::Command>("op", kShort);
  opCmd->longText = platform::gofmt::Sprintf(
      "\nInstall, upgrade or clean Ormivo Deploy or Ormivo Release on a Kubernetes cluster. This utility generates "
      "the needed yaml files for an operator-based installation of the products and uses 'kubectl' to apply them in "
      "the right order.\nInstallation blueprint files are used from %s.\nYou need to have kubectl installed and "
      "configured for the target Kubernetes cluster.\n",
      location);
  opCmd->deprecated = "and will be removed in the next release. Please use \"kube\" command instead.\n";
  opCmd->AddCommand(newImagesCommand());
  root.AddCommand(std::move(opCmd));
}

}  // namespace cmd
