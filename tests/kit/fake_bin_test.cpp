/*
 * Tests of the fake-program kit: each test makes a FakeBin, installs rules, runs fakes as children
 * (through Call, posix_spawnp or a Sandbox) and then checks both what they answered and what the
 * JSON log, read back through calls(), lines() and unmatched(), recorded. They cover the argument
 * patterns and first-match order, retirement by "times" and its reset by rules(), logging of
 * folder, environment and input, whole log lines under concurrent calls, the relay, and
 * Sandbox::useFakes.
 */
#include "tests/kit/fake_bin.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "tests/fakes/fake_server.h"
#include "tests/fakes/raw_proxy.h"
#include "tests/kit/sandbox.h"

extern char** environ;

namespace testkit {
namespace {

RunResult Call(const FakeBin& bin, const std::vector<std::string>& argv, std::string input = {}) {
  RunOptions opts;
  opts.env = bin.environment();
  opts.clean_env = true;
  opts.input = std::move(input);
  return testkit::Run(argv, opts);
}

TEST(FakeBin, FirstMatchingRuleAnswers) {
  FakeBin bin;
  bin.rules(R"([
    {"prog": "kubectl", "args": ["get", "pod", "*", "**"], "stdout": "one-or-more\n"},
    {"prog": "kubectl", "args": ["get", "pod"], "stdout": "bare\n", "stderr": "warn\n", "exit": 3},
    {"prog": "helm", "args": [{"re": "v[0-9]+"}, "**"], "stdout": "version\n"},
    {"args": ["any-program"], "stdout": "any\n"}
  ])");
  // Traced: "get pod" misses rule 0, because "*" needs one more argument, and takes rule 1; "get
  // pods" fails the exact "pod" and every later rule, so it exits 0 silently; "v3x" fails the
  // whole-match regex; yq reaches the rule that has no "prog".
  struct Case {
    std::vector<std::string> argv;
    std::string out, err;
    int status;
  } cases[] = {
      {{"kubectl", "get", "pod", "web"}, "one-or-more\n", "", 0},
      {{"kubectl", "get", "pod", "web", "-n", "ns"}, "one-or-more\n", "", 0},
      {{"kubectl", "get", "pod"}, "bare\n", "warn\n", 3},
      {{"kubectl", "get", "pods"}, "", "", 0},
      {{"helm", "v3"}, "version\n", "", 0},
      {{"helm", "v3x"}, "", "", 0},
      {{"yq", "any-program"}, "any\n", "", 0},
  };
  for (const auto& c : cases) {
    auto r = Call(bin, c.argv);
    EXPECT_EQ(c.out, r.out) << c.argv[1];
    EXPECT_EQ(c.err, r.err) << c.argv[1];
    EXPECT_EQ(c.status, r.status) << c.argv[1];
  }
  // seq starts at 1, and rule holds the index in rules.json, so the third call (bare "get pod")
  // reports rule 1.
  auto calls = bin.calls();
  ASSERT_EQ(7u, calls.size());
  EXPECT_EQ(1, calls[0].seq);
  EXPECT_EQ(std::optional<int>(0), calls[0].rule);
  EXPECT_EQ(std::optional<int>(1), calls[2].rule);
  EXPECT_EQ(std::vector<std::string>({"get pod web", "get pod web -n ns", "get pod", "get pods"}),
            bin.lines("kubectl"));
  // Unmatched calls come back in log order, whatever program they played.
  ASSERT_EQ(2u, bin.unmatched().size());
  EXPECT_EQ("get pods", bin.unmatched()[0].line());
  EXPECT_EQ("v3x", bin.unmatched()[1].line());
}

// The first rule answers twice and is then retired, so the third call falls through to the "ok"
// rule; rules() resets the counts but keeps the log, so the fifth call still gets seq 5 and, with
// its one-time rule spent, no rule.
TEST(FakeBin, TimesRetiresARuleAndNewRulesStartAfresh) {
  FakeBin bin;
  bin.rules(R"([{"prog": "kubectl", "times": 2, "stderr": "not yet", "exit": 1},
                {"prog": "kubectl", "stdout": "ok"}])");
  EXPECT_EQ(1, Call(bin, {"kubectl", "wait"}).status);
  EXPECT_EQ(1, Call(bin, {"kubectl", "wait"}).status);
  EXPECT_EQ("ok", Call(bin, {"kubectl", "wait"}).out);
  bin.rules(R"([{"prog": "kubectl", "times": 1, "exit": 4}])");
  EXPECT_EQ(4, Call(bin, {"kubectl"}).status);
  EXPECT_EQ(0, Call(bin, {"kubectl"}).status);
  auto calls = bin.calls("kubectl");
  ASSERT_EQ(5u, calls.size());
  EXPECT_EQ(5, calls[4].seq);
  EXPECT_FALSE(calls[4].rule);
}

// SECRET_PASS reaches the fake although clean_env is set, because opts.env is added after the
// environment is cleared; the relative "-keystore" path is written inside the child's working
// folder.
TEST(FakeBin, LogsEnvironmentFolderAndStandardInput) {
  FakeBin bin;
  TempDir work;
  bin.rules(R"([{"prog": "keytool", "read_stdin": true, "write_after": {"arg": "-keystore", "data": "KS"}},
                {"prog": "yq"}])");
  RunOptions opts;
  opts.env = bin.environment();
  opts.env["SECRET_PASS"] = "s3cret";
  opts.clean_env = true;
  opts.cwd = work.path();
  opts.input = "typed\n";
  ASSERT_EQ(0, testkit::Run({"keytool", "-genseckey", "-keystore", "store.jceks"}, opts).status);
  EXPECT_EQ("KS", ReadFile(work / "store.jceks"));
  // The yq rule has no read_stdin, so the input is written but its stdin field stays empty.
  Call(bin, {"yq", "-i"}, "not read");
  auto calls = bin.calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(work.path().string(), calls[0].cwd);
  EXPECT_EQ("s3cret", calls[0].env["SECRET_PASS"]);
  EXPECT_EQ("UTC", calls[0].env["TZ"]);
  EXPECT_EQ(std::optional<std::string>("typed\n"), calls[0].stdin);
  EXPECT_FALSE(calls[0].stdinTty);
  EXPECT_FALSE(calls[1].stdin);
}

// Eight threads each make five calls, 40 in all; each seq must appear once in 1..40 and each
// 3000-byte argument must come back whole, which fails if two log lines were interleaved.
TEST(FakeBin, ConcurrentCallsLogWholeLines) {
  FakeBin bin;
  bin.rules(R"([{"prog": "helm", "stdout": "x"}])");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&bin, t] {
      for (int i = 0; i < 5; ++i) Call(bin, {"helm", "t" + std::to_string(t), std::string(3000, 'a')});
    });
  }
  for (auto& t : threads) t.join();
  auto calls = bin.calls("helm");
  ASSERT_EQ(40u, calls.size());
  // Sized 41 so that seq values 1 to 40 index it directly.
  std::vector<bool> seen(41, false);
  for (const auto& c : calls) {
    ASSERT_GE(c.seq, 1);
    ASSERT_LE(c.seq, 40);
    EXPECT_FALSE(seen[c.seq]);
    seen[c.seq] = true;
    EXPECT_EQ(3000u, c.argv[1].size());
  }
}

// The relay listens on a port from ClosedPort and forwards to the FakeServer; the "to" address is
// spliced between two raw strings.
TEST(FakeBin, RelayForwardsToALoopbackServerUntilStopped) {
  FakeServer server;
  server.on("GET", "/health", Reply{200, "up", {}});
  FakeBin bin;
  const int port = ClosedPort();
  bin.rules(R"([{"prog": "kubectl", "args": ["port-forward", "**"], "stdout": "Forwarding\n",
                 "relay": {"arg_re": "^(\\d+):80$", "to": "127.0.0.1:)" +
            std::to_string(server.port()) + R"("}}])");
  // posix_spawnp below searches this process's PATH and passes environ, so FakeEnv must be alive
  // at the spawn.
  FakeEnv env(bin);
  int out[2];
  ASSERT_EQ(0, pipe(out));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string portArg = std::to_string(port) + ":80";
  std::vector<std::string> args = {"kubectl", "port-forward", "svc/x", portArg};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  ASSERT_EQ(0, posix_spawnp(&pid, "kubectl", &fa, nullptr, argv.data(), environ));
  posix_spawn_file_actions_destroy(&fa);
  // Only the child now holds the write end.
  close(out[1]);
  char buf[32];
  ASSERT_GT(read(out[0], buf, sizeof buf), 0);  // listening once it announces
  httplib::Client client("127.0.0.1", port);
  auto res = client.Get("/health");
  ASSERT_TRUE(res);
  EXPECT_EQ("up", res->body);
  // The relay keeps running until its process is signalled; waitpid reaps it before the pipe is
  // closed.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(out[0]);
}

// The sandbox runs bin()/kubectl, so the fake plays kubectl by the base name of argv[0]; useFakes
// must drop the KUBECONFIG set just before and make PATH exactly the fake folder.
TEST(FakeBin, SandboxUsesOnlyTheFakeFolder) {
  FakeBin bin;
  bin.rules(R"([{"prog": "kubectl", "stdout": "fake"}])");
  Sandbox box(FakeCmdProgram());
  box.env("KUBECONFIG", "/somewhere");
  box.useFakes(bin);
  auto r = box.run(bin.bin() / "kubectl", {"version"});
  EXPECT_EQ("fake", r.out);
  auto call = bin.calls().at(0);
  EXPECT_EQ(bin.bin().string(), call.env["PATH"]);
  EXPECT_EQ(0u, call.env.count("KUBECONFIG"));
  EXPECT_EQ(box.cwd.string(), call.cwd);
}

}  // namespace
}  // namespace testkit
