#pragma once
// The release runner's personal access token on the release server: found
// through the release service, reached in the cluster or through a local kubectl
// port forward, and recorded in the answers with the server's in-cluster address.
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "blueprint-library/pkg/cloud/k8s/k8s_resource.h"
#include "pkg/op/answers.h"
#include "pkg/op/params.h"
#include "platform/proc/process.h"

namespace op {

// Creates the token for the user "runner" and sets the answers
// RemoteRunnerReleaseUrl and RemoteRunnerToken. In the cluster the release
// service's own address is used; otherwise a local port forward to it, ended once
// the token exists. Every failure throws RunEnd with the complete text, a
// failing port forward included.
void setupReleasePat(Answers& answers, bool inCluster);

// The first resource of the type whose name holds the name of a release custom
// resource of the namespace; nothing when none does.
std::optional<bl::k8s::Resource> resolveResource(const std::string& ns, const std::string& type);

// GET of the URL: healthy on 200, else why not ("HTTP 503 Service Unavailable", or
// the transport failure).
std::pair<bool, std::string> checkHealth(const std::string& url);

// Hands whole numbers from one thread to another without a buffer: Send returns
// only once Receive has taken the value.
class HandOver {
 public:
  void Send(int value);
  int Receive();

 private:
  std::mutex mu_;
  std::condition_variable ready_, room_;
  bool full_ = false;
  int value_ = 0;
};

// kubectl forwarding a local port on the loopback address to port 80 of the
// service, run on a thread of its own. The thread hands over the port it chose,
// then whether kubectl started; a failure to start throws RunEnd from the
// constructor. A later failure of kubectl is kept and thrown by check(), so that
// the caller ends the run with it at its next step.
class PortForward {
 public:
  PortForward(std::string ns, std::string serviceName);
  ~PortForward();
  PortForward(const PortForward&) = delete;
  PortForward& operator=(const PortForward&) = delete;

  int port() const { return port_; }
  // Throws RunEnd ("Failed to run port forwarding to the sts on port <port>:
  // <kubectl's output>") once kubectl has ended with a failure.
  void check() const;
  // Ends kubectl (a deliberate end, no failure) and waits for the thread.
  void stop();

 private:
  void Forward();
  void Fail(std::string text);

  std::string ns_, service_;
  int port_ = 0;
  HandOver handOver_;
  mutable std::mutex mu_;
  std::optional<platform::proc::Process> process_;
  std::optional<std::string> failure_;
  bool stopping_ = false;
  std::thread thread_;
};

// Puts the release server settings into the in-memory configuration, applies the
// install file to the server, starts new login sessions and requests the token.
void callPatCreateRequestWithAuth(Answers& answers, const std::string& host, int port, const std::string& ns,
                                  const std::string& serviceName, const std::string& installFile);

// The token of a new personal access token of the user, valid for the days when
// above 0. Throws platform::errors::Error; a reply other than 200 carries its body.
std::string callPatCreateRequest(const std::string& host, int port, const std::string& username,
                                 const std::string& password, long long expirationDays);

// The times of the token request: RFC 3339 with seconds in local time with its
// offset ("2026-12-14T22:05:09+01:00", "Z" for UTC), and the same local clock
// time that many calendar days later (a day across a clock change keeps its hour,
// not its length). Throws platform::errors::Error past the year 9999.
std::string Rfc3339Local(std::time_t t);
std::time_t AddCalendarDays(std::time_t t, long long days);

}  // namespace op
