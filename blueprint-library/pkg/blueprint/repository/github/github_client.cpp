/*
 * Implements the GitHub client on top of ApiClient. Every API request goes through Call, which
 * resolves a relative path against the base endpoint, sends a GET, and turns the status into a
 * body or a typed exception. GetBranch, GetTree and GetContents build repos/<owner>/<repo>/...
 * paths and decode the JSON answer. DownloadContents lists the parent folder through GetContents,
 * then fetches the item's download link with GetPlain. GithubErrorCodes reads the codes out of a
 * failed answer afterwards.
 */
#include "blueprint-library/pkg/blueprint/repository/github/github_client.h"

#include "platform/errors/errors.h"
#include "platform/text/base64.h"

namespace bl::repository {

namespace json = platform::json;
namespace url = platform::url;

namespace {

url::Url EndpointUrl(std::string endpoint) {
  if (endpoint.empty() || endpoint.back() != '/') endpoint += '/';
  return url::Parse(endpoint);
}

// The default headers. GetBranch passes its own Accept per call, and the tests show that one is
// sent instead.
platform::http::Headers Fixed() {
  platform::http::Headers h;
  h.Set("Accept", "application/vnd.github.v3+json");
  h.Set("User-Agent", HostedUserAgent);
  return h;
}

platform::http::Headers Bearer(const std::string& token) {
  platform::http::Headers h;
  // An empty token adds no Authorization header at all, rather than a bare "Bearer ".
  if (!token.empty()) h.Set("Authorization", "Bearer " + token);
  return h;
}

// Standard padded Base64; "\r" and "\n" anywhere are passed over.
std::string DecodeBase64(std::string_view text) {
  size_t at = 0;
  auto bytes = platform::text::Base64Decode(text, &at);
  // Reports the position of the bad byte. For "a*==" that is 1.
  if (!bytes) throw platform::errors::Errorf("illegal base64 data at input byte %d", at);
  return std::move(*bytes);
}

}  // namespace

std::string GithubContent::Decoded() const {
  // A missing encoding and an empty one both mean the content is returned as is. A base64 answer
  // without content decodes to "".
  std::string encoding = Encoding.value_or("");
  if (encoding == "base64") return DecodeBase64(Content.value_or(""));
  if (encoding.empty()) return Content.value_or("");
  throw platform::errors::Errorf("unsupported content encoding: %v", encoding);
}

GithubClient::GithubClient(const std::string& token, const std::string& endpoint)
    : ApiClient(EndpointUrl(endpoint), Fixed(), Bearer(token)) {}

std::string GithubClient::Call(const std::string& relative, const platform::http::Headers& extra) const {
  url::Url target = Base().ResolveReference(url::Parse(relative));
  platform::http::Response response = Get(target, extra);
  // Checked before the 2xx range, since 202 lies inside it and would otherwise return an empty
  // body as success.
  if (response.status == 202) throw GithubAcceptedError(response);
  if (response.status >= 200 && response.status <= 299) return std::move(response.body);
  // All three conditions must hold. A 403 with allowance left, or with another message, stays a
  // plain ApiError.
  if (response.status == 403 && response.headers.Get("X-RateLimit-Remaining") == "0" &&
      ApiError::ServiceMessage(response).starts_with("API rate limit exceeded for ")) {
    throw GithubRateLimitError("GET", response);
  }
  throw ApiError("GET", response);
}

GithubBranch GithubClient::GetBranch(const std::string& owner, const std::string& repo,
                                     const std::string& branch) const {
  platform::http::Headers accept;
  accept.Set("Accept", "application/vnd.github.luke-cage-preview+json");
  GithubBranch out;
  json::Decode(Call("repos/" + owner + "/" + repo + "/branches/" + branch, accept), out);
  return out;
}

std::vector<GithubTreeEntry> GithubClient::GetTree(const std::string& owner, const std::string& repo,
                                                   const std::string& sha, bool recursive) const {
  // Binds only the "tree" field; the answer's other fields are not read.
  struct Tree {
    std::vector<GithubTreeEntry> Entries;
    static constexpr auto JsonFields() { return std::make_tuple(json::F("tree", &Tree::Entries)); }
  } tree;
  json::Decode(Call("repos/" + owner + "/" + repo + "/git/trees/" + sha + (recursive ? "?recursive=1" : "")), tree);
  return tree.Entries;
}

// The path is set as a Url path so that String() escapes it (a space becomes %20, "?" becomes
// %3F). Owner and repo are joined in unescaped. Trailing slashes are trimmed, and ref is
// query-encoded ("rel/1" becomes rel%2F1).
GithubContents GithubClient::GetContents(const std::string& owner, const std::string& repo, const std::string& path,
                                         const std::string& ref) const {
  url::Url escaped;
  escaped.path = path;
  while (!escaped.path.empty() && escaped.path.back() == '/') escaped.path.pop_back();
  std::string query = ref.empty() ? "" : "?" + url::Encode({{"ref", {ref}}});
  json::Value answer = json::Parse(Call("repos/" + owner + "/" + repo + "/contents/" + escaped.String() + query));
  GithubContents out;
  std::string fileError, folderError;
  // A single-object answer is tried first and a list second; the first binding that succeeds wins.
  // If both fail, both messages are joined into one error.
  try {
    GithubContent file;
    json::Bind(answer, file);
    out.File = std::move(file);
    return out;
  } catch (const std::exception& e) {
    fileError = e.what();
  }
  try {
    json::Bind(answer, out.Folder);
    return out;
  } catch (const std::exception& e) {
    folderError = e.what();
  }
  throw platform::errors::Errorf("unmarshalling failed for both file and directory content: %s and %s", fileError,
                                 folderError);
}

std::string GithubClient::DownloadContents(const std::string& owner, const std::string& repo, const std::string& path,
                                           const std::string& ref) const {
  // "bp/big.bin" splits into folder "bp" and name "big.bin".
  std::string folder = url::Dir(path);
  std::string name = url::Base(path);
  GithubContents listing = GetContents(owner, repo, folder, ref);
  // The first item with the matching name decides: it has a link or the call fails.
  for (const auto& item : listing.Folder) {
    if (item.Name != name) continue;
    if (item.DownloadUrl.empty()) throw platform::errors::Errorf("No download link found for %s", path);
    return GetPlain(url::Parse(item.DownloadUrl)).body;
  }
  throw platform::errors::Errorf("No file named %s found in %s", name, folder);
}

std::vector<std::string> GithubErrorCodes(const ApiError& error) {
  struct Item {
    std::string Code;
    static constexpr auto JsonFields() { return std::make_tuple(json::F("code", &Item::Code)); }
  };
  struct Answer {
    std::vector<Item> Errors;
    static constexpr auto JsonFields() { return std::make_tuple(json::F("errors", &Answer::Errors)); }
  };
  Answer answer;
  try {
    // A body that is not JSON of this shape yields no codes, so callers fall back to the original
    // error.
    json::Decode(error.Body, answer);
  } catch (const std::exception&) {
    return {};
  }
  std::vector<std::string> codes;
  for (const auto& item : answer.Errors) codes.push_back(item.Code);
  return codes;
}

}  // namespace bl::repository
