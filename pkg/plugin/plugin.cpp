/*
 * Talks to a plugin-manager REST API. Every call goes through doRequest, which joins the server
 * URL, the management path prefix and the endpoint, then authenticates and sends the request on
 * the shared client. handleServerResponse turns replies of status 400 and above into an Error
 * carrying the server's message. The list operations decode a JSON array, sort it stably, print it
 * as a table and return the rows. Install and update either refresh the index repository and post
 * repository coordinates, or upload a local file as a multipart form; both end in finish, which
 * decodes and reports the InstallationResponse.
 */
#include "pkg/plugin/plugin.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "blueprint-library/pkg/util/status.h"
#include "pkg/auth/auth.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/http/multipart.h"
#include "platform/term/term.h"
#include "platform/text/table.h"
#include "platform/url/url.h"
#include <re2/re2.h>

namespace plugin {

using platform::term::Printable;

namespace http = platform::http;
using bl::util::Info;
using platform::errors::Error;
using platform::gofmt::Sprintf;

// The record form: the body is decoded into `record` when one is given.
template <class T>
std::string processApiResponse(const http::Response& reply, T* record) {
  // Decode errors are not caught here; formatApiError relies on them escaping so it can fall back
  // to its generic message.
  std::string body = processApiResponse(reply);
  if (record) platform::json::Decode(body, *record);
  return body;
}

namespace {

// The repository whose index every repository install and update refreshes first,
// on either server.
constexpr const char* kIndexRepository = "qzr-official";

// The leading parts always, each optional part only when given.
std::string JoinCoordinates(const std::vector<std::string>& leading, const std::vector<std::string>& optional) {
  std::string out;
  // Leading parts are joined with slashes, and each optional part is added only when non-empty:
  // group g, artifact a, an empty version and type t give g/a/t.
  for (const auto& p : leading) out += (out.empty() ? "" : "/") + p;
  for (const auto& p : optional) {
    if (!p.empty()) out += "/" + p;
  }
  return out;
}

std::string InstallCoordinates(const CommonPluginParams& p) {
  return JoinCoordinates({p.Group, p.Artifact}, {p.Version, p.PluginType});
}

std::string UpdateCoordinates(const CommonPluginParams& p) {
  return JoinCoordinates({p.Group, p.Artifact}, {p.Version});
}

std::string UninstallCoordinates(const CommonPluginParams& p) {
  // Unlike the install and update forms, these coordinates begin with the repository, because the
  // delete endpoint has no repository segment of its own.
  return JoinCoordinates({p.Repository, p.Group, p.Artifact}, {p.Version});
}

// The multipart body of a plugin file; the file is closed when this returns.
struct Upload {
  std::string body;
  std::string contentType;
};

Upload FormFile(const std::string& filePath, bool install) {
  std::string baseName = platform::url::Base(filePath);
  std::istringstream file;
  try {
    file.str(platform::fs::ReadFile(filePath));
  } catch (const platform::fs::Error& e) {
    // A read failure becomes an OpenFile error, and a failure building the multipart body becomes
    // a FormFile error worded for install or update.
    throw PluginError::OpenFile(Error(e.what()));
  }
  try {
    http::MultipartFile part("file", baseName);
    return Upload{part.Body(file), part.ContentType()};
  } catch (const std::exception& e) {
    throw PluginError::FormFile(install, e);
  }
}

template <class T>
std::vector<T> DecodeList(const http::Response& reply) {
  std::vector<T> list;
  processApiResponse(reply, &list);
  return list;
}

}  // namespace

// ---- failure texts ----

Error PluginError::RepositoryUpdate(const std::exception& cause) {
  return Error(Sprintf("Could not update plugin repository: %v", cause.what()));
}

Error PluginError::NameFromFile(const std::string& baseName) {
  return Error(
      Sprintf("Cannot get the plugin name from provided filename %s, use -r flag to define plugin name", baseName));
}

Error PluginError::OpenFile(const std::exception& cause) {
  return Error(Sprintf("error opening file: %s", cause.what()));
}

Error PluginError::FormFile(bool install, const std::exception& cause) {
  return Error(Sprintf(install ? "error installing form file: %s" : "error updating form file: %s", cause.what()));
}

Error PluginError::UnexpectedResponse() {
  return Error(Sprintf("\nUnexpected response: %s", "Unknown. Please check server logs."));
}

// ---- the request step ----

std::shared_ptr<const http::Client> NewFollowingClient() {
  http::Client::Options options;
  options.followRedirects = true;
  return std::make_shared<const http::Client>(options);
}

http::Response HttpManagement::doRequest(const std::string& method, const std::string& path,
                                         const std::map<std::string, std::string>* headers,
                                         std::optional<std::string> body) const {
  const qz::SimpleHTTPServer& s = HttpServer;
  std::string serverUrl = s.Url.String();
  auto request = http::Request::New(method, auth::JoinServerUrl(serverUrl, Path + path), std::move(body));
  try {
    auth::Authenticate(request, s.Product, s.AuthMethod, serverUrl, s.Username, s.Password, s.Product == "qz-deploy");
  } catch (const std::exception& e) {
    // A rejected login is recognised only by this exact message text and is replaced by what
    // HandleServer401Response builds. Every other failure is rethrown unchanged.
    if (std::string(e.what()) == "auth returned 401 http code on login") {
      throw auth::HandleServer401Response(s.Product, s.AuthMethod, serverUrl, s.Username, s.Password);
    }
    throw;
  }
  if (headers) {
    for (const auto& [name, value] : *headers) request.headers.Set(name, value);
  }
  // Only the redacted URL is written to verbose output.
  bl::util::Verbose("Request: %s %s\n", method, request.url.Redacted());
  return plugin::handleServerResponse(Client->Do(request), s);
}

http::Response handleServerResponse(http::Response reply, const qz::SimpleHTTPServer& server) {
  // The access check runs on every reply before the status range is checked. Statuses below 400
  // are returned unchanged.
  qz::checkAccessStatus(reply, server);
  if (reply.status < 400) return reply;
  throw formatApiError(reply);
}

std::string processApiResponse(const http::Response& reply) {
  bl::util::Verbose("Response (%s): %s\n", Printable(reply.statusText), Printable(reply.body));
  return reply.body;
}

Error formatApiError(const http::Response& reply) {
  ErrorResponse record;
  // A body that does not decode as an error record yields the generic unexpected-response error
  // instead of the decode failure.
  try {
    processApiResponse(reply, &record);
  } catch (const std::exception&) {
    return PluginError::UnexpectedResponse();
  }
  return Error(Printable(record.Message));
}

std::string printTable(const std::string& title, const std::vector<std::string>& header, const Rows& rows) {
  // The cells are copied before being made printable, so the callers' returned rows keep the
  // server's raw text and only the printed table is filtered.
  Rows shown = rows;
  for (auto& row : shown) {
    for (auto& cell : row) cell = Printable(cell);
  }
  return platform::text::TableText(Printable(title), header, shown);
}

std::string composeVersionList(const std::vector<Version>& versions) {
  std::string out;
  for (size_t i = 0; i < versions.size(); ++i) {
    // Entries are joined with "; ": versions 1.0 in r1 and 2.0 in r2 give "1.0 (r1); 2.0 (r2)". No
    // versions give an empty string.
    out = i == 0 ? Sprintf("%s (%s)", versions[i].Version, versions[i].Repository)
                 : Sprintf("%s; %s (%s)", out, versions[i].Version, versions[i].Repository);
  }
  return out;
}

void installInfo(const std::string& message, const std::vector<std::string>& errors) {
  Info("%s\n", Printable(message));
  if (errors.empty()) return;
  Info("Errors:\n");
  for (const auto& e : errors) Info("\t- %s\n", Printable(e));
}

// ---- lists ----

Rows HttpManagement::List() {
  auto entries = DecodeList<PluginEntry>(doRequest("GET", "/plugin-manager/list"));
  // Because the sort is stable, plugins that share an artifact id, such as one artifact from two
  // groups, keep the server's order.
  std::stable_sort(entries.begin(), entries.end(), [](const PluginEntry& a, const PluginEntry& b) {
    return a.Plugin.ArtifactId < b.Plugin.ArtifactId;
  });
  Rows rows;
  for (const auto& e : entries) {
    rows.push_back(
        {e.Plugin.GroupId, e.Plugin.ArtifactId, e.Plugin.Packaging, composeVersionList(e.Versions), e.Status});
  }
  Info("%s", printTable("List of plugins", {"Group", "Plugin", "Pack", "Version", "Status"}, rows));
  return rows;
}

Rows HttpManagement::RepositoryList() {
  auto entries = DecodeList<RepositoryEntry>(doRequest("GET", "/plugin-manager/repositories"));
  std::stable_sort(entries.begin(), entries.end(),
                   [](const RepositoryEntry& a, const RepositoryEntry& b) { return a.RepositoryId < b.RepositoryId; });
  Rows rows;
  for (const auto& e : entries) {
    // The URL is redacted in the row itself, so the returned rows carry the redacted form too.
    rows.push_back(
        {e.RepositoryType, e.RepositoryId, platform::url::RedactText(e.Config.Server.Url), e.Config.NexusGroupId});
  }
  Info("%s", printTable("List of repositories", {"Type", "Repository", "URL", "Group"}, rows));
  return rows;
}

Rows HttpManagement::RepositoryPluginList(const RepositoryPluginListParams& params) {
  auto entries =
      DecodeList<PluginEntry>(doRequest("GET", Sprintf("/plugin-manager/repositories/%s/list", params.Repository)));
  std::stable_sort(entries.begin(), entries.end(), [](const PluginEntry& a, const PluginEntry& b) {
    return a.Plugin.ArtifactId < b.Plugin.ArtifactId;
  });
  Rows rows;
  for (const auto& e : entries) {
    rows.push_back({e.Plugin.GroupId, e.Plugin.ArtifactId, e.Plugin.Packaging, composeVersionList(e.Versions)});
  }
  Info("%s", printTable(Sprintf("List of plugins in repository %s", params.Repository),
                        {"Group", "Plugin", "Pack", "Version"}, rows));
  return rows;
}

// ---- install, update, uninstall ----

void HttpManagement::updateRepository() {
  try {
    // An empty body rather than none: the transport would otherwise label the request as a form.
    doRequest("POST", Sprintf("/plugin-manager/repositories/%s/update", kIndexRepository), nullptr, std::string());
  } catch (const std::exception& e) {
    // Any failure of the refresh, including an HTTP error, is rewrapped with the repository-update
    // prefix and stops the install or update before it is requested.
    throw PluginError::RepositoryUpdate(e);
  }
}

InstallationResponse HttpManagement::finish(const http::Response& reply, bool install) {
  InstallationResponse record;
  processApiResponse(reply, &record);
  // When a restart is required, only the message is shown; the record's Errors are not printed in
  // that case.
  if (record.RequiresRestart) {
    Info(install ? "%s\nThe plugin will be first in READY_FOR_INSTALL status, and a system restart is needed for the "
                   "installation to be completed."
                 : "%s\nThe plugin will be first in READY_FOR_INSTALL status, and a system restart is needed for the "
                   "update to be completed.",
         Printable(record.Message));
  } else {
    installInfo(record.Message, record.Errors);
  }
  return record;
}

InstallationResponse HttpManagement::fromRepository(const InstallPluginParams& params, bool install) {
  // The index repository is refreshed before every repository install or update, whichever
  // repository the plugin comes from. The repository name is also sent as the request body.
  updateRepository();
  const auto& p = params.PluginParams;
  std::string path = install
                         ? Sprintf("/plugin-manager/repositories/%s/install/%s", p.Repository, InstallCoordinates(p))
                         : Sprintf("/plugin-manager/repositories/%s/update/%s", p.Repository, UpdateCoordinates(p));
  return finish(doRequest("POST", path, nullptr, p.Repository), install);
}

InstallationResponse HttpManagement::fromFile(const std::string& filePath, const std::string& path, bool install) {
  // The upload is built before any request, so an unreadable file fails without contacting the
  // server.
  Upload upload = FormFile(filePath, install);
  std::map<std::string, std::string> headers{{"Content-Type", upload.contentType}};
  return finish(doRequest("POST", path, &headers, std::move(upload.body)), install);
}

InstallationResponse HttpManagement::Install(const InstallPluginParams& params) {
  auto install = [&] {
    if (params.FilePath.empty()) return fromRepository(params, true);
    return fromFile(params.FilePath,
                    Sprintf("/plugin-manager/install?pluginId=%s", platform::url::Base(params.FilePath)), true);
  };
  // InstallOnly is checked before UpdateOnly, so with both set only the install runs. With neither
  // set, an update is tried first, and any failure of it, an HTTP error included, falls through to
  // the install.
  if (params.InstallOnly) return install();
  if (params.UpdateOnly) return Update(params);
  try {
    return Update(params);
  } catch (const std::exception&) {
    // Not installed yet, most likely: the install decides.
  }
  return install();
}

InstallationResponse HttpManagement::Update(const InstallPluginParams& params) {
  if (params.FilePath.empty()) return fromRepository(params, false);
  std::string name = params.PluginParams.Artifact;
  if (name.empty()) {
    // Without an explicit artifact, the name is the text before a -major.minor.patch version with
    // an optional -suffix: foo-bar-1.2.3-beta.jar gives foo-bar. A base name with no such version
    // throws NameFromFile.
    static const RE2 versioned(R"(^(.+)-(\d+)\.(\d+)\.(\d+)(?:-(\w+))?)");
    std::string baseName = platform::url::Base(params.FilePath);
    if (!RE2::PartialMatch(baseName, versioned, &name)) throw PluginError::NameFromFile(baseName);
  }
  return fromFile(params.FilePath,
                  Sprintf("/plugin-manager/update?existingPluginName=%s&newPluginId=%s", name,
                          platform::url::Base(params.FilePath)),
                  false);
}

void HttpManagement::Uninstall(const UninstallPluginParams& params) {
  const auto& p = params.PluginParams;
  auto reply =
      doRequest("DELETE", Sprintf("/plugin-manager/delete/%s", UninstallCoordinates(p)), nullptr, p.Repository);
  // The reply is only logged, not decoded; error statuses have already been thrown by
  // handleServerResponse.
  processApiResponse(reply);
  Info("Uninstalled plugin %s", UninstallCoordinates(p));
}

}  // namespace plugin
