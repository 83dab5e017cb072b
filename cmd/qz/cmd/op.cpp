/*
 * Builds the `kube` command tree and its deprecated `op` twin, each holding install, upgrade,
 * clean, check, images and apply. The four installer subcommands run through runOpCommand, which
 * builds a configuration context and copies the command name into the shared opParams record. For
 * check it also copies that command's own wait values, then DoOp hands the record to the blueprint
 * workflow. Apply reads a separate shared options record, and each images subtree reads its own
 * parameter block kept in a static list. Failures end the process through the status helpers,
 * stopping the installer spinner first on the installer paths.
 */
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "blueprint-library/pkg/blueprint/blueprint_generated.h"
#include "blueprint-library/pkg/cloud/k8s/k8s_resource.h"
#include "blueprint-library/pkg/qz/context.h"
#include "blueprint-library/pkg/util/status.h"
#include "cmd/qz/cmd/build_settings.h"
#include "cmd/qz/cmd/root.h"
#include "pkg/images/images.h"
#include "pkg/op/kube_apply.h"
#include "pkg/op/op_util.h"
#include "pkg/op/params.h"
#include "pkg/op/preserve.h"
#include "pkg/op/workflow.h"
#include "pkg/qz/context_builder.h"
#include "platform/config/config.h"
#include "platform/gofmt/gofmt.h"

namespace cmd {

namespace {

using platform::cli::Command;

// Short help shared by the `kube` and `op` parents; their long texts are built separately in
// AddKubeCommands.
constexpr const char* kShort =
    "Install, upgrade or clean Ormivo Deploy or Ormivo Release on a Kubernetes cluster. This utility generates the "
    "needed yaml files for an operator-based installation of the products and uses 'kubectl' to apply them in the "
    "right order.\u00a0";

// Usage text of the hidden `dev` switch, used by both the installer flags and the images list
// flags.
constexpr const char* kDevUsage = "Enable dev mode, uses repository config from your local config instead";

// Every installer subcommand of both trees writes here, so one record carries the
// flags of whichever subcommand runs.
op::OpParams opParams;

// Flags of the `apply` subcommand. One instance serves both trees, so whichever apply runs reads
// the values its own flags wrote.
struct KubeApplyOptions {
  std::string Files;
  std::string Namespace;
  std::string ServerType;
  std::string ReleaseName;
  bool CreateNamespace = false;
  bool DryRun = false;
  // Matches the default of 2 minutes that addKubeApplyFlags gives the `wait-for-operator` flag.
  uint64_t WaitForOperator = 2;
  bool SkipPrompts = false;
};
KubeApplyOptions kubeApplyOptions;

// Ends the run with a failure the installer reported, after the shared spinner has
// stopped drawing over the message: the installer's own end with its whole text,
// any other failure printed through `wrapOther`.
[[noreturn]] void endRun(const bl::util::RunEnd& end) {
  op::installerSpinner()->Stop();
  bl::util::EndRun(end);
}
[[noreturn]] void endRun(const std::exception& e, const char* wrapOther) {
  op::installerSpinner()->Stop();
  // `wrapOther` is a format with one %s that receives the exception text; runKubeApply passes
  // "%s\n", which prints the message alone on its line.
  bl::util::Fatal(wrapOther, std::string(e.what()));
}

// One example of a help text: its comment lines and the command line under them.
struct Example {
  std::vector<std::string> comments;
  std::string command;
};

// The examples indented as a block, one empty line apart, each starting on a line of
// its own; `end` follows the last command line.
std::string Examples(const std::vector<Example>& examples, const std::string& end = "", size_t indent = 8) {
  const std::string pad(indent, ' ');
  std::string out;
  for (const Example& ex : examples) {
    // The first example starts with one newline and each later one with two, which gives the blank
    // line between them. For example, two examples at indent 8 give "\n        # a\n
    // cmd1\n\n        # b\n        cmd2" before `end`.
    out += out.empty() ? "\n" : "\n\n";
    for (const std::string& c : ex.comments) out += pad + "# " + c + "\n";
    out += pad + ex.command;
  }
  // `end` is appended as is. The images `list` help passes a newline plus eight spaces, the other
  // images and plugin-style helps a plain newline, and the installer helps nothing.
  return out + end;
}

// Hides `dev` from help. The flag must already be declared on `f`; if marking fails, an error is
// reported instead.
void markDevHidden(platform::cli::FlagSet& f) {
  if (!f.MarkHidden("dev")) bl::util::Error("error setting op cmd flags: %s\n", "no such flag -dev");
}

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
  // Sets CfgOverridden, the developer switch that the ConfiguredRepository hook installed in
  // AddKubeCommands serves.
  f.Bool(&p.CfgOverridden, "dev", "d", false, kDevUsage);
  markDevHidden(f);
}

// Takes the parameters by value, so the alias rewrites below leave the values the flags wrote
// untouched.
void runImagesList(images::ListImageParams params) {
  constexpr const char* kUsage =
      "Could not list all Docker images: use value for --server-type release or deploy, use --help for details\n";
  if (params.ServerType.empty()) bl::util::Fatal(kUsage);
  // The product-prefixed aliases map to the plain names, e.g. "qz-release" becomes "release".
  // Anything still neither "deploy" nor "release" afterwards, such as "runner", ends the run with
  // the usage message.
  if (params.ServerType == "qz-release") params.ServerType = "release";
  if (params.ServerType == "qz-deploy") params.ServerType = "deploy";
  if (params.ServerType != "deploy" && params.ServerType != "release") bl::util::Fatal(kUsage);
  try {
    images::ListImages(CliVersion, CliNightly, CliSnapshot, params);
  } catch (const std::exception& e) {
    bl::util::Fatal("Could not list all Docker images: %s\n", e.what());
  }
}

// Both the server type and the output file must be non-empty before packing starts; the server
// type is passed on as written.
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

// Any exception from unpacking ends the run with its message.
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
  // std::list never moves its elements, so this pointer stays valid when the second tree adds its
  // own entry. The run callbacks below capture it by value.
  images::Params* params = &trees.emplace_back();

  auto list = std::make_unique<Command>(
      "list", "List all Docker images that are part of Deploy or Release operator installation",
      "\nTo list all Docker images use blueprints values as default values. It can list all images used by operator or "
      "just for specific installation type.\nThe command uses docker command to pull the operator image to gather the "
      "list of images.\n");
  list->example = Examples(
      {{{"List all deploy images used by operator installation"}, "qz kube images list --server-type deploy"},
       {{"List all release images used by operator installation"}, "qz kube images list --server-type release"}},
      "\n        ");
  // `list` and `pack` bind the same List block, so their list flags share storage within one tree;
  // only the subcommand that runs reads it.
  addImagesListFlags(*list, params->List);
  // Copies the List block when the command runs, so runImagesList sees the values parsed for this
  // invocation.
  list->run = [params](Command&, const std::vector<std::string>&) { runImagesList(params->List); };

  auto pack = std::make_unique<Command>(
      "pack", "Pack images into tar.gz package file",
      "\nPack the list of images to the tar.gz package file.\nThe command uses docker command to save the images to "
      "the "
      "tar.gz file. In case the image is not available locally it will be pulled from the registry.\n");
  pack->example = Examples({{{"List and pack all deploy images"},
                             "qz kube images pack --server-type deploy --output-package-file deploy-images.tar.gz"},
                            {{"List and pack all release images"},
                             "qz kube images pack --server-type release --output-package-file release-images.tar.gz"}},
                           "\n");
  addImagesListFlags(*pack, params->List);
  // Only `pack` declares the output file flag, and runImagesPack rejects an empty value.
  pack->LocalFlags().String(&params->Pack.OutputPackageFile, "output-package-file", "p", "",
                            "The output package file where the packed images will be saved");
  pack->run = [params](Command&, const std::vector<std::string>&) { runImagesPack(*params); };

  auto unpack = std::make_unique<Command>(
      "unpack", "Unpack the tar.gz package with images into local docker",
      "\nUnpack is using input tar.gz package file and loads the images into local docker.\nThe comment uses docker "
      "command to load the images.\n");
  unpack->example = Examples(
      {{{"List all packed images and unpack them"}, "qz kube images unpack --input-package-file deploy-images.tar.gz"}},
      "\n");
  unpack->LocalFlags().String(&params->Unpack.InputPackageFile, "input-package-file", "u", "",
                              "The input file from where the packed images are unpacked and loaded into local docker");
  unpack->run = [params](Command&, const std::vector<std::string>&) { runImagesUnpack(*params); };

  imagesCmd.AddCommand(std::move(list));
  imagesCmd.AddCommand(std::move(pack));
  imagesCmd.AddCommand(std::move(unpack));
}

// The common flags of install, upgrade, clean, check and images; which ones a
// command gets depends on its use line alone. `location` is the default blueprint
// repository as the usage texts name it.
void addCommonOpFlags(Command& cmd, const std::string& location) {
  const std::string& use = cmd.use;
  platform::cli::FlagSet& f = cmd.LocalFlags();
  // Every flag binds into the one shared opParams, so `kube install` and `op install` write the
  // same fields.
  op::OpParams& p = opParams;

  // `local-repo` and `repo` both write LocalPath, so either flag sets the same repository source.
  f.String(&p.LocalPath, "local-repo", "l", "",
           platform::gofmt::Sprintf("Provide local folder or zip path where blueprints are located. By default a "
                                    "remote repository is used %s. (The flag has same functionality as --repo, but is "
                                    "deprecated)",
                                    location));
  f.String(&p.LocalPath, "repo", "r", "",
           platform::gofmt::Sprintf("Provide local folder or zip path or URL to the remote zip where blueprints are "
                                    "located. By default a default remote repository is used %s. (The flag is "
                                    "replacing --local-repo flag)",
                                    location));
  f.String(&p.AnswerFile, "answers", "a", "",
           "The file containing answers for the questions. When using an answers file, new yaml files will be "
           "generated from the installation blueprints");
  f.Bool(&p.SkipContextCheck, "skip-context-check", "", false,
         "Skip the context check during command start. Usefull in case of running the kubectl with container service "
         "account");
  f.Bool(&p.QuickSetup, "quick-setup", "Q", false,
         "Do the installation with the minimal amount of questions, using default values where possible.");

  // Only install and upgrade get `files`; install adds clean-before and upgrade adds delete-sts.
  if (use == "install") {
    f.String(&p.ReferenceFiles, "files", "f", "",
             "Do the installation using previously generated yaml files. Use the unique part of any generated answers "
             "file in the 'ormivo' folder as the argument. For example: \"--files 20220824-153907\". The yaml files "
             "from in the same folder will be applied to the cluster. Use this option after customizing the generated "
             "yaml files.");
    f.Bool(&p.CleanBefore, "clean-before", "C", false, "Before install do clean of the resources from the cluster");
  } else if (use == "upgrade") {
    f.String(&p.ReferenceFiles, "files", "f", "",
             "Do the upgrade using previously generated yaml files. Use the unique part of any generated answers file "
             "in the 'ormivo' folder as the argument. For example: \"--files 20220824-153907\" . The yaml files from "
             "in the same folder will be applied to the cluster. Use this option after customizing the generated yaml "
             "files.");
    f.Bool(&p.DeleteSts, "delete-sts", "", false,
           "Delete StatefulSets after applying the custom resource during upgrade");
  }

  constexpr const char* kWaitForReady =
      "Wait for jobs, statefullsets, deployments and pods to be started. Specify the time to wait in minutes before "
      "timing out.";
  // check binds its wait flags to separate *Check fields, both defaulting to 2, which runOpCommand
  // later copies into the shared pair. Every other command except clean, images included, binds
  // WaitForOperator (default 2) and WaitForReady (default 0).
  if (use == "check") {
    f.Bool(&p.IncludeSecrets, "include-secrets", "i", false, "Also do a dump of the secrets data, by default disabled");
    f.Bool(&p.SkipCollectingResources, "skip-collecting", "s", false,
           "Do no collect the describe details, yaml and logs from the resources available in the deployment");
    f.Bool(&p.ZipFiles, "zip-files", "z", false,
           "Store the results of the check and all collected files as a zip file in the working directory");
    f.Uint(&p.WaitForOperatorCheck, "wait-for-operator", "o", 2,
           "Wait for availability of the Ormivo operator that manages product installation. Specify the time to wait "
           "in minutes before timing out.");
    f.Uint(&p.WaitForReadyCheck, "wait-for-ready", "w", 2, kWaitForReady);
  } else if (use != "clean") {
    f.Uint(&p.WaitForOperator, "wait-for-operator", "o", 2,
           "Wait for availability of operator that manages product installation. Specify the time to wait in minutes "
           "before timing out.");
    f.Uint(&p.WaitForReady, "wait-for-ready", "w", 0, kWaitForReady);
  }

  // Every command except check gets `dry-run`.
  if (use != "check") {
    f.Bool(&p.DryRun, "dry-run", "D", false,
           "Create files only. Nothing will be applied to the Kubernetes cluster. Apply the generated files to the "
           "cluster by using the --files");
  }
  // Only clean and install get the deletion flags. The -1 default is the negative value the usage
  // text calls ignored.
  if (use == "clean" || use == "install") {
    f.Int(&p.CleanGracePeriod, "clean-grace-period", "G", -1,
          "Period of time in seconds given to the resource to terminate gracefully. Ignored if negative. Set to 1 for "
          "immediate shutdown. Can only be set to 0 when --clean-force is true (force deletion).");
    f.Bool(&p.CleanForce, "clean-force", "F", false,
           "If true, immediately remove resources from API and bypass graceful deletion. Note that immediate deletion "
           "of some resources may result in inconsistency or data loss and requires confirmation.");
  }
  // The log window and Helm status flags go to every command but clean.
  if (use != "clean") {
    f.Int32(&p.LogSinceTime, "log-since-time", "t", 60,
            "Collect Kubernetes logs for the specified time when waiting for resources or running the check command. "
            "Specify time in minutes.");
    f.Bool(&p.ShowHelmStatus, "show-helm-status", "H", false,
           "Print the Helm release status block after the operator becomes available");
  }

  // The hidden dev switch and skip-prompts are added to every command regardless of its use line.
  f.Bool(&p.CfgOverridden, "dev", "d", false, kDevUsage);
  markDevHidden(f);
  f.Bool(&p.SkipPrompts, "skip-prompts", "S", false, "Skip confirmation prompts");
}

// Flags of `apply`, bound into the shared kubeApplyOptions; apply receives none of the common
// installer flags.
void addKubeApplyFlags(Command& cmd) {
  platform::cli::FlagSet& f = cmd.LocalFlags();
  KubeApplyOptions& o = kubeApplyOptions;
  f.String(&o.Files, "files", "f", "", "Path to the template directory to apply (required)");
  f.String(&o.Namespace, "namespace", "n", "", "Kubernetes namespace to apply into (required)");
  f.String(&o.ServerType, "server-type", "s", "", "Server type: release, deploy, release-runner (required)");
  f.String(&o.ReleaseName, "release-name", "", "",
           "Helm release name (release-runner only, defaults to \"release-runner\")");
  f.Bool(&o.CreateNamespace, "create-namespace", "", false,
         "Create the namespace if it does not exist (release-runner only)");
  f.Bool(&o.DryRun, "dry-run", "D", false, "Print what would be applied without making changes");
  f.Uint(&o.WaitForOperator, "wait-for-operator", "o", 2,
         "Wait for availability checks during apply. Specify the time to wait in minutes before timing out.");
  f.Bool(&o.SkipPrompts, "skip-prompts", "S", false, "Skip confirmation prompts");
  // The three are declared just above, so marking cannot fail.
  f.MarkRequired("files");
  f.MarkRequired("namespace");
  f.MarkRequired("server-type");
}

void runKubeApply() {
  const KubeApplyOptions& o = kubeApplyOptions;
  // Passes every apply option through as parsed.
  try {
    op::DoKubeApplyFromFiles(o.Files, o.Namespace, o.ServerType, o.ReleaseName, o.CreateNamespace, o.DryRun,
                             o.WaitForOperator, o.SkipPrompts);
  } catch (const bl::util::RunEnd& e) {
    endRun(e);
  } catch (const std::exception& e) {
    endRun(e, "%s\n");
  }
}

// Runs the blueprint workflow over the configured context, with generated output tracked under the
// blueprint output folder name. The three build strings are passed on untouched.
void DoOp(qz::Context& context, const std::string& cliVersion, const std::string& cliNightly,
          const std::string& cliSnapshot) {
  bl::blueprint::GeneratedBlueprint generated(bl::blueprint::OutputFolderName);
  // KeepFiles is turned on for every installer run before the workflow starts; no flag sets it.
  opParams.KeepFiles = true;
  try {
    op::InvokeBlueprintAndSeed(context.BlueprintContext, cliVersion, cliNightly, cliSnapshot, generated, opParams);
  } catch (const bl::util::RunEnd& e) {
    endRun(e);
  } catch (const std::exception& e) {
    // What the workflow hands back (WorkflowError) is reported as a failed blueprint run.
    endRun(e, "Error while invoking blueprint: %s\n");
  }
}

// Shared run body of install, upgrade, clean and check; `cmd.use` tells them apart.
void runOpCommand(const Command& cmd) {
  qz::Context context;
  try {
    // The context comes from the global configuration with no extra inputs and an empty SCM
    // record. A failure here ends the run before opParams is touched.
    context = qz::BuildContext(platform::config::Global(), nullptr, {}, qz::SCMInfo{}, CliVersion);
  } catch (const std::exception& e) {
    bl::util::Fatal("Error while reading configuration: %s\n", std::string(e.what()));
  }
  if (bl::util::VerboseMode) context.PrintConfiguration();
  // ProcessType carries the subcommand name, e.g. "upgrade", into the workflow.
  opParams.ProcessType = cmd.use;
  // For example, `check --wait-for-ready 5` sets WaitForReadyCheck to 5, which then overwrites
  // WaitForReady below.
  if (cmd.use == "check") {
    // The rest of the installer reads one pair of wait fields, whatever the command.
    opParams.WaitForOperator = opParams.WaitForOperatorCheck;
    opParams.WaitForReady = opParams.WaitForReadyCheck;
  }
  DoOp(context, CliVersion, CliNightly, CliSnapshot);
}

// Builds one installer subcommand whose run callback goes through runOpCommand. Its flags are
// added later by initCommand, once the command sits in its tree.
std::unique_ptr<Command> newOpCommand(const char* use, const char* shortText, const char* longText,
                                      std::string example) {
  auto cmd = std::make_unique<Command>(use, shortText, longText);
  cmd->example = std::move(example);
  cmd->run = [](Command& self, const std::vector<std::string>&) { runOpCommand(self); };
  return cmd;
}

// One tree, `kube` or `op`: the parent gets install, upgrade, clean, check, images
// and apply, in that order.
void initCommand(Command& root, std::unique_ptr<Command> parent) {
  // The default repository URL is derived from the CLI build values. It is shown in each command's
  // repository flag usage and in the "Download the files from" example lines.
  const std::string location = op::GetHttpRepoUrl(CliVersion, CliNightly, CliSnapshot);
  const std::string downloadFrom = "Download the files from " + location;

  auto install = newOpCommand(
      "install", "Install Deploy or Release on a Kubernetes cluster",
      "\nInstall Deploy or Release on a Kubernetes cluster.\nYou need to have kubectl installed and configured for the "
      "target Kubernetes cluster.",
      Examples({
          {{"Basic command to start installation"}, "qz kube install"},
          {{"Installation with the minimal amount of questions"}, "qz kube install --quick-setup"},
          {{"Do the installation and wait until all services are up and running in Kubernetes. Times out after 5 "
            "minutes."},
           "qz kube install --wait-for-ready 5"},
          {{"Remove previously installed resources from the namespace before installation."},
           "qz kube install --clean-before"},
          {{"Generate the installation files but do not install the product on the Kubernetes cluster yet. You can "
            "use the files later."},
           "qz kube install --dry-run"},
          {{"Install using files that were previously generated.",
            "For example, if you want to check the generated yaml before installation, do a dry-run first, check the "
            "files, and then use this command to do the installation."},
           "qz kube install --files 20220824-153907"},
          {{"Install using the answers file from a previous run, skipping confirmation prompts and showing debug "
            "information. This will regenerate the yaml files."},
           "qz kube install --verbose --skip-prompts --answers ormivo/generated-answers.yaml"},
          {{"Install using locally downloaded blueprints.", downloadFrom}, "qz kube install --repo ./qz-op-blueprints"},
      }));

  auto upgrade = newOpCommand(
      "upgrade", "Upgrade Deploy or Release from a previous version already running on a Kubernetes cluster",
      "\nUpgrade an existing installation of Deploy or Release on a Kubernetes cluster. Supports upgrades from both "
      "operator and helm chart installations. Running the command will generate new files in the ormivo folder.",
      Examples({
          {{"Basic command to start upgrade"}, "qz kube upgrade"},
          {{"Do the upgrade and wait until all services are up and running in Kubernetes. Times out after 5 "
            "minutes."},
           "qz kube upgrade --wait-for-ready 5"},
          {{"Generate the installation files but do not upgrade the product on the Kubernetes cluster yet. You can "
            "use the files later."},
           "qz kube upgrade --dry-run"},
          {{"Upgrade using files that were previously generated.",
            "For example, if you want to check the generated yaml before upgrading, do a dry run first, check the "
            "files, and then use this command to start the upgrade."},
           "qz kube upgrade --files 20220824-153907"},
          {{"Upgrade using the answers file from a previous run, skipping confirmation prompts and showing debug "
            "information. This will regenerate the yaml files."},
           "qz kube upgrade --verbose --skip-prompts --answers ./answers.yaml"},
          {{"Upgrade using locally downloaded blueprints.", downloadFrom}, "qz kube upgrade --repo ./qz-op-blueprints"},
      }));

  auto clean = newOpCommand(
      "clean", "Remove Deploy or Release and the associated resources from a Kubernetes cluster",
      "\nRemove Deploy or Release products and the associated resources from a Kubernetes cluster",
      Examples({
          {{"Basic command to remove a product"}, "qz kube clean"},
          {{"Create an answers file but do not perform the cleaning"}, "qz kube clean --dry-run"},
          {{"Remove the installation, using an answers file from a previous run and skipping confirmation prompts "
            "and showing debug information"},
           "qz kube clean --verbose --skip-prompts --answers ./answers.yaml"},
          {{"Clean using locally downloaded blueprints.", downloadFrom}, "qz kube clean --repo ./qz-op-blueprints"},
      }));

  auto check = newOpCommand(
      "check", "Check if the installation of Deploy or Release was successful and collect troubleshooting information",
      "\nCheck if the installation of Deploy or Release was successful and collect troubleshooting information in "
      "case of errors.",
      Examples({
          {{"Basic command to check installation"}, "qz kube check"},
          {{"Check installation, allowing 5 minutes for all resources to come up. Save the collected data as a zip "
            "file in the current directory."},
           "qz kube check --wait-for-ready 5 --wait-for-operator 5 --zip-files"},
          {{"Check using locally downloaded blueprints.", downloadFrom}, "qz kube check --repo ./qz-op-blueprints"},
      }));

  auto apply = std::make_unique<Command>(
      "apply", "Apply kubernetes resources from a reference template directory",
      "\nApply Kubernetes resources directly from a reference template directory.\nThis command does not use an "
      "answers file. It uses either kubectl apply\n(for release/deploy) or helm install/upgrade (for release-runner).");
  // The apply examples are indented 12 spaces instead of the default 8 and end with nothing.
  apply->example = Examples(
      {
          {{"Apply release templates with kubectl"},
           "qz kube apply --files ./ormivo/ozm-release/ns/20260708-120000/kubernetes --namespace ns --server-type "
           "release"},
          {{"Apply deploy templates with kubectl"},
           "qz kube apply -f ./ormivo/ozm-deploy/ns/20260708-120000/kubernetes -n ns -s deploy"},
          {{"Apply release runner chart+values with helm (install or upgrade)"},
           "qz kube apply -f ./ormivo/ozm-release-runner/ns/20260708-120000/kubernetes -n ns -s release-runner"},
      },
      "", 12);
  apply->run = [](Command&, const std::vector<std::string>&) { runKubeApply(); };

  auto images = std::make_unique<Command>(
      "images", "Manage images used by the operator installation",
      "List the images used by the operator installation, pack them into a tar.gz package file, or unpack the package "
      "file into local docker.");
  images->example = Examples({
      {{"List all images used by the operator installation"}, "qz kube images list --server-type deploy"},
      {{"Pack all images used by the operator installation into a tar.gz package file"},
       "qz kube images pack --server-type deploy --output-package-file deploy-images.tar.gz"},
      {{"Unpack the tar.gz package file with images into local docker"},
       "qz kube images unpack --input-package-file deploy-images.tar.gz"},
  });
  // The images subtree gets its own parameter block here, before the parent is attached to the
  // root.
  initImagesCommand(*images);

  // AddCommand returns a reference to the added command, so flags are attached once each command
  // is in the tree. `parent` is empty after this move.
  Command& tree = root.AddCommand(std::move(parent));
  // Iterating over pointers lets each unique_ptr be moved out in place, leaving the five locals
  // empty after the loop. images gets the common installer flags too, on top of its own
  // subcommands.
  for (auto* sub : {&install, &upgrade, &clean, &check, &images}) {
    addCommonOpFlags(tree.AddCommand(std::move(*sub)), location);
  }
  // apply is added last and gets only its own flags.
  addKubeApplyFlags(tree.AddCommand(std::move(apply)));
}

// The developer switch of the images commands reads the versions from the active
// repository of the user's configuration.
std::shared_ptr<bl::repository::BlueprintRepository> configuredRepository() {
  // A full context is built on each call, so every use reads the current global configuration.
  return bl::qz::BuildContext(platform::config::Global(), CliVersion).BlueprintContext.ActiveRepo;
}

}  // namespace

// Installs the repository hook for the images code before building the trees, then adds `kube` and
// the deprecated `op`. Each tree has its own subcommand objects, but both share opParams and
// kubeApplyOptions.
void AddKubeCommands(platform::cli::Command& root) {
  images::ConfiguredRepository = configuredRepository;
  // Used only in the two long texts; initCommand computes the same URL again for its flag usages
  // and examples.
  std::string location = op::GetHttpRepoUrl(CliVersion, CliNightly, CliSnapshot);

  auto kube = std::make_unique<Command>("kube", kShort);
  kube->longText = platform::gofmt::Sprintf(
      "\nInstall, upgrade or clean Ormivo Deploy or Ormivo Release on a Kubernetes cluster using operator "
      "technology.\n\nInstallation blueprint files are used from %s.\n\nYou need to have kubectl installed and "
      "configured for the target Kubernetes cluster.\n",
      location);
  initCommand(root, std::move(kube));

  auto opCmd = std::make_unique<Command>("op", kShort);
  opCmd->longText = platform::gofmt::Sprintf(
      "\nInstall, upgrade or clean Ormivo Deploy or Ormivo Release on a Kubernetes cluster. This utility generates "
      "the needed yaml files for an operator-based installation of the products and uses 'kubectl' to apply them in "
      "the right order.\nInstallation blueprint files are used from %s.\nYou need to have kubectl installed and "
      "configured for the target Kubernetes cluster.\n",
      location);
  // Only `op` carries the deprecation message; its subcommands are built by the same initCommand
  // as those of `kube`.
  opCmd->deprecated = "and will be removed in the next release. Please use \"kube\" command instead.\n";
  initCommand(root, std::move(opCmd));
}

}  // namespace cmd
