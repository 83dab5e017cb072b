/*
 * Implements the qz-deploy subcommand and the buildGenerateContext that both subcommands use.
 * Flags are bound to file-scope variables. The run builds a session, prints its configuration in
 * verbose mode, and passes the flag values to GenerateSingleQZDDocument. Each failure is reported
 * through Fatal with its own prefix.
 */
#include <memory>
#include <string>
#include <vector>

#include "blueprint-library/pkg/util/status.h"
#include "cmd/qz/cmd/generate/generate.h"
#include "pkg/qz/context.h"
#include "pkg/qz/context_builder.h"
#include "platform/config/config.h"

namespace cmd::generate {

namespace {

// Written by the flag parser and read by doGenerateQzd. A section flag left off stays false.
std::string qzdFile;
std::string qzdPath;
bool qzdOverride = false;
bool qzdGlobalPermissions = false;
bool qzdUsers = false;
bool qzdRoles = false;
bool qzdSecrets = false;
bool qzdDefaults = false;

}  // namespace

// The session is built from the global configuration only, with no values, an empty SCMInfo and an
// empty last argument.
qz::Context buildGenerateContext() {
  try {
    return qz::BuildContext(platform::config::Global(), nullptr, {}, qz::SCMInfo{}, "");
  } catch (const std::exception& e) {
    bl::util::Fatal("Error while reading configuration: %s\n", e.what());
  }
}

void doGenerateQzd(qz::Context& ctx) {
  try {
    // The arguments are positional and six of them are bools, so their order must match the
    // callee's parameters. Swapping two of them still compiles.
    ctx.GenerateSingleQZDDocument(qzdFile, qzdPath, qzdOverride, qzdGlobalPermissions, qzdUsers, qzdRoles, qzdSecrets,
                                  qzdDefaults);
  } catch (const std::exception& e) {
    bl::util::Fatal("Error while generating document: %s\n", e.what());
  }
}

void AddQzdGenerateCommand(platform::cli::Command& parent) {
  auto cmd = std::make_unique<platform::cli::Command>("qz-deploy", "qz-deploy configuration generator",
                                                      "Generate as-code YAML file from data in Ormivo Deploy.");
  cmd->run = [](platform::cli::Command&, const std::vector<std::string>&) {
    qz::Context ctx = buildGenerateContext();
    if (bl::util::VerboseMode) ctx.PrintConfiguration();
    doGenerateQzd(ctx);
  };
  platform::cli::FlagSet& flags = cmd->LocalFlags();
  flags.String(&qzdFile, "file", "f", "", "Path of the file where the generated yaml file will be stored (required)");
  flags.String(&qzdPath, "path", "p", "", "Server path that will be used as root for generation");
  flags.Bool(&qzdOverride, "override", "o", false, "Set to true to override the generated file");
  flags.Bool(&qzdGlobalPermissions, "globalPermissions", "g", false, "Include global permissions");
  flags.Bool(&qzdUsers, "users", "u", false, "Include users");
  flags.Bool(&qzdRoles, "roles", "r", false, "Include roles");
  flags.Bool(&qzdSecrets, "secrets", "s", false,
             "Generate a secrets.qzvals file that contains all secrets. (Requires ADMIN permissions)");
  flags.Bool(&qzdDefaults, "defaults", "d", false, "Include properties that have default values");
  // MarkRequired returns false when no flag of that name exists, and that case is reported through
  // Fatal at registration time.
  if (!flags.MarkRequired("file")) {
    bl::util::Fatal("Error while generating document: %s\n", "no such flag -file");
  }
  parent.AddCommand(std::move(cmd));
}

}  // namespace cmd::generate
