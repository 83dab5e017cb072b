/*
 * Builds the `plugin` command with a `deploy` and a `release` subtree. ServerCommand makes each
 * subtree from a ServerKind that supplies the product name, file extension and default Nexus
 * coordinates. Each subtree offers list, install, cancel-install, and repository list and
 * plugin-list. Flag values land in a static Params block per subtree, which the run callbacks
 * capture by pointer. Each callback checks the required values, creates a fresh plugin management
 * object for the kind, and ends the run with a message if that object throws.
 */
#include "cmd/qz/cmd/plugin.h"

#include <memory>
#include <string>
#include <vector>

#include "blueprint-library/pkg/util/status.h"
#include "cmd/qz/cmd/build_settings.h"
#include "pkg/plugin/plugin.h"
#include "platform/gofmt/gofmt.h"
#include "platform/text/ascii.h"

namespace cmd {

namespace {

using bl::util::Fatal;
using platform::cli::Command;
using platform::gofmt::Sprintf;

// What tells the two server trees apart.
struct ServerKind {
  // Subcommand name, also used in the example command lines.
  const char* use;
  const char* product;
  // Plugin file extension, shown in the file flag usage and in the install examples.
  const char* extension;
  // Default of the repository flag and the sample value in the plugin-list help.
  const char* defaultRepository;
  // Default of the group flag.
  const char* defaultGroup;
};

constexpr ServerKind kDeploy{"deploy", "Deploy", "qzdp", "qzd-official", "com.nuvemtra.plovent.plugins"};
constexpr ServerKind kRelease{"release", "Release", "jar", "qzr-official", "com.nuvemtra.qzrelease.plugins"};

// Fills two named placeholders with ReplaceAll rather than Sprintf, since each appears several
// times. For kDeploy, "qz plugin %s:type install -f plugin-name-23.3.0.%s:suffix" becomes "qz
// plugin deploy install -f plugin-name-23.3.0.qzdp".
std::string InstallExamples(const ServerKind& k) {
  std::string text =
      "\n        # Install plugin from default repository\n"
      "        qz plugin %s:type install -p plugin-name -V 23.1.1\n\n"
      "        # Install or update plugin from %s:suffix file\n"
      "        qz plugin %s:type install -f plugin-name-23.3.0.%s:suffix\n\n"
      "        # Update plugin from %s:suffix file, it will fail if the plugin is not already installed\n"
      "        qz plugin %s:type install --update-only -f plugin-name-23.3.0.%s:suffix\n\n"
      "        # Install or update plugin from %s:suffix file with existing plugin name (if exists)\n"
      "        qz plugin %s:type install -p plugin-name -f plugin-name-23.3.0.%s:suffix";
  return platform::text::ReplaceAll(platform::text::ReplaceAll(text, "%s:type", k.use), "%s:suffix", k.extension);
}

std::string RepositoryUsage(const ServerKind& k) {
  return Sprintf(
      "The Nexus repository ID on which plugin is accessible (in case of 3rd party plugins it should be __local__); "
      "for example, %s.",
      k.defaultRepository);
}

// The five coordinate flags of install and cancel-install.
void CoordinateFlags(Command& c, plugin::CommonPluginParams& p, const ServerKind& k) {
  auto& f = c.LocalFlags();
  // Repository and group start from the kind's defaults, while plugin, version and type start
  // empty.
  f.String(&p.Repository, "repository", "r", k.defaultRepository, RepositoryUsage(k));
  f.String(&p.Group, "group", "g", k.defaultGroup,
           "The coordinates of plugin on the Nexus repository (in case of 3rd party plugins it should be __local__)");
  f.String(&p.Artifact, "plugin", "p", "", "The name of artifact on the Nexus repository.");
  f.String(&p.Version, "version", "V", "", "Plugin version.");
  f.String(&p.PluginType, "type", "t", "", "Plugin type (jar or zip). Optional, appended to the repository URL.");
}

// A new management object is created on each run, tied to the CLI version and the kind's product
// name.
std::unique_ptr<plugin::Management> Management(const ServerKind& k) {
  return plugin::CreateManagement(CliVersion, k.product);
}

// `params` receives the tree's flags and must live as long as the tree.
std::unique_ptr<Command> ServerCommand(const ServerKind& k, plugin::Params* params) {
  auto server =
      std::make_unique<Command>(k.use, Sprintf("List and manage Ormivo %s plugins.", k.product),
                                Sprintf("\nInstall, upgrade or cancel installation Ormivo %s plugins.\n", k.product));

  auto list = std::make_unique<Command>("list", Sprintf("List %s plugins", k.product),
                                        Sprintf("\nList all %s plugins.\n", k.product));
  list->example = Sprintf("\n        # List all plugins\n        qz plugin %s list", k.use);
  // Captures the kind by value, so the callback does not depend on the reference passed to
  // ServerCommand.
  list->run = [k](Command&, const std::vector<std::string>&) {
    try {
      Management(k)->List();
    } catch (const std::exception& e) {
      Fatal("Error while listing plugins: %s\n", e.what());
    }
  };
  server->AddCommand(std::move(list));

  auto install = std::make_unique<Command>(
      "install", Sprintf("Install or update %s plugins", k.product),
      Sprintf("\nInstall or update %s plugins. It is doing installation if plugin is not already on %s, in other way "
              "it is doing upgrade.\n",
              k.product, k.product));
  install->example = InstallExamples(k);
  CoordinateFlags(*install, params->Install.PluginParams, k);
  install->LocalFlags().String(&params->Install.FilePath, "file", "f", "",
                               Sprintf("Plugin filename, e.g. plugin-name-9.2.0.%s", k.extension));
  install->LocalFlags().Bool(&params->Install.InstallOnly, "install-only", "I", false,
                             "Execute just installation part, if plugin was already installed, it will fail");
  install->LocalFlags().Bool(&params->Install.UpdateOnly, "update-only", "U", false,
                             "Execute just update part, if plugin was not installed, it will fail");
  // Captures `params` by pointer; the static blocks in AddPluginCommand keep it valid.
  install->run = [k, params](Command&, const std::vector<std::string>&) {
    const plugin::InstallPluginParams& p = params->Install;
    // Coordinates are checked only when no file is given, so with -f the plugin name, repository,
    // group and version may all be empty. The checks run in order, so a missing plugin name is
    // reported first.
    if (p.FilePath.empty()) {
      if (p.PluginParams.Artifact.empty()) {
        Fatal(
            "Use just: -p or --plugin to install from repository, or -f or --file to install the plugin from the "
            "file\n");
      }
      if (p.PluginParams.Repository.empty()) {
        Fatal("Use of -r or --repository is mandatory to reference specific repository\n");
      }
      if (p.PluginParams.Group.empty()) Fatal("Use of -g or --group is mandatory to reference specific group\n");
      if (p.PluginParams.Version.empty()) {
        Fatal("Use of -V or --version is mandatory to reference specific plugin version\n");
      }
    }
    try {
      Management(k)->Install(p);
    } catch (const std::exception& e) {
      Fatal("Error while installing plugin: %s\n", e.what());
    }
  };
  server->AddCommand(std::move(install));

  auto cancel = std::make_unique<Command>(
      "cancel-install", "Cancel install plugins that are in 'READY FOR INSTALL' status",
      Sprintf(
          "\nCancel installation of %s plugins. It can only perform cancel installation to the plugins which are in "
          "'READY FOR INSTALL' status.\n",
          k.product));
  cancel->example = Sprintf(
      "\n        # Cancel installation plugin from default repository\n"
      "        qz plugin %s cancel-install -p plugin-name -V 23.1.1\n\n"
      "        # Cancel installation plugin from default repository, without version\n"
      "        qz plugin %s cancel-install -p plugin-name",
      k.use, k.use);
  CoordinateFlags(*cancel, params->Uninstall.PluginParams, k);
  // Cancel always needs repository, group and plugin but not a version, matching its second
  // example.
  cancel->run = [k, params](Command&, const std::vector<std::string>&) {
    const plugin::CommonPluginParams& p = params->Uninstall.PluginParams;
    if (p.Repository.empty()) Fatal("Use of -r or --repository is mandatory to reference specific repository\n");
    if (p.Group.empty()) Fatal("Use of -g or --group is mandatory to reference specific group\n");
    if (p.Artifact.empty()) {
      Fatal(
          "Use of -p or --plugin is mandatory to reference specific plugin in case you are not installing the "
          "plugin from file\n");
    }
    try {
      // The whole Uninstall block is passed on, not just its coordinates.
      Management(k)->Uninstall(params->Uninstall);
    } catch (const std::exception& e) {
      Fatal("Error while uninstalling plugins: %s\n", e.what());
    }
  };
  server->AddCommand(std::move(cancel));

  auto repository = std::make_unique<Command>("repository", "View repositories and plugins",
                                              Sprintf("\nList %s plugin repositories and plugins.", k.product));
  auto repoList = std::make_unique<Command>("list", Sprintf("List %s plugin repositories", k.product),
                                            Sprintf("\nList %s plugin repositories.\n", k.product));
  repoList->example = Sprintf("\n        # List plugin repositories\n        qz plugin %s repository list", k.use);
  repoList->run = [k](Command&, const std::vector<std::string>&) {
    try {
      Management(k)->RepositoryList();
    } catch (const std::exception& e) {
      Fatal("Error while listing repositories: %s\n", e.what());
    }
  };
  repository->AddCommand(std::move(repoList));

  auto pluginList = std::make_unique<Command>("plugin-list", Sprintf("List %s plugin repository plugins", k.product),
                                              Sprintf("\nList %s plugin repository plugins.\n", k.product));
  pluginList->example = Sprintf(
      "\n        # List plugin repositories for repository %s\n        qz plugin %s repository plugin-list -r %s",
      k.defaultRepository, k.use, k.defaultRepository);
  pluginList->LocalFlags().String(&params->RepositoryPluginList.Repository, "repository", "r", "", RepositoryUsage(k));
  pluginList->run = [k, params](Command&, const std::vector<std::string>&) {
    // plugin-list's repository flag has no default, so -r must be given.
    if (params->RepositoryPluginList.Repository.empty()) {
      Fatal("Use of -r or --repository is mandatory to reference specific repository\n");
    }
    try {
      Management(k)->RepositoryPluginList(params->RepositoryPluginList);
    } catch (const std::exception& e) {
      Fatal("Error while listing repository plugins: %s\n", e.what());
    }
  };
  repository->AddCommand(std::move(pluginList));
  server->AddCommand(std::move(repository));
  return server;
}

}  // namespace

// Each subtree gets its own static Params, so deploy and release flags never share fields and stay
// valid for the callbacks after this function returns.
void AddPluginCommand(Command& root) {
  auto pluginCmd =
      std::make_unique<Command>("plugin", "List and manage Ormivo Deploy and Release plugins.",
                                "\nInstall, upgrade or cancel installation Ormivo Deploy and Release plugins.\n");
  static plugin::Params deployParams;
  static plugin::Params releaseParams;
  pluginCmd->AddCommand(ServerCommand(kDeploy, &deployParams));
  pluginCmd->AddCommand(ServerCommand(kRelease, &releaseParams));
  root.AddCommand(std::move(pluginCmd));
}

}  // namespace cmd
