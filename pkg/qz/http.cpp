/*
 * Sends the as-code requests of one server and turns their replies into results or messages. Each
 * operation builds its headers with buildHeaders and goes through send, which authenticates the
 * request, adds those headers and hands it to the shared AsCodeClient. The reply then goes to
 * handleServerResponse, which checks the access statuses first, passes replies below 300 and
 * throws for redirects and error statuses. Error bodies are decoded into AsCodeResponse and worded
 * by formatAsCodeError. GenerateYamlDoc downloads an archive to a temporary file, extracts it
 * beside the target and copies the extracted index.yaml into the target.
 */
#include "pkg/qz/http.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "blueprint-library/pkg/util/status.h"
#include "pkg/auth/auth.h"
#include "platform/archive/archive.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/http/headers.h"
#include "platform/term/term.h"
#include "platform/text/ascii.h"
#include "platform/text/base64.h"
#include "platform/text/table.h"
#include "platform/url/url.h"

namespace qz {

namespace fs = platform::fs;
namespace http = platform::http;
using platform::errors::Error;
using platform::term::Printable;

namespace {

// Creates or truncates a file with mode 0666. A link is refused: it could lead the
// write out of the extraction folder.
fs::Fd CreateTarget(const std::filesystem::path& to) {
  // O_NOFOLLOW makes open fail when the last path component is a symbolic link, and O_CLOEXEC
  // keeps the descriptor out of child processes. The process umask still narrows the 0666 mode.
  fs::Fd out(open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  // errno is read right after the failed open, before any other call can change it.
  if (!out) throw fs::Error::Path("open", to.string(), errno);
  return out;
}

// Copies one file into another that is created or truncated with mode 0666; a link
// at either end is refused.
void CopyInto(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The target is opened before the source, so when the source cannot be opened the target has
  // already been created or emptied.
  fs::Fd out = CreateTarget(to);
  fs::Fd in(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) throw fs::Error::Path("open", from.string(), errno);
  const std::string name = to.string();
  // The source is handed over piece by piece and each piece is written whole to the target, so the
  // file is never held in memory at once. The target's name is built once, outside the callback.
  fs::ReadChunks(in.get(), from.string(), [&](std::string_view piece) { fs::WriteAll(out.get(), piece, name); });
}

}  // namespace

// A function-local static is built once, on first use, and C++11 makes that first construction
// thread-safe; all callers share this one client.
const http::Client& AsCodeClient() {
  static const http::Client client;
  return client;
}

http::Response SimpleHTTPServer::send(const std::string& method, const std::string& path, const HeaderTable* headers,
                                      std::optional<std::string> body, std::optional<std::filesystem::path> bodyFile,
                                      const http::BodySink& sink) const {
  // The same URL text serves to build the request URL, to authenticate and to word the 401
  // message.
  std::string serverUrl = Url.String();
  // The tests reach /plovent/x both from a base that ends in a slash and from one that does not,
  // so the join puts exactly one slash between them.
  auto request = http::Request::New(method, auth::JoinServerUrl(serverUrl, path), std::move(body));
  request.bodyFile = std::move(bodyFile);
  try {
    auth::Authenticate(request, Product, AuthMethod, serverUrl, Username, Password, false);
  } catch (const std::exception& e) {
    // A refused login is recognized only by this exact message text and is replaced by the
    // detailed unauthorized message. Any other failure is rethrown unchanged.
    if (std::string(e.what()) == "auth returned 401 http code on login") {
      throw auth::HandleServer401Response(Product, AuthMethod, serverUrl, Username, Password);
    }
    throw;
  }
  // The caller's headers are set after authentication, so for a name that both set, the caller's
  // value is set last.
  if (headers) {
    for (const auto& [name, value] : *headers) request.headers.Set(name, value);
  }
  // When a sink is given, the client hands it the body pieces; GenerateYamlDoc uses this to spool
  // the archive to disk.
  return AsCodeClient().Do(request, sink);
}

http::Response SimpleHTTPServer::doRequest(const std::string& method, const std::string& path,
                                           const HeaderTable* headers, std::optional<std::string> body) const {
  // With no body file and no sink, the whole reply body comes back in memory and is then checked.
  return handleServerResponse(send(method, path, headers, std::move(body), std::nullopt, nullptr), *this);
}

// A 401 builds the credentials message from the server's own settings, and 403 and 404 become
// StatusErrors with fixed texts. Any other status returns without effect, 2xx included.
void checkAccessStatus(const http::Response& reply, const SimpleHTTPServer& server) {
  if (reply.status == 401) {
    throw auth::HandleServer401Response(server.Product, server.AuthMethod, server.Url.String(), server.Username,
                                        server.Password);
  }
  if (reply.status == 403) {
    throw StatusError(403, Error("403 Request forbidden. Please check your permissions on the server."));
  }
  if (reply.status == 404) throw StatusError(404, Error("404 Not found. Please specify the correct url."));
}

http::Response handleServerResponse(http::Response reply, const SimpleHTTPServer& server) {
  checkAccessStatus(reply, server);
  int status = reply.status;
  // Worked cases: 200 and 204 return here, 302 takes the redirect branch, and 400 or 500 reach the
  // final throw. A 401, 403 or 404 never gets this far.
  if (status < 300) return reply;
  // The client follows no redirects, so a 3xx reaches this point. It is always an error, and its
  // wording depends on the Location header.
  if (status < 400) {
    std::string location = reply.headers.Get("Location");
    if (location.empty()) {
      throw Error(platform::gofmt::Sprintf("received unexpected 3xx response (%d) from server", status));
    }
    const std::string lower = platform::text::ToLowerASCII(location);
    location = platform::url::RedactText(location);
    if (lower.find("oauth") != std::string::npos || lower.find("login") != std::string::npos) {
      throw Error(platform::gofmt::Sprintf(
          "received redirect (%d) to authentication page: %s. Please use a direct Ormivo Release API URL (not an "
          "OAuth portal/proxy URL) or provide valid non-interactive credentials",
          status, location));
    }
    throw Error(platform::gofmt::Sprintf("received unexpected redirect (%d) to %s", status, location));
  }
  // From 400 on, the body's message is thrown together with the status, so callers can test the
  // number.
  throw StatusError(status, formatAsCodeError(reply));
}

// An empty content type or accept type leaves that header out. Each source-control header is sent
// only when its field is set, and a null scm sends none of them.
HeaderTable buildHeaders(const std::string& contentType, const std::string& acceptType, const SCMInfo* scm) {
  HeaderTable headers;
  if (!contentType.empty()) headers["Content-Type"] = contentType;
  if (!acceptType.empty()) headers["Accept"] = acceptType;
  if (!scm) return headers;
  if (!scm->scmType.empty()) headers["X-Nuvemtra-Scm-Type"] = scm->scmType;
  if (!scm->filename.empty()) headers["X-Nuvemtra-Scm-Filename"] = scm->filename;
  if (!scm->commit.empty()) headers["X-Nuvemtra-Scm-Commit"] = scm->commit;
  if (!scm->author.empty()) headers["X-Nuvemtra-Scm-Author"] = scm->author;
  // The date is sent in RFC 3339 form: in the tests, ZonedTime{1700000000, 60} goes out as
  // 2023-11-14T23:13:20+01:00.
  if (scm->date) headers["X-Nuvemtra-Scm-Date"] = scm->date->RFC3339();
  // Only the first line is sent, and base64 output has no line breaks or non-ASCII bytes to upset
  // the header.
  if (!scm->message.empty()) headers["X-Nuvemtra-Scm-Message"] = firstLine(scm->message);
  if (!scm->remote.empty()) headers["X-Nuvemtra-Scm-Remote"] = scm->remote;
  return headers;
}

std::string firstLine(const std::string& text) {
  // A line must fit, with its line end, in a 64 KiB read buffer.
  constexpr size_t kMaxLine = 65536;
  auto end = text.find('\n');
  // The length is counted up to the first newline, so a text that starts with a newline gives an
  // empty line and therefore "".
  size_t length = end == std::string::npos ? text.size() : end;
  // A first line of 65,536 bytes gives "". A first line of 65,535 bytes passes and encodes to
  // 87,380 characters: 21,845 groups of 3 bytes, 4 characters each.
  if (length >= kMaxLine) return "";
  std::string line = text.substr(0, length);
  // The carriage return is dropped after the length test, so a CRLF ending encodes the same as a
  // plain LF ending.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return platform::text::Base64Encode(line);
}

AsCodeResponse processAsCodeResponse(const http::Response& reply) {
  AsCodeResponse record;
  // RawBody is filled before decoding so that the raw text is still there for the verbose print in
  // formatAsCodeError. Invalid JSON makes Decode throw.
  record.RawBody = reply.body;
  platform::json::Decode(reply.body, record);
  return record;
}

models::PreviewResponse processPreviewResponse(const http::Response& reply) {
  models::PreviewResponse record;
  record.RawBody = reply.body;
  platform::json::Decode(reply.body, record);
  return record;
}

Error formatAsCodeError(const http::Response& reply) {
  AsCodeResponse record;
  try {
    record = processAsCodeResponse(reply);
  } catch (const std::exception& e) {
    // A body that is not JSON gives the decoder's own message: "<html>" gives "invalid character
    // '<'…", and an empty body gives "unexpected end of JSON input".
    return Error(Printable(e.what()));
  }
  // JSON without an errors object, such as {}, prints the raw body only in verbose mode and gives
  // the generic server-problem text.
  if (!record.Errors) {
    bl::util::Verbose("Unexpected response: %s \n", platform::term::Printable(record.RawBody));
    return Error(
        "Unexpected server problem. Please contact your system administrator. Run with verbose flag for more details");
  }
  const auto& errors = *record.Errors;
  // Precedence runs from the document error, to validation, to permission. An empty list is
  // skipped, so permissions are shown when validation is [].
  if (errors.Document) {
    return Error(platform::gofmt::Sprintf("\nMalformed YAML document.\nProblematic field: [%s], problem: %s",
                                          Printable(errors.Document->Field), Printable(errors.Document->Problem)));
  }
  if (errors.Validation && !errors.Validation->empty()) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& v : *errors.Validation) {
      rows.push_back({Printable(v.CiId), Printable(v.PropertyName), Printable(v.Message)});
    }
    return printTable("Validation failed for the following CIs:", {"ID", "Property", "Problem"}, rows);
  }
  if (errors.Permission && !errors.Permission->empty()) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& p : *errors.Permission) rows.push_back({Printable(p.CiId), Printable(p.Permission)});
    return printTable("Following permissions are not granted to you:", {"ID", "Permission"}, rows);
  }
  // The generic text is used when present; otherwise a fixed hint about the server logs is shown.
  return Error(platform::gofmt::Sprintf(
      "\nUnexpected response: %s", errors.Generic ? Printable(*errors.Generic) : "Unknown. Please check server logs."));
}

Error printTable(const std::string& title, const std::vector<std::string>& header,
                 const std::vector<std::vector<std::string>>& rows) {
  return Error(platform::text::TableText(title, header, rows));
}

// Only ENOENT counts as free. Any other lstat failure is reported as an existing file.
void checkForEmptyFile(const std::string& path) {
  struct stat st {};
  // lstat: a link counts as existing even when it leads nowhere.
  if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return;
  throw Error(platform::gofmt::Sprintf("file `%s` already exists. Use -o flag to overwrite it.", path));
}

std::string bodySnippetForError(const std::string& body) {
  std::string collapsed;
  // pendingBlank stays false until a character has been written, so leading whitespace adds
  // nothing. A blank is written only before a following character, so trailing whitespace is
  // dropped too. For example, "  a \n\n b\tc  " gives "a b c".
  bool pendingBlank = false;
  for (char ch : body) {
    if (platform::text::IsSpaceASCII(ch)) {
      pendingBlank = !collapsed.empty();
      continue;
    }
    if (pendingBlank) collapsed += ' ';
    pendingBlank = false;
    collapsed += ch;
  }
  if (collapsed.empty()) return "<empty response body>";
  // The 200-character cut applies to the collapsed text, before Printable, and "..." is appended.
  if (collapsed.size() > 200) return Printable(collapsed.substr(0, 200)) + "...";
  return Printable(collapsed);
}

std::optional<qz::Changes> SimpleHTTPServer::ApplyYamlDoc(const std::string& path, const std::string& yaml,
                                                          const SCMInfo* scm) {
  auto headers = buildHeaders("text/vnd.yaml", "", scm);
  auto record = processAsCodeResponse(doRequest("POST", path, &headers, yaml));
  // The server is copied only when the reply has changes, and the result keeps that copy. A reply
  // without changes, such as {"other":1}, gives nullopt.
  if (record.Changes) record.Changes->Server = std::make_shared<SimpleHTTPServer>(*this);
  return record.Changes;
}

std::optional<qz::Changes> SimpleHTTPServer::ApplyYamlZip(const std::string& path, const std::string& zipFile,
                                                          const SCMInfo* scm) {
  {
    // Opening the file first makes a missing file fail with the open error before any request. The
    // descriptor closes at the end of the block.
    fs::Fd fd(open(zipFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw fs::Error::Path("open", zipFile, errno);
  }
  auto headers = buildHeaders("application/zip", "", scm);
  // The path goes to send as bodyFile, so the client sends the file itself as the body; the tests
  // see it sent chunked.
  auto reply = handleServerResponse(send("POST", path, &headers, std::nullopt, zipFile, nullptr), *this);
  auto record = processAsCodeResponse(reply);
  if (record.Changes) record.Changes->Server = std::make_shared<SimpleHTTPServer>(*this);
  return record.Changes;
}

models::PreviewResponse SimpleHTTPServer::PreviewYamlDoc(const std::string& path, const std::string& yaml) {
  // No SCM headers are sent for a preview.
  auto headers = buildHeaders("text/vnd.yaml", "", nullptr);
  return processPreviewResponse(doRequest("POST", path, &headers, yaml));
}

TaskTable SimpleHTTPServer::TaskInfo(const std::string& path) {
  auto headers = buildHeaders("application/json", "application/json", nullptr);
  auto reply = doRequest("GET", path, &headers);
  std::string decodeError;
  try {
    auto value = platform::json::Parse(reply.body);
    // Only a JSON object is accepted, and its members become table entries by key. A list or null
    // gives the not-an-object text, invalid JSON gives the syntax error, and other exceptions
    // propagate.
    if (value.IsObject()) {
      TaskTable table;
      for (auto& m : value.members) table[m.key] = std::move(m.value);
      return table;
    }
    decodeError = platform::json::UnmarshalTypeError::NotAnObject(value).what();
  } catch (const platform::json::SyntaxError& e) {
    decodeError = e.what();
  }
  std::string contentType = reply.headers.Get("Content-Type");
  // The content type is named in the message only when the reply carries one.
  if (!contentType.empty()) {
    throw Error(platform::gofmt::Sprintf(
        "could not parse task response as JSON (content-type: %s): %s. Response starts with: %s",
        Printable(contentType), decodeError, bodySnippetForError(reply.body)));
  }
  throw Error(platform::gofmt::Sprintf("could not parse task response as JSON: %s. Response starts with: %s",
                                       decodeError, bodySnippetForError(reply.body)));
}

void SimpleHTTPServer::GenerateYamlDoc(const std::string& targetFile, const std::string& pathWithQuery, bool override) {
  // The order matters. The target is checked before any request, the reply before any extraction,
  // and the top-level names before anything is written; the index is copied into the target last.
  if (!override) checkForEmptyFile(targetFile);
  // The tests find no tempArchive file left after the call, also when it fails.
  fs::TempFile archive("tempArchive");
  auto reply = send("GET", pathWithQuery, nullptr, std::nullopt, std::nullopt,
                    [&](std::string_view piece) { archive.Write(piece); });
  // The archive is closed before TopLevelNames and Extract read it back.
  archive.Close();
  // An error reply's body came into memory, under the reply cap, not into the archive.
  handleServerResponse(std::move(reply), *this);

  auto target = std::filesystem::absolute(targetFile);
  auto folder = target.parent_path();
  if (!override) {
    // Below a name that does not exist nothing can, so the first names decide.
    for (const auto& p : platform::archive::TopLevelNames(archive.path())) checkForEmptyFile((folder / p).string());
  }
  auto index = folder / "index.yaml";
  // Only an index that this archive put there is ours to copy and remove: one that
  // the user kept in the folder is neither read nor removed.
  bool extractedIndex = false;
  platform::archive::ExtractOptions options;
  options.privateNames = {"secrets.qzvals"};
  options.onEntry = [&](const platform::archive::Entry& e) {
    bl::util::Verbose("Extracting: %s\n", Printable(e.name));
    auto rel = platform::archive::SafeJoin(folder, e.name).lexically_relative(folder);
    // Only the first component is tested, so a top-level folder named index.yaml also sets the
    // flag.
    if (!rel.empty() && *rel.begin() == "index.yaml") extractedIndex = true;
  };
  // Entries' parent folders are made as needed, the target's own folder among them.
  std::filesystem::create_directories(folder);
  platform::archive::Extract(archive.path(), folder, options);

  // The missing index is reported as a failed open of folder/index.yaml with ENOENT.
  const auto missingIndex = [&] { return fs::Error::Path("open", index.string(), ENOENT); };
  // A target named like the index would otherwise be truncated and then removed.
  if (target.lexically_normal() == index.lexically_normal()) {
    if (!extractedIndex) throw missingIndex();
    return;
  }
  if (!extractedIndex) {
    // Even without an index, the target is created empty before the error, as the tests expect.
    CreateTarget(target);
    throw missingIndex();
  }
  // CopyInto opens both ends with O_NOFOLLOW, so a link at either path makes the copy fail.
  CopyInto(index, target);
  std::error_code ignored;
  // A failure to remove the index is ignored, since the target already holds its content.
  std::filesystem::remove(index, ignored);
}

}  // namespace qz
