#pragma once
// Plugin management of the deploy and release servers through their plugin-manager
// REST interface: list plugins and repositories, install, update and uninstall.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "pkg/qz/http.h"
#include "platform/errors/errors.h"
#include "platform/http/client.h"
#include "platform/json/decode.h"

namespace plugin {

// ---- parameters, filled by the command flags ----

struct CommonPluginParams {
  std::string Repository;
  std::string Group;
  std::string Artifact;
  std::string Version;
  std::string PluginType;
};

struct InstallPluginParams {
  CommonPluginParams PluginParams;
  std::string FilePath;  // a local plugin file; empty for a repository install
  bool InstallOnly = false;
  bool UpdateOnly = false;
};

struct UninstallPluginParams {
  CommonPluginParams PluginParams;
};

struct RepositoryPluginListParams {
  std::string Repository;
};

// The flag targets of one server's command tree.
struct Params {
  InstallPluginParams Install;
  UninstallPluginParams Uninstall;
  RepositoryPluginListParams RepositoryPluginList;
};

// ---- reply records ----

struct Plugin {
  std::string GroupId;
  std::string ArtifactId;
  std::string Packaging;

  static constexpr auto JsonFields() {
    using platform::json::F;
    return std::make_tuple(F("groupId", &Plugin::GroupId), F("artifactId", &Plugin::ArtifactId),
                           F("packaging", &Plugin::Packaging));
  }
};

struct Version {
  std::string Repository;
  std::string Version;

  static constexpr auto JsonFields() {
    using platform::json::F;
    return std::make_tuple(F("repository", &Version::Repository), F("version", &Version::Version));
  }
};

struct PluginEntry {
  plugin::Plugin Plugin;
  std::string Status;
  std::vector<plugin::Version> Versions;

  static constexpr auto JsonFields() {
    using platform::json::F;
    return std::make_tuple(F("plugin", &PluginEntry::Plugin), F("status", &PluginEntry::Status),
                           F("versions", &PluginEntry::Versions));
  }
};

struct RepositoryServer {
  std::string ServerType;
  std::string Url;

  static constexpr auto JsonFields() {
    using platform::json::F;
    return std::make_tuple(F("server-type", &RepositoryServer::ServerType), F("url", &RepositoryServer::Url));
  }
};

struct RepositoryConfig {
  std::string NexusGroupId;
  std::string RepositoryType;
  RepositoryServer Server;

  static constexpr auto JsonFields() {
    using platform::json::F;
    return std::make_tuple(F("nexus-group-id", &RepositoryConfig::NexusGroupId),
                           F("repository-type", &RepositoryConfig::RepositoryType),
                           F("server", &RepositoryConfig::Server));
  }
};

struct RepositoryEntry {
  RepositoryConfig Config;
  std::string RepositoryId;
  std::string RepositoryType;

  static constexpr auto JsonFields() {
    using platform::json::F;
    return std::make_tuple(F("config", &RepositoryEntry::Config), F("repositoryId", &RepositoryEntry::RepositoryId),
                           F("repositoryType", &RepositoryEntry::RepositoryType));
  }
};

struct InstallationResponse {
  bool RequiresRestart = false;
  std::string Message;
  std::vector<std::string> Errors;

  static constexpr auto JsonFields() {
    using platform::json::F;
    return std::make_tuple(F("requiresRestart", &InstallationResponse::RequiresRestart),
                           F("message", &InstallationResponse::Message), F("errors", &InstallationResponse::Errors));
  }
};

struct ErrorResponse {
  std::string Message;

  static constexpr auto JsonFields() {
    using platform::json::F;
    return std::make_tuple(F("message", &ErrorResponse::Message));
  }
};

// The printed rows of a list.
using Rows = std::vector<std::vector<std::string>>;

// ---- the operations ----

// The plugin operations of one server; every failure is thrown.
class Management {
 public:
  virtual ~Management() = default;
  virtual InstallationResponse Install(const InstallPluginParams& params) = 0;
  virtual Rows List() = 0;
  virtual Rows RepositoryList() = 0;
  virtual Rows RepositoryPluginList(const RepositoryPluginListParams& params) = 0;
  virtual void Uninstall(const UninstallPluginParams& params) = 0;
  virtual InstallationResponse Update(const InstallPluginParams& params) = 0;
};

class HttpManagement final : public Management {
 public:
  HttpManagement(std::shared_ptr<const platform::http::Client> client, qz::SimpleHTTPServer server, std::string path)
      : Client(std::move(client)), HttpServer(std::move(server)), Path(std::move(path)) {}

  InstallationResponse Install(const InstallPluginParams& params) override;
  Rows List() override;
  Rows RepositoryList() override;
  Rows RepositoryPluginList(const RepositoryPluginListParams& params) override;
  void Uninstall(const UninstallPluginParams& params) override;
  InstallationResponse Update(const InstallPluginParams& params) override;

  // Authenticates and sends a request to the plugin-manager path; gives a reply
  // below 400 or throws the message for its status (or the transport's error).
  platform::http::Response doRequest(const std::string& method, const std::string& path,
                                     const std::map<std::string, std::string>* headers = nullptr,
                                     std::optional<std::string> body = std::nullopt) const;

  std::shared_ptr<const platform::http::Client> Client;
  qz::SimpleHTTPServer HttpServer;
  std::string Path;  // "plovent" or "api/v1"

 private:
  // The install (or update) from a repository, after the index refresh.
  InstallationResponse fromRepository(const InstallPluginParams& params, bool install);
  // The upload of a plugin file to the install or update path.
  InstallationResponse fromFile(const std::string& filePath, const std::string& path, bool install);
  void updateRepository();
  InstallationResponse finish(const platform::http::Response& reply, bool install);
};

// The management of the "Deploy" or "Release" server of the configuration; a
// configuration that cannot be read, an unknown product word or a server without
// URL end the run.
std::unique_ptr<Management> CreateManagement(const std::string& cliVersion, const std::string& product);

// A plain client that follows redirects.
std::shared_ptr<const platform::http::Client> NewFollowingClient();

// Maps a reply's status: 401, 403 and 404 to their texts, 400 or more through
// formatApiError; the reply itself below 400.
platform::http::Response handleServerResponse(platform::http::Response reply, const qz::SimpleHTTPServer& server);

// The body's text; verbose mode shows it with the reply's status.
std::string processApiResponse(const platform::http::Response& reply);

platform::errors::Error formatApiError(const platform::http::Response& reply);
std::string printTable(const std::string& title, const std::vector<std::string>& header, const Rows& rows);
// "1.0 (repo); 2.0 (other)"
std::string composeVersionList(const std::vector<Version>& versions);
// The message of an installation, then its errors, if any.
void installInfo(const std::string& message, const std::vector<std::string>& errors);

// The failure texts of this module.
struct PluginError {
  static platform::errors::Error RepositoryUpdate(const std::exception& cause);
  static platform::errors::Error NameFromFile(const std::string& baseName);
  static platform::errors::Error OpenFile(const std::exception& cause);
  static platform::errors::Error FormFile(bool install, const std::exception& cause);
  static platform::errors::Error UnexpectedResponse();
};

}  // namespace plugin
