/*
 * Provides the HTTP layer shared by hosted git clients. ApiClient keeps one base, headers sent
 * with each API call, and credentials. Get merges the fixed headers with `extra`, GetPlain sends
 * none of its own, and both pass through Send. Send adds the credentials only when the target has
 * the base's origin, then lets the HTTP client follow redirects. ApiError formats a failed answer
 * from the method, the redacted URL, and the status with the service's message or reason, and
 * keeps the status, headers and body.
 */
#include "blueprint-library/pkg/blueprint/repository/hosted/api_client.h"

#include "platform/http/client.h"
#include "platform/json/decode.h"
#include "platform/term/term.h"

namespace bl::repository {

// QZ_HOSTED_VERSION must expand to a string literal, joined to "qz/" at compile time.
std::string HostedUserAgent = "qz/" QZ_HOSTED_VERSION;

std::string ApiError::ServiceMessage(const platform::http::Response& response) {
  try {
    platform::json::Value body = platform::json::Parse(response.body);
    // Only a string "message" counts. Any other kind, a missing field, or a body that isn't JSON
    // yields "".
    if (const auto* message = body.Find("message"); message && message->kind == platform::json::Value::Kind::String) {
      return message->text;
    }
  } catch (const std::exception&) {
    // Not JSON: the reason stands in.
  }
  return "";
}

ApiError::ApiError(const std::string& method, const platform::http::Response& response)
    : ApiError(
          response, method + " " + response.url.Redacted() + ": " + [&] {
            std::string message = ServiceMessage(response);
            // With no message the reason phrase stands alone ("503 Service Unavailable").
            // Otherwise the text is the code plus the message ("404 404 Branch Not Found").
            return message.empty() ? response.statusText : std::to_string(response.status) + " " + message;
          }()) {}

// The service writes part of every text (its message, its reason phrase): shown
// on a terminal, it must not be able to steer it.
ApiError::ApiError(const platform::http::Response& response, std::string text)
    : platform::errors::Error(platform::term::Printable(text)),
      Status(response.status),
      Headers(response.headers),
      Body(response.body) {}

ApiClient::ApiClient(platform::url::Url base, platform::http::Headers fixed, platform::http::Headers credentials)
    : base_(std::move(base)),
      fixed_(std::move(fixed)),
      credentials_(std::move(credentials)),
      http_(platform::http::Client::Options{.followRedirects = true}) {}

platform::http::Response ApiClient::Get(const platform::url::Url& target, const platform::http::Headers& extra) const {
  platform::http::Headers headers = fixed_;
  // `Set` replaces a fixed header of the same name with the value from `extra`.
  for (const auto& [name, value] : extra.Entries()) headers.Set(name, value);
  return Send(target, std::move(headers));
}

platform::http::Response ApiClient::GetPlain(const platform::url::Url& target) const { return Send(target, {}); }

platform::http::Response ApiClient::Send(const platform::url::Url& target, platform::http::Headers headers) const {
  // Credentials are set last, so at the base's origin they override a header of the same name
  // passed in `extra`.
  if (platform::http::SameOrigin(target, base_)) {
    for (const auto& [name, value] : credentials_.Entries()) headers.Set(name, value);
  }
  platform::http::Request request;
  request.url = target;
  request.headers = std::move(headers);
  return http_.Do(request);
}

}  // namespace bl::repository
