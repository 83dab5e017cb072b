#include <memory>

#include "cmd/qz/cmd/build_settings.h"
#include "cmd/qz/cmd/root.h"
#include "pkg/op/op_util.h"
#include "platform/gofmt/gofmt.h"

namespace cmd {

namespace {

constexpr const char* kShort =
    "Install, upgrade or clean Ormivo Deploy or Ormivo Release on a Kubernetes cluster. This utility generates the "
    "needed yaml files for an operator-based installation of the products and uses 'kubectl' to apply them in the "
    "right order.\u00a0";

}  // namespace

void AddKubeCommands(platform::cli::Command& root) {
  std::string location = op::GetHttpRepoUrl(CliVersion, CliNightly, CliSnapshot);

  auto kube = std::make_unique<platform::cli::Command>("kube", kShort);
  kube->longText = platform::gofmt::Sprintf(
      "\nInstall, upgrade or clean Ormivo Deploy or Ormivo Release on a Kubernetes cluster using operator "
      "technology.\n\nInstallation blueprint files are used from %s.\n\nYou need to have kubectl installed and "
      "configured for the target Kubernetes cluster.\n",
      location);
  root.AddCommand(std::move(kube));

  auto opCmd = std::make_unique<platform::cli::Command>("op", kShort);
  opCmd->longText = platform::gofmt::Sprintf(
      "\nInstall, upgrade or clean Ormivo Deploy or Ormivo Release on a Kubernetes cluster. This utility generates "
      "the needed yaml files for an operator-based installation of the products and uses 'kubectl' to apply them in "
      "the right order.\nInstallation blueprint files are used from %s.\nYou need to have kubectl installed and "
      "configured for the target Kubernetes cluster.\n",
      location);
  opCmd->deprecated = "and will be removed in the next release. Please use \"kube\" command instead.\n";
  root.AddCommand(std::move(opCmd));
}

}  // namespace cmd
