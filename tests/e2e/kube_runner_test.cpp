// The release runner end to end: brought along by a release server install the
// cluster way (its answers as a secret manifest applied with the server) or the
// local way (a token created on the release server through a port forward, then
// the chart installed with helm), and installed by a run inside the cluster that
// creates its own token. The release server is a FakeServer, reached through the
// relaying fake kubectl or, for in-cluster addresses, as the HTTP proxy.
#include <optional>

#include "tests/e2e/kube_run.h"
#include "tests/fakes/fake_server.h"

namespace kube {
namespace {

using testkit::FakeServer;
using testkit::Reply;

class KubeRunner : public KubeRun {
 protected:
  // The release server's answers: health, login, as-code apply and the token.
  void scriptServer(const std::string& prefix = "") {
    server.on("GET", prefix + "/", Reply{200, "ok", {}});
    server.on("POST", prefix + "/login", Reply{200, "", {{"Set-Cookie", "JSESSIONID=s-1; Path=/"}}});
    server.on("POST", prefix + "/devops-as-code/apply", Reply{200, "{}", {}});
    server.on("POST", prefix + "/api/v1/personal-access-tokens/runner", Reply{200, R"({"token":"tok-SECRET-1"})", {}});
  }
  // The first request whose method and target make the line, if any.
  std::optional<testkit::Recorded> request(const std::string& line) const {
    for (const auto& r : server.requests()) {
      if (r.method + " " + r.target == line) return r;
    }
    return std::nullopt;
  }
  // The release custom resources and services of the namespace.
  const std::string kReleaseObjects = R"(
    {"prog": "kubectl", "args": ["get", "ormivoreleases.release.nuvemtra.com", "-n", "prod", "**"], "stdout": "qzr-cr\n"},
    {"prog": "kubectl", "args": ["get", "service", "-n", "prod", "**"], "stdout": "other\nqzr-cr-ormivo-release\n"},
    {"prog": "yq", "args": [".spec.postgresql.install", "*"], "stdout": "false\n"},
    {"prog": "yq", "args": [".spec.replicaCount", "*"], "stdout": "1\n"})";

  FakeServer server;
};

TEST_F(KubeRunner, ClusterWayStoresTheRunnersAnswersAsASecretManifest) {
  const std::string manifest =
      "apiVersion: v1\nkind: Secret\nmetadata:\n  name: release-runner-answers\n  namespace: prod\ndata:\n"
      "  generated_answers.yaml: QUJD\n";
  rules(R"({"prog": "kubectl", "args": ["create", "secret", "generic", "**"], "stdout": )" +
        testkit::JsonText(manifest) + "}");
  const std::string stamp = "20260101-120000";
  auto r = run("kube", "install", answers("release-runner-cluster.yaml"));
  ASSERT_EQ(0, r.status) << r.err << r.out;

  const std::string answersFile = "ormivo/generated_answers_ozm-release_prod_install-" + stamp + ".yaml";
  const std::string runnerFile = "ormivo/generated_answers_ozm-release_prod_install-" + stamp + "-runner.yaml";
  const fs::path secret = box.cwd / (runFolder("ozm-release", "prod", stamp) + "/template/release-runner-answers.yaml");
  EXPECT_EQ(read(answersFile), read(runnerFile));
  EXPECT_EQ(manifest, Slurp(secret));
  // Both hold passwords.
  EXPECT_EQ(0600u, modeOf(box.cwd / runnerFile));
  EXPECT_EQ(0600u, modeOf(secret));
  EXPECT_NE(std::string::npos,
            r.out.find("Generated " + Cyan("secret") + "/" + Cyan("release-runner-answers") + " from the file "))
      << r.out;

  const auto creates = bin.calls("kubectl");
  bool made = false;
  for (const auto& c : creates) {
    if (c.argv.empty() || c.argv[0] != "create") continue;
    made = true;
    EXPECT_EQ(
        std::vector<std::string>({"create", "secret", "generic", "release-runner-answers", "-n", "prod", "--from-file",
                                  "generated_answers.yaml=" + wd() + "/" + runnerFile, "--dry-run=client", "-o=yaml"}),
        c.argv);
  }
  EXPECT_TRUE(made);
  // The copy names the runner as its server type.
  bool retyped = false;
  for (const auto& c : bin.calls("yq")) {
    retyped |=
        c.argv == std::vector<std::string>({"-i", ".ServerType = \"ozm-release-runner\"", wd() + "/" + runnerFile});
  }
  EXPECT_TRUE(retyped);
  // The secret goes to the cluster with the server's templates: five documents.
  EXPECT_EQ(5u, linesOf("kubectl", {"apply"}).size());
  // An answers map of the cluster way needs no yq, helm or oc before the application blueprint.
  EXPECT_EQ(std::vector<std::string>(), linesOf("yq", {"--version"}));
  expectNoSecrets(r);
  expectNoLeftovers();
}

TEST_F(KubeRunner, LocalWayCreatesTheTokenThroughAPortForwardAndInstallsTheChart) {
  scriptServer();
  rules(kReleaseObjects + R"(,
    {"prog": "kubectl", "args": ["port-forward", "**"], "relay": {"arg_re": "^(\\d+):80$", "to": "127.0.0.1:)" +
        std::to_string(server.port()) + R"("}, "stdout": "Forwarding\n"},
    {"prog": "helm", "args": ["install", "**"], "stdout": "STATUS: deployed\n"})");
  const std::string stamp = "20260101-130000";
  const std::string folder = runFolder("ozm-release", "prod", stamp);
  auto r = run("kube", "install", answers("release-runner-local.yaml"), {}, true);
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_EQ("", r.err);
  const std::string installed = "Installed helm chart release-runner to namespace " + Cyan("prod") + "\n";
  std::size_t at = 0;
  for (const std::string& line :
       {Green("Ormivo Release install finished successfully! Waiting for the resources to be running.\n"),
        Green("Setting up Personal Access Token for the runner user\n"),
        Green("Setting up and running Ormivo Release Runner\n"), installed,
        Green("Ormivo Release Runner install finished successfully!\n"), Green("Install finished successfully!\n")}) {
    const auto found = r.out.find(line, at);
    ASSERT_NE(std::string::npos, found) << line << "\n" << r.out;
    at = found + line.size();
  }

  // The release server awaited first, for 5 minutes since no readiness wait was asked.
  const auto waits = linesOf("kubectl", {"wait"});
  EXPECT_EQ(3, std::count_if(waits.begin(), waits.end(),
                             [](const std::string& w) { return w.find("--timeout=300s") != std::string::npos; }));
  // Health through the forward, the runner user applied, then the token for it.
  const auto forwards = linesOf("kubectl", {"port-forward"});
  ASSERT_EQ(1u, forwards.size());
  EXPECT_EQ(0u, forwards[0].find("port-forward service/qzr-cr-ormivo-release -n prod --address 127.0.0.1 "))
      << forwards[0];
  EXPECT_TRUE(forwards[0].ends_with(":80"));
  const auto apply = request("POST /devops-as-code/apply");
  ASSERT_TRUE(apply) << ::testing::PrintToString(server.lines());
  EXPECT_NE(std::string::npos, apply->body.find("runner@example.test"));
  const auto token = request("POST /api/v1/personal-access-tokens/runner");
  ASSERT_TRUE(token) << ::testing::PrintToString(server.lines());
  EXPECT_EQ("Basic YWRtaW46YWRtaW4tcHctOQ==", token->header("Authorization"));
  EXPECT_EQ("application/json", token->header("Content-Type"));
  EXPECT_NE(std::string::npos, token->body.find("\"expiryDate\":\"")) << token->body;
  EXPECT_NE(std::string::npos, token->body.find("\"tokenNote\":\"release-runner-")) << token->body;

  // The runner's values carry the in-cluster address and the token; the chart
  // comes from the blueprint repository.
  const std::string values = read(folder + "/values-cli.yaml");
  EXPECT_NE(std::string::npos, values.find("http://qzr-cr-ormivo-release.prod")) << values;
  EXPECT_NE(std::string::npos, values.find("tok-SECRET-1")) << values;
  EXPECT_EQ(Slurp(kFixtures / "repo/build/charts/release-runner-1.0.0.tgz"),
            read(folder + "/release-runner-1.0.0.tgz"));
  const auto installs = linesOf("helm", {"install"});
  ASSERT_EQ(1u, installs.size());
  EXPECT_EQ("install release-runner --namespace prod --values " + wd() + "/" + folder + "/values-cli.yaml " + wd() +
                "/" + folder + "/release-runner-1.0.0.tgz",
            installs[0]);
  expectNoSecrets(r);
  expectNoLeftovers();
}

// In the local way the token reaches the runner's values when the runner
// blueprint renders them; the file must then be the user's alone.
TEST_F(KubeRunner, LocalWayKeepsTheValuesWithTheTokenPrivate) {
  scriptServer();
  rules(kReleaseObjects + R"(,
    {"prog": "kubectl", "args": ["port-forward", "**"], "relay": {"arg_re": "^(\\d+):80$", "to": "127.0.0.1:)" +
        std::to_string(server.port()) + R"("}, "stdout": "Forwarding\n"})");
  auto r = run("kube", "install", answers("release-runner-local.yaml"));
  ASSERT_EQ(0, r.status) << r.err << r.out;
  const std::string values = runFolder("ozm-release", "prod", "20260101-130000") + "/values-cli.yaml";
  ASSERT_NE(std::string::npos, read(values).find("tok-SECRET-1"));
  EXPECT_EQ(0600u, modeOf(box.cwd / values));
}

TEST_F(KubeRunner, LocalWayInADryRunOnlySaysWhatItSkips) {
  scriptServer();
  auto r = run("kube", "install", answers("release-runner-local.yaml"), {"--dry-run"});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_NE(std::string::npos, r.out.find(Green("Skipping Ormivo Release install.\n") +
                                          Green("Skipping setting up Personal Access Token for the runner user.\n") +
                                          Green("Skipping setting up and running Ormivo Release Runner.\n")))
      << r.out;
  EXPECT_EQ(std::vector<std::string>(), clusterChanges());
  EXPECT_EQ(std::vector<std::string>(), linesOf("kubectl", {"port-forward", "wait"}));
  EXPECT_EQ(std::vector<std::string>(), server.lines());
}

// The runner installed by a run inside the cluster: the token goes to the release
// service's in-cluster address (here through the fake as HTTP proxy), with the
// password of the variable that the answers name.
TEST_F(KubeRunner, InClusterRunCreatesItsTokenAndUpgradesInADryRun) {
  const std::string origin = "http://qzr-cr-ormivo-release.prod";
  for (const std::string& prefix : {origin, origin + ":80"}) scriptServer(prefix);
  for (const char* name : {"HTTP_PROXY", "http_proxy"}) box.env(name, server.url());
  box.env("QZ_TEST_ADMIN_PASSWORD", "admin-pw-9");
  rules(kReleaseObjects);
  const std::string stamp = "20260101-140000";
  const std::string folder = runFolder("ozm-release-runner", "prod", stamp);
  auto r = run("kube", "install", answers("runner-in-cluster.yaml"));
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Installed helm chart release-runner to namespace " + Cyan("prod") + "\n"))
      << r.out;
  std::optional<testkit::Recorded> token;
  for (const auto& q : server.requests()) {
    if (q.method == "POST" && q.target.ends_with("/api/v1/personal-access-tokens/runner")) token = q;
  }
  ASSERT_TRUE(token) << ::testing::PrintToString(server.lines());
  EXPECT_EQ(0u, token->target.find(origin));
  EXPECT_EQ("Basic YWRtaW46YWRtaW4tcHctOQ==", token->header("Authorization"));
  // Written into the rendered values, the token through yq's environment only.
  bool url = false, written = false;
  const std::string values = wd() + "/" + folder + "/values-cli.yaml";
  for (const auto& c : bin.calls("yq")) {
    if (c.argv.back() != values) continue;
    url |= c.argv == std::vector<std::string>({"-i", ".release.url = \"" + origin + "\"", values});
    for (const auto& [name, value] : c.env) written |= value == "tok-SECRET-1";
  }
  EXPECT_TRUE(url);
  EXPECT_TRUE(written);
  EXPECT_EQ(0600u, modeOf(values));
  EXPECT_EQ(std::vector<std::string>({"install release-runner --namespace prod --values " + wd() + "/" + folder +
                                      "/values-cli.yaml " + wd() + "/" + folder + "/release-runner-1.0.0.tgz"}),
            linesOf("helm", {"install", "upgrade"}));
  expectNoSecrets(r);

  // An upgrade dry run asks for no token and leaves the values as rendered.
  const auto before = server.requests().size();
  const auto yqBefore = bin.calls("yq").size();
  const auto callsBefore = bin.calls().size();
  // Its own time stamp: a second answers file of the same run would make the run's
  // own look-up ambiguous.
  const std::string later = runFolder("ozm-release-runner", "prod", "20260101-150000");
  box.write("answers/upgrade.yaml",
            "ServerType: ozm-release-runner\nNamespace: prod\nGenerationDateTime: 20260101-150000\n"
            "RemoteRunnerInstallType: cluster-install\n");
  r = run("op", "upgrade", (box.root / "answers/upgrade.yaml").string(), {"--dry-run"});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_EQ(before, server.requests().size());
  EXPECT_EQ(yqBefore, bin.calls("yq").size());
  EXPECT_EQ("release:\n  url: \"\"\n  registrationToken: \"\"\nreplicaCount: 1", read(later + "/values-cli.yaml"));
  const auto upgrades = linesOf("helm", {"upgrade"});
  ASSERT_EQ(1u, upgrades.size());
  EXPECT_EQ("upgrade --install release-runner --namespace prod --values " + wd() + "/" + later +
                "/values-cli.yaml --dry-run " + wd() + "/" + later + "/release-runner-1.0.0.tgz",
            upgrades[0]);
  EXPECT_EQ(std::vector<std::string>(), clusterChanges(callsBefore));
}

// Credentials in a chart address or a repository address are never printed: the
// failure, the summary table and the verbose lines show them as "xxxxx".
TEST_F(KubeRunner, CredentialsInAddressesAreHidden) {
  const struct {
    std::string url, secret, shown;
  } cases[] = {
      {"http://user:pw-77@127.0.0.1:1/c.tgz", "pw-77", "http://user:xxxxx@127.0.0.1:1/c.tgz"},
      {"http://tok-88@127.0.0.1:1/c.tgz", "tok-88", "http://xxxxx@127.0.0.1:1/c.tgz"},
      // An upper-case scheme is a URL too, not a path printed whole.
      {"HTTP://user:pw-66@127.0.0.1:1/c.tgz", "pw-66", "HTTP://user:xxxxx@127.0.0.1:1/c.tgz"},
  };
  for (const auto& c : cases) {
    const std::string file =
        answers("runner-in-cluster.yaml",
                "RemoteRunnerUseDefaultLocation: \"false\"\nRemoteRunnerHelmChartUrl: " + c.url + "\n");
    auto r = run("kube", "install", file, {"-v"});
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_NE(std::string::npos,
              r.err.find("Cannot download Ormivo Release Runner helm chart package [" + c.shown + "]: "))
        << r.err;
    EXPECT_NE(std::string::npos, r.out.find("| " + c.shown)) << "the summary table\n" << r.out;
    EXPECT_NE(std::string::npos, r.out.find("[" + c.shown + "]")) << "the answer line\n" << r.out;
    EXPECT_EQ(std::string::npos, r.out.find(c.secret)) << r.out;
    EXPECT_EQ(std::string::npos, r.err.find(c.secret)) << r.err;

    r = box.qz({"kube", "install", "--repo", c.url, "--answers", file, "-S", "-v"});
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.err.find("provided local repository directory [" + c.shown + "] is not valid"))
        << r.err;
    EXPECT_NE(std::string::npos, r.out.find("{LocalPath:" + c.shown + " ")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find(c.secret)) << r.out;
    EXPECT_EQ(std::string::npos, r.err.find(c.secret)) << r.err;
  }
}

// A runner run replayed from its files installs the chart again with helm and asks
// the release server for nothing.
TEST_F(KubeRunner, ReplayedFromAnEarlierRun) {
  const std::string stamp = "20260101-140000";
  const std::string folder = runFolder("ozm-release-runner", "prod", stamp);
  ASSERT_EQ(0, run("kube", "install", answers("runner-in-cluster.yaml"), {"--dry-run"}).status);
  const auto callsBefore = bin.calls().size();
  ASSERT_EQ(std::vector<std::string>(), clusterChanges());

  auto r = box.qz({"kube", "install", "--repo", repo(), "--files", stamp, "-S"});
  ASSERT_EQ(0, r.status) << r.err << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("Starting 'install' processing and will use generated files from reference install " +
                       Cyan(stamp) + " with files from " + Cyan(folder) + ".\n"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Installed helm chart release-runner to namespace " + Cyan("prod") + "\n"));
  EXPECT_EQ(std::string::npos, r.out.find("Install finished successfully!")) << r.out;
  EXPECT_EQ(std::vector<std::string>({"helm install release-runner --namespace prod --values " + wd() + "/" + folder +
                                      "/values-cli.yaml " + wd() + "/" + folder + "/release-runner-1.0.0.tgz"}),
            clusterChanges(callsBefore));
  EXPECT_EQ(std::vector<std::string>(), server.lines());
  EXPECT_EQ("release:\n  url: \"\"\n  registrationToken: \"\"\nreplicaCount: 1", read(folder + "/values-cli.yaml"));
}

}  // namespace
}  // namespace kube
