/*
 * Sends documents to the deploy or the release server of the context and starts the generate
 * requests. Processing and previewing first preprocess the document, require an apiVersion, then
 * pick the first server that accepts the document, checking deploy before release. A guard calls
 * Cleanup on the document on every exit, including exits through a throw. The generate methods
 * check that their server is configured, query-escape the path and name, log the target and pass
 * the switches on.
 */
#include "pkg/qz/context.h"

#include "blueprint-library/pkg/util/status.h"
#include "platform/errors/errors.h"
#include "platform/url/url.h"

namespace qz {

namespace {

// Empty SCM info is passed as a null pointer, so the server is given no facts at all rather than
// empty ones.
const SCMInfo* Facts(const SCMInfo& scm) { return scm.empty() ? nullptr : &scm; }

// Removes the document's artifact ZIP however the block is left.
struct CleanupGuard {
  Document& doc;
  ~CleanupGuard() { doc.Cleanup(); }
};

}  // namespace

// Deploy is asked first, so a document that both servers accept goes to deploy; one that neither
// accepts throws with its apiVersion.
QZServer& Context::GetDocumentHandlingServer(const Document& doc) {
  if (QZDeploy && QZDeploy->AcceptsDoc(doc)) return *QZDeploy;
  if (QZRelease && QZRelease->AcceptsDoc(doc)) return *QZRelease;
  throw platform::errors::Errorf("unknown apiVersion: %s", doc.ApiVersion);
}

QZServer& Context::preProcessAndGetServer(Document& doc, const std::string& artifactsDir) {
  doc.Preprocess(this, artifactsDir);
  // The check runs after Preprocess, so it applies to the document as preprocessing left it.
  if (doc.ApiVersion.empty()) throw platform::errors::Error("apiVersion missing");
  return GetDocumentHandlingServer(doc);
}

std::optional<Changes> Context::ProcessSingleDocument(Document& doc, const std::string& artifactsDir) {
  // The guard is made before preprocessing, so an artifact ZIP made there is removed even when
  // preprocessing, server selection or the send throws.
  CleanupGuard guard{doc};
  QZServer& server = preProcessAndGetServer(doc, artifactsDir);
  return server.SendDoc(doc, Facts(scmInfo));
}

models::PreviewResponse Context::PreviewSingleDocument(Document& doc, const std::string& artifactsDir) {
  CleanupGuard guard{doc};
  QZServer& server = preProcessAndGetServer(doc, artifactsDir);
  return server.PreviewDoc(doc);
}

std::string Context::ProcessSingleDocumentAndGetContents(Document& doc, const std::string& artifactsDir,
                                                         const std::string&) {
  // Here preprocessing runs before the guard exists, so Cleanup follows only once
  // ConditionalPreprocess has returned.
  doc.ConditionalPreprocess(this, artifactsDir);
  CleanupGuard guard{doc};
  std::string yaml = doc.RenderYamlDocument();
  // The apiVersion check comes after rendering, so the document is rendered even when the check
  // then throws.
  if (doc.ApiVersion.empty()) throw platform::errors::Error("apiVersion missing");
  return yaml;
}

void Context::GenerateSingleQZDDocument(const std::string& targetFile, const std::string& path, bool override,
                                        bool globalPermissions, bool users, bool roles, bool secrets, bool defaults) {
  if (!QZDeploy) throw platform::errors::Error("Ormivo Deploy server URL is not configured");
  // Only the escaped path goes to the server; the log lines show the path as given.
  std::string escapedPath = platform::url::QueryEscape(path);
  if (path.empty()) {
    bl::util::Info("Generating definitions from Ormivo Deploy to %s\n", targetFile);
  } else {
    bl::util::Info("Generating definitions for path %s from Ormivo Deploy to %s\n", path, targetFile);
  }
  // Only five switches are set for deploy; every other field keeps its default value.
  GenerateSwitches s;
  s.permissions = globalPermissions;
  s.users = users;
  s.roles = roles;
  s.secrets = secrets;
  s.defaults = defaults;
  QZDeploy->GenerateDoc(targetFile, escapedPath, override, s, "");
}

void Context::GenerateSingleQZRDocument(const std::string& targetFile, const std::string& path, bool override,
                                        const GenerateSwitches& s, const std::string& name) {
  if (!QZRelease) throw platform::errors::Error("Ormivo Release server URL is not configured");
  std::string escapedPath = platform::url::QueryEscape(path);
  std::string escapedName = platform::url::QueryEscape(name);
  if (path.empty()) {
    bl::util::Info("Generating definitions from Ormivo Release to %s\n", targetFile);
  } else {
    bl::util::Info("Generating definitions for path %s from Ormivo Release to %s\n", path, targetFile);
  }
  // The release request needs a path, a name or at least one switch; with none of them it throws
  // before any request is sent.
  bool anyInput = s.users || s.roles || s.environments || s.applications || s.templates || s.workflows ||
                  s.deliveryPatterns || s.dashboards || s.configurations || s.settings || s.permissions ||
                  s.riskProfiles || s.variables || s.notifications || s.calendar || s.triggers || s.folderVersioning;
  if (path.empty() && name.empty() && !anyInput) {
    throw platform::errors::Error(
        "not possible to generate a definition without a proper input. For more information please read help "
        "section");
  }
  QZRelease->GenerateDoc(targetFile, escapedPath, override, s, escapedName);
}

}  // namespace qz
