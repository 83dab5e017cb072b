/*
 * Talks to a Bitbucket Server instance over REST API 1.0 through one HTTP client that follows
 * redirects. Every call builds an address from Url as written and goes through createRequest.
 * createRequest adds basic credentials when both user and token are set and accepts only a 200
 * answer with a body. GetCommit and ListFiles decode that body, while GetFileContents returns it
 * raw.
 */
#include "blueprint-library/pkg/blueprint/repository/bitbucketserver/bitbucketserver_client.h"

#include "platform/errors/errors.h"
#include "platform/gofmt/gofmt.h"
#include "platform/http/headers.h"

namespace bl::repository {

using platform::gofmt::Sprintf;

BitbucketServerClient::BitbucketServerClient(std::string url, std::string username, std::string token)
    : Url(std::move(url)),
      Username(std::move(username)),
      Token(std::move(token)),
      http_(platform::http::Client::Options{.followRedirects = true}) {}

std::string BitbucketServerClient::createRequest(const std::string& address) const {
  platform::http::Request request = platform::http::Request::New("GET", address);
  // With either value empty, no Authorization header is sent.
  if (!Username.empty() && !Token.empty())
    request.headers.Set("Authorization", platform::http::BasicAuth(Username, Token));
  platform::http::Response response = http_.Do(request);
  // Any other status fails, 201 and 204 included, with text like "404:Not Found".
  if (response.status != 200) {
    throw platform::errors::Errorf("%d:%s", response.status, platform::http::ReasonPhrase(response.status));
  }
  // An empty 200 body fails too, so decoders never receive empty input.
  if (response.body.empty()) throw platform::errors::Error("received an empty response from the server");
  return std::move(response.body);
}

std::map<std::string, platform::json::Value> BitbucketServerClient::GetCommit(const std::string& projectKey,
                                                                              const std::string& repo,
                                                                              const std::string& branch) const {
  std::map<std::string, platform::json::Value> commit;
  // The body must be a JSON object; decoding a list, e.g. "[1]", throws.
  platform::json::Decode(
      createRequest(Sprintf("%s/rest/api/1.0/projects/%s/repos/%s/commits/%s", Url, projectKey, repo, branch)), commit);
  return commit;
}

RepositoryFiles BitbucketServerClient::ListFiles(const std::string& projectKey, const std::string& repo,
                                                 const std::string& commitId) const {
  RepositoryFiles files;
  // One request of up to 1000 paths; nextPageStart is not followed, so later pages are never read.
  platform::json::Decode(createRequest(Sprintf("%s/rest/api/1.0/projects/%s/repos/%s/files?limit=1000&at=%s", Url,
                                               projectKey, repo, commitId)),
                         files);
  return files;
}

std::string BitbucketServerClient::GetFileContents(const std::string& projectKey, const std::string& repo,
                                                   const std::string& path, const std::string& commitId) const {
  // Url is inserted as written, so a trailing "/" in it gives "//rest".
  return createRequest(
      Sprintf("%s/rest/api/1.0/projects/%s/repos/%s/raw/%s?at=%s", Url, projectKey, repo, path, commitId));
}

}  // namespace bl::repository
