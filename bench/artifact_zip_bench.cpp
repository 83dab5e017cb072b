// Packing artifacts into the artifact ZIP, against Info-ZIP's zip at level 6 on the
// same input. Each side runs in its own child process; wall time and the child's
// peak RSS are printed. `--small` runs a quick pass (used by ctest).
//
//   artifact_zip_bench [--small] [--file-mib N] [--files N]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/archive/zip_writer.h"
#include "platform/fs/fs.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::archive::ZipWriter;

// The outcome of one child process: wall seconds from fork to reap, peak RSS in KiB as wait4
// reports it, and the exit status.
struct Measure {
  double seconds = 0;
  long maxRssKiB = 0;
  int status = 0;
};

// Runs work in a forked child and measures it from the parent; an exception escaping work becomes
// exit status 1, so failures arrive through Measure::status rather than being thrown in the
// parent.
template <class F>
Measure InChild(F work) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    try {
      work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      _exit(1);
    }
    _exit(0);
  }
  struct rusage ru {};
  int st = 0;
  wait4(pid, &st, 0, &ru);
  Measure m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.maxRssKiB = ru.ru_maxrss;
  // A child killed by a signal reports 128 plus the signal number, e.g. 137 for SIGKILL (9), so it
  // never reads as success.
  m.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return m;
}

// args is taken by value so that data() yields the mutable char* that execvp needs; execvp looks
// args[0] up on PATH, and a failed chdir or exec gives status 127.
Measure Program(std::vector<std::string> args, const fs::path& cwd) {
  return InChild([&] {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  });
}

// Compressible text and incompressible bytes in alternating 64 KiB runs.
void Generate(const fs::path& file, size_t size, std::mt19937_64& rng) {
  std::ofstream out(file, std::ios::binary);
  std::vector<char> block(1 << 16);
  static const char* words[] = {"deploy ", "release ", "artifact ", "version ", "config ", "value ", "\n"};
  // Even-numbered blocks are text and odd-numbered ones random bytes; the last block is cut to
  // what remains, e.g. 100 KiB gives one full text block and then 36 KiB of random bytes.
  for (size_t done = 0, n = 0; done < size; done += block.size(), ++n) {
    if (n % 2 == 0) {
      for (size_t i = 0; i < block.size();) {
        const char* w = words[rng() % 7];
        // A word can be cut at the block's end because i stops at the block size.
        for (; *w && i < block.size(); ++w) block[i++] = *w;
      }
    } else {
      // The block size, 65536, is a multiple of 8, so each 8-byte copy stays inside the block.
      for (size_t i = 0; i < block.size(); i += 8) {
        uint64_t v = rng();
        std::memcpy(block.data() + i, &v, 8);
      }
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
  }
}

// Writes the artifact as entry "1/<name>" followed by index.yaml. Close is called before Flush, so
// whatever Close writes passes through the sink before it is flushed and the descriptor is closed.
void PackFile(const fs::path& artifact, const fs::path& zip) {
  int fd = open(zip.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  platform::archive::FdSink sink(fd, zip.string());
  ZipWriter w(sink.sink());
  w.Create("1/" + artifact.filename().string());
  platform::archive::CopyFile(w, artifact);
  w.Create("index.yaml");
  w.Write("kind: X\n");
  w.Close();
  sink.Flush();
  close(fd);
}

// The folder becomes an archive nested inside entry "1/<folder>": the inner writer writes into the
// outer entry that is open, and it is closed within its scope before the outer writer opens
// index.yaml.
void PackFolder(const fs::path& folder, const fs::path& zip) {
  int fd = open(zip.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  platform::archive::FdSink sink(fd, zip.string());
  ZipWriter w(sink.sink());
  w.Create("1/" + folder.filename().string());
  {
    ZipWriter inner(w.EntrySink());
    platform::archive::WriteTree(inner, folder);
    inner.Close();
  }
  w.Create("index.yaml");
  w.Write("kind: X\n");
  w.Close();
  sink.Flush();
  close(fd);
}

double MiB(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// Rates are in MiB per second of input; a ratio above 1 means qz was faster, e.g. 1024 MiB in 4 s
// against 8 s gives 256 and 128, ratio 2.00. A nonzero status on either side clears ok.
void Report(const char* what, uint64_t inputBytes, const Measure& ours, const Measure& zip, bool& ok) {
  double oursRate = MiB(inputBytes) / ours.seconds, zipRate = MiB(inputBytes) / zip.seconds;
  double ratio = oursRate / zipRate;
  std::printf("%s: qz %.1f MB/s (peak RSS %.1f MiB), zip %.1f MB/s (peak RSS %.1f MiB), ratio %.2f\n", what, oursRate,
              ours.maxRssKiB / 1024.0, zipRate, zip.maxRssKiB / 1024.0, ratio);
  if (ours.status != 0 || zip.status != 0) {
    std::printf("  a side failed: qz %d, zip %d\n", ours.status, zip.status);
    ok = false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Flags apply in order, so "--small --files 100" packs 100 files while "--files 100 --small"
  // packs 500.
  size_t fileMiB = 1024, files = 10000;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--small") {
      fileMiB = 16;
      files = 500;
    } else if (a == "--file-mib" && i + 1 < argc) {
      fileMiB = std::strtoul(argv[++i], nullptr, 10);
    } else if (a == "--files" && i + 1 < argc) {
      files = std::strtoul(argv[++i], nullptr, 10);
    }
  }
  platform::fs::TempFolder work("zipbench");
  fs::path dir = work.path();
  // A fixed seed gives the same input on every run.
  std::mt19937_64 rng(20240601);
  bool ok = true;

  fs::path big = dir / "artifact.bin";
  Generate(big, fileMiB << 20, rng);
  Measure ours = InChild([&] { PackFile(big, dir / "qz-file.zip"); });
  // zip runs inside dir with a relative name, so its entry is named artifact.bin, like the one qz
  // writes.
  Measure zip = Program({"zip", "-q", "-6", (dir / "zip-file.zip").string(), "artifact.bin"}, dir);
  Report(("file of " + std::to_string(fileMiB) + " MiB").c_str(), fileMiB << 20, ours, zip, ok);

  fs::path tree = dir / "tree";
  uint64_t treeBytes = 0;
  for (size_t i = 0; i < files; ++i) {
    // Files are spread over 100 folders by i modulo 100, and each holds 512 to 4607 bytes.
    fs::path f = tree / ("d" + std::to_string(i % 100)) / ("f" + std::to_string(i) + ".txt");
    fs::create_directories(f.parent_path());
    size_t size = 512 + rng() % 4096;
    Generate(f, size, rng);
    treeBytes += size;
  }
  ours = InChild([&] { PackFolder(tree, dir / "qz-tree.zip"); });
  // The zip side takes two processes to produce the same nested layout: its time spans both, its
  // peak RSS is the larger of the two, and its status is the first nonzero one.
  auto start = std::chrono::steady_clock::now();
  Measure inner = Program({"zip", "-q", "-r", "-6", (dir / "inner.zip").string(), "tree"}, dir);
  Measure outer = Program({"zip", "-q", "-6", (dir / "zip-tree.zip").string(), "inner.zip"}, dir);
  zip.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  zip.maxRssKiB = std::max(inner.maxRssKiB, outer.maxRssKiB);
  zip.status = inner.status != 0 ? inner.status : outer.status;
  Report(("folder of " + std::to_string(files) + " files").c_str(), treeBytes, ours, zip, ok);

  return ok ? 0 : 1;
}
