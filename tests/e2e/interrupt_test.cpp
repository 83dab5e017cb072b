// A run ended by a signal while it waits on a server leaves none of its temporary
// files behind and still ends by that signal.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fakes/pty_session.h"
#include "tests/kit/sandbox.h"

namespace {

namespace fs = std::filesystem;

// A server on 127.0.0.1 that takes connections and never answers.
class SilentServer {
 public:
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
  ~SilentServer() {
    for (int c : clients_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // Waits for a client to connect; false when none comes in time.
  bool awaitClient(std::chrono::milliseconds timeout) {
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

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

TEST(Interrupt, ApplyWaitingOnTheServerRemovesItsZipAndEndsByTheSignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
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

    ASSERT_TRUE(server.awaitClient(std::chrono::minutes(2))) << run.text();
    EXPECT_FALSE(Entries(box.tmp).empty()) << "the document's ZIP exists while the request waits";
    run.kill(sig);
    EXPECT_EQ(128 + sig, run.wait(std::chrono::minutes(2))) << run.text();
    EXPECT_EQ(std::vector<std::string>(), Entries(box.tmp));
  }
}

}  // namespace
