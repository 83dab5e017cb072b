#pragma once
// A small REST client of a Bitbucket Server instance (API 1.0): a commit, the first
// page of a commit's file list, a raw file at a commit.
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/http/client.h"
#include "platform/json/decode.h"

namespace bl::repository {

// The answer of the file list; only Values is used.
struct RepositoryFiles {
  std::vector<std::string> Values;
  int Size = 0;
  bool IsLastPage = false;
  int Start = 0;
  int Limit = 0;
  int NextPageStart = 0;
  static constexpr auto JsonFields() {
    using platform::json::F;
    return std::make_tuple(F("values", &RepositoryFiles::Values), F("size", &RepositoryFiles::Size),
                           F("isLastPage", &RepositoryFiles::IsLastPage), F("start", &RepositoryFiles::Start),
                           F("limit", &RepositoryFiles::Limit), F("nextPageStart", &RepositoryFiles::NextPageStart));
  }
};

class BitbucketServerClient {
 public:
  // `url` as the entry writes it; basic credentials only when user and token are both set.
  BitbucketServerClient(std::string url, std::string username, std::string token);

  std::map<std::string, platform::json::Value> GetCommit(const std::string& projectKey, const std::string& repo,
                                                         const std::string& branch) const;
  std::string GetFileContents(const std::string& projectKey, const std::string& repo, const std::string& path,
                              const std::string& commitId) const;
  RepositoryFiles ListFiles(const std::string& projectKey, const std::string& repo, const std::string& commitId) const;

  // The body of a GET of the address: status 200 with a body, else an error.
  std::string createRequest(const std::string& address) const;

  std::string Url;
  std::string Username;
  std::string Token;

 private:
  platform::http::Client http_;
};

}  // namespace bl::repository
