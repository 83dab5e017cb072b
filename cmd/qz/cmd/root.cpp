/*
 * Builds the `qz` command tree and its global flags, and sets up the configuration.
 * BuildCommandTree adds the commands, registers initConfig as the root's initialize hook and binds
 * --config to cfgFile. Each server flag is bound to a registry key, so flag, environment and file
 * values meet under one key. initConfig copies the credentials variables, picks and reads the
 * config file, writing a default file and retrying while it is missing, then sets the transfer
 * limits. Execute runs the tree and turns run ends and command-line errors into the end of the
 * process.
 */
#include "cmd/qz/cmd/root.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>

#include "blueprint-library/pkg/blueprint/blueprint_context.h"
#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "cmd/qz/cmd/apply.h"
#include "cmd/qz/cmd/build_settings.h"
#include "cmd/qz/cmd/default_config.h"
#include "cmd/qz/cmd/generate.h"
#include "cmd/qz/cmd/plugin.h"
#include "cmd/qz/cmd/preview.h"
#include "platform/config/config.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/http/client.h"
#include "platform/proc/command.h"
#include "platform/proc/env.h"

namespace cmd {

using bl::util::Fatal;
using bl::util::Info;
using bl::util::Verbose;

// Seams held as function objects so that tests and main can swap them; Logout stays a no-op until
// main binds it.
std::function<void()> writeDefaultConfigurationFile = writeDefaultConfigFile;
std::function<void(platform::cli::FlagSet&)> SetRootFlags = bl::blueprint::SetRootFlags;
std::function<void()> Logout = [] {};

namespace {

std::string cfgFile;
// Counts missing-config rounds over the whole process, not per initConfig call, so a second call
// starts from where the first stopped.
int defaultConfigAttempts = 0;

struct ServerFlag {
  const char* flag;
  const char* key;
  const char* def;
  const char* usage;
};

// A whole number above zero from a setting, or the default when the setting is not given.
std::uint64_t PositiveSetting(const platform::config::Registry& reg, const std::string& key, std::uint64_t def) {
  // Parses with from_chars and requires the whole text to be consumed: "1048576" gives 1048576,
  // while "0", "12k", "-1", " 5" or a value past 2^64-1 are fatal; an empty setting returns def
  // unchanged.
  std::string text = reg.GetString(key);
  if (text.empty()) return def;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) {
    Fatal("Invalid value %q for %s: a whole number above zero is required\n", text, key);
  }
  return value;
}

// Limits of every transfer: how much a reply read into memory and a download to
// disk may hold, and how long a transfer may go without receiving anything.
void applyTransferLimits(const platform::config::Registry& reg) {
  // Each limit's current value serves as its default, so an absent setting keeps it; the reply
  // limit is set first because the two copies below take it.
  platform::http::MaxReplyBytes = PositiveSetting(reg, "qz-http.max-reply-size", platform::http::MaxReplyBytes);
  // Files named by the user and read whole, and the captured output of outside
  // programs, get the same bound as replies.
  platform::fs::MaxReadBytes = platform::http::MaxReplyBytes;
  platform::proc::MaxOutputBytes = platform::http::MaxReplyBytes;
  platform::http::MaxDownloadBytes =
      PositiveSetting(reg, "qz-http.max-download-size", platform::http::MaxDownloadBytes);
  platform::http::IdleLimit = std::chrono::seconds(static_cast<std::int64_t>(
      PositiveSetting(reg, "qz-http.idle-timeout", static_cast<std::uint64_t>(platform::http::IdleLimit.count()))));
}

}  // namespace

platform::cli::Command& RootCmd() {
  static platform::cli::Command root(
      "qz", "The qz command line tool interacts with  and Ormivo Deploy",
      std::string("QZ Cli ") + CliVersion +
          "\nThe qz command line tool provides a fast and straightforward method for provisioning\n"
          "Ormivo Release and Ormivo Deploy with YAML files. The files can include items like\n"
          "releases, pipelines, applications and target environments.");
  return root;
}

// Adds the commands in the listed order, registers initConfig as the initialize hook, then
// declares the root's persistent flags, binding --config to cfgFile, which initConfig reads.
void BuildCommandTree() {
  platform::cli::Command& root = RootCmd();
  AddApplyCommand(root);
  AddBlueprintCommand(root);
  AddGenerateCommand(root);
  AddLicenseCommand(root);
  AddKubeCommands(root);
  AddPluginCommand(root);
  AddPreviewCommand(root);
  AddVersionCommand(root);
  AddWrapperCommand(root);
  root.OnInitialize(initConfig);
  PrepareRootCmdFlags(root, cfgFile);
}

void PrepareRootCmdFlags(platform::cli::Command& root, std::string& cfg) {
  platform::cli::FlagSet& flags = root.PersistentFlags();
  flags.String(&cfg, "config", "", "", "config file (default: $HOME/.nuvemtra/config.yaml)");
  flags.Bool(&bl::util::QuietMode, "quiet", "q", false, "suppress all output, except for errors");
  flags.Bool(&bl::util::VerboseMode, "verbose", "v", false, "verbose output");
  // Each row names the flag, the registry key it is bound to, its default and its help text.
  static const ServerFlag serverFlags[] = {
      {"qz-deploy-url", "qz-deploy.url", "http://localhost:4516/", "URL to access the Ormivo Deploy server"},
      {"qz-deploy-username", "qz-deploy.username", DefaultUsername, "Username to access the Ormivo Deploy server"},
      {"qz-deploy-password", "qz-deploy.password", DefaultPassword, "Password to access the Ormivo Deploy server"},
      {"qz-deploy-token", "qz-deploy.token", "", "Personal access token to access the Ormivo Deploy server"},
      {"qz-deploy-authmethod", "qz-deploy.authmethod", "http",
       "Authentication method to access the Ormivo Deploy server, possible values are http, basic, token"},
      {"qz-release-url", "qz-release.url", "http://localhost:5516/", "URL to access the Ormivo Release server"},
      {"qz-release-username", "qz-release.username", DefaultUsername, "Username to access the Ormivo Release server"},
      {"qz-release-password", "qz-release.password", DefaultPassword, "Password to access the Ormivo Release server"},
      {"qz-release-token", "qz-release.token", "", "Personal access token to access the Ormivo Release server"},
      {"qz-release-authmethod", "qz-release.authmethod", "http",
       "Authentication method to access the Ormivo Release server, possible values are http, basic, token"},
  };
  platform::config::Registry& reg = platform::config::Global();
  for (const ServerFlag& f : serverFlags) {
    // No variable backs the flag (nullptr), so its value is reached only through the registry key
    // bound next.
    platform::cli::Flag& flag = flags.String(nullptr, f.flag, "", f.def, f.usage);
    reg.BindFlag(f.key, &flag);
  }
  SetRootFlags(flags);
}

void setEnvVariableIfNotPresent(const std::string& name, const std::string& value) {
  // A variable that exists wins even when it is empty, so QZ_DEPLOY_USERNAME="" is kept over the
  // credentials value.
  if (!platform::proc::LookupEnv(name)) platform::proc::Setenv(name, value);
}

// Splits QZ_<server>_CREDENTIALS at every colon and needs exactly two parts: u:p gives u and p,
// and : gives two empty strings, while abc, an empty value or a:b:c throws; an unset variable does
// nothing.
void processServerCredentials(const std::string& server) {
  std::string name = platform::gofmt::Sprintf("QZ_%s_CREDENTIALS", server);
  auto value = platform::proc::LookupEnv(name);
  if (!value) return;
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t colon = value->find(':', start);
    // When no colon is left, colon is npos and the length wraps, so substr takes the rest of the
    // text.
    parts.push_back(value->substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 2) {
    throw platform::errors::Errorf(
        "environment variable %s has an invalid format. It must container a username and a password separated by a "
        "colon",
        name);
  }
  setEnvVariableIfNotPresent(platform::gofmt::Sprintf("QZ_%s_USERNAME", server), parts[0]);
  setEnvVariableIfNotPresent(platform::gofmt::Sprintf("QZ_%s_PASSWORD", server), parts[1]);
}

void ProcessCredentials() {
  processServerCredentials("DEPLOY");
  processServerCredentials("RELEASE");
}

// Each round of the loop redoes the whole setup. Only a missing config file starts another round;
// any other read error is fatal, and success returns after the transfer limits are set.
void initConfig() {
  platform::config::Registry& reg = platform::config::Global();
  while (true) {
    try {
      ProcessCredentials();
    } catch (const std::exception& e) {
      Fatal("Error processing server credentials:\n%s", e.what());
    }
    if (bl::util::QuietMode && bl::util::VerboseMode)
      Fatal("Cannot use --quiet (-q) and --verbose (-v) flags together\n");

    // The file is chosen in this order: --config, then QZ_CONFIG, then the default path if it
    // exists.
    if (!cfgFile.empty()) {
      reg.SetConfigFile(cfgFile);
    } else if (std::string env = platform::proc::Getenv("QZ_CONFIG"); !env.empty()) {
      reg.SetConfigFile(env);
    } else {
      std::string path;
      try {
        path = bl::util::DefaultConfigfilePath();
      } catch (const std::exception& e) {
        Fatal("Could not get config file location:\n%s", e.what());
      }
      // Only a file that plainly does not exist is passed over; any other trouble
      // shows when the file is read.
      struct stat st;
      // When the default file is missing, no file is set; the not-found branch below then writes
      // it, and the next round picks it up.
      if (stat(path.c_str(), &st) == 0 || errno != ENOENT) reg.SetConfigFile(path);
    }

    reg.SetEnvKeyReplacer({{"-", "_"}, {".", "_"}});
    reg.AutomaticEnv();
    reg.SetConfigType("yaml");

    try {
      reg.ReadInConfig();
      Verbose("Using configuration file: %s\n", reg.ConfigFileUsed());
      applyTransferLimits(reg);
      return;
    } catch (const platform::config::ConfigFileNotFound&) {
      Verbose("No configuration file found. Using default configuration and command line options\n");
      std::string lastError;
      bool failed = false;
      try {
        writeDefaultConfigurationFile();
      } catch (const std::exception& e) {
        failed = true;
        lastError = e.what();
        Info("Could not write default configuration: %s/n", lastError);
      }
      if (++defaultConfigAttempts >= 5) {
        // If the fifth round's write failed, its error is the one reported.
        if (failed) Fatal("Cannot read generated config (%s) after 5 attempts: %s\n", reg.ConfigFileUsed(), lastError);
        Fatal("Cannot read generated config (%s) after 5 attempts: %s\n", reg.ConfigFileUsed(), nullptr);
      }
    } catch (const std::exception& e) {
      Fatal("Cannot read config file %s: %s\n", reg.ConfigFileUsed(), e.what());
    }
  }
}

// A command-line error is fatal here; any other exception passes on to main, which logs out and
// exits with 2.
void Execute(const std::vector<std::string>& args) {
  try {
    RootCmd().Execute(args);
  } catch (const bl::util::RunEnd& e) {
    // Ends without unwinding further: no logout, as a Fatal at the failing spot.
    bl::util::EndRun(e);
  } catch (const platform::cli::Error& e) {
    Fatal("Error occurred when running command: %s\n", e.what());
  }
}

}  // namespace cmd
