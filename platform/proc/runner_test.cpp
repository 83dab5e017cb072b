/*
 * Checks the runner against a fake kubectl from the test kit, which records the argv and
 * environment of each call. The table test runs each case twice, once plain and once with a
 * leading "fail" argument that the fake's rule answers with output on both streams and exit 1, and
 * compares the echo, the error and what the program received.
 */
#include "platform/proc/runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/kit/fake_bin.h"

namespace platform::proc {
namespace {

// Collects the echoed lines for the time of a test.
class EchoCapture {
 public:
  // lines_ is static because Echo is a plain function pointer, which a captureless lambda can only
  // reach through static storage; the constructor clears it and the destructor puts the previous
  // Echo back.
  EchoCapture() : saved_(Echo) {
    lines_.clear();
    Echo = [](const std::string& line) { lines_.push_back(line); };
  }
  ~EchoCapture() { Echo = saved_; }
  EchoCapture(const EchoCapture&) = delete;
  EchoCapture& operator=(const EchoCapture&) = delete;
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  EchoFn saved_;
  static inline std::vector<std::string> lines_;
};

TEST(Runner, ArgumentsReachTheProgramAsGivenAndSecretsStayOutOfEveryText) {
  testkit::FakeBin bin;
  bin.rules(R"j([{"prog": "kubectl", "args": ["fail", "**"], "stdout": "out ", "stderr": "said no", "exit": 1}])j");
  testkit::FakeEnv env(bin);
  // The echo names the program by its resolved path, so the expected text is built from the same
  // lookup.
  const std::string kubectl = LookPath("kubectl");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> secrets;  // appended as secret arguments
    std::string envValue;              // given to the child as QZ_TOKEN when not empty
    std::string shown;                 // the command line after the program
  } cases[] = {
      // A shell would expand, split or chain these; the program sees them as written.
      {"no shell",
       {"get", "$(touch x)", "a b", "`id`", "x;y", "*", "$HOME", "'q'"},
       {},
       "",
       "get $(touch x) a b `id` x;y * $HOME 'q'"},
      {"secret argument", {"login", "--password"}, {"hunter22"}, "", "login --password *****"},
      {"secret in the environment", {"apply"}, {}, "env-secret-value", "apply"},
      {"empty argument", {"get", "", "-n", "ns"}, {}, "", "get  -n ns"},
  };
  for (const auto& c : cases) {
    for (bool fail : {false, true}) {
      std::vector<std::string> args = c.args;
      if (fail) args.insert(args.begin(), "fail");
      auto cmd = Command::New("kubectl", args);
      for (const auto& s : c.secrets) cmd.SecretArg(s);
      if (!c.envValue.empty()) cmd.SetEnv("QZ_TOKEN", c.envValue);
      // For "secret argument" failing, shown is the path then "fail login --password *****": the
      // secret itself never appears in the echo or the error.
      const std::string shown = kubectl + " " + (fail ? "fail " : "") + c.shown;

      EchoCapture echo;
      std::string error;
      try {
        Execute(cmd);
      } catch (const CommandError& e) {
        error = e.what();
      }
      ASSERT_EQ(1u, echo.lines().size()) << c.name;
      EXPECT_EQ("\nExecuting command: " + shown + "\n", echo.lines()[0]) << c.name;
      // The fake's "out " and "said no" arrive as one output, giving "out said no"; a run that
      // succeeds throws nothing and leaves error empty.
      EXPECT_EQ(fail ? "error while executing: command: " + shown + "\nout said no" : "", error) << c.name;

      // What the program really got: the secrets unmasked, after the other arguments, so masking
      // touches only the text shown.
      const auto call = bin.calls("kubectl").back();
      std::vector<std::string> want = args;
      want.insert(want.end(), c.secrets.begin(), c.secrets.end());
      EXPECT_EQ(want, call.argv) << c.name;
      if (!c.envValue.empty()) {
        EXPECT_EQ(c.envValue, call.env.at("QZ_TOKEN")) << c.name;
      }
    }
  }
}

TEST(Runner, OutcomeUnwrapped) {
  testkit::FakeBin bin;
  bin.rules(R"j([{"prog": "kubectl", "stdout": "out ", "stderr": "Error from server (NotFound)", "exit": 1}])j");
  testkit::FakeEnv env(bin);
  auto res = ExecuteResult(Command::New("kubectl", {"wait"}));
  EXPECT_EQ("exit status 1", res.error);
  EXPECT_EQ("out Error from server (NotFound)", res.output);
}

TEST(Runner, OutputPastTheCapFailsNamingTheProgram) {
  testkit::FakeBin bin;
  bin.rules(R"j([{"prog": "kubectl", "stdout": ")j" + std::string(2000, 'v') + R"j("}])j");
  testkit::FakeEnv env(bin);
  const auto saved = MaxOutputBytes;
  MaxOutputBytes = 1000;
  const auto cmd = Command::New("kubectl", {"version", "--client"});
  std::string error, output;
  try {
    Execute(cmd);
  } catch (const CommandError& e) {
    error = e.what();
    output = e.Output();
  }
  // The cap is a global, so it is put back right after the run, before any expectation.
  MaxOutputBytes = saved;
  EXPECT_EQ("error while executing: command: " + cmd.String() + "\nread output of kubectl: larger than 1000 bytes",
            error);
  // Past the cap, Output() carries the cap message, not the partial output.
  EXPECT_EQ("read output of kubectl: larger than 1000 bytes", output);
}

}  // namespace
}  // namespace platform::proc
