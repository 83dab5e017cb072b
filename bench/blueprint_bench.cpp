// Cost of a blueprint run as it grows, through `qz blueprint` on a generated local
// repository of its own:
//   parameters  N parameters, each an expression over the one before it
//               ("P7 = P6 + 1"), and one file;
//   files       F template files over P plain parameters, each reading two.
// Each figure is the median processor time (user and system) of the run less that
// of the same blueprint without the growing part (one parameter; no files),
// divided by N or F; processor time is far less disturbed than wall time by other
// work on a shared machine. The median wall time of the whole run is shown too. The growth
// column is the ratio of the figure to the one above it, taken per doubling of the
// size: near 1 for a cost linear in the size, 2 for a quadratic one.
//
// Several programs may be named; they run interleaved, size by size, so that a
// change of load on a shared machine falls on all of them alike, and the last
// table compares each program with the first. The load average is printed before
// and after. Temporary files go to TMPDIR (a memory file system keeps the flush of
// each output file out of the figures).
//
//   blueprint_bench [--small] [--runs R] [--params P] [--qz PROGRAM]...
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs/fs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Times {
  double cpu = 0;
  double wall = 0;
};

// Runs `qz blueprint` in a fresh output folder.
Times RunOnce(const std::string& qz, const fs::path& work, const std::string& blueprint) {
  fs::path out = work / "out";
  fs::remove_all(out);
  fs::create_directories(out);
  // A repository of its own, so that listing it reads no other blueprint.
  std::string repo = (work / "repos" / blueprint).string(), answers = (work / "answers.yaml").string();
  std::string config = (work / "config.yaml").string();
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(out.c_str()) != 0) _exit(127);
    std::string home = "HOME=" + (work / "home").string(), tmp = "TMPDIR=" + work.string();
    char* envp[] = {home.data(), tmp.data(), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    std::vector<std::string> args = {qz,   "--config", config, "blueprint", "-l", repo,
                                     "-b", blueprint,  "-a",   answers,     "-s"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  int st = 0;
  struct rusage ru {};
  wait4(pid, &st, 0, &ru);
  Times t;
  t.wall = std::chrono::duration<double>(Clock::now() - start).count();
  t.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::fprintf(stderr, "%s failed on blueprint %s (status %d)\n", qz.c_str(), blueprint.c_str(), st);
    std::exit(1);
  }
  return t;
}

void WriteBlueprint(const fs::path& repo, const std::string& name, const std::string& parameters,
                    const std::vector<std::pair<std::string, std::string>>& files) {
  fs::path dir = repo / name / name;
  fs::create_directories(dir);
  std::ofstream yaml(dir / "blueprint.yaml");
  yaml << "apiVersion: qz/v2\nkind: Blueprint\nmetadata:\n  name: " << name << "\nspec:\n  parameters:\n"
       << parameters << "  files:\n";
  for (const auto& [path, text] : files) {
    yaml << "  - path: " << path << "\n";
    std::ofstream(dir / path) << text;
  }
}

// N parameters, each one more than the one before.
void ChainedParameters(const fs::path& repo, const std::string& name, int n) {
  std::string parameters = "  - name: P0\n    type: Input\n    value: '0'\n";
  for (int i = 1; i < n; ++i) {
    parameters += "  - name: P" + std::to_string(i) + "\n    type: Input\n    value: !expr \"P" +
                  std::to_string(i - 1) + " + 1\"\n";
  }
  WriteBlueprint(repo, name, parameters, {{"one.txt.tmpl", "{{ .P0 }}\n"}});
}

// F template files over P plain parameters.
void TemplateFiles(const fs::path& repo, const std::string& name, int p, int f) {
  std::string parameters;
  for (int i = 0; i < p; ++i) {
    parameters += "  - name: P" + std::to_string(i) + "\n    type: Input\n    value: value-" + std::to_string(i) + "\n";
  }
  std::vector<std::pair<std::string, std::string>> files;
  for (int j = 0; j < f; ++j) {
    files.emplace_back("f" + std::to_string(j) + ".txt.tmpl", "first: {{ .P" + std::to_string(j % p) +
                                                                  " }}\nsecond: {{ .P" +
                                                                  std::to_string((j * 7 + 3) % p) + " | upper }}\n");
  }
  WriteBlueprint(repo, name, parameters, files);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Series {
  std::string title;  // "parameters", "files"
  std::string unit;   // per what
  std::string base;   // blueprint without the growing part
  std::vector<std::pair<int, std::string>> sizes;
};

}  // namespace

int main(int argc, char** argv) {
  // Each line as it is known: a full run takes minutes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool small = false;
  int runs = 3, params = 500;
  std::vector<std::string> programs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--small") {
      small = true;
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--params" && i + 1 < argc) {
      params = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--qz" && i + 1 < argc) {
      programs.push_back(fs::absolute(argv[++i]).string());
    } else {
      std::fprintf(stderr, "usage: blueprint_bench [--small] [--runs R] [--params P] [--qz PROGRAM]...\n");
      return 2;
    }
  }
  if (programs.empty()) programs.push_back(QZ_BINARY);
  std::vector<int> paramSizes = {500, 2000, 8000}, fileSizes = {500, 5000, 20000};
  if (small) paramSizes = {50, 200}, fileSizes = {50, 200}, params = std::min(params, 50), runs = 1;

  platform::fs::TempFolder folder("qz-blueprint-bench-");
  fs::path work = folder.path();
  fs::create_directories(work / "home");
  std::ofstream(work / "config.yaml") << "qz-deploy:\n  url: http://127.0.0.1:1/\n";
  std::ofstream(work / "answers.yaml") << "unused: x\n";
  fs::path repo = work / "repos";

  Series chained{"parameters", "parameter", "chain-1", {}};
  ChainedParameters(repo, chained.base, 1);
  for (int n : paramSizes) {
    chained.sizes.emplace_back(n, "chain-" + std::to_string(n));
    ChainedParameters(repo, chained.sizes.back().second, n);
  }
  Series files{"files over " + std::to_string(params) + " parameters", "file", "files-0", {}};
  TemplateFiles(repo, files.base, params, 0);
  for (int f : fileSizes) {
    files.sizes.emplace_back(f, "files-" + std::to_string(f));
    TemplateFiles(repo, files.sizes.back().second, params, f);
  }

  std::printf("load average before: %s\n", LoadAverage().c_str());
  for (std::size_t p = 0; p < programs.size(); ++p) std::printf("program %zu: %s\n", p + 1, programs[p].c_str());
  std::printf("median of %d run(s) each\n\n", runs);

  // per[series][size][program]: seconds per item
  std::vector<std::vector<std::vector<double>>> per;
  for (const Series* s : {&chained, &files}) {
    auto timed = [&](const std::string& blueprint) {
      std::vector<std::vector<double>> cpu(programs.size()), wall(programs.size());
      for (int r = 0; r < runs; ++r) {
        for (std::size_t p = 0; p < programs.size(); ++p) {
          Times t = RunOnce(programs[p], work, blueprint);
          cpu[p].push_back(t.cpu);
          wall[p].push_back(t.wall);
        }
      }
      std::vector<Times> m;
      for (std::size_t p = 0; p < programs.size(); ++p) m.push_back({Median(cpu[p]), Median(wall[p])});
      return m;
    };
    std::vector<Times> base = timed(s->base);
    std::printf("%s\n%-8s %-7s %10s %10s %14s %16s\n", s->title.c_str(), "program", "size", "cpu s", "wall s",
                ("cpu us/" + s->unit).c_str(), "growth/doubling");
    per.emplace_back();
    for (std::size_t k = 0; k < s->sizes.size(); ++k) {
      const auto& [size, blueprint] = s->sizes[k];
      std::vector<Times> total = timed(blueprint);
      per.back().emplace_back();
      for (std::size_t p = 0; p < programs.size(); ++p) {
        double item = std::max(total[p].cpu - base[p].cpu, 0.0) / size;
        per.back().back().push_back(item);
        std::string growth = "-";
        if (k > 0) {
          double before = per.back()[k - 1][p];
          double doublings = std::log2(static_cast<double>(size) / s->sizes[k - 1].first);
          if (before > 0) growth = std::to_string(std::pow(item / before, 1 / doublings)).substr(0, 5);
        }
        std::printf("%-8zu %-7d %10.3f %10.3f %14.2f %16s\n", p + 1, size, total[p].cpu, total[p].wall, item * 1e6,
                    growth.c_str());
      }
    }
    std::printf("\n");
  }
  if (programs.size() > 1) {
    std::printf("cpu time per item, program N / program 1\n");
    const Series* all[] = {&chained, &files};
    for (std::size_t s = 0; s < per.size(); ++s) {
      for (std::size_t k = 0; k < per[s].size(); ++k) {
        std::printf("%-26s %-8d", all[s]->title.c_str(), all[s]->sizes[k].first);
        for (std::size_t p = 1; p < programs.size(); ++p)
          std::printf(" %8.3f", per[s][k][0] > 0 ? per[s][k][p] / per[s][k][0] : 0.0);
        std::printf("\n");
      }
    }
  }
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return 0;
}
