#pragma once
// The REST transport of one server: requests authenticated and sent, reply
// statuses turned into messages, and the as-code operations on top (apply,
// preview, task replies, generated configuration).
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "pkg/models/models.h"
#include "pkg/qz/scm.h"
#include "platform/errors/errors.h"
#include "platform/http/client.h"
#include "platform/json/decode.h"
#include "platform/url/url.h"

namespace qz {

class SimpleHTTPServer;

struct ChangedIds {
  std::string Kind;
  std::optional<std::vector<std::string>> Created;
  std::optional<std::vector<std::string>> Updated;

  static constexpr auto JsonFields() {
    using platform::json::F;
    return std::make_tuple(F("Kind", &ChangedIds::Kind), F("Created", &ChangedIds::Created),
                           F("Updated", &ChangedIds::Updated));
  }
};

// The task an apply started (not the preview's TaskInfo of the models).
struct TaskInfo {
  std::string Id;
  std::string Description;
  bool Started = false;

  static constexpr auto JsonFields() {
    using platform::json::F;
    return std::make_tuple(F("Id", &TaskInfo::Id), F("Description", &TaskInfo::Description),
                           F("Started", &TaskInfo::Started));
  }
};

struct Changes {
  std::shared_ptr<const SimpleHTTPServer> Server;  // the server that answered; set after decoding
  std::optional<std::vector<ChangedIds>> Ids;
  std::optional<qz::TaskInfo> Task;

  static constexpr auto JsonFields() {
    using platform::json::F;
    return std::make_tuple(F("Ids", &Changes::Ids), F("Task", &Changes::Task));
  }
};

struct CiValidationError {
  std::string CiId, PropertyName, Message;
  static constexpr auto JsonFields() {
    using platform::json::F;
    return std::make_tuple(F("CiId", &CiValidationError::CiId), F("PropertyName", &CiValidationError::PropertyName),
                           F("Message", &CiValidationError::Message));
  }
};

struct PermissionError {
  std::string CiId, Permission;
  static constexpr auto JsonFields() {
    using platform::json::F;
    return std::make_tuple(F("CiId", &PermissionError::CiId), F("Permission", &PermissionError::Permission));
  }
};

struct DocumentFieldError {
  std::string Field, Problem;
  static constexpr auto JsonFields() {
    using platform::json::F;
    return std::make_tuple(F("Field", &DocumentFieldError::Field), F("Problem", &DocumentFieldError::Problem));
  }
};

struct Errors {
  std::optional<std::vector<CiValidationError>> Validation;
  std::optional<std::vector<PermissionError>> Permission;
  std::optional<DocumentFieldError> Document;
  std::optional<std::string> Generic;

  static constexpr auto JsonFields() {
    using platform::json::F;
    return std::make_tuple(F("Validation", &Errors::Validation), F("Permission", &Errors::Permission),
                           F("Document", &Errors::Document), F("Generic", &Errors::Generic));
  }
};

struct AsCodeResponse {
  std::optional<qz::Changes> Changes;
  std::optional<qz::Errors> Errors;
  std::string RawBody;  // the whole reply body, set before decoding

  static constexpr auto JsonFields() {
    using platform::json::F;
    return std::make_tuple(F("Changes", &AsCodeResponse::Changes), F("Errors", &AsCodeResponse::Errors),
                           F("RawBody", &AsCodeResponse::RawBody));
  }
};

// A task reply: texts to JSON values.
using TaskTable = std::map<std::string, platform::json::Value>;

// Header names to values.
using HeaderTable = std::map<std::string, std::string>;

// The REST operations of one server.
class HTTPServer {
 public:
  virtual ~HTTPServer() = default;
  virtual std::optional<qz::Changes> ApplyYamlDoc(const std::string& path, const std::string& yaml,
                                                  const SCMInfo* scm) = 0;
  virtual std::optional<qz::Changes> ApplyYamlZip(const std::string& path, const std::string& zipFile,
                                                  const SCMInfo* scm) = 0;
  virtual void GenerateYamlDoc(const std::string& targetFile, const std::string& pathWithQuery, bool override) = 0;
  virtual models::PreviewResponse PreviewYamlDoc(const std::string& path, const std::string& yaml) = 0;
  virtual TaskTable TaskInfo(const std::string& path) = 0;
};

class SimpleHTTPServer final : public HTTPServer {
 public:
  platform::url::Url Url;
  std::string AuthMethod;  // "http", "basic" or "token"
  std::string Username;
  std::string Password;  // the personal access token for "token"
  std::string Product;   // "qz-deploy" or "qz-release"

  SimpleHTTPServer() = default;
  SimpleHTTPServer(platform::url::Url url, std::string authMethod, std::string username, std::string password,
                   std::string product)
      : Url(std::move(url)),
        AuthMethod(std::move(authMethod)),
        Username(std::move(username)),
        Password(std::move(password)),
        Product(std::move(product)) {}

  std::optional<qz::Changes> ApplyYamlDoc(const std::string& path, const std::string& yaml,
                                          const SCMInfo* scm) override;
  std::optional<qz::Changes> ApplyYamlZip(const std::string& path, const std::string& zipFile,
                                          const SCMInfo* scm) override;
  void GenerateYamlDoc(const std::string& targetFile, const std::string& pathWithQuery, bool override) override;
  models::PreviewResponse PreviewYamlDoc(const std::string& path, const std::string& yaml) override;
  TaskTable TaskInfo(const std::string& path) override;

  // Authenticates and sends a request to the relative path; gives a reply below
  // 300 or throws the message for its status (or the transport's error).
  platform::http::Response doRequest(const std::string& method, const std::string& path,
                                     const HeaderTable* headers = nullptr,
                                     std::optional<std::string> body = std::nullopt) const;

 private:
  platform::http::Response send(const std::string& method, const std::string& path, const HeaderTable* headers,
                                std::optional<std::string> body, std::optional<std::filesystem::path> bodyFile,
                                const platform::http::BodySink& sink) const;
};

// The process-wide client of the as-code requests: no redirects followed.
const platform::http::Client& AsCodeClient();

// Throws the message of a refused access (401, 403, 404); every server request checks these first.
void checkAccessStatus(const platform::http::Response& reply, const SimpleHTTPServer& server);

// A server's reply of status 400 or above, as the message its status and body make;
// callers that treat a status apart (a task not found yet) test the status, never the text.
class StatusError : public platform::errors::Error {
 public:
  StatusError(int status, platform::errors::Error message) : Error(std::move(message)), status_(status) {}
  int Status() const { return status_; }

 private:
  int status_;
};

// The reply for a status below 300, else throws its message (a StatusError from 400 on).
platform::http::Response handleServerResponse(platform::http::Response reply, const SimpleHTTPServer& server);

HeaderTable buildHeaders(const std::string& contentType, const std::string& acceptType, const SCMInfo* scm);
// Base64 of the text's first line without its line end; "" when it does not fit in 65,536 bytes.
std::string firstLine(const std::string& text);

AsCodeResponse processAsCodeResponse(const platform::http::Response& reply);
models::PreviewResponse processPreviewResponse(const platform::http::Response& reply);
platform::errors::Error formatAsCodeError(const platform::http::Response& reply);
platform::errors::Error printTable(const std::string& title, const std::vector<std::string>& header,
                                   const std::vector<std::vector<std::string>>& rows);
// Throws "file `%s` already exists. Use -o flag to overwrite it." unless the path does not exist.
void checkForEmptyFile(const std::string& path);
std::string bodySnippetForError(const std::string& body);

}  // namespace qz
