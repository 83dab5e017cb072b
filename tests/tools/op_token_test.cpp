// The release runner's access token as the command layer runs it: the built
// op_driver against a fake kubectl whose port forward relays to a fake release
// server on the loopback address.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "platform/json/decode.h"
#include "tests/fakes/fake_server.h"
#include "tests/fakes/raw_proxy.h"
#include "tests/kit/fake_bin.h"
#include "tests/kit/sandbox.h"

namespace testkit {
namespace {

// The GenerationDateTime answer, which also names the run folder that holds install.yaml.
constexpr const char* kStamp = "20260101-000000";
// The install.yaml written into the run folder in SetUp: a Users document with one user.
// InClusterGoesToTheServiceOnPort80 replaces it with an empty file and still succeeds.
constexpr const char* kInstallYaml =
    "apiVersion: qz-release/v1\nkind: Users\nspec:\n- username: runner\n  password: runner-secret\n";

// kubectl as the release namespace "rel" shows it: two release custom resources,
// services of which only the second resource's one matches, and a port forward
// that relays to the fake server.
std::string Rules(int serverPort, const std::string& forward = "") {
  // The shared middle of both listing rules: it matches any arguments after the custom-columns
  // output flag and opens the stdout string that each rule completes.
  const std::string listing = R"("-o", "custom-columns=:metadata.name", "**"], "stdout": ")";
  // Each listing starts with an empty line before its names. The default forward rule's arg_re
  // captures the local port of "<port>:80" and relays it to serverPort on loopback. A nonempty
  // forward replaces that rule, as the failing-forward test does.
  return std::string("[") +
         R"({"prog": "kubectl", "args": ["get", "ormivoreleases.release.nuvemtra.com", "-n", "rel", )" + listing +
         R"(\naaa\nmain\n"},
            {"prog": "kubectl", "args": ["get", "service", "-n", "rel", )" +
         listing + R"(\nmain-ormivo-release\nmain-ormivo-release-headless\nother\n"},)" +
         (forward.empty() ? R"({"prog": "kubectl", "args": ["port-forward", "**"], "stdout": "Forwarding\n",
                   "relay": {"arg_re": "^(\\d+):80$", "to": "127.0.0.1:)" +
                                std::to_string(serverPort) + R"("}})"
                          : forward) +
         "]";
}

// The server lives for a whole test, so its recorded requests pile up across pat calls; hence the
// before counts. SetUp gives GET / as a healthy check, a login that sets a session cookie, an
// apply, and a token reply.
class OpToken : public ::testing::Test {
 protected:
  FakeBin bin;
  FakeServer server;
  Sandbox box{OP_DRIVER};
  void SetUp() override {
    box.useFakes(bin);
    bin.rules(Rules(server.port()));
    box.write("cwd/ormivo/ozm-release/rel/" + std::string(kStamp) + "/kubernetes/install.yaml", kInstallYaml);
    server.on("GET", "/", Reply{200, "ok", {}});
    server.on("POST", "/login", Reply{200, "", {{"Set-Cookie", "JSESSIONID=r1"}}});
    server.on("POST", "/devops-as-code/apply", Reply{200, "{}", {}});
    server.on("POST", "/api/v1/personal-access-tokens/runner", Reply{200, R"({"note":"n","token":"tok-4711"})", {}});
  }
  // Builds --quick-sleeps, then the flags, then pat, 0 and the answers, then the extras. For
  // example pat({}, {"--verbose"}) runs "--quick-sleeps --verbose pat 0 Namespace=rel …". "0"
  // takes the local way through a port forward, while the in-cluster test passes "1".
  RunResult pat(std::vector<std::string> extra = {}, std::vector<std::string> flags = {}) {
    std::vector<std::string> args = flags;
    args.insert(args.begin(), "--quick-sleeps");
    for (const char* a : {"pat", "0", "Namespace=rel", "ServerType=ozm-release", "AdminPassword=adm-secret-1"})
      args.emplace_back(a);
    args.push_back(std::string("GenerationDateTime=") + kStamp);
    args.insert(args.end(), extra.begin(), extra.end());
    return box.run(OP_DRIVER, args);
  }
  // Keeps only the token requests, in the order the server received them.
  std::vector<Recorded> tokenRequests() const {
    std::vector<Recorded> out;
    for (const auto& r : server.requests())
      if (r.target == "/api/v1/personal-access-tokens/runner") out.push_back(r);
    return out;
  }
};

// The date part of an RFC 3339 time as days since 1970, and its clock part.
std::pair<long, std::string> Split(const std::string& time) {
  // Year, month and day are read from positions 0–3, 5–6 and 8–9 and turned into days since 1970
  // through chrono. The rest from index 10 on, the T with the clock and any Z or offset, is
  // returned as text. Two times a day apart with the same clock give day counts differing by 1 and
  // equal text. An input shorter than ten characters throws.
  const int y = std::stoi(time.substr(0, 4));
  const unsigned m = static_cast<unsigned>(std::stoi(time.substr(5, 2)));
  const unsigned d = static_cast<unsigned>(std::stoi(time.substr(8, 2)));
  const auto days = std::chrono::sys_days(std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d});
  return {days.time_since_epoch().count(), time.substr(10)};
}

TEST_F(OpToken, LocalWayForwardsAppliesAndAsksForTheToken) {
  const auto r = pat();
  ASSERT_EQ(0, r.status) << r.out << r.err;
  // The in-cluster address, not the forwarded one.
  EXPECT_EQ("RemoteRunnerReleaseUrl=http://main-ormivo-release.rel\ntoken set\nchildren 0\n",
            r.out.substr(r.out.find("RemoteRunnerReleaseUrl=")));

  // The first release resource has no service; the second one's first match is used.
  std::string forward;
  // Keeps the last port-forward call. Its local port varies from run to run, hence the \d+ in the
  // pattern.
  for (const auto& call : bin.calls("kubectl"))
    if (!call.argv.empty() && call.argv[0] == "port-forward") forward = call.line();
  EXPECT_TRUE(std::regex_match(
      forward, std::regex(R"(port-forward service/main-ormivo-release -n rel --address 127\.0\.0\.1 \d+:80)")))
      << forward;

  const auto lines = server.lines();
  // Retried health checks may sit between the first GET / and the last three posts, so only the
  // head and tail are fixed.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ("GET /", lines[0]);
  EXPECT_EQ((std::vector<std::string>{"POST /login", "POST /devops-as-code/apply",
                                      "POST /api/v1/personal-access-tokens/runner"}),
            std::vector<std::string>(lines.end() - 3, lines.end()));

  const auto token = tokenRequests();
  ASSERT_EQ(1u, token.size());
  EXPECT_EQ("application/json", token[0].header("Content-Type"));
  // Basic credentials of the default user with the answers' password, no session cookie.
  EXPECT_EQ("Basic YWRtaW46YWRtLXNlY3JldC0x", token[0].header("Authorization"));
  // The login set a session cookie, yet the token request carries none.
  EXPECT_FALSE(token[0].has("Cookie"));
  // Without an expiration answer the body holds only tokenNote: release-runner- followed by a UTC
  // time ending in Z.
  EXPECT_TRUE(std::regex_match(token[0].body,
                               std::regex(R"(\{"tokenNote":"release-runner-\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\})")))
      << token[0].body;
  // The password never shows.
  EXPECT_EQ(std::string::npos, (r.out + r.err).find("adm-secret-1"));
}

TEST_F(OpToken, ExpiryIsThatManyCalendarDaysAfterTheNote) {
  const struct {
    const char* value;
    // Empty, zero, negative and non-numeric values give no expiryDate; a leading + still counts.
    long days;  // -1: no expiry date
  } cases[] = {{"", -1}, {"0", -1}, {"-3", -1}, {"ten", -1}, {"30", 30}, {"+2", 2}, {"400", 400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::size_t before = tokenRequests().size();
    const auto r = pat({std::string("RemoteRunnerTokenExpiration=") + c.value});
    ASSERT_EQ(0, r.status) << r.err;
    const auto token = tokenRequests();
    ASSERT_EQ(before + 1, token.size());
    const auto body = platform::json::Parse(token.back().body);
    const auto* expiry = body.Find("expiryDate");
    const auto* note = body.Find("tokenNote");
    ASSERT_NE(nullptr, note);
    if (c.days < 0) {
      EXPECT_EQ(nullptr, expiry);
      continue;
    }
    ASSERT_NE(nullptr, expiry);
    // Strips the release-runner- prefix from the note. The expiry must fall exactly that many
    // calendar days after the note and at the same clock time, so 400 means day +400 with the
    // clock unchanged.
    const auto [noteDay, noteClock] = Split(note->text.substr(std::string("release-runner-").size()));
    const auto [expiryDay, expiryClock] = Split(expiry->text);
    EXPECT_EQ(c.days, expiryDay - noteDay);
    EXPECT_EQ(noteClock, expiryClock);
  }
}

TEST_F(OpToken, LocalTimeCarriesItsOffset) {
  // A POSIX TZ turns the sign around: UTC-05:30 means 5:30 ahead of UTC, so both times end in
  // +05:30 instead of Z.
  box.env("TZ", "UTC-05:30");
  const auto r = pat({"RemoteRunnerTokenExpiration=1"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(std::regex_match(
      tokenRequests().back().body,
      std::regex(R"(\{"expiryDate":"[-\dT:]{19}\+05:30","tokenNote":"release-runner-[-\dT:]{19}\+05:30"\})")))
      << tokenRequests().back().body;
}

TEST_F(OpToken, UnhealthyServerIsRetriedThenAskedAnyway) {
  int healthChecks = 0;
  // The first two checks get 503 and the third 200, so exactly three checks happen.
  server.on("GET", "/", [&](const Recorded&) {
    return ++healthChecks <= 2 ? Reply{503, "busy", {}} : Reply{200, "", {}};
  });
  const auto r = pat();
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(3, healthChecks);
  // Counted from 1; a forward not listening yet at the first try would only move the numbers on.
  const std::regex retry(
      "Failed to setup Personal Access Token for Ormivo Release Runner: HTTP 503 Service Unavailable\nWill do "
      "(\\d+)\\. retry in 1s\n");
  // Collects the retry numbers. Only their order is fixed, one after the other, not their start.
  std::vector<int> numbers;
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), retry), end; it != end; ++it)
    numbers.push_back(std::stoi((*it)[1]));
  ASSERT_EQ(2u, numbers.size()) << r.out;
  EXPECT_EQ(numbers[0] + 1, numbers[1]);

  // Never healthy: thirty tries, then the request goes out all the same.
  server.on("GET", "/", Reply{500, "", {}});
  const auto again = pat();
  ASSERT_EQ(0, again.status) << again.err;
  EXPECT_NE(std::string::npos, again.out.find("HTTP 500 Internal Server Error\nWill do 30. retry in 1s\n"));
  EXPECT_EQ(std::string::npos, again.out.find("Will do 31."));
  EXPECT_EQ(2u, tokenRequests().size());
}

TEST_F(OpToken, FailuresEndTheRunWithTheirText) {
  // A 401 ends the run, and the reply body is the reason in the message.
  server.on("POST", "/api/v1/personal-access-tokens/runner", Reply{401, "bad credentials for admin", {}});
  auto r = pat();
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Failed to setup Personal Access Token for Ormivo Release Runner: bad credentials for admin\n"),
            r.err);

  // A JSON list where an object is expected ends the run.
  server.on("POST", "/api/v1/personal-access-tokens/runner", Reply{200, "[1]", {}});
  r = pat();
  EXPECT_EQ(FatalText("Failed to setup Personal Access Token for Ormivo Release Runner: the JSON holds a list where an "
                      "object was expected\n"),
            r.err);
  // A token that is a number, not a string, counts as no token.
  server.on("POST", "/api/v1/personal-access-tokens/runner", Reply{200, R"({"token":7})", {}});
  r = pat();
  EXPECT_EQ(FatalText("Failed to setup Personal Access Token for Ormivo Release Runner: the reply holds no token\n"),
            r.err);

  // No release resource with a service.
  r = box.run(OP_DRIVER, {"pat", "0", "Namespace=other", "ServerType=ozm-release", "GenerationDateTime=T"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Failed to resolve Release service name in namespace `other`\n"), r.err);
  EXPECT_TRUE(
      bin.lines("kubectl").back().starts_with("get ormivoreleases.release.nuvemtra.com -n other -o "
                                              "custom-columns=:metadata.name --sort-by=metadata.name "
                                              "--ignore-not-found=true"))
      << bin.lines("kubectl").back();
}

TEST_F(OpToken, AFailingForwardEndsTheRunWithKubectlsOutput) {
  // The forward now exits 1 with kubectl's error on stderr.
  bin.rules(Rules(server.port(), R"({"prog": "kubectl", "args": ["port-forward", "**"],
                                     "stderr": "error: unable to listen on any of the requested ports\n", "exit": 1})"));
  const auto r = pat();
  EXPECT_EQ(1, r.status);
  std::smatch m;
  // The whole stderr must be the message wrapped in two color openers and two resets; the port in
  // it varies.
  ASSERT_TRUE(
      std::regex_match(r.err, m,
                       std::regex("\x1b\\[1;33m\x1b\\[1;31mFailed to run port forwarding to the sts on port (\\d+):\n"
                                  "error: unable to listen on any of the requested ports\n\n\x1b\\[0m\x1b\\[0m")))
      << r.err;
  // Nothing was asked of the release server.
  EXPECT_TRUE(tokenRequests().empty());
}

TEST_F(OpToken, VerboseRepliesHideTheToken) {
  // --verbose goes among the flags, after --quick-sleeps and before pat.
  const auto r = pat({}, {"--verbose"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Request: POST http://127.0.0.1:")) << r.out;
  // Verbose output shows the request and the reply, but the reply's token appears only as
  // asterisks.
  EXPECT_NE(std::string::npos, r.out.find(R"(Response (200 OK): {"note":"n","token":"*****"})")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Finished port forwarding to the sts on port ")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("tok-4711"));
  EXPECT_EQ(std::string::npos, r.out.find("adm-secret-1"));
}

TEST_F(OpToken, InClusterGoesToTheServiceOnPort80) {
  // The service's name does not resolve here: a stand-in proxy takes every request.
  RawProxy proxy("HTTP/1.1 200 OK\r\nContent-Length: 20\r\nConnection: close\r\n\r\n{\"token\":\"tok-9876\"}");
  for (const char* var : {"HTTP_PROXY", "http_proxy"}) box.env(var, proxy.url());
  box.write("cwd/ormivo/ozm-release/rel/" + std::string(kStamp) + "/kubernetes/install.yaml", "");
  // "1" selects the in-cluster way, so no forward is started and the password still travels to the
  // service address.
  const auto r = box.run(OP_DRIVER, {"pat", "1", "Namespace=rel", "ServerType=ozm-release", "AdminPassword=pw-secret",
                                     std::string("GenerationDateTime=") + kStamp});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("RemoteRunnerReleaseUrl=http://main-ormivo-release.rel\ntoken set\n"));
  const auto heads = proxy.heads();
  ASSERT_EQ(1u, heads.size());
  // Port 80 is the scheme's own, so the request line leaves it out.
  EXPECT_TRUE(heads[0].starts_with("POST http://main-ormivo-release.rel/api/v1/personal-access-tokens/runner HTTP/1.1"))
      << heads[0];
  // kubectl only lists here; no port-forward call is made.
  for (const auto& line : bin.lines("kubectl")) EXPECT_TRUE(line.starts_with("get ")) << line;
}

}  // namespace
}  // namespace testkit
