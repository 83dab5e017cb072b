/*
 * Implements the qz-release subcommand. Each section flag is bound to a file-scope bool, and
 * doGenerateQzr copies these into the matching field of qz::GenerateSwitches.
 * GenerateSingleQZRDocument receives the switches together with the file, path, override and name
 * values. The run lambda builds the session with the buildGenerateContext shared with qz-deploy,
 * checks the path and name flags, and then generates. Each failure is reported through Fatal.
 */
#include <memory>
#include <string>
#include <vector>

#include "blueprint-library/pkg/util/status.h"
#include "cmd/qz/cmd/generate/generate.h"
#include "pkg/qz/context.h"

namespace cmd::generate {

namespace {

// The parser writes these and doGenerateQzr reads them. A section whose flag is not given keeps
// false in its switch.
std::string qzrFile;
std::string qzrPath;
std::string qzrName;
bool qzrDefaults = false;
bool qzrOverride = false;
bool qzrUsers = false;
bool qzrRoles = false;
bool qzrSecrets = false;
bool qzrEnvironments = false;
bool qzrApplications = false;
bool qzrTemplates = false;
bool qzrWorkflows = false;
bool qzrDeliveryPatterns = false;
bool qzrDashboards = false;
bool qzrConfigurations = false;
bool qzrSettings = false;
bool qzrPermissions = false;
bool qzrRiskProfiles = false;
bool qzrVariables = false;
bool qzrNotifications = false;
bool qzrCalendar = false;
bool qzrTriggers = false;
bool qzrFolderVersioning = false;

}  // namespace

// Each bool is copied by hand into a same-named switch. A new flag that is not copied here never
// reaches the generation.
void doGenerateQzr(qz::Context& ctx) {
  try {
    qz::GenerateSwitches switches;
    switches.permissions = qzrPermissions;
    switches.users = qzrUsers;
    switches.roles = qzrRoles;
    switches.environments = qzrEnvironments;
    switches.applications = qzrApplications;
    switches.secrets = qzrSecrets;
    switches.defaults = qzrDefaults;
    switches.templates = qzrTemplates;
    switches.workflows = qzrWorkflows;
    switches.deliveryPatterns = qzrDeliveryPatterns;
    switches.dashboards = qzrDashboards;
    switches.configurations = qzrConfigurations;
    switches.settings = qzrSettings;
    switches.riskProfiles = qzrRiskProfiles;
    switches.variables = qzrVariables;
    switches.notifications = qzrNotifications;
    switches.calendar = qzrCalendar;
    switches.triggers = qzrTriggers;
    switches.folderVersioning = qzrFolderVersioning;
    // The name goes in as the last argument, separately from the server path.
    ctx.GenerateSingleQZRDocument(qzrFile, qzrPath, qzrOverride, switches, qzrName);
  } catch (const std::exception& e) {
    bl::util::Fatal("Error while generating document: %s\n", e.what());
  }
}

void AddQzrGenerateCommand(platform::cli::Command& parent) {
  auto cmd = std::make_unique<platform::cli::Command>("qz-release", "qz-release configuration generator",
                                                      "Generate as-code YAML file from data in Ormivo Release.");
  // The session is built, and printed in verbose mode, before the checks. A configuration error is
  // therefore reported ahead of an empty --path or --name.
  cmd->run = [](platform::cli::Command& self, const std::vector<std::string>&) {
    qz::Context ctx = buildGenerateContext();
    if (bl::util::VerboseMode) ctx.PrintConfiguration();
    platform::cli::FlagSet& flags = self.Flags();
    // Only an explicit empty value is refused. For example, `--path ""` is fatal, while leaving
    // --path out passes with an empty path.
    if (flags.Changed("path") && qzrPath.empty()) bl::util::Fatal("Path parameter cannot be empty\n");
    if (flags.Changed("name") && qzrName.empty()) bl::util::Fatal("Name parameter cannot be empty\n");
    doGenerateQzr(ctx);
  };
  platform::cli::FlagSet& flags = cmd->LocalFlags();
  flags.String(&qzrFile, "file", "f", "", "Path of the file where the generated yaml file will be stored (required)");
  flags.String(&qzrPath, "path", "p", "", "Server path that will be used as root for generation");
  flags.String(&qzrName, "name", "n", "", "Server entity name which will be used to search for definitions generation");
  // No shorthand is given: here -d means --dashboards, unlike qz-deploy, where -d is --defaults.
  flags.Bool(&qzrDefaults, "defaults", "", false, "Include properties that have default values");
  flags.Bool(&qzrOverride, "override", "o", false, "Set to true to override the generated file");
  flags.Bool(&qzrUsers, "users", "u", false, "Include users");
  flags.Bool(&qzrRoles, "roles", "r", false, "Include global roles");
  flags.Bool(&qzrSecrets, "secrets", "s", false,
             "Generate a secrets.qzvals file that contains all secrets. (Requires ADMIN permissions)");
  flags.Bool(&qzrEnvironments, "environments", "e", false, "Include environments");
  flags.Bool(&qzrApplications, "applications", "a", false, "Include applications");
  flags.Bool(&qzrTemplates, "templates", "t", false, "Include templates");
  flags.Bool(&qzrWorkflows, "workflows", "w", false, "Include workflows");
  flags.Bool(&qzrDeliveryPatterns, "deliveryPatterns", "y", false, "Include delivery patterns");
  flags.Bool(&qzrDashboards, "dashboards", "d", false, "Include dashboards");
  flags.Bool(&qzrConfigurations, "configurations", "c", false, "Include connection configurations");
  flags.Bool(&qzrSettings, "settings", "", false, "Include general settings");
  flags.Bool(&qzrPermissions, "permissions", "m", false, "Include permissions");
  flags.Bool(&qzrRiskProfiles, "riskProfiles", "k", false, "Include risk profiles");
  flags.Bool(&qzrVariables, "variables", "b", false, "Include variables");
  flags.Bool(&qzrNotifications, "notifications", "", false, "Include e-mail notification settings");
  flags.Bool(&qzrCalendar, "calendar", "", false, "Include blackout and special days from calendar");
  flags.Bool(&qzrTriggers, "triggers", "", false, "Include triggers");
  flags.Bool(&qzrFolderVersioning, "folderVersioning", "", false, "Include folder versioning configuration");
  // As in qz-deploy, a missing "file" flag is reported through Fatal at registration time.
  if (!flags.MarkRequired("file")) {
    bl::util::Fatal("Error while generating document: %s\n", "no such flag -file");
  }
  parent.AddCommand(std::move(cmd));
}

}  // namespace cmd::generate
