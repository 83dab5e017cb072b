/*
 * End-to-end tests of the wrapper command and the qzw script it writes. The command writes a
 * configuration file and two scripts into the working folder, and a failed write leaves none of
 * them behind. LocalServer serves a fake binary from a background thread so the generated script
 * can be run under bash against it. RunScript is the single way the tests run that script, with a
 * chosen PATH. The tests check that the binary is downloaded once and then reused, and that a
 * missing version, an unknown system or a missing configuration each end the script with status 1.
 */
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "tests/e2e/cli.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

TEST(Wrapper, WritesScriptsAndConfiguration) {
  Qz qz;
  qz.PrepareConfig();
  for (int round = 0; round < 2; round++) {  // a second run gives the same files
    auto r = qz.Run({"wrapper"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The configuration quotes the download base URL and version built into the test, and has no
    // trailing newline.
    EXPECT_EQ(testkit::ReadFile(qz.work / ".nuvemtra/wrapper.conf"),
              "CLI_BASE_URL=\"" QZ_CLI_DOWNLOAD_URL "\"\nCLI_VERSION=\"" QZ_CLI_VERSION "\"");
    EXPECT_EQ(testkit::ReadFile(qz.work / "qzw"), Golden("qzw", testkit::ReadFile(qz.work / "qzw")));
    EXPECT_EQ(testkit::ReadFile(qz.work / "qzw.bat"), Golden("qzw.bat", testkit::ReadFile(qz.work / "qzw.bat")));
  }
  // Created with mode 0666 under the mask, so the script is not executable.
  struct stat st;
  ASSERT_EQ(stat((qz.work / "qzw").c_str(), &st), 0);
  // With a mask of 022, 0666 & ~0022 gives 0644: the owner can read and write, and everyone else
  // can only read.
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~0022u);

  // With -v the command adds a configuration line and a progress line; the plain run above printed
  // nothing.
  auto v = qz.Run({"-v", "wrapper"});
  EXPECT_EQ(v.out, "Using configuration file: $HOME/.nuvemtra/config.yaml\nGenerating wrapper files... done.\n");
}

TEST(Wrapper, FirstFailureStops) {
  Qz qz;
  qz.PrepareConfig();
  // A directory named qzw.bat makes opening that file fail, and the checks below show that none of
  // the other files remain afterwards.
  fs::create_directory(qz.work / "qzw.bat");
  auto r = qz.Run({"-v", "wrapper"});
  EXPECT_EQ(r.status, 1);
  // The progress line stays open without "done.", so the error text starts with a newline.
  EXPECT_EQ(r.out, "Using configuration file: $HOME/.nuvemtra/config.yaml\nGenerating wrapper files... ");
  EXPECT_EQ(r.err, FatalText("\nError creating wrapper files: open qzw.bat: is a directory\n"));
  EXPECT_FALSE(fs::exists(qz.work / "qzw"));
  EXPECT_FALSE(fs::exists(qz.work / ".nuvemtra"));
}

// A plain httplib server on a free loopback port. Routes are added to svr before Start, and the
// destructor stops and joins only after Start has run.
class LocalServer {
 public:
  httplib::Server svr;
  int port = -1;
  void Start() {
    port = svr.bind_to_any_port("127.0.0.1");
    // The loop that follows waits until the server is running, because a stop() sent before that
    // would be ignored and the join would hang.
    t_ = std::thread([this] { svr.listen_after_bind(); });
    while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LocalServer() {
    // The thread is joinable only after Start, so a server that never started is left alone.
    if (t_.joinable()) {
      svr.stop();
      t_.join();
    }
  }

 private:
  std::thread t_;
};

// Runs qzw through bash, so the script does not need the execute bit it lacks. NO_PROXY sends
// requests to the local server around any proxy, and the output passes through qz.Placeholders to
// match the $HOME form of the expected text.
testkit::RunResult RunScript(const Qz& qz, const std::vector<std::string>& args, const std::string& path) {
  std::vector<std::string> argv{"bash", (qz.work / "qzw").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto env = qz.env;
  env["PATH"] = path;
  env["NO_PROXY"] = "127.0.0.1";
  auto r = testkit::Run(argv, CleanRun(qz.work.path(), env));
  r.out = qz.Placeholders(r.out);
  return r;
}

TEST(Wrapper, ScriptDownloadsOnceAndRuns) {
  LocalServer server;
  std::atomic<int> downloads{0};
  // The route has the form version/os-arch/qz, the same form the missing-version message prints.
  // Each hit is counted and returns a shell script that echoes its arguments and exits 3.
  server.svr.Get("/9.8.7/linux-amd64/qz", [&](const httplib::Request&, httplib::Response& res) {
    downloads++;
    res.set_content("#!/bin/sh\necho \"fake qz $*\"\nexit 3\n", "application/octet-stream");
  });
  server.Start();

  Qz qz;
  qz.PrepareConfig();
  ASSERT_EQ(qz.Run({"wrapper"}).status, 0);
  // Points the generated configuration at the local server and version 9.8.7.
  qz.work.Write(".nuvemtra/wrapper.conf",
                "CLI_BASE_URL=\"http://127.0.0.1:" + std::to_string(server.port) + "\"\nCLI_VERSION=\"9.8.7\"");
  std::string path = getenv("PATH");

  auto first = RunScript(qz, {"a b", "c"}, path);
  // Status 3 comes from the fake binary, so the script passes its exit status through.
  EXPECT_EQ(first.status, 3) << first.err;
  EXPECT_EQ(first.out, "Downloading qz binary to $HOME/.nuvemtra/wrapper/9.8.7/qz\nfake qz a b c\n");
  // The second run finds the cached binary: there is no download line and the counter stays at 1.
  auto second = RunScript(qz, {"x"}, path);
  EXPECT_EQ(second.out, "fake qz x\n");
  EXPECT_EQ(downloads.load(), 1);
  struct stat st;
  ASSERT_EQ(stat((qz.home / ".nuvemtra/wrapper/9.8.7/qz").c_str(), &st), 0);
  // The downloaded binary is left executable by its owner.
  EXPECT_TRUE(st.st_mode & S_IXUSR);

  // A missing version on the server fails the download and leaves nothing behind.
  qz.work.Write(".nuvemtra/wrapper.conf",
                "CLI_BASE_URL=\"http://127.0.0.1:" + std::to_string(server.port) + "\"\nCLI_VERSION=\"1.0.0\"");
  auto missing = RunScript(qz, {}, path);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out,
            "Downloading qz binary to $HOME/.nuvemtra/wrapper/1.0.0/qz\nCould not download qz binary "
            "from: http://127.0.0.1:" +
                std::to_string(server.port) + "/1.0.0/linux-amd64/qz\n");
  // The version folder exists but is empty, so the failed download is not kept.
  EXPECT_TRUE(fs::is_empty(qz.home / ".nuvemtra/wrapper/1.0.0"));
}

TEST(Wrapper, ScriptRefusesUnknownSystem) {
  Qz qz;
  qz.PrepareConfig();
  ASSERT_EQ(qz.Run({"wrapper"}).status, 0);
  // A fake uname that prints Plan9 is put first on PATH.
  qz.work.Write("bin/uname", "#!/bin/sh\necho Plan9\n");
  fs::permissions(qz.work / "bin/uname", fs::perms::owner_all);
  auto r = RunScript(qz, {}, (qz.work / "bin").string() + ":" + getenv("PATH"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Unsupported OS Plan9\n");

  fs::remove(qz.work / ".nuvemtra/wrapper.conf");
  // The real PATH is used here, so the failure comes from the missing configuration and not from
  // uname.
  auto noconf = RunScript(qz, {}, getenv("PATH"));
  EXPECT_EQ(noconf.status, 1);
  EXPECT_EQ(noconf.out, "Could not read .nuvemtra/wrapper.conf\n");
}

}  // namespace
}  // namespace e2e
