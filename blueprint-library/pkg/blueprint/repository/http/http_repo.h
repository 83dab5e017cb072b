#pragma once
// A blueprint repository served as plain files under one base URL: "index.json"
// lists the blueprint paths, every file is a GET below the base.
#include <memory>
#include <optional>
#include <string>

#include "blueprint-library/pkg/blueprint/repository/blueprint_repo.h"
#include "platform/http/client.h"
#include "platform/url/url.h"

namespace bl::repository {

class HttpBlueprintRepository : public BlueprintRepository {
 public:
  std::string GetFileContents(const std::string& path) override;
  std::string GetInfo() override;
  std::string GetName() override { return Name; }
  std::string GetProvider() override { return ProviderHttp; }
  void Initialize() override;
  BlueprintListing ListBlueprintsFromRepo() override;

  std::optional<platform::http::Client> Client;  // set by Initialize
  std::string Name;
  platform::url::Url RepoUrl;  // after placeholder resolution
  std::string Username;
  std::string Password;

 private:
  // GET of the base path joined with `path`; throws the transport error.
  platform::http::Response getResponseFromUrl(const std::string& path) const;
};

// Builds the repository from its entry (`name`, `url`, `username`, `password`),
// resolving "${CLIVersion}" of the url against `version` by probing.
std::unique_ptr<HttpBlueprintRepository> NewHttpBlueprintRepository(const ConfMap& entry, const std::string& version);

}  // namespace bl::repository
