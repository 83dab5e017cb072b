#pragma once
// The root command `qz`, its global flags, the start-up step that reads the
// configuration, and the execution of the command tree.
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/cli/command.h"

namespace cmd {

// The process-wide command tree; BuildCommandTree fills it.
platform::cli::Command& RootCmd();
// Adds every command to the root, in registration order, and sets up the root.
void BuildCommandTree();

void PrepareRootCmdFlags(platform::cli::Command& root, std::string& cfgFile);
void initConfig();
// Copies the credentials variables into the user name and password variables; throws
// platform::errors::Error for a malformed value.
void ProcessCredentials();
void processServerCredentials(const std::string& server);
void setEnvVariableIfNotPresent(const std::string& name, const std::string& value);

// Runs the tree over the arguments after the program name; a command-line error is fatal.
void Execute(const std::vector<std::string>& args);

// Seams bound by other parts of the program.
// Writes the default configuration file; throws on failure.
extern std::function<void()> writeDefaultConfigurationFile;
// Adds further global flags to the root command's persistent flags.
extern std::function<void(platform::cli::FlagSet&)> SetRootFlags;
// Logs out of every server session opened during the run.
extern std::function<void()> Logout;

// The commands of this folder, each added to the root.
void AddBlueprintCommand(platform::cli::Command& root);
void AddLicenseCommand(platform::cli::Command& root);
void AddVersionCommand(platform::cli::Command& root);
void AddWrapperCommand(platform::cli::Command& root);
void AddKubeCommands(platform::cli::Command& root);

void PrintLicenses(std::ostream& w);
// `license` with a given component list (the embedded one by default).
void printLicenseList(std::ostream& w, const std::string& data);

// The wrapper files; each throws platform::errors::Error.
void writeFiles(const std::string& version, const std::string& baseUrl, const std::string& configName);
void writeWrapperScripts(const std::string& version, const std::string& baseUrl, const std::string& configName);
void writeConfigFile(const std::string& version, const std::string& baseUrl, const std::string& configName);
void writeTemplateFile(const std::string& path, const std::string& templateText, const std::string& version,
                       const std::string& baseUrl, const std::string& configName);

}  // namespace cmd
