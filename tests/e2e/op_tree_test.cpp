// The command trees of `qz kube` and its deprecated twin `qz op`: help texts of every
// subcommand, which flags each one declares, and how the parsed flags reach the
// installer.
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/cli.h"

namespace e2e {
namespace {

const std::vector<std::vector<std::string>> kSubcommands = {
    {"install"},        {"upgrade"},          {"clean"}, {"check"}, {"apply"}, {"images"}, {"images", "list"},
    {"images", "pack"}, {"images", "unpack"},
};

std::string GoldenName(const std::vector<std::string>& path) {
  std::string name = "kube_tree/";
  for (const auto& word : path) name += word + "_";
  return name + "help.txt";
}

// The help of the op tree is the kube tree's with the command path of the usage lines
// changed; the examples keep spelling "qz kube".
std::string InOpTree(const std::string& kubeHelp) {
  std::istringstream in(kubeHelp);
  std::string out, line;
  while (std::getline(in, line)) {
    for (const char* lead : {"  qz kube ", "Use \"qz kube "}) {
      std::string from = lead;
      if (line.starts_with(from)) line = from.substr(0, from.size() - 5) + "op " + line.substr(from.size());
    }
    out += line + "\n";
  }
  return out;
}

TEST(OpTree, HelpOfEverySubcommandInBothTrees) {
  for (const auto& path : kSubcommands) {
    Qz qz;
    std::vector<std::string> args = {"kube"};
    args.insert(args.end(), path.begin(), path.end());
    args.push_back("--help");
    auto kube = qz.Run(args);
    std::string expected = Golden(GoldenName(path), kube.out);
    EXPECT_EQ(kube.status, 0) << GoldenName(path);
    EXPECT_EQ(kube.out, expected) << GoldenName(path);
    EXPECT_EQ(kube.err, "") << GoldenName(path);

    args[0] = "op";
    auto op = qz.Run(args);
    EXPECT_EQ(op.status, 0) << GoldenName(path);
    EXPECT_EQ(op.out, InOpTree(expected)) << GoldenName(path);
    // Only `op` itself is announced as deprecated, never its subcommands.
    EXPECT_EQ(op.err, "") << GoldenName(path);
    EXPECT_TRUE(std::filesystem::is_empty(qz.home.path())) << "help wrote into the home folder";
  }
}

// The flag parser refuses what a subcommand does not declare before anything runs;
// the same holds in both trees.
TEST(OpTree, UndeclaredAndMissingFlagsStopBeforeTheRunStep) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"check", "--dry-run"}, "unknown flag: --dry-run"},
      {{"check", "-D"}, "unknown shorthand flag: 'D' in -D"},
      {{"clean", "--wait-for-ready", "1"}, "unknown flag: --wait-for-ready"},
      {{"clean", "--wait-for-operator", "1"}, "unknown flag: --wait-for-operator"},
      {{"clean", "--log-since-time", "1"}, "unknown flag: --log-since-time"},
      {{"clean", "--show-helm-status"}, "unknown flag: --show-helm-status"},
      {{"upgrade", "--clean-force"}, "unknown flag: --clean-force"},
      {{"upgrade", "--clean-before"}, "unknown flag: --clean-before"},
      {{"install", "--delete-sts"}, "unknown flag: --delete-sts"},
      {{"install", "--zip-files"}, "unknown flag: --zip-files"},
      {{"images", "list", "--quick-setup"}, "unknown flag: --quick-setup"},
      {{"images", "unpack", "--server-type", "deploy"}, "unknown flag: --server-type"},
      {{"install", "--wait-for-ready", "-1"},
       "invalid argument \"-1\" for \"-w, --wait-for-ready\" flag: \"-1\" is not a whole number of 0 or more"},
      {{"apply"}, "required flag(s) \"files\", \"namespace\", \"server-type\" not set"},
      {{"apply", "-f", "dir", "-n", "ns"}, "required flag(s) \"server-type\" not set"},
  };
  for (const char* tree : {"kube", "op"}) {
    for (const auto& c : cases) {
      Qz qz;
      qz.PrepareConfig();
      std::vector<std::string> args = {tree};
      args.insert(args.end(), c.args.begin(), c.args.end());
      auto r = qz.Run(args);
      std::string name = std::string(tree) + " " + c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
      EXPECT_EQ(r.status, 1) << name;
      EXPECT_EQ(r.out, "") << name;
      EXPECT_TRUE(r.err.starts_with("Error: " + c.error + "\nUsage:\n")) << name << "\n" << r.err;
      EXPECT_TRUE(r.err.ends_with(FatalText("Error occurred when running command: " + c.error + "\n"))) << name;
      // Nothing of the installer ran: no run folder, no value files.
      EXPECT_TRUE(std::filesystem::is_empty(qz.work.path())) << name;
    }
  }
}

// `images` declares the common flags (they show in its help) but only shows that
// help; its children inherit none of them.
TEST(OpTree, ImagesTakesTheCommonFlagsButOnlyShowsItsHelp) {
  Qz qz;
  auto plain = qz.Run({"kube", "images"});
  auto flagged = qz.Run({"kube", "images", "--quick-setup", "-D", "-r", "somewhere", "-w", "3"});
  EXPECT_EQ(flagged.status, 0);
  EXPECT_EQ(flagged.err, "");
  EXPECT_EQ(flagged.out, plain.out);
  EXPECT_NE(plain.out.find("  -Q, --quick-setup "), std::string::npos);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// What the run steps hand to the installer, read from the verbose listing of the
// parameters that the workflow prints before it looks for the blueprints. A missing
// --repo folder then ends the run, so no blueprint and no outside program is needed.
struct ParamsCase {
  std::vector<std::string> args;  // after the tree's name
  std::string record;             // the parameters as printed
  std::string repo;               // the folder the run looked for
};

const ParamsCase kParamsCases[] = {
    // Defaults: install waits 2 minutes for the operator and not for readiness.
    {{"install", "-r", "/missing/b"},
     "{LocalPath:/missing/b QuickSetup:false BlueprintTemplate: AnswerFile: SkipContextCheck:false "
     "CfgOverridden:false KeepFiles:true DryRun:false DeleteSts:false CleanForce:false CleanGracePeriod:-1 "
     "WaitForReady:0 WaitForOperator:2 WaitForReadyCheck:2 WaitForOperatorCheck:2 LogSinceTime:60 "
     "IncludeSecrets:false SkipCollectingResources:false SkipPrompts:false ShowHelmStatus:false CleanBefore:false "
     "SeedVersion: ProcessType:install ReferenceFiles: GenerationDateTime: ZipFiles:false}",
     "/missing/b"},
    // Every install flag reaches its field; --dev is hidden but accepted.
    {{"install",
      "-l",
      "/missing/a",
      "-a",
      "answers.yaml",
      "-Q",
      "--skip-context-check",
      "--dev",
      "-D",
      "-C",
      "-G",
      "5",
      "-F",
      "-w",
      "3",
      "-o",
      "4",
      "-t",
      "7",
      "-H",
      "-S"},
     "{LocalPath:/missing/a QuickSetup:true BlueprintTemplate: AnswerFile:answers.yaml SkipContextCheck:true "
     "CfgOverridden:true KeepFiles:true DryRun:true DeleteSts:false CleanForce:true CleanGracePeriod:5 "
     "WaitForReady:3 WaitForOperator:4 WaitForReadyCheck:2 WaitForOperatorCheck:2 LogSinceTime:7 "
     "IncludeSecrets:false SkipCollectingResources:false SkipPrompts:true ShowHelmStatus:true CleanBefore:true "
     "SeedVersion: ProcessType:install ReferenceFiles: GenerationDateTime: ZipFiles:false}",
     "/missing/a"},
    // check waits 2 and 2 by default and hands its own wait flags on as the pair
    // the rest of the installer reads.
    {{"check", "-r", "/missing/c"},
     "{LocalPath:/missing/c QuickSetup:false BlueprintTemplate: AnswerFile: SkipContextCheck:false "
     "CfgOverridden:false KeepFiles:true DryRun:false DeleteSts:false CleanForce:false CleanGracePeriod:-1 "
     "WaitForReady:2 WaitForOperator:2 WaitForReadyCheck:2 WaitForOperatorCheck:2 LogSinceTime:60 "
     "IncludeSecrets:false SkipCollectingResources:false SkipPrompts:false ShowHelmStatus:false CleanBefore:false "
     "SeedVersion: ProcessType:check ReferenceFiles: GenerationDateTime: ZipFiles:false}",
     "/missing/c"},
    {{"check", "-r", "/missing/c", "-w", "5", "-o", "6", "-i", "-s", "-z"},
     "{LocalPath:/missing/c QuickSetup:false BlueprintTemplate: AnswerFile: SkipContextCheck:false "
     "CfgOverridden:false KeepFiles:true DryRun:false DeleteSts:false CleanForce:false CleanGracePeriod:-1 "
     "WaitForReady:5 WaitForOperator:6 WaitForReadyCheck:5 WaitForOperatorCheck:6 LogSinceTime:60 "
     "IncludeSecrets:true SkipCollectingResources:true SkipPrompts:false ShowHelmStatus:false CleanBefore:false "
     "SeedVersion: ProcessType:check ReferenceFiles: GenerationDateTime: ZipFiles:true}",
     "/missing/c"},
    {{"upgrade", "--repo", "/missing/u", "--delete-sts", "-D"},
     "{LocalPath:/missing/u QuickSetup:false BlueprintTemplate: AnswerFile: SkipContextCheck:false "
     "CfgOverridden:false KeepFiles:true DryRun:true DeleteSts:true CleanForce:false CleanGracePeriod:-1 "
     "WaitForReady:0 WaitForOperator:2 WaitForReadyCheck:2 WaitForOperatorCheck:2 LogSinceTime:60 "
     "IncludeSecrets:false SkipCollectingResources:false SkipPrompts:false ShowHelmStatus:false CleanBefore:false "
     "SeedVersion: ProcessType:upgrade ReferenceFiles: GenerationDateTime: ZipFiles:false}",
     "/missing/u"},
    {{"clean", "-r", "/missing/d", "-G", "0", "-F"},
     "{LocalPath:/missing/d QuickSetup:false BlueprintTemplate: AnswerFile: SkipContextCheck:false "
     "CfgOverridden:false KeepFiles:true DryRun:false DeleteSts:false CleanForce:true CleanGracePeriod:0 "
     "WaitForReady:0 WaitForOperator:2 WaitForReadyCheck:2 WaitForOperatorCheck:2 LogSinceTime:60 "
     "IncludeSecrets:false SkipCollectingResources:false SkipPrompts:false ShowHelmStatus:false CleanBefore:false "
     "SeedVersion: ProcessType:clean ReferenceFiles: GenerationDateTime: ZipFiles:false}",
     "/missing/d"},
};

std::string RepoError(const std::string& folder) {
  return FatalText(
      "Error while invoking blueprint: error while creating local blueprint context: error: provided local "
      "repository directory [" +
      folder + "] is not valid\n");
}

TEST(OpTree, VerboseRunsShowTheParametersTheFlagsGave) {
  for (const char* tree : {"kube", "op"}) {
    for (const auto& c : kParamsCases) {
      Qz qz;
      qz.PrepareConfig();
      std::vector<std::string> args = {"-v", tree};
      args.insert(args.end(), c.args.begin(), c.args.end());
      auto r = qz.Run(args);
      std::string name = std::string(tree) + " " + c.args[0] + " " + c.args.back();
      EXPECT_EQ(r.status, 1) << name;
      EXPECT_NE(r.out.find("[qz kube] Passed parameters: \n" + c.record + "\n"), std::string::npos) << name << "\n"
                                                                                                    << r.out;
      EXPECT_EQ(r.err, RepoError(c.repo)) << name;
    }
  }
}

// --local-repo and --repo set the same parameter: the later one on the command line wins.
TEST(OpTree, LocalRepoAndRepoLastOneWins) {
  struct Case {
    std::vector<std::string> args;
    std::string used;
  } cases[] = {
      {{"-l", "/missing/a", "-r", "/missing/b"}, "/missing/b"},
      {{"-r", "/missing/b", "-l", "/missing/a"}, "/missing/a"},
      {{"--local-repo=/missing/a", "--repo=/missing/b", "--local-repo", "/missing/c"}, "/missing/c"},
  };
  for (const char* sub : {"install", "upgrade", "clean", "check"}) {
    for (const auto& c : cases) {
      Qz qz;
      qz.PrepareConfig();
      std::vector<std::string> args = {"kube", sub};
      args.insert(args.end(), c.args.begin(), c.args.end());
      auto r = qz.Run(args);
      EXPECT_EQ(r.status, 1) << sub << " " << c.used;
      EXPECT_EQ(r.out, "") << sub << " " << c.used;
      EXPECT_EQ(r.err, RepoError(c.used)) << sub << " " << c.used;
    }
  }
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

TEST(OpTree, AConfigurationThatCannotBeReadEndsTheRunBeforeTheInstaller) {
  for (const char* tree : {"kube", "op"}) {
    for (const char* sub : {"install", "upgrade", "clean", "check"}) {
      Qz qz;
      qz.PrepareConfig("qz-deploy:\n  url: \"http://[bad\"\n");
      auto r = qz.Run({tree, sub, "-r", "/missing"});
      EXPECT_EQ(r.status, 1) << tree << " " << sub;
      EXPECT_EQ(r.out, "") << tree << " " << sub;
      EXPECT_EQ(r.err, FatalText("Error while reading configuration: parse \"http://[bad\": missing ']' in host\n"))
          << tree << " " << sub;
    }
  }
}

}  // namespace
}  // namespace e2e
