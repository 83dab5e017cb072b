#pragma once
// A small client of the GitHub REST API v3: a branch, the tree of a commit, the
// contents of a path at a ref, and a download through a folder listing.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "blueprint-library/pkg/blueprint/repository/hosted/api_client.h"
#include "platform/json/decode.h"

namespace bl::repository {

inline constexpr const char* GithubApiEndpoint = "https://api.github.com/";

// An answer of status 403 that says the hourly allowance is spent.
class GithubRateLimitError : public ApiError {
 public:
  using ApiError::ApiError;
};

// An answer of status 202: the service has scheduled the work and has no result yet.
class GithubAcceptedError : public ApiError {
 public:
  explicit GithubAcceptedError(const platform::http::Response& response)
      : ApiError(response, "job scheduled on GitHub side; try again later") {}
};

struct GithubCommitRef {
  std::string SHA;
  static constexpr auto JsonFields() { return std::make_tuple(platform::json::F("sha", &GithubCommitRef::SHA)); }
};

struct GithubBranch {
  std::string Name;
  std::optional<GithubCommitRef> Commit;
  static constexpr auto JsonFields() {
    return std::make_tuple(platform::json::F("name", &GithubBranch::Name),
                           platform::json::F("commit", &GithubBranch::Commit));
  }
};

struct GithubTreeEntry {
  std::string Path;
  std::string Type;
  std::string Url;
  static constexpr auto JsonFields() {
    return std::make_tuple(platform::json::F("path", &GithubTreeEntry::Path),
                           platform::json::F("type", &GithubTreeEntry::Type),
                           platform::json::F("url", &GithubTreeEntry::Url));
  }
};

struct GithubContent {
  std::string Name;
  std::optional<std::string> Encoding;
  std::optional<std::string> Content;
  std::string DownloadUrl;
  static constexpr auto JsonFields() {
    return std::make_tuple(platform::json::F("name", &GithubContent::Name),
                           platform::json::F("encoding", &GithubContent::Encoding),
                           platform::json::F("content", &GithubContent::Content),
                           platform::json::F("download_url", &GithubContent::DownloadUrl));
  }
  // The file's bytes by its encoding: Base64 (line breaks passed over) or none.
  std::string Decoded() const;
};

// A contents answer: one file, or the listing of a folder.
struct GithubContents {
  std::optional<GithubContent> File;
  std::vector<GithubContent> Folder;
};

class GithubClient : public ApiClient {
 public:
  // With a token every call to the endpoint's origin carries it as a bearer token.
  explicit GithubClient(const std::string& token, const std::string& endpoint = GithubApiEndpoint);

  GithubBranch GetBranch(const std::string& owner, const std::string& repo, const std::string& branch) const;
  std::vector<GithubTreeEntry> GetTree(const std::string& owner, const std::string& repo, const std::string& sha,
                                       bool recursive) const;
  GithubContents GetContents(const std::string& owner, const std::string& repo, const std::string& path,
                             const std::string& ref) const;
  // Through the listing of the path's folder and the item's download link; the
  // download's status is not looked at.
  std::string DownloadContents(const std::string& owner, const std::string& repo, const std::string& path,
                               const std::string& ref) const;

 private:
  std::string Call(const std::string& relative, const platform::http::Headers& extra = {}) const;
};

// The codes of the "errors" items of a failure answer.
std::vector<std::string> GithubErrorCodes(const ApiError& error);

}  // namespace bl::repository
