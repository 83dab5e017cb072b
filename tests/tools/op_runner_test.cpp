// The release runner's helm chart as the command layer runs it: the built
// op_driver against fake helm, kubectl and yq, with charts from a local blueprint
// folder, local archives and folders, and downloads from a fake server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fakes/fake_server.h"
#include "tests/fakes/raw_proxy.h"
#include "tests/kit/fake_bin.h"
#include "tests/kit/sandbox.h"
#include "tests/kit/tar_writer.h"

namespace testkit {
namespace {

namespace fs = std::filesystem;

// The GenerationDateTime answer, which is also a component of the run folder path in kRunRel.
constexpr const char* kStamp = "20260101-000000";
// Relative to the sandbox root. The driver works inside cwd, so its messages show this path
// without the leading "cwd/", and kRunRel.substr(4) strips those four characters to match them.
const std::string kRunRel = std::string("cwd/ormivo/ozm-release-runner/rel/") + kStamp + "/kubernetes";

// run holds the run folder, taken in SetUp from the path that box.write returns for
// values-cli.yaml. driverFlags go before the step name in every runner() call; only the
// cluster-install test sets them.
class OpRunner : public ::testing::Test {
 protected:
  FakeBin bin;
  Sandbox box{OP_DRIVER};
  fs::path run;
  std::vector<std::string> driverFlags;
  void SetUp() override {
    box.useFakes(bin);
    // The values file that each run hands to helm with --values. A dry run must leave this content
    // unchanged, and the cluster install rewrites it through yq.
    run = box.write(kRunRel + "/values-cli.yaml", "release:\n  url: x\n").parent_path();
  }
  // The runner step with the answers of a runner run in namespace "rel".
  RunResult runner(const std::string& repo, const std::string& process, const std::string& flags,
                   std::vector<std::string> answers) {
    // The arguments are the step name, the blueprint repository ("-" when none is used), the
    // process type and the flags, followed by the fixed answers and the test's own answers. For
    // the flags, "-" means none, d a dry run and c a clean-before install.
    std::vector<std::string> args = {"runner",
                                     repo,
                                     process,
                                     flags,
                                     "Namespace=rel",
                                     "RemoteRunnerReleaseName=rr",
                                     "ServerType=ozm-release-runner",
                                     std::string("GenerationDateTime=") + kStamp};
    args.insert(args.end(), answers.begin(), answers.end());
    // Inserted at the front: with {"--skip-prompts"} the call becomes "--skip-prompts runner -
    // install c …".
    args.insert(args.begin(), driverFlags.begin(), driverFlags.end());
    return box.run(OP_DRIVER, args);
  }
  std::string values() const { return (run / "values-cli.yaml").string(); }
};

std::string ChartArchive(const std::string& top) {
  // A gzipped tar holding the folder top/ (type '5') and the file top/Chart.yaml (type '0'). The
  // top name matters once the driver unpacks a download, because helm gets the folder named after
  // it.
  return Gzip(TarBytes({TarEntry(top + "/", '5'), TarEntry(top + "/Chart.yaml", '0', "name: release-runner\n")}));
}

TEST_F(OpRunner, DefaultLocationIsTheBlueprintRepositorysArchive) {
  const auto repo = box.root / "blueprints";
  // versions.yaml maps release-runner-helm-chart to an archive name under build/charts, and that
  // archive is copied into the run folder.
  box.write("blueprints/build/charts/versions.yaml", "release-runner-helm-chart: runner-1.2.0.tgz\nother: x\n");
  const std::string archive = ChartArchive("runner");
  box.write("blueprints/build/charts/runner-1.2.0.tgz", archive);
  // A dry run of a cluster install: no token is requested, the values stay as rendered.
  const auto r = runner(repo.string(), "install", "d",
                        {"RemoteRunnerUseDefaultLocation=true", "CreateNamespace=true",
                         "RemoteRunnerInstallType=cluster-install", "RemoteRunnerHelmChartUrl=http://unused"});
  ASSERT_EQ(0, r.status) << r.err;
  const std::string saved = (run / "runner-1.2.0.tgz").string();
  EXPECT_EQ(archive, ReadFile(saved));
  EXPECT_EQ((std::vector<std::string>{"install rr --namespace rel --values " + values() +
                                      " --create-namespace --dry-run " + saved}),
            bin.lines("helm"));
  EXPECT_TRUE(bin.lines("kubectl").empty());
  EXPECT_TRUE(bin.lines("yq").empty());
  EXPECT_EQ("release:\n  url: x\n", ReadFile(values()));
  // Paths are printed relative to the working directory, wrapped in bold cyan escape sequences.
  EXPECT_NE(std::string::npos,
            r.out.find("Installing helm chart for Ormivo Release Runner from: \x1b[1;36m" + kRunRel.substr(4) +
                       "/runner-1.2.0.tgz\x1b[0m\nUsing helm chart values from: \x1b[1;36m" + kRunRel.substr(4) +
                       "/values-cli.yaml\x1b[0m\n"))
      << r.out;

  // The repository may name only a file of the run folder.
  box.write("blueprints/build/charts/versions.yaml", "release-runner-helm-chart: ../x.tgz\n");
  box.write("blueprints/build/x.tgz", archive);
  const auto outside = runner(repo.string(), "install", "d", {"RemoteRunnerUseDefaultLocation=true"});
  EXPECT_EQ(1, outside.status);
  EXPECT_EQ(FatalText("Cannot create runner helm chart package [" + run.string() +
                      "/../x.tgz] on filesystem: "
                      "the name leads outside the run folder " +
                      run.string() + "\n"),
            outside.err);
}

TEST_F(OpRunner, LocalArchiveGoesToHelmAsItIs) {
  const auto archive = box.write("charts/runner-http.tgz", ChartArchive("runner"));
  // helm prints NAME: rr, which only a dry run passes on to the output.
  bin.rules(R"([{"prog": "helm", "stdout": "NAME: rr\n"}])");
  // "True" is not "true": the answers' location is used; a name holding http later
  // on is still a local path.
  auto r = runner(
      "-", "upgrade", "-",
      {"RemoteRunnerUseDefaultLocation=True", "CreateNamespace=true", "RemoteRunnerHelmChartUrl=" + archive.string()});
  ASSERT_EQ(0, r.status) << r.err;
  // upgrade runs "upgrade --install" and carries no --create-namespace, even with
  // CreateNamespace=true.
  EXPECT_EQ(
      (std::vector<std::string>{"upgrade --install rr --namespace rel --values " + values() + " " + archive.string()}),
      bin.lines("helm"));
  EXPECT_NE(std::string::npos, r.out.find("Upgraded helm chart release-runner to namespace \x1b[1;36mrel\x1b[0m\n"));

  // A dry run prints helm's output.
  r = runner("-", "install", "d", {"RemoteRunnerHelmChartUrl=" + archive.string()});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("install rr --namespace rel --values " + values() + " --dry-run " + archive.string(),
            bin.lines("helm").back());
  EXPECT_NE(std::string::npos, r.out.find("NAME: rr\n"));
  EXPECT_EQ(std::string::npos, r.out.find("Installed helm chart"));

  // A local path that does not exist is fatal, and the message keeps the stat error text.
  r = runner("-", "install", "-", {"RemoteRunnerHelmChartUrl=" + (box.root / "missing.tgz").string()});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Cannot use helm chart release-runner path does not exists: stat " +
                      (box.root / "missing.tgz").string() + ": no such file or directory\n"),
            r.err);
}

TEST_F(OpRunner, LocalFolderIsCopiedOnceIntoTheRunFolder) {
  box.write("src/chart/Chart.yaml", "name: release-runner\n");
  box.write("src/chart/templates/a.yaml", "kind: X\n");
  const std::string answer = "RemoteRunnerHelmChartUrl=" + (box.root / "src").string();
  auto r = runner("-", "install", "-", {answer});
  ASSERT_EQ(0, r.status) << r.err;
  // The copy has no Chart.yaml at its top: its first subfolder holds it.
  const std::string chart = (run / "helm-chart").string() + "/chart";
  // helm gets the chart subfolder of the copy, not the copy's top.
  EXPECT_EQ("install rr --namespace rel --values " + values() + " " + chart, bin.lines("helm").back());
  EXPECT_EQ("kind: X\n", ReadFile(chart + "/templates/a.yaml"));
  EXPECT_NE(std::string::npos, r.out.find("Installed helm chart release-runner to namespace \x1b[1;36mrel\x1b[0m\n"));

  // Replayed into the same run folder, the copy's place is taken.
  r = runner("-", "install", "-", {answer});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      FatalText("Cannot copy helm chart release-runner: mkdir " + (run / "helm-chart").string() + ": file exists\n"),
      r.err);
  // Only the first run reached helm.
  EXPECT_EQ(1u, bin.lines("helm").size());
}

TEST_F(OpRunner, DownloadsTakeTheLastAddressesName) {
  FakeServer server;
  const std::string archive = ChartArchive("release-runner");
  // /latest redirects to /files/runner-2.0.0.tgz, so the archive is saved under the final
  // address's name runner-2.0.0.tgz. Its top folder is release-runner, so helm gets
  // <saved>.unpacked/release-runner.
  server.on("GET", "/latest", Reply{302, "", {{"Location", "/files/runner-2.0.0.tgz"}}});
  server.on("GET", "/files/runner-2.0.0.tgz", Reply{200, archive, {}});
  // A 404 ends the run, and the message carries the status line.
  server.on("GET", "/gone.tgz", Reply{404, "no such chart", {}});
  server.on("GET", "/dir/", Reply{200, archive, {}});

  auto r = runner("-", "install", "-", {"RemoteRunnerHelmChartUrl=" + server.url("/latest")});
  ASSERT_EQ(0, r.status) << r.err;
  const std::string saved = (run / "runner-2.0.0.tgz").string();
  EXPECT_EQ(archive, ReadFile(saved));
  EXPECT_EQ("install rr --namespace rel --values " + values() + " " + saved + ".unpacked/release-runner",
            bin.lines("helm").back());

  r = runner("-", "install", "-", {"RemoteRunnerHelmChartUrl=" + server.url("/gone.tgz")});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Cannot download Ormivo Release Runner helm chart package [" + server.url("/gone.tgz") +
                      "]: status response 404 Not Found\n"),
            r.err);

  // A final path ending in "/" names no file.
  r = runner("-", "install", "-", {"RemoteRunnerHelmChartUrl=" + server.url("/dir/")});
  EXPECT_EQ(1, r.status);
  // The empty last name leaves the run folder itself as the target, which open refuses as a
  // directory.
  EXPECT_EQ(FatalText("Cannot create Ormivo Release Runner helm chart package [" + run.string() +
                      "/] on filesystem: open " + run.string() + "/: is a directory\n"),
            r.err);

  // A closed port fails at connect. Only the start of the message is fixed, since the error text
  // after it comes from the system.
  r = runner("-", "install", "-",
             {"RemoteRunnerHelmChartUrl=http://127.0.0.1:" + std::to_string(ClosedPort()) + "/c.tgz"});
  EXPECT_EQ(1, r.status);
  EXPECT_TRUE(r.err.find("Cannot download Ormivo Release Runner helm chart package [http://127.0.0.1:") !=
              std::string::npos)
      << r.err;

  // Of the four runs only the first reached helm.
  EXPECT_EQ(1u, bin.lines("helm").size());
  // No partial download is left beside the charts.
  for (const auto& entry : fs::directory_iterator(run))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".download-")) << entry.path();
}

TEST_F(OpRunner, ClusterInstallWritesTheAddressAndTokenPrivately) {
  const auto archive = box.write("charts/runner.tgz", ChartArchive("runner"));
  const std::string listing = R"("-o", "custom-columns=:metadata.name", "**"], "stdout": ")";
  // kubectl lists one release resource, main, and one service whose name the driver turns into the
  // in-cluster address.
  bin.rules(std::string("[") +
            R"({"prog": "kubectl", "args": ["get", "ormivoreleases.release.nuvemtra.com", "-n", "rel", )" + listing +
            R"(\nmain\n"},
               {"prog": "kubectl", "args": ["get", "service", "-n", "rel", )" +
            listing + R"(\nmain-ormivo-release\n"}])");
  box.write(kRunRel + "/install.yaml", "");
  // Answers every proxied request with a fixed token reply. Content-Length 25 is the exact length
  // of {"token":"tok-secret-77"}.
  RawProxy proxy("HTTP/1.1 200 OK\r\nContent-Length: 25\r\nConnection: close\r\n\r\n{\"token\":\"tok-secret-77\"}");
  for (const char* var : {"HTTP_PROXY", "http_proxy"}) box.env(var, proxy.url());
  ::chmod(values().c_str(), 0644);
  driverFlags = {"--skip-prompts"};

  const auto r = runner("-", "install", "c",
                        {"RemoteRunnerInstallType=cluster-install", "AdminPassword=pw-secret",
                         "RemoteRunnerHelmChartUrl=" + archive.string()});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("RemoteRunnerReleaseUrl=http://main-ormivo-release.rel\n",
            r.out.substr(r.out.rfind("RemoteRunnerReleaseUrl=")));
  struct stat st {};
  ASSERT_EQ(0, ::stat(values().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  const auto yq = bin.calls("yq");
  ASSERT_EQ(2u, yq.size());
  // The address goes into yq's expression as a quoted literal; only the token is moved into the
  // environment.
  EXPECT_EQ((std::vector<std::string>{"-i", R"(.release.url = "http://main-ormivo-release.rel")", values()}),
            yq[0].argv);
  // The token travels in the child's environment, never on its command line.
  EXPECT_EQ("tok-secret-77", yq[1].env.at("QZ_YQ_VALUE"));
  EXPECT_EQ(std::string::npos, yq[1].line().find("tok-secret-77"));
  EXPECT_EQ(std::string::npos, (r.out + r.err).find("tok-secret-77"));

  // Clean before: the release is removed first, then installed.
  const auto helm = bin.lines("helm");
  // No CreateNamespace answer is given, so the final install has no --create-namespace.
  EXPECT_EQ((std::vector<std::string>{"status rr --namespace rel", "uninstall rr --namespace rel --ignore-not-found",
                                      "install rr --namespace rel --values " + values() + " " + archive.string()}),
            helm);
}

// Calls the runner-helm step directly with the process, flags, chart C, values V, namespace,
// release name and a last switch. C and V reach helm unchanged. With "1" last, install adds
// --create-namespace, and the failing call below with "0" lacks it. upgrade with c becomes a plain
// install, and check and clean run no helm at all.
TEST_F(OpRunner, HelmByProcessType) {
  const struct {
    const char* process;
    const char* flags;
    std::vector<std::string> helm;
  } cases[] = {
      {"install", "-", {"install rr --namespace rel --values V --create-namespace C"}},
      {"install", "d", {"install rr --namespace rel --values V --create-namespace --dry-run C"}},
      {"upgrade", "-", {"upgrade --install rr --namespace rel --values V C"}},
      {"upgrade", "d", {"upgrade --install rr --namespace rel --values V --dry-run C"}},
      {"upgrade", "c", {"install rr --namespace rel --values V --create-namespace C"}},
      {"check", "-", {}},
      {"clean", "-", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.process) + " " + c.flags);
    bin.rules("[]");
    // Clears the call log for each case, as forgetCalls does in the install tests.
    std::filesystem::remove(bin.dir() / "log.jsonl");
    const auto r = box.run(OP_DRIVER, {"runner-helm", c.process, c.flags, "C", "V", "rel", "rr", "1"});
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.helm, bin.lines("helm"));
  }

  // helm exits 1 with text on stdout. The message quotes the full command line with the path of
  // bin's helm, followed by helm's output.
  bin.rules(R"([{"prog": "helm", "stdout": "Error: cannot re-use a name\n", "exit": 1}])");
  auto r = box.run(OP_DRIVER, {"runner-helm", "install", "-", "C", "V", "rel", "rr", "0"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(FatalText("Cannot install helm chart release-runner: error while executing: command: " +
                      (bin.bin() / "helm").string() +
                      " install rr --namespace rel --values V C\nError: cannot re-use a name\n\n"),
            r.err);
  // A namespace that starts with "-" is refused as an invalid answer, with the answer's name in
  // the message.
  r = box.run(OP_DRIVER, {"runner-helm", "upgrade", "-", "C", "V", "-bad", "rr", "0"});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("invalid value \"-bad\" of the answer Namespace")) << r.err;
}

}  // namespace
}  // namespace testkit
