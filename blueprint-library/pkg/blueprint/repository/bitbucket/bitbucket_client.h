#pragma once
// A small client of the Bitbucket Cloud REST API 2.0: a commit, the source listing
// of a commit (every page), a file's source at a ref.
#include <string>
#include <vector>

#include "blueprint-library/pkg/blueprint/repository/hosted/api_client.h"
#include "platform/json/decode.h"

namespace bl::repository {

inline constexpr const char* BitbucketApiEndpoint = "https://api.bitbucket.org/2.0";

class BitbucketClient : public ApiClient {
 public:
  // Of `base` only scheme, host and path are kept; a base that does not read as a
  // URL ends the run with the fatal log line. Basic credentials only when both
  // owner and token are set.
  BitbucketClient(const std::string& owner, const std::string& token, const std::string& base);

  platform::json::Value GetCommit(const std::string& owner, const std::string& slug, const std::string& revision) const;
  // The items of every page; "next" is followed only when the first page holds items.
  std::vector<platform::json::Value> ListFiles(const std::string& owner, const std::string& slug,
                                               const std::string& ref) const;
  std::string GetFileBlob(const std::string& owner, const std::string& slug, const std::string& ref,
                          const std::string& path) const;

 private:
  std::string Call(const platform::url::Url& target) const;
  platform::json::Value CallJson(const platform::url::Url& target) const;
  std::string base_;
};

// The client at BITBUCKET_API_BASE_URL when set and not empty, else the public API.
BitbucketClient NewBitbucketClient(const std::string& owner, const std::string& token);

}  // namespace bl::repository
