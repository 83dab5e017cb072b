#pragma once
// The session of one command run: the server kinds that are configured, the
// blueprint context, the merged values and the source-control facts of the file
// being applied.
#include <map>
#include <optional>
#include <string>

#include "blueprint-library/pkg/blueprint/blueprint_context.h"
#include "pkg/qz/http.h"
#include "pkg/qz/scm.h"

namespace qz {

// The deploy server kind: its transport and the folders new items go into.
struct QZDeployServer {
  SimpleHTTPServer Server;
  std::string ApplicationsHome;
  std::string ConfigurationHome;
  std::string EnvironmentsHome;
  std::string InfrastructureHome;
};

// The release server kind: its transport and the folder new items go into.
struct QZReleaseServer {
  SimpleHTTPServer Server;
  std::string Home;
};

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
};

}  // namespace qz
