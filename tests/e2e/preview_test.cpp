// `qz preview` end to end: documents previewed on fake deploy and release servers,
// the answers printed as trees, and the colour of the parallel mark on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/fakes/fake_server.h"
#include "tests/kit/sandbox.h"

namespace {

using testkit::FakeServer;
using testkit::FatalText;
using testkit::Reply;

constexpr const char* kDeployPreview = "/plovent/devops-as-code/preview";
constexpr const char* kReleasePreview = "/devops-as-code/preview";

// The example of a two-level plan, and a deeper one with parallel steps.
constexpr const char* kExampleAnswer =
    R"({"task":{"description":"Deploy app","steps":[)"
    R"({"name":"Prepare","children":[{"name":"A"},{"name":"B"}]},{"name":"Run","children":null}]}})";
constexpr const char* kExampleTree =
    "Deploy app\n"
    "├── Prepare\n"
    "│   ├── A\n"
    "│   └── B\n"
    "└── Run\n";
constexpr const char* kDeepAnswer =
    R"({"Task":{"Description":"Release 1","Steps":[)"
    R"({"Name":"Stage","IsParallel":true,"Children":[)"
    R"({"Name":"Build","Children":[{"Name":"compile"},{"Name":"test\nreport"}]},)"
    R"({"Name":"Docs","Children":[{"Name":"render","isParallel":true,"children":[{"name":"html"}]}]}]},)"
    R"({"Name":"Ship","Children":[{"Name":"upload"}]}]},"unknown":1})";
constexpr const char* kDeepTree =
    "Release 1\n"
    "├── [Parallel] Stage\n"
    "│   ├── Build\n"
    "│   │   ├── compile\n"
    "│   │   └── test\nreport\n"
    "│   └── Docs\n"
    "│       └── [Parallel] render\n"
    "│           └── html\n"
    "└── Ship\n"
    "    └── upload\n";

class PreviewCmd : public ::testing::Test {
 protected:
  void SetUp() override {
    box.write("home/.nuvemtra/config.yaml",
              "qz-deploy:\n  url: " + fake.url("/") + "\n  authmethod: basic\nqz-release:\n  url: " + fake.url("/") +
                  "\n  authmethod: basic\n",
              0600);
  }
  testkit::RunResult Qz(std::vector<std::string> args) {
    args.insert(args.begin(), "preview");
    auto r = box.qz(args);
    EXPECT_TRUE(std::filesystem::is_empty(box.tmp)) << "a temporary file stayed behind";
    return r;
  }
  testkit::Sandbox box;
  FakeServer fake;
};

constexpr const char* kTwoDocs =
    "apiVersion: qz-deploy/v1\nkind: Applications\nspec:\n- name: A\n"
    "---\napiVersion: qz-release/v1\nkind: Templates\nspec:\n- name: R\n";

TEST_F(PreviewCmd, AnswersPrintedAsTrees) {
  fake.on("POST", kDeployPreview, Reply{200, kExampleAnswer, {}});
  fake.on("POST", kReleasePreview, Reply{200, kDeepAnswer, {}});
  box.write("cwd/docs.yaml", kTwoDocs);
  auto r = Qz({"-f", "docs.yaml"});
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(std::string("[1/1] Previewing docs.yaml\n") + kExampleTree + kDeepTree, r.out);
  auto reqs = fake.requests();
  ASSERT_EQ(2u, reqs.size());
  EXPECT_EQ("POST " + std::string(kDeployPreview), reqs[0].method + " " + reqs[0].target);
  EXPECT_EQ("text/vnd.yaml", reqs[0].header("Content-Type"));
  EXPECT_EQ("kind: Applications\napiVersion: qz-deploy/v1\nspec:\n- name: A\n", reqs[0].body);
  EXPECT_EQ("POST " + std::string(kReleasePreview), reqs[1].method + " " + reqs[1].target);
  EXPECT_EQ("kind: Templates\napiVersion: qz-release/v1\nspec:\n- name: R\n", reqs[1].body);

  // Quiet mode silences the trees with the progress lines.
  auto quiet = Qz({"-q", "-f", "docs.yaml"});
  EXPECT_EQ(0, quiet.status);
  EXPECT_EQ("", quiet.out);
}

TEST_F(PreviewCmd, AnswersWithoutTaskOrSteps) {
  fake.on("POST", kDeployPreview, Reply{200, "{}", {}});
  fake.on("POST", kReleasePreview, Reply{200, R"({"task":{"description":"Only the description","steps":[]}})", {}});
  box.write("cwd/docs.yaml", kTwoDocs);
  box.write("cwd/null.yaml", "apiVersion: qz-deploy/v1\nkind: X\n");
  auto r = Qz({"-f", "docs.yaml", "-f", "null.yaml"});
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("[1/2] Previewing docs.yaml\nOnly the description\n\n[2/2] Previewing null.yaml\n", r.out);
}

TEST_F(PreviewCmd, ArtifactTagsNameEntriesAndNoZipIsSent) {
  fake.on("POST", kDeployPreview, Reply{200, R"({"task":null})", {}});
  box.write("cwd/project/lib/app.war", "WAR BYTES");
  box.write("cwd/project/app.yaml",
            "apiVersion: qz-deploy/v1\nkind: Applications\nspec:\n- name: A\n  version: !value v\n"
            "  artifacts:\n  - !file lib/app.war\n  - !file lib/app.war\n");
  auto r = Qz({"-f", "project/app.yaml", "--values", "v=1.0"});
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("[1/1] Previewing app.yaml\n", r.out);
  auto reqs = fake.requests();
  ASSERT_EQ(1u, reqs.size());
  EXPECT_EQ("text/vnd.yaml", reqs[0].header("Content-Type"));
  EXPECT_EQ(
      "kind: Applications\napiVersion: qz-deploy/v1\nspec:\n- artifacts:\n  - !file 1/app.war\n"
      "  - !file 1/app.war\n  name: A\n  version: \"1.0\"\n",
      reqs[0].body);
}

TEST_F(PreviewCmd, FailuresEndWithTheDocumentMessage) {
  fake.on("POST", kDeployPreview, Reply{200, kExampleAnswer, {}});
  fake.on("POST", kReleasePreview, Reply{500, R"({"errors":{"generic":"cannot plan"}})", {}});
  struct Case {
    std::string second, message;
  };
  const Case cases[] = {
      {"apiVersion: qz-other/v1\nkind: X\n", "unknown apiVersion: qz-other/v1"},
      {"kind: X\nspec:\n  a: !file lib/app.war\n", "apiVersion missing"},
      {"apiVersion: qz-release/v1\nkind: X\n", "\nUnexpected response: cannot plan"},
  };
  box.write("cwd/lib/app.war", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    box.write("cwd/bad.yaml", "apiVersion: qz-deploy/v1\nkind: First\n---\n" + c.second);
    auto r = Qz({"-f", "bad.yaml"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::string("[1/1] Previewing bad.yaml\n") + kExampleTree, r.out);
    EXPECT_EQ(FatalText("    Error while processing YAML document at line 4 of QZ YAML file " +
                        (box.cwd / "bad.yaml").string() + ":\n    " + c.message + "\n"),
              r.err);
  }
}

TEST_F(PreviewCmd, FileFlagRequired) {
  auto r = Qz({"--values", "a=b"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(0u, r.err.rfind("Error: required flag(s) \"file\" not set\n", 0)) << r.err;
  EXPECT_TRUE(fake.requests().empty());
}

// Runs qz on a pseudo-terminal with exactly the given environment; the output
// comes back with the terminal's line ends turned back into "\n".
std::string RunOnTerminal(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const std::map<std::string, std::string>& env) {
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  std::string program = QZ_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> argsCopy = args;
  for (auto& a : argsCopy) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed the terminal
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  for (size_t p; (p = out.find("\r\n")) != std::string::npos;) out.replace(p, 2, "\n");
  return out;
}

TEST_F(PreviewCmd, ParallelMarkGreenOnlyOnAColourTerminal) {
  fake.on("POST", kDeployPreview,
          Reply{200, R"({"task":{"description":"D","steps":[{"name":"S","isParallel":true}]}})", {}});
  box.write("cwd/app.yaml", "apiVersion: qz-deploy/v1\nkind: X\n");
  std::map<std::string, std::string> env = testkit::OfflineProxyVariables();
  env["HOME"] = box.home.string();
  env["TMPDIR"] = box.tmp.string();
  env["PATH"] = "/usr/bin:/bin";
  env["TERM"] = "xterm";
  const std::string plain = "[1/1] Previewing app.yaml\nD\n└── [Parallel] S\n";
  const std::string green = "[1/1] Previewing app.yaml\nD\n└── \x1b[32m[Parallel]\x1b[0m S\n";

  EXPECT_EQ(green, RunOnTerminal({"preview", "-f", "app.yaml"}, box.cwd, env));
  auto noColor = env;
  noColor["NO_COLOR"] = "1";
  EXPECT_EQ(plain, RunOnTerminal({"preview", "-f", "app.yaml"}, box.cwd, noColor));
  auto emptyNoColor = env;
  emptyNoColor["NO_COLOR"] = "";
  EXPECT_EQ(green, RunOnTerminal({"preview", "-f", "app.yaml"}, box.cwd, emptyNoColor));
  auto dumb = env;
  dumb["TERM"] = "dumb";
  EXPECT_EQ(plain, RunOnTerminal({"preview", "-f", "app.yaml"}, box.cwd, dumb));

  // Standard output on a pipe.
  auto piped = Qz({"-f", "app.yaml"});
  EXPECT_EQ(plain, piped.out);
}

}  // namespace
