#pragma once
// The session of one command run: the server kinds that are configured, the
// blueprint context, the merged values and the source-control facts of the file
// being applied.
#include <map>
#include <optional>
#include <string>

#include "blueprint-library/pkg/blueprint/blueprint_context.h"
#include "pkg/qz/document.h"
#include "pkg/qz/http.h"
#include "pkg/qz/scm.h"
#include "pkg/qz/server.h"

namespace qz {

struct Context {
  // Unset exactly when the server's url reads ""; an unset kind takes part in nothing.
  std::optional<QZDeployServer> QZDeploy;
  std::optional<QZReleaseServer> QZRelease;
  bl::blueprint::BlueprintContext BlueprintContext;
  // Value name to text, in byte order of the names.
  std::map<std::string, std::string> values;
  // Empty in every field when the run gathers no facts.
  SCMInfo scmInfo;

  // The verbose listing of both servers and the active blueprint repository;
  // URLs are shown with any password masked, and no password or token at all.
  void PrintConfiguration() const;

  // The kind that handles the document: deploy first, then release. Throws
  // "unknown apiVersion: ..." when no configured kind accepts it.
  QZServer& GetDocumentHandlingServer(const Document& doc);
  // Resolves the document's tags (the artifact ZIP may be made), then chooses its kind.
  QZServer& preProcessAndGetServer(Document& doc, const std::string& artifactsDir);
  // Applies the document; its artifact ZIP is removed on every return.
  std::optional<Changes> ProcessSingleDocument(Document& doc, const std::string& artifactsDir);
  models::PreviewResponse PreviewSingleDocument(Document& doc, const std::string& artifactsDir);
  // The document's YAML after its tags were resolved (without "!file" artifacts).
  std::string ProcessSingleDocumentAndGetContents(Document& doc, const std::string& artifactsDir,
                                                  const std::string& fileName);
  void GenerateSingleQZDDocument(const std::string& targetFile, const std::string& path, bool override,
                                 bool globalPermissions, bool users, bool roles, bool secrets, bool defaults);
  // Every switch but override, secrets and defaults counts as input; so does a path or a name.
  void GenerateSingleQZRDocument(const std::string& targetFile, const std::string& path, bool override,
                                 const GenerateSwitches& switches, const std::string& name);
};

}  // namespace qz
