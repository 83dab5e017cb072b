/*
 * Exercises Command through a fixture tree. The root app has persistent config and verbose flags
 * and an initializer; a runnable run has required zone and area flags plus a hidden flag. There is
 * also a group holding a runnable leaf, a hidden command and a deprecated one. Each test runs an
 * argument list, then compares the captured output and error streams, the returned error message
 * and the log of initializer and run calls.
 */
#include "platform/cli/command.h"

#include <gtest/gtest.h>

#include <sstream>

namespace platform::cli {
namespace {

struct Tree {
  // The long text ends in blank lines, which HelpText trims.
  Command root{"app", "short of app", "Long of app\n\n"};
  std::ostringstream out, err;
  std::vector<std::string> log;
  bool verbose = false;
  std::string config;
  Tree() {
    root.SetOutput(&out, &err);
    // config takes a value, so lookup skips the word after it; verbose, as the tests show, takes
    // none.
    root.PersistentFlags().String(&config, "config", "", "", "config file");
    root.PersistentFlags().Bool(&verbose, "verbose", "v", false, "verbose output");
    root.OnInitialize([this] { log.push_back("init"); });
    auto& run = root.AddCommand(std::make_unique<Command>("run", "Run it"));
    run.run = [this](Command&, const std::vector<std::string>& args) {
      std::string s = "run";
      for (auto& a : args) s += " " + a;
      log.push_back(s);
    };
    run.LocalFlags().String(nullptr, "name", "n", "", "the name");
    run.LocalFlags().String(nullptr, "zone", "z", "", "the zone");
    run.LocalFlags().String(nullptr, "area", "", "", "the area");
    // Hidden, so it is missing from run's usage and from the flag candidates.
    run.LocalFlags().Bool(nullptr, "secret", "", false, "hidden").hidden = true;
    run.LocalFlags().MarkRequired("zone");
    run.LocalFlags().MarkRequired("area");
    run.example = "  app run --zone z --area a";
    // The short text ends in a Unicode blank, which the root's command list keeps and group's own
    // help trims.
    auto& group = root.AddCommand(std::make_unique<Command>("group", "A group\u00a0"));
    auto& leaf = group.AddCommand(std::make_unique<Command>("leaf", "A leaf"));
    leaf.run = [this](Command&, const std::vector<std::string>&) { log.push_back("leaf"); };
    // Hidden, yet its 16-character name still sets the width of the root's command column.
    root.AddCommand(std::make_unique<Command>("a-very-long-name", "Long name")).hidden = true;
    auto& old = root.AddCommand(std::make_unique<Command>("old", "Old one"));
    old.deprecated = "use group instead.\n";
    old.run = [this](Command&, const std::vector<std::string>&) { log.push_back("old"); };
  }
  // Returns the thrown error message, or "" when Execute finished without throwing.
  std::string Exec(std::vector<std::string> args) {
    try {
      root.Execute(args);
      return "";
    } catch (const Error& e) {
      return e.what();
    }
  }
};

// help and completion come from AddDefaultCommands; old and a-very-long-name are absent because
// they are deprecated and hidden.
const char* kRootHelp =
    "Long of app\n"
    "\n"
    "Usage:\n"
    "  app [command]\n"
    "\n"
    "Available Commands:\n"
    "  completion       Generate the autocompletion script for the specified shell\n"
    "  group            A group\u00a0\n"
    "  help             Help about any command\n"
    "  run              Run it\n"
    "\n"
    "Flags:\n"
    "      --config string   config file\n"
    "  -h, --help            help for app\n"
    "  -v, --verbose         verbose output\n"
    "\n"
    "Use \"app [command] --help\" for more information about a command.\n";

TEST(Execute, RootHelpWithoutInitialisers) {
  // The root has no run step, so every list, -v included, only shows help and never runs the
  // initializers.
  for (auto args : std::vector<std::vector<std::string>>{{}, {"-h"}, {"--help"}, {"-v"}}) {
    Tree t;
    EXPECT_EQ(t.Exec(args), "");
    EXPECT_EQ(t.out.str(), kRootHelp);
    EXPECT_EQ(t.err.str(), "");
    EXPECT_TRUE(t.log.empty());
  }
}

TEST(Execute, SubcommandUsageAfterFlagError) {
  Tree t;
  // The error is followed on err by run's usage, with " [flags]" appended to the use line and the
  // hidden secret flag missing.
  EXPECT_EQ(t.Exec({"run", "-x"}), "unknown shorthand flag: 'x' in -x");
  EXPECT_EQ(t.out.str(), "");
  EXPECT_EQ(t.err.str(),
            "Error: unknown shorthand flag: 'x' in -x\n"
            "Usage:\n"
            "  app run [flags]\n"
            "\n"
            "Examples:\n"
            "  app run --zone z --area a\n"
            "\n"
            "Flags:\n"
            "      --area string   the area\n"
            "  -h, --help          help for run\n"
            "  -n, --name string   the name\n"
            "  -z, --zone string   the zone\n"
            "\n"
            "Global Flags:\n"
            "      --config string   config file\n"
            "  -v, --verbose         verbose output\n"
            "\n");
}

TEST(Execute, RequiredFlagsAfterInitialisers) {
  Tree t;
  // The missing names are listed sorted, and by then the initializers have already run.
  EXPECT_EQ(t.Exec({"run", "-n", "x"}), "required flag(s) \"area\", \"zone\" not set");
  EXPECT_EQ(t.log, std::vector<std::string>{"init"});
}

TEST(Execute, LookupSkipsFlagsAndPassesWords) {
  Tree t;
  // c.yaml is not mistaken for a command, and "--" ends the flags, so "-n" arrives as a positional
  // word.
  EXPECT_EQ(t.Exec({"--config", "c.yaml", "run", "--zone=1", "--area", "2", "extra", "-v", "--", "-n"}), "");
  EXPECT_EQ(t.log, (std::vector<std::string>{"init", "run extra -n"}));
  EXPECT_EQ(t.config, "c.yaml");
  EXPECT_TRUE(t.verbose);
}

TEST(Execute, UnknownCommandWithSuggestions) {
  struct Case {
    std::string word, error;
  } cases[] = {
      {"rn", "unknown command \"rn\" for \"app\"\n\nDid you mean this?\n\trun\n"},
      {"GROPU", "unknown command \"GROPU\" for \"app\"\n\nDid you mean this?\n\tgroup\n"},
      {"com", "unknown command \"com\" for \"app\"\n\nDid you mean this?\n\tcompletion\n"},
      {"xyzzy", "unknown command \"xyzzy\" for \"app\""},
      {"a-very-long-nam", "unknown command \"a-very-long-nam\" for \"app\""},
      {"ol", "unknown command \"ol\" for \"app\""},
  };
  // "rn" is 1 away from run, "GROPU" matches group case-insensitively at distance 2, and "com" is
  // a prefix of completion; hidden and deprecated names are never suggested, however close.
  for (const auto& c : cases) {
    Tree t;
    EXPECT_EQ(t.Exec({c.word}), c.error);
    EXPECT_EQ(t.err.str(), "Error: " + c.error + "\nRun 'app --help' for usage.\n");
  }
}

TEST(Execute, UnknownWordBelowRootShowsHelp) {
  Tree t;
  // Only the root reports unknown commands, so "nope" becomes an argument of group, which is not
  // runnable and just prints its help padded to the minimum width.
  EXPECT_EQ(t.Exec({"group", "nope"}), "");
  EXPECT_EQ(t.out.str(),
            "A group\n\nUsage:\n  app group [command]\n\nAvailable Commands:\n  leaf        A leaf\n\n"
            "Flags:\n  -h, --help   help for group\n\nGlobal Flags:\n      --config string   config file\n"
            "  -v, --verbose         verbose output\n\nUse \"app group [command] --help\" for more information about a "
            "command.\n");
}

TEST(Execute, DeprecatedAnnouncedBeforeHelp) {
  Tree t;
  // The deprecation notice reaches err both when only help is asked for and ahead of a flag error.
  EXPECT_EQ(t.Exec({"old", "--help"}), "");
  EXPECT_EQ(t.err.str(), "Command \"old\" is deprecated, use group instead.\n\n");
  EXPECT_EQ(t.out.str().substr(0, 9), "Old one\n\n");
  Tree u;
  EXPECT_EQ(u.Exec({"old", "--bad"}), "unknown flag: --bad");
  EXPECT_EQ(u.err.str().substr(0, 56), "Command \"old\" is deprecated, use group instead.\n\nError: ");
}

TEST(Execute, HelpCommand) {
  Tree t;
  // help is a runnable command itself, so the initializers run; the topic is looked up from the
  // root.
  EXPECT_EQ(t.Exec({"help", "group", "leaf"}), "");
  EXPECT_EQ(t.log, std::vector<std::string>{"init"});
  EXPECT_EQ(t.out.str().substr(0, 46), "A leaf\n\nUsage:\n  app group leaf [flags]\n\nFlags");
  Tree u;
  EXPECT_EQ(u.Exec({"help", "nope", "x`y"}), "");
  // Unknown topics are listed with the backquoted word quoted instead, and no error is returned.
  EXPECT_EQ(u.err.str().substr(0, 40), "Unknown help topic [`nope` \"x`y\"]\nUsage:");
}

TEST(Completion, Candidates) {
  struct Case {
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      {{""}, "words\nrun\ngroup\nhelp\ncompletion\n"},
      {{"r"}, "words\nrun\n"},
      {{"--config", "x", "gr"}, "words\ngroup\n"},
      {{"group", ""}, "words\nleaf\n"},
      {{"run", "--n"}, "words\n--name\n"},
      {{"run", "--"}, "words\n--area\n--config\n--help\n--name\n--verbose\n--zone\n"},
      {{"run", "--name", ""}, "files\n"},
      {{"run", ""}, "files\n"},
      {{"completion", "f"}, "words\nfish\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    std::vector<std::string> args{kCompleteRequest};
    args.insert(args.end(), c.words.begin(), c.words.end());
    t.Exec(args);
    EXPECT_EQ(t.out.str(), c.out) << c.words.back();
    // Completion runs neither initializers nor run steps.
    EXPECT_TRUE(t.log.empty());
  }
}

}  // namespace
}  // namespace platform::cli
