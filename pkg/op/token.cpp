/*
 * Creates a personal access token for the runner user on the release server and records it in the
 * answers. setupReleasePat finds the release service and either calls it by its in-cluster name or
 * starts a PortForward. The forward's thread runs `kubectl port-forward` and hands its port and
 * start status to the constructor through a HandOver. Once health checks pass or run out,
 * callPatCreateRequestWithAuth sets the global qz-release settings, applies the install file,
 * resets sessions and calls callPatCreateRequest. Failures on the forward's thread are kept under
 * its mutex and raised by check() at the caller's next step.
 */
#include "pkg/op/token.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <mutex>

#include "blueprint-library/pkg/osHelper/os_helper.h"
#include "blueprint-library/pkg/util/status.h"
#include "pkg/apply/apply.h"
#include "pkg/auth/auth.h"
#include "pkg/op/run_folder.h"
#include "pkg/op/settings.h"
#include "pkg/qz/document_utils.h"
#include "platform/config/config.h"
#include "platform/fs/fs.h"
#include "platform/gofmt/gofmt.h"
#include "platform/http/client.h"
#include "platform/json/decode.h"
#include "platform/json/writer.h"
#include "platform/proc/runner.h"
#include "platform/text/secret.h"
#include "platform/url/url.h"

#ifndef QZ_DEFAULT_USERNAME
#error "QZ_DEFAULT_USERNAME is a build setting (pkg/op/module.cmake)"
#endif

namespace op {

using platform::gofmt::Sprintf;

namespace {

// kubectl listens only on this address, and the health and token requests go to it.
constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kRunnerUser = "runner";
// Used only when getsockname fails or reports port 0.
constexpr int kFallbackPort = 15516;
// After this many failed health checks the token request is made anyway, and its own failure is
// then reported.
constexpr int kHealthAttempts = 30;

// The release server's user whose password the answers carry.
const std::string& DefaultUsername() {
  // Built once on first use from the build setting.
  static const std::string name = QZ_DEFAULT_USERNAME;
  return name;
}

std::string PatFailure(const std::string& why) {
  return Sprintf("Failed to setup Personal Access Token for Ormivo Release Runner: %s\n", why);
}

std::string ForwardFailure(int port, const std::string& why) {
  return Sprintf("Failed to run port forwarding to the sts on port %d:\n%s\n", port, why);
}

// Days as decimal text, read as a whole-number parse reads them: an optional
// sign and digits; anything else, an overflow included, is 0.
long long ExpirationDays(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A sign with nothing after it, like "-", and an empty text both give 0.
  if (text.empty()) return 0;
  for (char c : text) {
    // Any non-digit gives 0, so "7d", " 7" and "1e3" all mean 0.
    if (c < '0' || c > '9') return 0;
  }
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An overflow such as "99999999999999999999" makes from_chars report out of range, which gives
  // 0.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  // For example, "+7" gives 7 and "-5" gives -5. A value of 0 or below sends no expiry date at
  // all.
  return negative ? -value : value;
}

// The reply as it may be shown: a JSON object with its token masked; any other
// body unchanged (it holds no token).
std::string MaskedReply(const std::string& body) {
  platform::json::Value v;
  try {
    v = platform::json::Parse(body);
  } catch (const std::exception&) {
    // A body that is not JSON cannot hold a parsed token field, so it is logged as it came.
    return body;
  }
  if (!v.IsObject() || v.Find("token") == nullptr) return body;
  platform::json::Value masked;
  masked.kind = platform::json::Value::Kind::String;
  masked.text = platform::text::SecretMask;
  // Every member keyed "token" is replaced, duplicates included. Re-encoding may change the body's
  // spacing and order of text.
  for (auto& m : v.members) {
    if (m.key == "token") m.value = masked;
  }
  return platform::json::Encode(v);
}

// The local port for the forward: one the system hands out at that moment.
int ChoosePort() {
  // Binding port 0 makes the system pick a free port. The guard closes the socket on every return,
  // which frees the port for kubectl to bind.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw platform::errors::Error("listen tcp :0: socket: " + platform::fs::ErrnoText(errno));
  platform::fs::Fd guard(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
    throw platform::errors::Error("listen tcp :0: " + platform::fs::ErrnoText(errno));
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  // A missing or zero port falls back to the fixed port instead of failing.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0 || ntohs(bound.sin_port) == 0) {
    return kFallbackPort;
  }
  return ntohs(bound.sin_port);
}

}  // namespace

// The clock time comes from localtime_r in the current zone. tm_gmtoff is the offset in seconds
// east of UTC.
std::string Rfc3339Local(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  std::string text = Sprintf("%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                             tm.tm_min, tm.tm_sec);
  const long offset = tm.tm_gmtoff;
  if (offset == 0) return text + "Z";
  // For example, +19800 s gives 330 minutes, which prints as "+05:30"; -12600 s prints as
  // "-03:30". Leftover seconds of an offset are dropped.
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  return text + Sprintf("%s%02d:%02d", offset < 0 ? "-" : "+", minutes / 60, minutes % 60);
}

// The local date is moved as a calendar date, and the clock time is written back unchanged.
// tm_isdst = -1 lets mktime pick summer or winter time for the new date. For example, 12:00 CET on
// 28 March plus one day gives 12:00 CEST, only 23 hours later. Jan 31 plus 30 days gives Mar 2.
std::time_t AddCalendarDays(std::time_t t, long long days) {
  // Beyond this the year outgrows four digits anyway.
  constexpr long long kMaxDays = 10000LL * 366;
  // The first guard stops huge counts before the date arithmetic; 10,000,000 is above the
  // 3,660,000 limit.
  if (days > kMaxDays) throw platform::errors::Error(Sprintf("expiry date of %d days is out of range", days));
  std::tm tm{};
  localtime_r(&t, &tm);
  using namespace std::chrono;
  const year_month_day today{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                             day{static_cast<unsigned>(tm.tm_mday)}};
  const year_month_day later{sys_days(today) + std::chrono::days(days)};
  // This catches counts within the limit that still pass year 9999; for example, 3,000,000 days
  // from 2026 lands after year 10000.
  if (static_cast<int>(later.year()) > 9999) {
    throw platform::errors::Error(Sprintf("expiry date of %d days is out of range", days));
  }
  std::tm next = tm;
  next.tm_year = static_cast<int>(later.year()) - 1900;
  next.tm_mon = static_cast<int>(static_cast<unsigned>(later.month())) - 1;
  next.tm_mday = static_cast<int>(static_cast<unsigned>(later.day()));
  next.tm_isdst = -1;
  return std::mktime(&next);
}

// ---- the hand-over between the forward's thread and its starter ----

void HandOver::Send(int value) {
  std::unique_lock<std::mutex> lock(mu_);
  // A new value waits until the previous one has been taken.
  room_.wait(lock, [&] { return !full_; });
  value_ = value;
  full_ = true;
  ready_.notify_all();
  // Unbuffered: the sender goes on only once the value was taken.
  room_.wait(lock, [&] { return !full_; });
}

int HandOver::Receive() {
  std::unique_lock<std::mutex> lock(mu_);
  // Clearing full_ and notifying room_ wakes the sender waiting for this value to be taken, and
  // also any next sender.
  ready_.wait(lock, [&] { return full_; });
  full_ = false;
  room_.notify_all();
  return value_;
}

// ---- the port forward ----

PortForward::PortForward(std::string ns, std::string serviceName)
    : ns_(std::move(ns)), service_(std::move(serviceName)) {
  // The thread sends exactly two values on every path: the port, then 0 when kubectl started or 1
  // on failure. Both must be received in this order, or the thread blocks in Send forever.
  thread_ = std::thread([this] { Forward(); });
  port_ = handOver_.Receive();
  if (handOver_.Receive() != 0) {
    // The thread is joined before throwing. A constructor that throws runs no destructor, and a
    // joinable std::thread destroyed would call std::terminate. The text falls back when no
    // failure was recorded.
    thread_.join();
    std::lock_guard<std::mutex> lock(mu_);
    throw RunEnd(failure_.value_or(ForwardFailure(port_, "unexpected error")));
  }
}

// Any way out of the caller's scope ends kubectl and joins the thread.
PortForward::~PortForward() { stop(); }

void PortForward::Forward() {
  int port = 0;
  bool portSent = false;
  bool statusSent = false;
  try {
    try {
      port = ChoosePort();
    } catch (const platform::errors::Error& e) {
      // Without a port of its own the forward cannot go on.
      handOver_.Send(0);
      portSent = true;
      Fail(ForwardFailure(0, e.what()));
      handOver_.Send(1);
      return;
    }
    bl::util::Verbose("Using port %d for port forwarding\n", port);
    handOver_.Send(port);
    portSent = true;

    const auto service = bl::k8s::CreateResource(ns_, "service", service_);
    // Local port N on the loopback address is forwarded to port 80 of the service, as "N:80".
    const auto cmd = bl::k8s::Kubectl({"port-forward", service.Target(), "-n", service.Namespace, "--address",
                                       kLoopback, std::to_string(port) + ":80"})
                         .Command();
    bl::util::Verbose("Running port forwarding to the sts on port %d\n", port);
    platform::proc::EchoCommand(cmd);
    {
      // process_ is set under mu_, so stop() sees either no process or one it can terminate.
      std::lock_guard<std::mutex> lock(mu_);
      // The program is asked to end with this thread, so an abrupt exit of qz
      // leaves no forward behind.
      process_.emplace(platform::proc::Process::Start(cmd, true));
    }
    if (!process_->started()) {
      // A process that did not start gives its error text as the failure, and status 1 makes the
      // constructor throw it.
      Fail(ForwardFailure(port, process_->Wait().error));
      statusSent = true;
      handOver_.Send(1);
      return;
    }
    handOver_.Send(0);
    statusSent = true;

    // The thread blocks here for as long as the forward runs.
    const platform::proc::RunResult result = process_->Wait();
    std::lock_guard<std::mutex> lock(mu_);
    // An exit after stop() counts as a deliberate end even if kubectl reports a failure. stopping_
    // is read under the same mutex that stop() sets it with.
    if (result.ok() || stopping_) {
      bl::util::Verbose("Finished port forwarding to the sts on port %d\n", port);
    } else {
      // kubectl's output is preferred; the process error text is used only when there is no
      // output.
      failure_ = ForwardFailure(port, result.output.empty() ? result.error : result.output);
    }
  } catch (const std::exception& e) {
    Fail(ForwardFailure(port, e.what()));
    if (!portSent) handOver_.Send(port);
    // Only the values not yet sent are sent, so the constructor's two Receives always complete.
    if (!statusSent) handOver_.Send(1);
  }
}

void PortForward::Fail(std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  // The first failure is kept and later ones are dropped.
  if (!failure_) failure_ = std::move(text);
}

void PortForward::check() const {
  std::lock_guard<std::mutex> lock(mu_);
  // After stop() a recorded failure is no longer raised.
  if (failure_ && !stopping_) throw RunEnd(*failure_);
}

// The thread is joined outside the lock because it takes mu_ after kubectl exits; joining while
// holding the lock would deadlock. A second call finds the thread no longer joinable.
void PortForward::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    if (process_) process_->Terminate();
  }
  if (thread_.joinable()) thread_.join();
}

// ---- the token ----

std::optional<bl::k8s::Resource> resolveResource(const std::string& ns, const std::string& type) {
  std::vector<std::string> releases;
  try {
    // Release resources come sorted by name, so with several releases the first in name order that
    // has a match wins. A listing error gives nothing.
    releases = bl::k8s::CreateResource(ns, "ormivoreleases." + ReleaseApiGroup(), "")
                   .GetResourcesWithCustomAttrs({"--sort-by=metadata.name", "--ignore-not-found=true"});
  } catch (const bl::k8s::Error&) {
    return std::nullopt;
  }
  for (const auto& release : releases) {
    std::vector<std::string> names;
    try {
      names = bl::k8s::CreateResource(ns, type, "").GetFilteredResources({release}, true);
    } catch (const bl::k8s::Error&) {
      // An error for one release skips it and moves on to the next release.
      continue;
    }
    if (!names.empty()) return bl::k8s::CreateResource(ns, type, names.front());
  }
  return std::nullopt;
}

std::pair<bool, std::string> checkHealth(const std::string& url) {
  try {
    const platform::http::Client client;
    // The body says nothing the status does not: dropped as it comes.
    const auto reply = client.Do(platform::http::Request::New("GET", url), [](std::string_view) {});
    // Only status 200 is healthy. Any transport exception becomes the reason text.
    if (reply.status == 200) return {true, ""};
    return {false, "HTTP " + reply.statusText};
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
}

std::string callPatCreateRequest(const std::string& host, int port, const std::string& username,
                                 const std::string& password, long long expirationDays) {
  const std::string base = "http://" + host + ":" + std::to_string(port);
  // The token is created for the given user, whose name is escaped into the path. The request
  // authenticates as the default user with the password, not as that user.
  const std::string url = base + "/api/v1/personal-access-tokens/" + platform::url::PathEscape(username);

  const std::time_t now = std::chrono::system_clock::to_time_t(bl::osHelper::WallNow());
  platform::json::Writer body;
  body.BeginObject();
  // For example, 365 days from now gives {"expiryDate":"<date a year
  // later>","tokenNote":"release-runner-<now>"}. With 0 or fewer days only tokenNote is sent.
  if (expirationDays > 0) {
    body.Key("expiryDate");
    body.String(Rfc3339Local(AddCalendarDays(now, expirationDays)));
  }
  body.Key("tokenNote");
  body.String("release-runner-" + Rfc3339Local(now));
  body.EndObject();

  auto request = platform::http::Request::New("POST", url, body.str());
  request.headers.Set("Content-Type", "application/json");
  auth::Authenticate(request, "qz-release", "basic", base, DefaultUsername(), password, false);

  bl::util::Verbose("Request: %s %s\n", request.method, url);
  const platform::http::Client client;
  const auto reply = client.Do(request);
  // The log shows the reply with its token masked.
  bl::util::Verbose("Response (%s): %s\n", reply.statusText, MaskedReply(reply.body));
  if (reply.status != 200) throw platform::errors::Error(reply.body);

  const platform::json::Value v = platform::json::Parse(reply.body);
  if (!v.IsObject()) {
    throw platform::errors::Error(platform::json::UnmarshalTypeError::NotAnObject(v).what());
  }
  const platform::json::Value* token = v.Find("token");
  // A missing, non-string or empty token fails just like a bad status.
  if (token == nullptr || token->kind != platform::json::Value::Kind::String || token->text.empty()) {
    throw platform::errors::Error("the reply holds no token");
  }
  return token->text;
}

void callPatCreateRequestWithAuth(Answers& answers, const std::string& host, int port, const std::string& ns,
                                  const std::string& serviceName, const std::string& installFile) {
  const std::string& password = Answer(answers, "AdminPassword");
  auto& config = platform::config::Global();
  // The settings point the global configuration at this host and port before the install file's
  // documents are applied.
  config.Set("qz-release.url", "http://" + host + ":" + std::to_string(port));
  config.Set("qz-release.username", DefaultUsername());
  config.Set("qz-release.password", password);
  config.Set("qz-release.authmethod", "http");

  // The apply command's own flags play no part in an installer run.
  const apply::Options options;
  // Each document of the install file goes through apply's document step with default options.
  qz::ForEachDocument("Applying", {installFile}, options.Values, qz::ParseOptions{},
                      [&options](qz::Context& ctx, qz::Document& doc, const qz::FileWithDocuments& file) {
                        apply::applyDocument(options, ctx, doc, file);
                      });

  // The sessions opened through this address end with it.
  auth::ResetSessions();

  std::string token;
  try {
    // For example, "90" gives 90 days, while a blank or non-numeric answer gives a token without
    // an expiry date.
    token = callPatCreateRequest(host, port, kRunnerUser, password,
                                 ExpirationDays(Answer(answers, "RemoteRunnerTokenExpiration")));
  } catch (const std::exception& e) {
    throw RunEnd(PatFailure(e.what()));
  }
  // The recorded address is the service's in-cluster name, not the host and port used here, so a
  // token made through the forward still points the runner at the in-cluster server. The answers
  // change only after the token was obtained.
  answers["RemoteRunnerReleaseUrl"] = "http://" + serviceName + "." + ns;
  answers["RemoteRunnerToken"] = token;
  bl::util::Verbose("Personal Access Token for Ormivo Release Runner is set up\n");
}

void setupReleasePat(Answers& answers, bool inCluster) {
  const std::string& ns = Answer(answers, "Namespace");
  try {
    // The namespace is checked before it reaches any kubectl command.
    CheckAnswerNames({{"Namespace", ns}});
  } catch (const AnswerError& e) {
    throw RunEnd(std::string(e.what()) + "\n");
  }
  const auto service = resolveResource(ns, "service");
  if (!service) throw RunEnd(Sprintf("Failed to resolve Release service name in namespace `%s`\n", ns));
  const std::string installFile = platform::url::Join(
      {getKubernetesPath(Answer(answers, "ServerType"), ns, Answer(answers, "GenerationDateTime")), "install.yaml"});

  if (inCluster) {
    // In the cluster, the service is called on port 80 by its "<service>.<namespace>" name.
    callPatCreateRequestWithAuth(answers, service->Name + "." + ns, 80, ns, service->Name, installFile);
    return;
  }

  PortForward forward(ns, service->Name);
  const int port = forward.port();
  // A fixed five-second pause comes before the first health check.
  bl::osHelper::SleepFor(std::chrono::seconds(5));
  for (int attempt = 1; attempt <= kHealthAttempts; ++attempt) {
    // Each attempt first checks the forward, so a kubectl that died ends the run at once instead
    // of after all retries.
    forward.check();
    const auto [healthy, why] = checkHealth(Sprintf("http://%s:%d", kLoopback, port));
    if (healthy) break;
    bl::util::Info("Failed to setup Personal Access Token for Ormivo Release Runner: %s\nWill do %d. retry in 1s\n",
                   why, attempt);
    bl::osHelper::SleepFor(std::chrono::seconds(1));
  }
  forward.check();
  try {
    callPatCreateRequestWithAuth(answers, kLoopback, port, ns, service->Name, installFile);
  } catch (const bl::util::RunEnd&) {
    // A forward that broke meanwhile is the cause worth naming.
    forward.check();
    throw;
  }
  // This is the normal end after success; on a throw, the destructor stops the forward.
  forward.stop();
}

}  // namespace op
