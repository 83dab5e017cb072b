/*
 * Generates qz's completion scripts for bash, zsh and fish and runs them in those shells. Shell
 * holds a Qz whose configuration is removed right after the script is generated, and runs whole
 * command lines with the binary's folder first on PATH so the scripts can call qz for candidates.
 */
#include "tests/e2e/cli.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

struct Shell {
  Qz qz;
  fs::path script;
  std::string path;
  explicit Shell(const std::string& shell) {
    qz.PrepareConfig();
    auto r = qz.Run({"completion", shell});
    // Candidates are asked for without the start-up step: with no configuration at all,
    // that step would stop every request.
    fs::remove_all(qz.home / ".nuvemtra");
    EXPECT_EQ(r.status, 0) << r.err;
    script = qz.work.Write("qz." + shell, r.out);
    // The binary's folder goes first so the script finds qz by name; the rest of PATH comes from
    // the test process.
    path = fs::path(QZ_BINARY).parent_path().string() + ":" + getenv("PATH");
  }
  // Unlike Qz::Run, argv is the whole command line and the output keeps its real paths.
  testkit::RunResult Run(std::vector<std::string> argv) const {
    auto env = qz.env;
    env["PATH"] = path;
    return testkit::Run(argv, CleanRun(qz.work.path(), env));
  }
};

TEST(Completion, ScriptsParse) {
  struct Case {
    std::string shell;
    std::vector<std::string> check;
  } cases[] = {{"bash", {"bash", "-n"}}, {"zsh", {"zsh", "-n"}}, {"fish", {"fish", "--no-execute"}}};
  for (const auto& c : cases) {
    Shell sh(c.shell);
    auto argv = c.check;
    argv.push_back(sh.script.string());
    auto r = sh.Run(argv);
    EXPECT_EQ(r.status, 0) << c.shell << ": " << r.err;
  }
}

TEST(Completion, Bash) {
  Shell sh("bash");
  struct Case {
    std::string words;
    int cword;
    std::string reply;
  } cases[] = {
      {"qz ve", 1, "version\n"},
      {"qz --config c.yaml li", 3, "license\n"},
      {"qz version --verb", 2, "--verbose\n"},
  };
  for (const auto& c : cases) {
    // Mimics bash's completion call: COMP_WORDS holds the typed words and COMP_CWORD indexes the
    // one being completed, so in "qz --config c.yaml li" index 3 is li, with the flag and its
    // value before it.
    auto r = sh.Run({"bash", "-c",
                     "source " + sh.script.string() + "; COMP_WORDS=(" + c.words + "); COMP_CWORD=" +
                         std::to_string(c.cword) + "; _qz_completion; printf '%s\\n' \"${COMPREPLY[@]}\""});
    EXPECT_EQ(r.out, c.reply) << c.words << r.err;
  }
}

TEST(Completion, Fish) {
  Shell sh("fish");
  auto r = sh.Run({"fish", "--no-config", "-c", "source " + sh.script.string() + "; complete -C 'qz ve'"});
  EXPECT_EQ(r.out, "version\n") << r.err;
}

TEST(Completion, ZshLoadsUnderCompinit) {
  Shell sh("zsh");
  auto r =
      sh.Run({"zsh", "-f", "-c",
              "autoload -U compinit; compinit -u -D; source " + sh.script.string() + "; print -r -- ${_comps[qz]}"});
  EXPECT_EQ(r.out, "_qz\n") << r.err;
}

}  // namespace
}  // namespace e2e
