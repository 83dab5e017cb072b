/*
 * Reads from the Bitbucket Cloud REST API 2.0 through ApiClient. The constructor parses the base,
 * passes fixed User-Agent headers and optional basic credentials, and keeps scheme, host and path
 * as the prefix of every address. Call does one GET and checks its status. CallJson parses the
 * body and turns an answer of type "error" into an exception. ListFiles follows the paged listing
 * by its "next" links.
 */
#include "blueprint-library/pkg/blueprint/repository/bitbucket/bitbucket_client.h"

#include <cstdlib>
#include <set>

#include "blueprint-library/pkg/util/status.h"
#include "platform/errors/errors.h"
#include "platform/term/term.h"

namespace bl::repository {

namespace json = platform::json;
namespace url = platform::url;

namespace {

// Any exception from url::Parse becomes the run-ending log line, so a bad base fails when the
// client is built, before any request.
url::Url ParseBase(const std::string& base) {
  try {
    return url::Parse(base);
  } catch (const std::exception&) {
    throw util::RunEnd::Log("invalid bitbucket url");
  }
}

std::string Kept(const url::Url& u) { return u.scheme + "://" + u.host + u.path; }

platform::http::Headers Fixed() {
  platform::http::Headers h;
  h.Set("User-Agent", HostedUserAgent);
  return h;
}

platform::http::Headers Basic(const std::string& owner, const std::string& token) {
  platform::http::Headers h;
  // With either value empty, no Authorization header is set and requests go out without
  // credentials.
  if (!owner.empty() && !token.empty()) h.Set("Authorization", platform::http::BasicAuth(owner, token));
  return h;
}

bool Succeeded(int status) { return status == 200 || status == 201 || status == 202 || status == 204; }

// Gives "" for a null pointer or a value that is not a string, so callers can compare text without
// checking the kind.
std::string Text(const json::Value* v) { return v && v->kind == json::Value::Kind::String ? v->text : ""; }

}  // namespace

BitbucketClient::BitbucketClient(const std::string& owner, const std::string& token, const std::string& base)
    : ApiClient(ParseBase(base), Fixed(), Basic(owner, token)), base_(Kept(Base())) {}

std::string BitbucketClient::Call(const url::Url& target) const {
  platform::http::Response response = Get(target);
  // Any status other than 200, 201, 202 or 204 throws with the status text, e.g. "404 Not Found";
  // a 204 gives the empty body.
  if (!Succeeded(response.status)) throw ApiError(response, response.statusText);
  return std::move(response.body);
}

json::Value BitbucketClient::CallJson(const url::Url& target) const {
  json::Value answer = json::Parse(Call(target));
  // Only an object whose "type" is the string "error" fails. Its message goes through
  // term::Printable so control characters show escaped. When there is no message, the text "error
  // answer" is used.
  if (answer.IsObject() && Text(answer.Find("type")) == "error") {
    const json::Value* error = answer.Find("error");
    std::string message = error ? Text(error->Find("message")) : "";
    throw platform::errors::Errorf("GET %s: %s", target.Redacted(),
                                   message.empty() ? "error answer" : platform::term::Printable(message));
  }
  return answer;
}

json::Value BitbucketClient::GetCommit(const std::string& owner, const std::string& slug,
                                       const std::string& revision) const {
  return CallJson(url::Parse(base_ + "/repositories/" + owner + "/" + slug + "/commit/" + revision));
}

std::vector<json::Value> BitbucketClient::ListFiles(const std::string& owner, const std::string& slug,
                                                    const std::string& ref) const {
  std::vector<json::Value> items;
  std::string next = base_ + "/repositories/" + owner + "/" + slug + "/src/" + ref + "/?max_depth=10&pagelen=100";
  std::set<std::string> requested;
  // The walk stops when there is no next link or when next repeats an address already requested,
  // so a page pointing back to itself cannot loop.
  for (bool first = true; !next.empty() && requested.insert(next).second; first = false) {
    json::Value page = CallJson(url::Parse(next));
    const json::Value* values = page.Find("values");
    bool any = values && values->kind == json::Value::Kind::Array && !values->items.empty();
    if (any) items.insert(items.end(), values->items.begin(), values->items.end());
    // An empty first page ends the walk even if it names a next page; empty later pages do not.
    if (first && !any) break;
    next = Text(page.Find("next"));
  }
  return items;
}

std::string BitbucketClient::GetFileBlob(const std::string& owner, const std::string& slug, const std::string& ref,
                                         const std::string& path) const {
  // url::Clean resolves "." and ".." below base_, e.g. "a/./b/../c.yaml" at ref dev reads
  // .../src/dev/a/c.yaml.
  return Call(url::Parse(base_ + url::Clean("/repositories/" + owner + "/" + slug + "/src/" + ref + "/" + path)));
}

BitbucketClient NewBitbucketClient(const std::string& owner, const std::string& token) {
  const char* env = std::getenv("BITBUCKET_API_BASE_URL");
  // An unset variable and an empty one both fall back to BitbucketApiEndpoint.
  return BitbucketClient(owner, token, env && *env ? env : BitbucketApiEndpoint);
}

}  // namespace bl::repository
