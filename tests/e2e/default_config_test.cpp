// The configuration file written on a first run, and the root flag of the blueprint
// section.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/kit/run.h"
#include "tests/kit/sandbox.h"

namespace {

namespace fs = std::filesystem;

// The exact text a first run must write, compared byte for byte with the file.
const char* const DefaultFile =
    "qz-deploy:\n"
    "  username: admin\n"
    "  password: pemko\n"
    "  url: http://localhost:4516/\n"
    "  authmethod: http\n"
    "qz-release:\n"
    "  username: admin\n"
    "  password: pemko\n"
    "  url: http://localhost:5516/\n"
    "  authmethod: http\n"
    "blueprint:\n"
    "  current-repository: RU Devuvarozu\n"
    "  repositories:\n"
    "  - name: RU Devuvarozu\n"
    "    type: http\n"
    "    url: https://dist.nuvemtra.com/public/blueprints/${CLIVersion}/\n";

// Returns the permission bits plus the setuid, setgid and sticky bits; a failed stat is reported
// and yields 0 from the zeroed struct.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(0, ::stat(p.c_str(), &st)) << p;
  return st.st_mode & 07777;
}

TEST(DefaultConfigFile, FirstRunWritesItPrivatelyLaterRunsLeaveIt) {
  testkit::Sandbox qz;
  auto r = qz.qz({"version"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  fs::path file = qz.home / ".nuvemtra/config.yaml";
  EXPECT_EQ(DefaultFile, testkit::ReadFile(file));
  // A first run must create the folder as 0700 and the file as 0600.
  EXPECT_EQ(0700u, ModeOf(qz.home / ".nuvemtra"));
  EXPECT_EQ(0600u, ModeOf(file));

  // The user replaces the file with their own text and mode 0640; the second run must change
  // neither the text nor the mode.
  qz.write("home/.nuvemtra/config.yaml", "qz-deploy:\n  url: http://mine/\n", 0640);
  r = qz.qz({"version"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("qz-deploy:\n  url: http://mine/\n", testkit::ReadFile(file));
  EXPECT_EQ(0640u, ModeOf(file));
}

TEST(DefaultConfigFile, VerboseRunNamesTheFile) {
  testkit::Sandbox qz;
  auto r = qz.qz({"version", "-v"});
  ASSERT_EQ(0, r.status) << r.err;
  std::string path = (qz.home / ".nuvemtra/config.yaml").string();
  // Position 0 means the output begins with these lines: the notice that nothing was found, the
  // write, then the file in use.
  EXPECT_EQ(0u, r.out.find("No configuration file found. Using default configuration and command line options\n"
                           "Writing default configuration to " +
                           path +
                           "\n"
                           "Using configuration file: " +
                           path + "\n"))
      << r.out;
}

TEST(DefaultConfigFile, MissingHomeFolderFailsFiveTimes) {
  testkit::Sandbox qz;
  fs::path home = qz.root / "no-such-home";
  qz.env("HOME", home.string());
  auto r = qz.qz({"version"});
  EXPECT_EQ(1, r.status);
  std::string failure = "open " + (home / ".nuvemtra/config.yaml").string() + ": no such file or directory";
  std::string line = "Could not write default configuration: " + failure + "/n";
  // Without -v each of the five attempts prints only its failure line, with none of the notices
  // the verbose run in cli_test.cpp shows.
  EXPECT_EQ(line + line + line + line + line, r.out);
  EXPECT_EQ(testkit::FatalText("Cannot read generated config () after 5 attempts: " + failure + "\n"), r.err);
  EXPECT_FALSE(fs::exists(home)) << "no parent folders are made";
}

TEST(DefaultConfigFile, CurrentRepositoryFlagIsGlobal) {
  testkit::Sandbox qz;
  auto r = qz.qz({"version", "--help"});
  ASSERT_EQ(0, r.status) << r.err;
  // The flag is listed in a subcommand's help and accepted after that subcommand, so it belongs to
  // the root command's flags.
  EXPECT_NE(std::string::npos, r.out.find("--blueprint-current-repository string")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Current active blueprint repository name")) << r.out;
  r = qz.qz({"version", "--blueprint-current-repository", "other"});
  EXPECT_EQ(0, r.status) << r.err;
}

}  // namespace
