// A blueprint run ended by a signal after it overwrote a file of the user's leaves
// the working folder as a failed run does: the user's file as it was, nothing of
// the run's, and no saved copy left in the temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fakes/fake_server.h"
#include "tests/fakes/pty_session.h"
#include "tests/kit/sandbox.h"

namespace {

namespace fs = std::filesystem;

// Names of the folder's direct entries only, sorted so comparisons do not depend on directory
// order.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps the special bits as well (07777); a failed stat is reported as a test failure and yields 0
// from the zeroed struct.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(0, ::stat(p.c_str(), &st)) << p;
  return st.st_mode & 07777;
}

testkit::Reply Ok(std::string body) {
  testkit::Reply reply;
  reply.body = std::move(body);
  return reply;
}

const char* const kDefinition = R"(apiVersion: qz/v2
kind: Blueprint
metadata:
  name: held
spec:
  parameters:
  - name: Text
    value: from the blueprint
  files:
  - path: first.txt.tmpl
  - path: made/second.txt
  - path: held.txt
)";

TEST(BlueprintSignal, EndedRunPutsTheWorkingFolderBack) {
  // Each signal gets a fresh sandbox and server, so one round leaves nothing for the next.
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    testkit::Sandbox box;
    // The repository answers everything but the last file, which it holds.
    testkit::FakeServer repo;
    repo.on("GET", "/index.json", Ok("[\"bp\"]"));
    repo.on("GET", "/bp/blueprint.yaml", Ok(kDefinition));
    repo.on("GET", "/bp/first.txt.tmpl", Ok("{{ .Text }}"));
    repo.on("GET", "/bp/made/second.txt", Ok("second"));
    // The server never answers this request, which keeps the run waiting at the last file until
    // the signal arrives.
    repo.on("GET", "/bp/held.txt", testkit::Reply{200, "", {}, testkit::Reply::Flow::StallBeforeHead});
    box.write("home/.nuvemtra/config.yaml",
              "qz-deploy:\n  url: http://127.0.0.1:1/\nblueprint:\n  current-repository: held\n  repositories:\n"
              "  - name: held\n    type: http\n    url: " +
                  repo.url("/") + "\n",
              0600);
    // The odd mode 0640 shows that the restored file keeps its permissions, not just its content.
    box.write("cwd/first.txt", "the user's own\n", 0640);
    box.write("cwd/answers.yaml", "x: y\n");

    testkit::PtyOptions options;
    options.program = testkit::DefaultProgram();
    options.args = {"blueprint", "-b", "bp", "-a", "answers.yaml", "-s"};
    options.env = box.environment();
    options.cwd = box.cwd;
    testkit::PtySession run(options);
    // Once second.txt is reported, first.txt has already been overwritten, as the next check
    // confirms.
    ASSERT_TRUE(run.expect("[file] Blueprint output file 'made/second.txt' generated successfully")) << run.text();
    EXPECT_EQ("from the blueprint", testkit::ReadFile(box.cwd / "first.txt"));
    EXPECT_FALSE(Entries(box.tmp).empty()) << "the saved copy exists while the run waits";

    run.kill(sig);
    EXPECT_EQ(128 + sig, run.wait()) << run.text();
    EXPECT_EQ("the user's own\n", testkit::ReadFile(box.cwd / "first.txt"));
    EXPECT_EQ(0640u, ModeOf(box.cwd / "first.txt"));
    // Only the two files from before the run remain: the made folder and second.txt are gone.
    EXPECT_EQ((std::vector<std::string>{"answers.yaml", "first.txt"}), Entries(box.cwd));
    EXPECT_EQ(std::vector<std::string>{}, Entries(box.tmp));
  }
}

}  // namespace
