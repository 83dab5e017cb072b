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
    {"install"}, {"upgrade"},         {"clean"},          {"check"},           {"apply"},
    {"images"},  {"images", "list"}, {"images", "pack"}, {"images", "unpack"},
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
       "invalid argument \"-1\" for \"-w, --wait-for-ready\" flag: strconv.ParseUint: parsing \"-1\": invalid syntax"},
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
