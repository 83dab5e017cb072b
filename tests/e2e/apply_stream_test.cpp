// Large artifacts travel file to file: a 256 MiB artifact and a folder are packed
// and uploaded while the qz process stays small.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/fakes/fake_server.h"
#include "tests/kit/sandbox.h"

namespace {

struct Fnv {
  uint64_t h = 1469598103934665603ULL;
  void add(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ULL;
  }
};

// The digest of one entry of a ZIP held in memory, or 0 when it is missing.
uint64_t EntryDigest(const std::string& zip, const std::string& name) {
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  archive_read_open_memory(a, zip.data(), zip.size());
  archive_entry* e = nullptr;
  uint64_t found = 0;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    if (name != archive_entry_pathname(e)) continue;
    Fnv f;
    char buf[1 << 16];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) f.add(buf, static_cast<size_t>(n));
    found = f.h;
    break;
  }
  archive_read_free(a);
  return found;
}

struct Child {
  int status = -1;
  long maxRssKiB = 0;
};

// Runs qz with exactly the given environment and reports its peak memory.
Child RunMeasured(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::filesystem::path& cwd) {
  std::vector<char*> argv, envp;
  std::string program = QZ_BINARY;
  argv.push_back(program.data());
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  Child c;
  struct rusage ru {};
  int st = 0;
  wait4(pid, &st, 0, &ru);
  c.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  c.maxRssKiB = ru.ru_maxrss;
  return c;
}

TEST(ApplyStreaming, LargeArtifactsStayOutOfMemory) {
  testkit::Sandbox box;
  testkit::FakeServer fake;
  size_t bodySize = 0;
  uint64_t digest = 0;
  std::string encoding;
  fake.on("POST", "/plovent/devops-as-code/apply", [&](const testkit::Recorded& req) {
    bodySize = req.body.size();
    digest = EntryDigest(req.body, "1/big.bin");
    encoding = req.header("Transfer-Encoding");
    return testkit::Reply{200, "{}", {}};
  });
  const size_t size = 256U << 20;
  Fnv source;
  {
    std::ofstream out(box.cwd / "big.bin", std::ios::binary);
    std::mt19937_64 rng(42);
    std::vector<char> block(1 << 20);
    for (size_t done = 0; done < size; done += block.size()) {
      // half compressible text, half random bytes
      for (size_t i = 0; i < block.size(); i += 8) {
        uint64_t v = rng();
        if ((i / 4096) % 2 == 0) v = 0x2020202061626364ULL + (i % 7);
        std::memcpy(block.data() + i, &v, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      source.add(block.data(), block.size());
    }
  }
  for (int i = 0; i < 50; ++i) box.write("cwd/dir/f" + std::to_string(i) + ".txt", std::string(100000, 'a' + i % 26));
  box.write("cwd/app.yaml", "apiVersion: qz-deploy/v1\nkind: X\nspec:\n  big: !file big.bin\n  dir: !file dir\n");
  box.write("cfg/config.yaml",
            "qz-deploy:\n  url: " + fake.url("/") +
                "\n  username: admin\n  password: pemko\n  authmethod: basic\nqz-release:\n  url: \"\"\n");
  Child c = RunMeasured({"--config", (box.root / "cfg/config.yaml").string(), "apply", "-f", "app.yaml"},
                        {"HOME=" + box.home.string(), "TMPDIR=" + box.tmp.string(), "PATH=/usr/bin:/bin",
                         "HTTP_PROXY=http://127.0.0.1:1", "HTTPS_PROXY=http://127.0.0.1:1"},
                        box.cwd);
  EXPECT_EQ(0, c.status);
  EXPECT_GT(bodySize, size / 3);
  EXPECT_EQ("chunked", encoding);
  EXPECT_EQ(source.h, digest) << "the artifact arrives whole";
  EXPECT_LT(c.maxRssKiB, 64 * 1024) << "peak RSS of qz in KiB";
  EXPECT_TRUE(std::filesystem::is_empty(box.tmp));
  std::printf("qz peak RSS %ld KiB, body %zu bytes\n", c.maxRssKiB, bodySize);
}

}  // namespace
