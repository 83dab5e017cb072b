/*
 * Tests Resource against a fake kubectl from testkit::FakeBin, whose rules answer calls by program
 * and argument pattern and whose lines and calls record each invocation. K8sResource sets up the
 * fake program, its environment and a scratch folder, and List points every "kubectl get" at a
 * chosen output. K8sWait also swaps osHelper's steady clock and sleep for a counter, so waits run
 * without real time. The cases cover listing and parsing, pattern matching, filtering, the spinner
 * shared by copies, wait retries and limits, file names and hand commands, and saving output to
 * files, including modes and failures.
 */
#include "blueprint-library/pkg/cloud/k8s/k8s_resource.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include "blueprint-library/pkg/osHelper/os_helper.h"
#include "blueprint-library/pkg/util/status.h"
#include "tests/kit/fake_bin.h"
#include "tests/kit/helpers.h"

namespace bl::k8s {
namespace {

using testkit::ErrorOf;
using testkit::JsonText;

// The flags GetResources adds after the namespace; GetResourcesWithCustomAttrs keeps only the
// custom-columns part, followed by its extra arguments.
const std::string kList = "-o custom-columns=:metadata.name --sort-by=metadata.name --ignore-not-found=true";

// env is built from bin, so bin must stay declared before it: members are initialised in
// declaration order.
class K8sResource : public ::testing::Test {
 protected:
  testkit::FakeBin bin;
  testkit::FakeEnv env{bin};
  testkit::TempDir work;

  // Answers "kubectl get <type> ..." with the output.
  void List(const std::string& output, int exit = 0) {
    // The loops below rely on each call setting the answer that the following listings get.
    bin.rules("[{\"prog\": \"kubectl\", \"args\": [\"get\", \"**\"], \"stdout\": " + JsonText(output) +
              ", \"exit\": " + std::to_string(exit) + "}]");
  }
};

// Only spaces and newlines split names: a carriage return or tab stays inside a name, and blank
// lines or leading blanks give no empty names.
TEST_F(K8sResource, ListingParsesEveryBlankSeparatedName) {
  struct Case {
    std::string output;
    std::vector<std::string> names;
  } cases[] = {
      {"\nweb-1\nweb-2\n", {"web-1", "web-2"}}, {"", {}}, {"\n", {}}, {"a\r\nb\n", {"a\r", "b"}},
      {"  a  b \n\tc", {"a", "b", "\tc"}},
  };
  for (const auto& c : cases) {
    List(c.output);
    EXPECT_EQ(c.names, CreateResource("ns", "pod", "").GetResources()) << c.output;
  }
}

// A name goes right after the type, and an empty namespace still gives "-n" followed by an empty
// argument, which the recorded line shows as two spaces.
TEST_F(K8sResource, ListingArguments) {
  List("");
  CreateResource("ns", "pod", "").GetResources();
  CreateResource("ns", "pod", "web").GetResources();
  CreateResource("", "sts", "").GetResourcesWithCustomAttrs({"-l", "app=x"});
  EXPECT_EQ(std::vector<std::string>({"get pod -n ns " + kList, "get pod web -n ns " + kList,
                                      "get sts -n  -o custom-columns=:metadata.name -l app=x"}),
            bin.lines("kubectl"));
  EXPECT_EQ("", bin.calls("kubectl")[2].argv[3]);  // an empty namespace is an empty argument
}

// A failing kubectl gives an Error holding the type and the captured output; ExistResource gives
// false both for that error and for an empty listing.
TEST_F(K8sResource, ListingFailures) {
  List("Error from server (Forbidden)\n", 1);
  auto pods = CreateResource("ns", "pod", "");
  EXPECT_EQ("error occurred while fetching resource of type pod: Error from server (Forbidden)\n",
            ErrorOf([&] { pods.GetResources(); }));
  EXPECT_FALSE(pods.ExistResource());
  List("");
  EXPECT_FALSE(pods.ExistResource());
  List("web\n");
  EXPECT_TRUE(pods.ExistResource());

  // A program that cannot start leaves Run's text empty, so the error message ends right after its
  // colon.
  auto missing = CreateResource("ns", "pod", "");
  missing.Maincmd = "no-such-program";
  EXPECT_EQ("error occurred while fetching resource of type pod: ", ErrorOf([&] { missing.GetResources(); }));
  EXPECT_EQ("", missing.Run().text);
  EXPECT_FALSE(missing.Run().ok);
  // fd stays open to the end of the test, so the descriptor given to StdOut stays valid; with it
  // Run takes the descriptor path and reports the error's own text.
  auto fd = makeFile((work / "out.txt").string());
  missing.StdOut = fd.get();
  const RunOutput withFile = missing.Run();
  EXPECT_FALSE(withFile.ok);
  EXPECT_EQ(0u, withFile.text.rfind("error while executing: command: ", 0)) << withFile.text;
}

// An empty pattern is contained in and begins every name, so only the "/" rule can make it fail;
// "x-qz" fails because prefix mode needs the pattern at the start.
TEST(K8sMatching, Patterns) {
  struct Case {
    std::string name;
    std::vector<std::string> patterns;
    bool contains, want;
  } cases[] = {
      {"qz-deploy-cc", {"qz", "cc"}, true, true},
      {"qz-deploy-ab", {"qz", "cc"}, true, false},
      {"x-qz", {"qz"}, false, false},
      {"qz-x", {"qz"}, false, true},
      {"a/b", {}, true, true},  // no patterns: no "/" test
      {"a/b", {""}, true, false},
      {"anything", {""}, false, true},
      {"pod/qz", {"qz"}, true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, MatchesPatterns(c.name, c.patterns, c.contains)) << c.name;
}

// The listing starts with a blank line, yet the first name is "alpha"; no patterns pick the first
// name and no match gives "".
TEST_F(K8sResource, Filtering) {
  List("\nalpha\nbeta-web\ngamma-web\n");
  auto pods = CreateResource("ns", "pod", "");
  EXPECT_EQ("alpha", pods.GetFilteredResource({}, true));
  EXPECT_EQ("beta-web", pods.GetFilteredResource({"web"}, true));
  EXPECT_EQ("", pods.GetFilteredResource({"nothing"}, true));
  EXPECT_EQ(std::vector<std::string>({"beta-web", "gamma-web"}), pods.GetFilteredResources({"web"}, true));
  // Prefix mode with "g" keeps only "gamma-web", although "g" also occurs inside "beta-web"... not
  // at its start.
  EXPECT_EQ(std::vector<std::string>({"gamma-web"}), pods.GetFilteredResources({"g"}, false));
}

// The pseudo-terminal gives the spinner a terminal to draw on instead of the test's own output.
TEST_F(K8sResource, CopiesShareOneSpinnerAndLeaveTheCallerUnchanged) {
  int master = -1, slave = -1;
  ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
  auto a = CreateResource("ns", "pod", "web");
  a.spin =
      std::make_shared<platform::term::Spinner>(std::vector<std::string>{"|"}, std::chrono::milliseconds(100), slave);
  // Copying the resource copies the shared_ptr, so a and b drive the same spinner.
  Resource b = a;
  a.spin->Start();
  EXPECT_TRUE(b.spin->Active());
  b.spin->Stop();
  EXPECT_FALSE(a.spin->Active());
  // An operation stops the shared spinner on its way out, an error included.
  List("boom", 1);
  a.spin->Start();
  EXPECT_NE("<no error>", ErrorOf([&] { b.GetResources(); }));
  EXPECT_FALSE(a.spin->Active());
  // Empty Args show that the listing arguments were built on a copy, not stored in the resource.
  EXPECT_TRUE(a.Args.empty());
  close(slave);
  close(master);
}

// The fake clock starts at zero and moves only when the code sleeps; savedNow and savedSleep hold
// the real functions so TearDown can restore them for later tests.
class K8sWait : public K8sResource {
 protected:
  std::chrono::steady_clock::time_point now{};
  std::chrono::nanoseconds extraOnFirstSleep{0};
  int sleeps = 0;
  decltype(osHelper::SteadyNow) savedNow = osHelper::SteadyNow;
  decltype(osHelper::SleepFor) savedSleep = osHelper::SleepFor;

  void SetUp() override {
    osHelper::SteadyNow = [this] { return now; };
    osHelper::SleepFor = [this](std::chrono::nanoseconds d) {
      // Each sleep adds its requested time; extraOnFirstSleep is added only to the first, to stand
      // for one slow attempt.
      now += d + (sleeps++ == 0 ? extraOnFirstSleep : std::chrono::nanoseconds(0));
    };
  }
  void TearDown() override {
    osHelper::SteadyNow = savedNow;
    osHelper::SleepFor = savedSleep;
  }
};

// The first rule answers two calls with a failure and the second succeeds, so there are three
// attempts one second apart and the report says 2s.
TEST_F(K8sWait, RetriesEverySecondUntilTheConditionHolds) {
  bin.rules(R"j([{"prog": "kubectl", "times": 2, "stderr": "Error from server (NotFound)", "exit": 1},
                 {"prog": "kubectl"}])j");
  testing::internal::CaptureStdout();
  CreateResource("ns", "deployment", "web").WaitForResource(5, "Available");
  EXPECT_EQ("deployment/web reached condition Available in 2s\n", testing::internal::GetCapturedStdout());
  const std::string line = "wait --for condition=Available deployment/web --timeout=300s -n ns";
  EXPECT_EQ(std::vector<std::string>({line, line, line}), bin.lines("kubectl"));
}

// A one-minute limit gives --timeout=60s; failing attempts repeat every second while the elapsed
// time has not passed 60 seconds, 61 calls in all, and then the timeout error follows.
TEST_F(K8sWait, QuickFailuresEndAfterTheLimit) {
  bin.rules(R"([{"prog": "kubectl", "exit": 1}])");
  auto pvc = CreateResource("ns", "pvc", "");
  EXPECT_EQ("timeout while waiting for pvc to be jsonpath=.status.phase=Bound",
            ErrorOf([&] { pvc.WaitForResourceComplex(1, "jsonpath=.status.phase=Bound"); }));
  auto lines = bin.lines("kubectl");
  EXPECT_EQ(61u, lines.size());  // at 0, 1, ..., 60 seconds
  EXPECT_EQ("wait --for jsonpath=.status.phase=Bound pvc --timeout=60s -n ns", lines[0]);
}

// The first sleep moves the clock by a second plus two minutes, past the two-minute limit, so no
// second attempt follows.
TEST_F(K8sWait, ASlowAttemptEndsTheWaitAtOnceAfterwards) {
  bin.rules(R"([{"prog": "kubectl", "exit": 1}])");
  extraOnFirstSleep = std::chrono::minutes(2);
  EXPECT_EQ("timeout while waiting for sts/db to be Ready",
            ErrorOf([&] { CreateResource("ns", "sts", "db").WaitForResource(2, "Ready"); }));
  EXPECT_EQ(1u, bin.lines("kubectl").size());
}

// With zero minutes the single attempt at time zero still runs, with --timeout=0s; the sleep after
// it ends the wait.
TEST_F(K8sWait, ZeroMinutes) {
  bin.rules(R"([{"prog": "kubectl", "exit": 1}])");
  auto pod = CreateResource("ns", "pod", "a");
  EXPECT_EQ("timeout while waiting for pod/a to be Ready", ErrorOf([&] { pod.WaitForResource(0, "Ready"); }));
  EXPECT_EQ(std::vector<std::string>({"wait --for condition=Ready pod/a --timeout=0s -n ns"}), bin.lines("kubectl"));
  // Once any time has passed, no attempt is made.
  osHelper::SteadyNow = [this] { return now += std::chrono::nanoseconds(1); };
  EXPECT_EQ("timeout while waiting for pod/a to be Ready", ErrorOf([&] { pod.WaitForResource(0, "Ready"); }));
  // The record keeps the first wait's call, so still one line means the second wait made none.
  EXPECT_EQ(1u, bin.lines("kubectl").size());
}

// A fixed wall clock makes the time stamp in file names predictable; it is restored before the
// hand commands, which do not use it.
TEST_F(K8sResource, FileNamesAndHandCommands) {
  auto saved = osHelper::WallNow;
  osHelper::WallNow = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1706951100)); };
  auto pod = CreateResource("ns", "pod", "web");
  EXPECT_EQ("pod_web_20240203-090500.log", pod.Filename(".log"));
  EXPECT_EQ("pod_20240203-090500.desc.txt", pod.filename("", ".desc.txt"));
  osHelper::WallNow = saved;
  EXPECT_EQ("kubectl describe pod/web -n ns", pod.DescribeCommand());
  EXPECT_EQ("kubectl logs pod -n ns -f --all-containers=true", CreateResource("ns", "pod", "").LogsCommand());
}

// Each subcommand gets its own rule; the get rule also writes to standard error, to show that only
// standard output reaches the file.
TEST_F(K8sResource, SavingFiles) {
  bin.rules(R"j([{"prog": "kubectl", "args": ["get", "**"], "stdout": "kind: Pod\n", "stderr": "warning\n"},
                 {"prog": "kubectl", "args": ["describe", "**"], "stdout": "Name: web\n"},
                 {"prog": "kubectl", "args": ["logs", "**"], "stdout": "log line\n"},
                 {"prog": "kubectl", "args": ["config", "**"], "stdout": "apiVersion: v1\n"}])j");
  auto pod = CreateResource("ns", "pod", "web");
  const std::string yaml = (work / "deep/er/pod.yaml").string();
  pod.SaveYamlFile(yaml);
  EXPECT_EQ("kind: Pod\n", testkit::ReadFile(yaml));  // standard error is not in the file
  testkit::TempDir other;
  const std::string desc = other.Write("d.txt", "old content that is longer").string();
  pod.SaveDescribeFile(desc);
  EXPECT_EQ("Name: web\n", testkit::ReadFile(desc));
  // Negative minutes become --since=60m while zero stays 0m, and an empty name puts the type alone
  // in the logs command.
  pod.SaveLogFile((work / "a.log").string(), -1);
  pod.saveLogFile("", (work / "b.log").string(), 0);
  CreateResource("", "config", "").SaveKubeConfigYamlFile((work / "c.yaml").string(), {"--raw"});
  CreateResource("", "version", "").SaveKubeVersionYamlFile((work / "v.yaml").string());
  EXPECT_EQ(std::vector<std::string>({"get pod web -n ns -o yaml", "describe pod web -n ns",
                                      "logs pod/web -n ns --all-containers=true --since=60m",
                                      "logs pod -n ns --all-containers=true --since=0m", "config view --minify --raw",
                                      "version"}),
            bin.lines("kubectl"));
  EXPECT_EQ("apiVersion: v1\n", testkit::ReadFile(work / "c.yaml"));

  // umask can only be read by setting it, so the old mask is put straight back; a new file then
  // has 0666 minus the mask.
  const mode_t mask = umask(022);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(0, stat(yaml.c_str(), &st));
  EXPECT_EQ(0666 & ~mask, st.st_mode & 0777);
  // The secret file already exists with 0644 and still ends at 0600, so saving sets the mode of an
  // existing file as well.
  const std::string secretFile = work.Write("s.yaml", "").string();
  chmod(secretFile.c_str(), 0644);
  CreateResource("ns", "secret", "creds").SaveYamlFile(secretFile);
  ASSERT_EQ(0, stat(secretFile.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

// The error names the resource's own target "pod/web" while the command used "other"; output
// written before the failure stays in the file.
TEST_F(K8sResource, SavingFailures) {
  bin.rules(R"([{"prog": "kubectl", "stdout": "partial", "exit": 1}])");
  auto pod = CreateResource("ns", "pod", "web");
  const std::string file = (work / "p.yaml").string();
  const std::string err = ErrorOf([&] { pod.saveYamlFile("other", file); });
  EXPECT_EQ(0u, err.rfind("error occurred while fetching resource pod/web: error while executing: command: ", 0))
      << err;
  EXPECT_EQ("get pod other -n ns -o yaml", bin.lines("kubectl").at(0));
  EXPECT_EQ("partial", testkit::ReadFile(file));  // as far as it was written
  // A regular file named "plain" makes creating folders under it fail with "not a directory",
  // which each save wraps in its own message.
  work.Write("plain", "x");
  EXPECT_EQ("error occurred while creating resource pod/web file " + (work / "plain/x.yaml").string() + ": mkdir " +
                (work / "plain").string() + ": not a directory",
            ErrorOf([&] { pod.SaveYamlFile((work / "plain/x.yaml").string()); }));
  EXPECT_EQ(0u, ErrorOf([&] {
                  pod.SaveCommandYamlFile(file, {"get", "ns"}, {"-o", "yaml"});
                }).rfind("error occurred while fetching output for [get ns]: error while executing: command: ", 0));
  EXPECT_EQ("error occurred while creating file " + (work / "plain/y").string() + ": mkdir " +
                (work / "plain").string() + ": not a directory",
            ErrorOf([&] { pod.SaveCommandYamlFile((work / "plain/y").string(), {"version"}); }));
}

}  // namespace
}  // namespace bl::k8s
