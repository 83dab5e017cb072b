/*
 * Talks to the GitLab REST API v4 on top of ApiClient. The constructor derives the base text
 * "<url>/api/v4/" and records a parse failure instead of throwing, so construction never fails.
 * Each public method builds a path below that base, with the project and file path escaped as
 * single segments. It then hands the path to Call, which parses base plus path, sends a GET and
 * repeats it on 429 and 5xx answers. Answers are decoded from JSON, and tree pages also read
 * GitLab's paging headers.
 */
#include "blueprint-library/pkg/blueprint/repository/gitlab/gitlab_client.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/errors/errors.h"

namespace bl::repository {

namespace json = platform::json;
namespace url = platform::url;

// The delay doubles from 100 ms and stops growing at attempt 2: attempt 0 waits 100 ms, attempt 1
// waits 200 ms, and attempt 2 and later wait 400 ms.
std::function<void(int attempt)> GitLabRetryWait = [](int attempt) {
  auto wait = std::chrono::milliseconds(100) * (1 << std::min(attempt, 2));
  std::this_thread::sleep_for(wait);
};

namespace {

// This counts repetitions after the first try, so one request is sent at most six times.
constexpr int kRepetitions = 5;

std::string ApiBase(const std::string& entryUrl) {
  std::string base = entryUrl + "/api/v4";
  if (base.back() != '/') base += '/';
  return base;
}

// ApiClient needs a parsed base in the initializer list. A bad address becomes an empty Url here,
// and the constructor keeps the parse message separately so that calls fail with it.
url::Url ParsedOrEmpty(const std::string& text) {
  try {
    return url::Parse(text);
  } catch (const std::exception&) {
    return {};
  }
}

platform::http::Headers Fixed() {
  platform::http::Headers h;
  h.Set("Accept", "application/json");
  h.Set("User-Agent", HostedUserAgent);
  return h;
}

platform::http::Headers PrivateToken(const std::string& token) {
  platform::http::Headers h;
  h.Set("PRIVATE-TOKEN", token);
  return h;
}

// One path segment: "/" as %2F and, so that the instance never reads a dot segment
// or an extension, "." as %2E.
std::string Segment(const std::string& text) {
  std::string out;
  for (char c : url::PathEscape(text)) {
    if (c == '.')
      out += "%2E";
    else
      out += c;
  }
  return out;
}

// `strtol` gives 0 for a missing or non-numeric header, which GitLabTreePage treats as "missing".
int PageHeader(const platform::http::Response& response, const char* name) {
  return static_cast<int>(std::strtol(response.headers.Get(name).c_str(), nullptr, 10));
}

}  // namespace

// ApiBase runs twice. One result becomes the parsed base that ApiClient uses for its origin
// checks, and the other is kept as text that Call prefixes to relative paths.
GitLabClient::GitLabClient(const std::string& token, const std::string& entryUrl)
    : ApiClient(ParsedOrEmpty(ApiBase(entryUrl)), Fixed(), PrivateToken(token)), baseText_(ApiBase(entryUrl)) {
  try {
    url::Parse(baseText_);
  } catch (const std::exception& e) {
    baseError_ = e.what();
  }
}

platform::http::Response GitLabClient::Call(const std::string& relative) const {
  // The stored parse message is thrown before any request is made, on every call.
  if (!baseError_.empty()) throw platform::errors::Error(baseError_);
  url::Url target = url::Parse(baseText_ + relative);
  for (int attempt = 0;; ++attempt) {
    platform::http::Response response = Get(target);
    if (response.status >= 200 && response.status <= 299) return response;
    // Any other failure status throws at once. After the wait for attempt 4, attempt 5 equals
    // kRepetitions, so a sixth failure throws from that last response.
    bool again = response.status == 429 || response.status >= 500;
    if (!again || attempt == kRepetitions) throw ApiError("GET", response);
    GitLabRetryWait(attempt);
  }
}

GitLabBranch GitLabClient::GetBranch(const std::string& project, const std::string& branch) const {
  GitLabBranch out;
  // The branch is only path-escaped, so a "/" becomes %2F but dots stay as they are.
  json::Decode(Call("projects/" + Segment(project) + "/repository/branches/" + url::PathEscape(branch)).body, out);
  return out;
}

GitLabTreePage GitLabClient::ListTree(const std::string& project, int page, int perPage, bool recursive,
                                      const std::string& ref) const {
  std::string query = url::Encode({{"page", {std::to_string(page)}},
                                   {"per_page", {std::to_string(perPage)}},
                                   {"recursive", {recursive ? "true" : "false"}},
                                   {"ref", {ref}}});
  platform::http::Response response = Call("projects/" + Segment(project) + "/repository/tree?" + query);
  GitLabTreePage out;
  json::Decode(response.body, out.Nodes);
  out.Page = PageHeader(response, "X-Page");
  out.TotalPages = PageHeader(response, "X-Total-Pages");
  out.NextPage = PageHeader(response, "X-Next-Page");
  return out;
}

std::string GitLabClient::GetRawFile(const std::string& project, const std::string& path,
                                     const std::string& ref) const {
  return Call("projects/" + Segment(project) + "/repository/files/" + Segment(path) + "/raw?" +
              url::Encode({{"ref", {ref}}}))
      .body;
}

}  // namespace bl::repository
