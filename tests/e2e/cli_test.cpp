/*
 * Drives the built qz through the Qz harness from cli.h and checks exit status, standard output
 * and standard error for help, version, flag conflicts, credential variables and configuration
 * failures. Each case builds its own Qz, so every run starts with an empty home and working folder
 * unless PrepareConfig first writes the file at the default place. Golden comparisons go through
 * Golden, which reads the expected text from the golden folder or, with QZ_UPDATE_GOLDEN set,
 * rewrites that file from the run's own output.
 */
#include "tests/e2e/cli.h"

#include <regex>

namespace e2e {
namespace {

struct GoldenCase {
  std::vector<std::string> args;
  bool config;      // a configuration file is prepared (run steps need one)
  std::string out;  // golden file of standard output, or "" for none
  std::string err;  // golden file of standard error, or "" for none
  // Expected exit status: the rows below use 0 when help or output is printed and 1 when the
  // command is refused.
  int status;
};

TEST(Cli, GoldenOutputs) {
  // A bare qz, --help and the root-level pair -q -v all print the root help with status 0; the
  // -q/-v refusal only happens once a command that runs is named. The op rows expect help on
  // standard output and a deprecation notice on standard error.
  const GoldenCase cases[] = {
      {{}, false, "root_help.txt", "", 0},
      {{"--help"}, false, "root_help.txt", "", 0},
      {{"-q", "-v"}, false, "root_help.txt", "", 0},
      {{"help", "version"}, true, "version_help.txt", "", 0},
      {{"version", "-h"}, false, "version_help.txt", "", 0},
      {{"kube"}, false, "kube_help.txt", "", 0},
      {{"op"}, false, "op_help.txt", "op_deprecated.txt", 0},
      {{"op", "--help"}, false, "op_help.txt", "op_deprecated.txt", 0},
      {{"--version"}, false, "", "unknown_flag_version.txt", 1},
      {{"verson"}, false, "", "unknown_command_verson.txt", 1},
      {{"-x"}, false, "", "unknown_shorthand_x.txt", 1},
      {{"license"}, true, "license.txt", "", 0},
      {{"completion"}, false, "completion_help.txt", "", 0},
  };
  for (const auto& c : cases) {
    Qz qz;
    if (c.config) qz.PrepareConfig();
    auto r = qz.Run(c.args);
    // Labels the row in failure messages; an empty argument list is shown as (none).
    std::string name = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, c.status) << name;
    // Golden is handed the actual text so an update run can rewrite the file from it; with no
    // golden name the stream must be empty.
    EXPECT_EQ(r.out, c.out.empty() ? "" : Golden(c.out, r.out)) << name;
    EXPECT_EQ(r.err, c.err.empty() ? "" : Golden(c.err, r.err)) << name;
  }
}

TEST(Cli, HelpWritesNoFile) {
  Qz qz;
  for (auto args : std::vector<std::vector<std::string>>{{}, {"-q", "-v"}, {"version", "--help"}, {"kube"}}) {
    auto r = qz.Run(args);
    EXPECT_EQ(r.status, 0);
  }
  // No PrepareConfig here, and the same Qz serves all four help runs, so both folders still being
  // empty proves that help creates neither the default configuration nor any other file.
  EXPECT_TRUE(std::filesystem::is_empty(qz.home.path()));
  EXPECT_TRUE(std::filesystem::is_empty(qz.work.path()));
}

TEST(Cli, Version) {
  Qz qz;
  qz.PrepareConfig();
  auto r = qz.Run({"version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::regex form("CLI version:             " QZ_CLI_VERSION
                  "\n"
                  "Git version:             [^\n]+\n"
                  "Deploy API version:      qz-deploy/v1\n"
                  "Release API version:     qz-release/v1\n"
                  "Git commit:              ([0-9a-f]{40}|unknown)\n"
                  "Build date:              [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z\n"
                  "Compiler version:        g\\+\\+ [0-9]+\\.[0-9]+\\.[0-9]+\n"
                  "OS/Arch:                 linux/(amd64|arm64)\n");
  // The output is printed on failure so the line that missed the pattern can be seen.
  EXPECT_TRUE(std::regex_match(r.out, form)) << r.out;

  auto v = qz.Run({"-v", "version"});
  EXPECT_EQ(v.status, 0);
  // With -v one line naming the configuration file comes first and the rest equals the plain run;
  // the temp home shows as $HOME because Run rewrites it.
  EXPECT_EQ(v.out, "Using configuration file: $HOME/.nuvemtra/config.yaml\n" + r.out);
}

TEST(Cli, QuietWithVerboseRefusedBeforeRunStep) {
  Qz qz;
  qz.PrepareConfig();
  // The same pair that prints help at the root is refused with status 1 and nothing on standard
  // output once it follows version.
  auto r = qz.Run({"version", "-q", "-v"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, FatalText("Cannot use --quiet (-q) and --verbose (-v) flags together\n"));
}

// In each row an empty field means that variable is left unset, so the second row runs with
// neither variable.
TEST(Cli, Credentials) {
  struct Case {
    std::string deploy, release, err;
    int status;
  } cases[] = {
      {"user:pw", "", "", 0},
      {"", "", "", 0},
      {"a:b:c", "", "environment variable QZ_DEPLOY_CREDENTIALS has an invalid format.", 1},
      {"nocolon", "", "environment variable QZ_DEPLOY_CREDENTIALS has an invalid format.", 1},
      {"u:p", ":", "", 0},
      {"u:p", "x", "environment variable QZ_RELEASE_CREDENTIALS has an invalid format.", 1},
  };
  for (const auto& c : cases) {
    Qz qz;
    qz.PrepareConfig();
    std::map<std::string, std::string> env;
    if (!c.deploy.empty()) env["QZ_DEPLOY_CREDENTIALS"] = c.deploy;
    if (!c.release.empty()) env["QZ_RELEASE_CREDENTIALS"] = c.release;
    auto r = qz.Run({"version"}, env);
    EXPECT_EQ(r.status, c.status) << c.deploy << " " << c.release;
    if (c.status == 1) {
      // Takes the variable name from the row's message: "environment variable " is 21 characters,
      // so for the third row the text from index 21 up to the next space is QZ_DEPLOY_CREDENTIALS.
      std::string name = c.err.substr(21, c.err.find(' ', 21) - 21);
      EXPECT_EQ(r.err, FatalText("Error processing server credentials:\nenvironment variable " + name +
                                 " has an invalid format. It must container a username and a password separated by "
                                 "a colon"));
    }
  }
  Qz qz;
  qz.PrepareConfig();
  // Setting the variable to an empty value is refused with status 1, unlike leaving it unset as
  // the second row does.
  auto r = qz.Run({"version"}, {{"QZ_DEPLOY_CREDENTIALS", ""}});
  EXPECT_EQ(r.status, 1);
}

TEST(Cli, MissingNamedConfiguration) {
  // The same missing file, named through --config and through QZ_CONFIG, must give identical
  // output.
  for (bool flag : {true, false}) {
    Qz qz;
    std::string path = (qz.work / "missing.yaml").string();
    auto r = flag ? qz.Run({"--config", path, "version"}) : qz.Run({"version"}, {{"QZ_CONFIG", path}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, FatalText("Cannot read config file $WORK/missing.yaml: open $WORK/missing.yaml: no such file or "
                               "directory\n"));
    // The run stops before writing anything to home.
    EXPECT_TRUE(std::filesystem::is_empty(qz.home.path()));
  }
}

TEST(Cli, BrokenConfiguration) {
  Qz qz;
  qz.PrepareConfig("a: [1\n");
  auto r = qz.Run({"version"});
  EXPECT_EQ(r.status, 1);
  // Checks only a prefix: the first 14 characters of FatalText are its two 7-character opening
  // colour codes, and rfind at position 0 returns 0 only when r.err starts with the whole prefix,
  // leaving the parser's detail after yaml: unchecked.
  EXPECT_EQ(
      r.err.rfind(FatalText("").substr(0, 14) + "Cannot read config file $HOME/.nuvemtra/config.yaml: While parsing "
                                                "config: yaml: ",
                  0),
      0u)
      << r.err;
}

TEST(Cli, DefaultConfigurationWriterFailsFiveTimes) {
  // No configuration anywhere and a home folder that cannot be created: the writer is
  // tried five times, then the run stops.
  Qz qz;
  // HOME points to a folder that does not exist inside the temp home, so Placeholders shows the
  // path as $HOME/missing/home.
  auto r = qz.Run({"-v", "version"}, {{"HOME", (qz.home / "missing/home").string()}});
  EXPECT_EQ(r.status, 1);
  const std::string file = "$HOME/missing/home/.nuvemtra/config.yaml";
  const std::string cause = "open " + file + ": no such file or directory";
  std::string five;
  for (int i = 0; i < 5; i++) {
    five +=
        "No configuration file found. Using default configuration and command line options\n"
        "Writing default configuration to " +
        file +
        "\n"
        "Could not write default configuration: " +
        cause + "/n";
  }
  EXPECT_EQ(r.out, five);
  EXPECT_EQ(r.err, FatalText("Cannot read generated config () after 5 attempts: " + cause + "\n"));
  // The failed writes create no parent folders.
  EXPECT_TRUE(std::filesystem::is_empty(qz.home.path()));
}

}  // namespace
}  // namespace e2e
