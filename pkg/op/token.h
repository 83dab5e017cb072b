#pragma once
// The release runner's personal access token on the release server: found
// through the release service, reached in the cluster or through a local kubectl
// port forward, and recorded in the answers with the server's in-cluster address.
#include <optional>
#include <string>
#include <utility>

#include "blueprint-library/pkg/cloud/k8s/k8s_resource.h"
#include "pkg/op/answers.h"

namespace op {

// Creates the token for the user "runner" and sets the answers
// RemoteRunnerReleaseUrl and RemoteRunnerToken. In the cluster the release
// service's own address is used; otherwise a local port forward to it, ended once
// the token exists. Every failure throws FatalError with the complete text, a
// failing port forward included.
void setupReleasePat(Answers& answers, bool inCluster);

// The first resource of the type whose name holds the name of a release custom
// resource of the namespace; nothing when none does.
std::optional<bl::k8s::Resource> resolveResource(const std::string& ns, const std::string& type);

// GET of the URL: healthy on 200, else why not ("HTTP 503 Service Unavailable", or
// the transport failure).
std::pair<bool, std::string> checkHealth(const std::string& url);

// Puts the release server settings into the in-memory configuration, applies the
// install file to the server, starts new login sessions and requests the token.
void callPatCreateRequestWithAuth(Answers& answers, const std::string& host, int port, const std::string& ns,
                                  const std::string& serviceName, const std::string& installFile);

// The token of a new personal access token of the user, valid for the days when
// above 0. Throws platform::errors::Error; a reply other than 200 carries its body.
std::string callPatCreateRequest(const std::string& host, int port, const std::string& username,
                                 const std::string& password, long long expirationDays);

}  // namespace op
