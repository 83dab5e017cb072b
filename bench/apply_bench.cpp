// Per-document overhead of `qz apply`: 1,000 small documents applied to a local
// fake deploy server. Overhead = (wall time of the run - wall time of a run on a
// file without documents - the server's summed handler time) / documents.
//
//   apply_bench [--small]
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/fs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Times one run of the qz binary (QZ_BINARY, fixed at build) from fork to reaped exit, so the
// figure includes process start-up and exit. Any abnormal or nonzero exit ends the whole benchmark
// with status 1 instead of returning a time.
double RunQz(const fs::path& dir, const std::string& file) {
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    // HOME and TMPDIR point inside the work folder, so the child writes none of its own files
    // outside it; envp replaces the whole environment, so only these five variables reach qz.
    std::string home = "HOME=" + (dir / "home").string(), tmp = "TMPDIR=" + dir.string();
    std::string config = (dir / "config.yaml").string();
    char* envp[] = {home.data(),
                    tmp.data(),
                    const_cast<char*>("PATH=/usr/bin:/bin"),
                    const_cast<char*>("HTTP_PROXY=http://127.0.0.1:1"),
                    const_cast<char*>("HTTPS_PROXY=http://127.0.0.1:1"),
                    nullptr};
    std::string program = QZ_BINARY;
    char* argv[] = {program.data(),          const_cast<char*>("--config"),   config.data(), const_cast<char*>("apply"),
                    const_cast<char*>("-f"), const_cast<char*>(file.c_str()), nullptr};
    // Only stdout is discarded; stderr stays attached, so a failing run still shows its messages.
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    execve(argv[0], argv, envp);
    // Reached only when execve fails; the nonzero status makes the parent report the run as
    // failed.
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::fprintf(stderr, "qz failed on %s\n", file.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int documents = 1000;
  // With --small only 50 documents are written, and the per-document figure divides by that same
  // count.
  if (argc > 1 && std::string(argv[1]) == "--small") documents = 50;
  platform::fs::TempFolder work("applybench");
  fs::path dir = work.path();
  fs::create_directories(dir / "home");

  httplib::Server server;
  // The handler runs on the server thread while main reads these after each run; atomics keep
  // those accesses free of data races.
  std::atomic<long long> handlerNs{0};
  std::atomic<int> requests{0};
  server.Post("/plovent/devops-as-code/apply", [&](const httplib::Request&, httplib::Response& res) {
    // Only the body of this handler is summed, so httplib's request parsing and socket work stay
    // in the overhead figure.
    auto start = Clock::now();
    res.set_content(R"({"changes":{"ids":[{"kind":"CI","created":["Applications/A"]}]}})", "application/json");
    ++requests;
    handlerNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  });
  // bind_to_any_port picks a free port; that port is written into config.yaml so that qz reaches
  // this server.
  int port = server.bind_to_any_port("127.0.0.1");
  // listen_after_bind blocks, so the server runs on its own thread until server.stop() below.
  std::thread thread([&] { server.listen_after_bind(); });

  std::ofstream(dir / "config.yaml") << "qz-deploy:\n  url: http://127.0.0.1:" << port
                                     << "/\n  username: admin\n  password: pemko\n  authmethod: basic\n"
                                        "qz-release:\n  url: \"\"\n";
  {
    std::ofstream docs(dir / "docs.yaml");
    for (int i = 0; i < documents; ++i) {
      docs << "---\napiVersion: qz-deploy/v1\nkind: Applications\nspec:\n- name: App" << i
           << "\n  type: udm.Application\n  children:\n  - name: '1.0'\n    type: udm.DeploymentPackage\n";
    }
    // empty.yaml holds only a comment, so its run measures start-up, config loading and exit
    // without any request.
    std::ofstream(dir / "empty.yaml") << "# no documents\n";
  }
  double empty = RunQz(dir, "empty.yaml");
  // Clears whatever the empty run added, so only the full run's handler time is subtracted.
  // Example: full 2.5 s, empty 0.1 s, handlers 0.4 s, 1000 documents gives (2.5 - 0.1 - 0.4) /
  // 1000 = 2.0 ms per document.
  handlerNs = 0;
  double full = RunQz(dir, "docs.yaml");
  double handler = static_cast<double>(handlerNs.load()) / 1e9;
  double perDoc = (full - empty - handler) / documents;
  std::printf(
      "%d documents (%d requests): run %.3f s, empty run %.3f s, server handlers %.3f s, "
      "overhead per document %.3f ms\n",
      documents, requests.load(), full, empty, handler, perDoc * 1000);
  server.stop();
  thread.join();
  // Succeeds only if the server saw exactly one request per document.
  return requests.load() == documents ? 0 : 1;
}
