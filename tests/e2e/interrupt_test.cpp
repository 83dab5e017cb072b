// A run ended by a signal while it waits on a server, or by a lost reader of its
// output, leaves none of its temporary files behind and still ends by that signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/fake_server.h"
#include "tests/fakes/pty_session.h"
#include "tests/fakes/zip_builder.h"
#include "tests/kit/sandbox.h"

namespace {

namespace fs = std::filesystem;

// A server on 127.0.0.1 that takes connections and never answers.
class SilentServer {
 public:
  // Binding to port 0 on loopback lets the kernel choose a free port, which getsockname then reads
  // back. On any failure the test is marked failed and port_ stays 0.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  // Accepted clients are closed only here, so every connection stays open and unanswered for the
  // whole test.
  ~SilentServer() {
    for (int c : clients_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // Waits for a client to connect; false when none comes in time.
  bool awaitClient(std::chrono::milliseconds timeout) {
    // poll reports the listening socket readable once a connection is pending; a timeout or a poll
    // error returns false without calling accept.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return false;
    clients_.push_back(c);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> clients_;
};

// Lists only the top level of dir, directories included, in the order the directory iterator
// gives.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

TEST(Interrupt, ApplyWaitingOnTheServerRemovesItsZipAndEndsByTheSignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    // Each signal gets a fresh sandbox and server, so files left by one run cannot hide or fake a
    // leftover from the next.
    testkit::Sandbox box;
    SilentServer server;
    const fs::path config = box.write("cfg/config.yaml", "qz-deploy:\n  url: " + server.url() +
                                                             "\n  username: admin\n  password: pemko\n"
                                                             "  authmethod: basic\n");
    box.write("cwd/lib/app.war", "WAR BYTES");
    box.write("cwd/app.yaml",
              "apiVersion: qz-deploy/v1\nkind: Applications\nspec:\n- name: A\n  artifacts:\n  - !file lib/app.war\n");

    testkit::PtyOptions options;
    options.program = testkit::DefaultProgram();
    options.args = {"--config", config.string(), "apply", "-f", "app.yaml"};
    options.env = box.environment();
    options.cwd = box.cwd;
    testkit::PtySession run(options);

    // The connection arrives only when qz sends its request, and by then the ZIP must already
    // exist in tmp.
    ASSERT_TRUE(server.awaitClient(std::chrono::minutes(2))) << run.text();
    EXPECT_FALSE(Entries(box.tmp).empty()) << "the document's ZIP exists while the request waits";
    run.kill(sig);
    // The expected status is 128 plus the signal number, for example 130 for SIGINT (2).
    EXPECT_EQ(128 + sig, run.wait(std::chrono::minutes(2))) << run.text();
    EXPECT_EQ(std::vector<std::string>(), Entries(box.tmp));
  }
}

// A reader of the verbose output that goes away (`| grep -m1 ...`) ends the run by
// the broken pipe, as any command-line tool, and the downloaded archive goes with it.
TEST(Interrupt, LostReaderOfTheOutputRemovesTheArchiveAndEndsByTheBrokenPipe) {
  testkit::Sandbox box;
  testkit::FakeServer server;
  std::promise<void> entered, release;
  // The handler may run more than once; once lets only the first call set entered, because a
  // second set_value on a promise would throw.
  std::atomic<bool> once{false};
  std::shared_future<void> released = release.get_future().share();
  server.on("GET", "/plovent/devops-as-code/generate", [&](const testkit::Recorded&) {
    if (!once.exchange(true)) entered.set_value();
    // Every request blocks here until the test releases it, which keeps qz in the middle of its
    // download.
    released.wait();
    return testkit::Reply{200,
                          testkit::ZipBytes({{"index.yaml", "generated"}, {"a.yaml", "a"}, {"b.yaml", "b"}}),
                          {{"Content-Type", "application/zip"}}};
  });
  box.write("home/.nuvemtra/config.yaml", "qz-deploy:\n  url: " + server.url("/") + "\n  authmethod: basic\n", 0600);

  int out[2];
  ASSERT_EQ(0, ::pipe2(out, O_CLOEXEC));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Both pipe ends are opened with O_CLOEXEC, and dup2 onto fd 1 gives the child a copy without
  // that flag, so stdout is the only pipe end qz inherits.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // stderr goes to /dev/null so that only the stdout pipe can break.
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, box.cwd.c_str());
  // Started as a shell starts it: with the default broken-pipe action.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // POSIX_SPAWN_SETSIGDEF resets SIGPIPE to its default action in the child, whatever the test
  // process has set, so a write to a pipe with no reader kills qz.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> args = {testkit::DefaultProgram().string(), "generate", "-v", "qz-deploy", "-f", "out.yaml"};
  std::vector<std::string> env;
  for (const auto& [name, value] : box.environment()) env.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ASSERT_EQ(0, rc);

  // Waits, within the scaled hang limit, for qz to reach the server. held is asserted only after
  // qz has been reaped, so an early failure does not leave the child running.
  const bool held =
      entered.get_future().wait_for(testkit::kHangLimit * testkit::TimeScale()) == std::future_status::ready;
  if (held) {
    EXPECT_FALSE(Entries(box.tmp).empty()) << "the archive exists while it is downloaded";
  }
  ::close(out[0]);
  release.set_value();
  int status = 0;
  const auto limit = std::chrono::steady_clock::now() + testkit::kHangLimit * testkit::TimeScale();
  // waitpid is polled every 20 ms. Past the limit qz is killed and reaped, and the SIGKILL status
  // then fails the SIGPIPE check below.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(held);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(SIGPIPE, WTERMSIG(status));
  EXPECT_EQ(std::vector<std::string>(), Entries(box.tmp));
}

}  // namespace
