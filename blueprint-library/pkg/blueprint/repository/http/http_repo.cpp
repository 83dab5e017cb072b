#include "blueprint-library/pkg/blueprint/repository/http/http_repo.h"

#include <utility>
#include <vector>

#include "blueprint-library/pkg/util/status.h"
#include "blueprint-library/pkg/util/util.h"
#include "platform/errors/errors.h"
#include "platform/gofmt/gofmt.h"
#include "platform/http/headers.h"
#include "platform/json/decode.h"

namespace bl::repository {

using platform::errors::Errorf;

std::unique_ptr<HttpBlueprintRepository> NewHttpBlueprintRepository(const ConfMap& entry, const std::string& version) {
  auto repo = std::make_unique<HttpBlueprintRepository>();
  repo->Name = Value(entry, "name");
  if (!IsSet(entry, "url")) throw Errorf("'url' config field must be set for HTTP repository type");
  std::string location = GetCLIVersionURL(Value(entry, "url"), version, util::URLExists);
  try {
    repo->RepoUrl = platform::url::ParseRequestURI(location);
  } catch (const platform::url::Error& e) {
    throw Errorf("HTTP repository URL cannot be parsed: %s", e.what());
  }
  repo->Username = Value(entry, "username");
  repo->Password = Value(entry, "password");
  return repo;
}

void HttpBlueprintRepository::Initialize() {
  platform::http::Client::Options options;
  options.followRedirects = true;
  Client.emplace(options);
}

std::string HttpBlueprintRepository::GetInfo() {
  return platform::gofmt::Sprintf("Provider: %s\n  Name: %s\n  Repository URL: %s\n  Username: %s", ProviderHttp, Name,
                                  RepoUrl.Redacted(), Username);
}

platform::http::Response HttpBlueprintRepository::getResponseFromUrl(const std::string& path) const {
  platform::http::Request request;
  request.url = RepoUrl;
  std::string joined = platform::url::Join({RepoUrl.path, path});
  // A base URL without a path still asks for an absolute path on the wire.
  if (joined.empty() || joined.front() != '/') joined.insert(joined.begin(), '/');
  request.url.path = joined;
  request.url.rawPath.clear();
  if (!Username.empty()) {
    util::Verbose("[http-repo] Setting basic auth headers for request '%s' with user '%s'\n", request.url.Redacted(),
                  Username);
    request.headers.Set("Authorization", platform::http::BasicAuth(Username, Password));
  }
  if (!Client) throw Errorf("http repository %s is not initialized", Name);
  return Client->Do(request);
}

std::string HttpBlueprintRepository::GetFileContents(const std::string& path) {
  platform::http::Response response = getResponseFromUrl(path);
  if (response.status >= 400) throw Errorf("%d unable to read remote http file [%s]", response.status, path);
  return std::move(response.body);
}

BlueprintListing HttpBlueprintRepository::ListBlueprintsFromRepo() {
  std::string index = GetFileContents("index.json");
  std::vector<std::string> paths;
  platform::json::Decode(index, paths);

  BlueprintListing listing;
  for (const auto& blueprintPath : paths) {
    std::string found;
    for (const auto& ext : BlueprintFileExtensions) {
      std::string name = std::string(BlueprintFileName) + ext;
      try {
        if (getResponseFromUrl(platform::url::Join({blueprintPath, name})).status < 400) {
          found = name;
          break;
        }
      } catch (const std::exception&) {
        // A probe that fails in transport is a miss for that name.
      }
    }
    if (found.empty()) throw Errorf("no valid blueprint YAML file found for %s", blueprintPath);
    models::BlueprintRemote remote;
    remote.Name = blueprintPath;
    remote.Path = blueprintPath;
    remote.DefinitionFile = {found, platform::url::Join({blueprintPath, found}), std::nullopt};
    listing.Blueprints.insert_or_assign(blueprintPath, std::move(remote));
  }
  listing.Folders = std::move(paths);
  return listing;
}

}  // namespace bl::repository
