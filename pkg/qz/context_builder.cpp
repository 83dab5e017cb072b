#include "pkg/qz/context_builder.h"

#include "blueprint-library/pkg/qz/context.h"
#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "pkg/qz/qz_vals.h"
#include "platform/config/config.h"
#include "platform/errors/errors.h"
#include "platform/url/url.h"

namespace qz {

namespace {

constexpr const char* kDeploy = "qz-deploy";
constexpr const char* kRelease = "qz-release";

platform::errors::Error Required(const std::string& section, const std::string& property) {
  return platform::errors::Errorf("configuration property %s.%s is required if %s.url is set", section, property,
                                  section);
}

}  // namespace

std::optional<SimpleHTTPServer> readServerConfig(const platform::config::Registry& registry, const std::string& section,
                                                 bool credentialsRequired, const std::string& product) {
  auto get = [&](const char* key) { return registry.GetString(section + "." + key); };
  std::string url = get("url");
  if (url.empty()) return std::nullopt;
  platform::url::Url parsed = platform::url::ParseRequestURI(url);

  std::string method = get("authmethod");
  if (method.empty()) method = get("token").empty() ? "http" : "token";

  std::string username = get("username");
  if (credentialsRequired && method != "token" && username.empty()) throw Required(section, "username");
  std::string password = get("password");
  if (credentialsRequired && method != "token" && password.empty()) throw Required(section, "password");
  if (method == "token") {
    password = get("token");
    if (password.empty()) throw Required(section, "token");
    username.clear();
  }
  return SimpleHTTPServer(std::move(parsed), method, username, password, product);
}

std::map<std::string, std::string> getServerConfigDefaults(const platform::config::Registry& registry) {
  static const std::pair<const char*, const char*> settings[] = {
      {"QZ_DEPLOY_URL", "qz-deploy.url"},
      {"QZ_DEPLOY_USERNAME", "qz-deploy.username"},
      {"QZ_DEPLOY_PASSWORD", "qz-deploy.password"},
      {"QZ_DEPLOY_PAT", "qz-deploy.token"},
      {"QZ_DEPLOY_AUTHMETHOD", "qz-deploy.authmethod"},
      {"QZ_RELEASE_URL", "qz-release.url"},
      {"QZ_RELEASE_USERNAME", "qz-release.username"},
      {"QZ_RELEASE_PASSWORD", "qz-release.password"},
      {"QZ_RELEASE_PAT", "qz-release.token"},
      {"QZ_RELEASE_AUTHMETHOD", "qz-release.authmethod"},
  };
  std::map<std::string, std::string> out;
  for (const auto& [name, key] : settings) out[name] = registry.GetString(key);
  return out;
}

Context BuildContext(platform::config::Registry& registry, const std::map<std::string, std::string>* values,
                     const std::vector<std::string>& valueFiles, const SCMInfo& scm, const std::string& cliVersion) {
  Context ctx;
  if (auto server = readServerConfig(registry, kDeploy, true, kDeploy)) {
    ctx.QZDeploy = QZDeployServer{std::move(*server), registry.GetString("qz-deploy.applications-home"),
                                  registry.GetString("qz-deploy.configuration-home"),
                                  registry.GetString("qz-deploy.environments-home"),
                                  registry.GetString("qz-deploy.infrastructure-home")};
  }
  if (auto server = readServerConfig(registry, kRelease, true, kRelease)) {
    ctx.QZRelease = QZReleaseServer{std::move(*server), registry.GetString("qz-release.home")};
  }
  std::string defaultConfig = bl::util::DefaultConfigfilePath();
  ctx.BlueprintContext = bl::blueprint::ConstructBlueprintContext(registry, defaultConfig, cliVersion);
  ctx.values = mergeValues("QZ_VALUE_", values, valueFiles, getServerConfigDefaults(registry));
  ctx.scmInfo = scm;
  return ctx;
}

void Context::PrintConfiguration() const {
  using bl::util::Info;
  // An unset server still shows its section, with nothing in it.
  QZDeployServer deploy = QZDeploy.value_or(QZDeployServer{});
  QZReleaseServer release = QZRelease.value_or(QZReleaseServer{});
  std::string deployUrl = QZDeploy ? deploy.Server.Url.Redacted() : std::string();
  std::string releaseUrl = QZRelease ? release.Server.Url.Redacted() : std::string();
  Info(
      "Ormivo Deploy:\n  URL: %s\n  Username: %s\n  Applications home: %s\n  Environments home: %s\n"
      "  Infrastructure home: %s\n  Configuration home: %s\n",
      deployUrl, deploy.Server.Username, deploy.ApplicationsHome, deploy.EnvironmentsHome, deploy.InfrastructureHome,
      deploy.ConfigurationHome);
  Info("Ormivo Release:\n  URL: %s\n  Username: %s\n  Home: %s\n", releaseUrl, release.Server.Username, release.Home);
  bl::qz::PrintActiveBlueprintContext(BlueprintContext);
}

}  // namespace qz
