// YAML codec benchmark against yaml-cpp: decoding a stream of as-code documents
// into generic values and encoding them again, on seeded corpora of 1 MB and
// 20 MB. Prints MB/s of corpus bytes for both sides and their ratio, then (in
// whole-process mode) wall time and peak memory of one pass per child process.
//
//   yaml_bench                 benchmarks and whole-process figures
//   yaml_bench --smoke         64 KB corpus, one pass each; fails when the two
//                              sides disagree on the document count
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "yaml/encode.h"
#include "yaml/yaml.h"

namespace {

// ---------------------------------------------------------------------------
// Corpus: realistic as-code documents of 1 to 20 KB.

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::string corpus(std::size_t bytes) {
    std::string out;
    int n = 0;
    while (out.size() < bytes) {
      if (n++ > 0) out += "---\n";
      out += document(static_cast<std::size_t>(pick(1024, 20 * 1024)));
    }
    return out;
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::string word() {
    static const char* words[] = {"deploy", "release", "server",  "cluster", "prod",   "staging", "alpha",
                                  "beta",   "gamma",   "database", "cache",   "worker", "gateway", "portal"};
    return words[pick(0, 13)];
  }
  std::string name() { return word() + "-" + std::to_string(pick(1, 999)); }
  std::string sentence(int words) {
    std::string s;
    for (int i = 0; i < words; ++i) s += (i ? " " : "") + word();
    return s;
  }

  void item(std::string& out, int indent) {
    std::string pad(static_cast<std::size_t>(indent), ' ');
    out += pad + "- name: " + name() + "\n";
    out += pad + "  type: udm." + word() + "\n";
    switch (pick(0, 7)) {
      case 0:
        out += pad + "  script: |\n";
        for (int i = pick(2, 8); i > 0; --i) out += pad + "    echo \"" + sentence(pick(2, 8)) + "\" >> /tmp/log\n";
        break;
      case 1:
        out += pad + "  password: !value " + word() + "_password\n";
        out += pad + "  url: !format http://%" + word() + "_host%:" + std::to_string(pick(1000, 9999)) + "/api\n";
        break;
      case 2:
        out += pad + "  description: \"" + sentence(pick(10, 30)) + "\"\n";
        break;
      case 3:
        out += pad + "  properties:\n";
        for (int i = pick(2, 6); i > 0; --i) out += pad + "    " + word() + std::to_string(i) + ": " + name() + "\n";
        break;
      case 4:
        out += pad + "  tags: [" + word() + ", " + word() + ", '" + std::to_string(pick(1, 99)) + "']\n";
        break;
      default:
        out += pad + "  order: " + std::to_string(pick(1, 100)) + "\n";
        out += pad + "  enabled: " + (pick(0, 1) ? "true" : "false") + "\n";
        out += pad + "  timeout: " + std::to_string(pick(1, 60)) + "." + std::to_string(pick(0, 9)) + "\n";
        out += pad + "  comment: '" + sentence(pick(3, 8)) + "'\n";
        break;
    }
  }

  std::string document(std::size_t size) {
    std::string out = "apiVersion: qz-deploy/v1\nkind: Applications\nmetadata:\n  imports:\n";
    for (int i = pick(1, 3); i > 0; --i) out += "    - " + name() + ".yaml\n";
    out += "spec:\n";
    while (out.size() < size) {
      out += "- name: Applications/" + name() + "\n  type: udm.Application\n  lastVersion: \"" +
             std::to_string(pick(1, 9)) + "." + std::to_string(pick(0, 20)) + "\"\n  children:\n";
      for (int i = pick(1, 4); i > 0; --i) {
        out += "  - name: " + std::to_string(pick(1, 9)) + "." + std::to_string(pick(0, 9)) + "\n";
        out += "    type: udm.DeploymentPackage\n    deployables:\n";
        for (int j = pick(1, 5); j > 0; --j) item(out, 4);
      }
      if (pick(0, 3) == 0) out += "  longLine: " + sentence(pick(20, 40)) + "\n";
    }
    return out;
  }

  std::mt19937 rng_;
};

// ---------------------------------------------------------------------------
// The four operations, each over a whole corpus.

std::vector<yaml::Value> qzDecode(const std::string& text) {
  std::vector<yaml::Value> docs;
  yaml::Decoder dec{std::string_view(text)};
  for (;;) {
    yaml::Value v;
    try {
      dec.Decode(v);
    } catch (const yaml::EndOfInput&) {
      break;
    }
    docs.push_back(std::move(v));
  }
  return docs;
}

std::size_t qzEncode(const std::vector<yaml::Value>& docs) {
  std::size_t bytes = 0;
  for (const auto& d : docs) bytes += yaml::Marshal(d).size();
  return bytes;
}

std::vector<YAML::Node> cppDecode(const std::string& text) { return YAML::LoadAll(text); }

std::size_t cppEncode(const std::vector<YAML::Node>& docs) {
  std::size_t bytes = 0;
  for (const auto& d : docs) {
    YAML::Emitter out;
    out << d;
    bytes += out.size();
  }
  return bytes;
}

// ---------------------------------------------------------------------------
// Google Benchmark cases and the summary of their throughput.

struct Corpus {
  std::string label;
  std::string text;
};

std::vector<Corpus> gCorpora;
std::map<std::string, double> gRates;  // benchmark name -> bytes per second

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end()) gRates[r.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void registerCases() {
  for (const auto& c : gCorpora) {
    const std::string* text = &c.text;
    auto bytes = static_cast<int64_t>(text->size());
    benchmark::RegisterBenchmark(("decode/qz/" + c.label).c_str(), [text, bytes](benchmark::State& st) {
      for (auto _ : st) benchmark::DoNotOptimize(qzDecode(*text));
      st.SetBytesProcessed(bytes * st.iterations());
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("decode/yaml-cpp/" + c.label).c_str(), [text, bytes](benchmark::State& st) {
      for (auto _ : st) benchmark::DoNotOptimize(cppDecode(*text));
      st.SetBytesProcessed(bytes * st.iterations());
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("encode/qz/" + c.label).c_str(), [text, bytes](benchmark::State& st) {
      auto docs = qzDecode(*text);
      for (auto _ : st) benchmark::DoNotOptimize(qzEncode(docs));
      st.SetBytesProcessed(bytes * st.iterations());
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("encode/yaml-cpp/" + c.label).c_str(), [text, bytes](benchmark::State& st) {
      auto docs = cppDecode(*text);
      for (auto _ : st) benchmark::DoNotOptimize(cppEncode(docs));
      st.SetBytesProcessed(bytes * st.iterations());
    })->Unit(benchmark::kMillisecond);
  }
}

void printSummary() {
  // Rates per CPU second: the figures stay comparable on a busy machine.
  std::printf("\n%-8s %-8s %14s %14s %8s\n", "corpus", "op", "qz MB/s", "yaml-cpp MB/s", "ratio");
  for (const auto& c : gCorpora) {
    for (const char* op : {"decode", "encode"}) {
      double qz = gRates[std::string(op) + "/qz/" + c.label] / 1e6;
      double cpp = gRates[std::string(op) + "/yaml-cpp/" + c.label] / 1e6;
      std::printf("%-8s %-8s %14.1f %14.1f %7.2fx\n", c.label.c_str(), op, qz, cpp, cpp > 0 ? qz / cpp : 0.0);
    }
  }
}

// ---------------------------------------------------------------------------
// Whole-process mode: one pass per child process, wall time and peak RSS.

// A field of /proc/self/status in KB: "VmRSS:" now, "VmHWM:" at the peak.
long statusKb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
  }
  return 0;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The child: reads the corpus, runs one pass and reports its RSS after reading
// and its peak RSS. The peak comes from the child itself: the kernel's figure
// for a child (wait4) keeps the forking parent's peak across exec. Encoding
// cases decode first, so their figures include the decoded values.
int child(const std::string& op, const std::string& path) {
  std::string text = readFile(path);
  long base = statusKb("VmRSS:");
  std::size_t n = 0;
  if (op == "decode-qz") n = qzDecode(text).size();
  else if (op == "decode-yaml-cpp") n = cppDecode(text).size();
  else if (op == "encode-qz") n = qzEncode(qzDecode(text));
  else if (op == "encode-yaml-cpp") n = cppEncode(cppDecode(text));
  std::printf("%ld %ld %zu\n", base, statusKb("VmHWM:"), n);
  return 0;
}

struct ProcessResult {
  double seconds = 0;
  double cpuSeconds = 0;
  long peakKb = 0;
  long baseKb = 0;
};

ProcessResult runChild(const char* self, const std::string& op, const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execl(self, self, "--child", op.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(got));
  close(fds[0]);
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  ProcessResult r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  std::istringstream fields(out);
  fields >> r.baseKb >> r.peakKb;
  return r;
}

void processMode(const char* self) {
  char dirTemplate[] = "/tmp/yaml_bench.XXXXXX";
  char* dir = mkdtemp(dirTemplate);
  if (dir == nullptr) return;
  std::printf("\n%-8s %-16s %8s %8s %12s %14s %9s\n", "corpus", "case", "wall s", "cpu s", "peak RSS MB",
              "mem over read", "x corpus");
  for (const auto& c : gCorpora) {
    std::string path = std::string(dir) + "/" + c.label + ".yaml";
    std::ofstream(path, std::ios::binary) << c.text;
    for (const char* op : {"decode-qz", "decode-yaml-cpp", "encode-qz", "encode-yaml-cpp"}) {
      ProcessResult r = runChild(self, op, path);
      double mem = static_cast<double>(r.peakKb - r.baseKb) / 1024.0;
      std::printf("%-8s %-16s %8.2f %8.2f %12.1f %14.1f %8.2fx\n", c.label.c_str(), op, r.seconds, r.cpuSeconds,
                  r.peakKb / 1024.0, mem, mem * 1024 * 1024 / static_cast<double>(c.text.size()));
    }
    std::filesystem::remove(path);
  }
  std::filesystem::remove(dir);
}

int smoke() {
  std::string text = Generator(7).corpus(64 * 1024);
  auto qz = qzDecode(text);
  auto cpp = cppDecode(text);
  std::size_t qzBytes = qzEncode(qz);
  std::size_t cppBytes = cppEncode(cpp);
  std::printf("corpus %zu bytes: qz %zu documents (%zu bytes written), yaml-cpp %zu documents (%zu bytes written)\n",
              text.size(), qz.size(), qzBytes, cpp.size(), cppBytes);
  // The written text must read back as documents that are written the same.
  for (const auto& d : qz) {
    std::string once = yaml::Marshal(d);
    yaml::Value again;
    yaml::Unmarshal(once, again);
    if (yaml::Marshal(again) != once) {
      std::puts("a document changed on its way through Marshal");
      return 1;
    }
  }
  return qz.size() == cpp.size() && !qz.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") return child(argv[2], argv[3]);
  if (argc == 2 && std::string(argv[1]) == "--smoke") return smoke();

  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  Generator gen(20260101);
  gCorpora.push_back({"1MB", gen.corpus(1 << 20)});
  gCorpora.push_back({"20MB", gen.corpus(20 << 20)});
  registerCases();
  benchmark::Initialize(&argc, argv);
  Collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printSummary();
  processMode(argv[0]);
  benchmark::Shutdown();
  return 0;
}
