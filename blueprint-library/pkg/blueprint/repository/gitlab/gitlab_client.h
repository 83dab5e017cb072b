#pragma once
// A small client of the GitLab REST API v4 at an instance's address: a branch, the
// repository tree page by page, a raw file at a ref.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "blueprint-library/pkg/blueprint/repository/hosted/api_client.h"
#include "platform/json/decode.h"

namespace bl::repository {

// Waits before the given repetition (0 for the first) of a request the instance
// answered with 429 or a server error; tests make it instant.
extern std::function<void(int attempt)> GitLabRetryWait;

struct GitLabCommitRef {
  std::string ID;
  static constexpr auto JsonFields() { return std::make_tuple(platform::json::F("id", &GitLabCommitRef::ID)); }
};

struct GitLabBranch {
  std::string Name;
  std::optional<GitLabCommitRef> Commit;
  static constexpr auto JsonFields() {
    return std::make_tuple(platform::json::F("name", &GitLabBranch::Name),
                           platform::json::F("commit", &GitLabBranch::Commit));
  }
};

struct GitLabTreeNode {
  std::string Path;
  std::string Type;
  static constexpr auto JsonFields() {
    return std::make_tuple(platform::json::F("path", &GitLabTreeNode::Path),
                           platform::json::F("type", &GitLabTreeNode::Type));
  }
};

// One page of a tree and the page numbers of its answer (0 where a header is missing).
struct GitLabTreePage {
  std::vector<GitLabTreeNode> Nodes;
  int Page = 0;
  int TotalPages = 0;
  int NextPage = 0;
};

class GitLabClient : public ApiClient {
 public:
  // The base is `url` + "/api/v4" as written; "PRIVATE-TOKEN" goes with every call,
  // empty when there is no token. A base that does not read as a URL fails each call.
  GitLabClient(const std::string& token, const std::string& url);

  GitLabBranch GetBranch(const std::string& project, const std::string& branch) const;
  GitLabTreePage ListTree(const std::string& project, int page, int perPage, bool recursive,
                          const std::string& ref) const;
  std::string GetRawFile(const std::string& project, const std::string& path, const std::string& ref) const;

 private:
  // The answer of a GET below the base, repeated on 429 and server errors.
  platform::http::Response Call(const std::string& relative) const;
  std::string baseText_;
  std::string baseError_;
};

}  // namespace bl::repository
