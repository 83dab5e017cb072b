// YAML codec benchmark against yaml-cpp: decoding a stream of as-code documents
// into generic values and encoding them again, on seeded corpora of 1 MB and
// 20 MB. Prints MB/s of corpus bytes for both sides and their ratio; decoding
// also against the limit set by parsing alone: libyaml's event parser over the
// same corpus (a decoder cannot run faster than the events it is built on).
// Then (in whole-process mode) wall time and peak memory of one pass per child
// process.
//
//   yaml_bench                 benchmarks and whole-process figures; takes
//                              Google Benchmark's flags (--benchmark_repetitions)
//   yaml_bench --smoke         64 KB corpus, one pass each; fails when the
//                              sides disagree on the document count
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yaml.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

#include "platform/fs/fs.h"
#include "yaml/encode.h"
#include "yaml/parser.h"
#include "yaml/reader.h"
#include "yaml/yaml.h"
#include <yaml-cpp/yaml.h>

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
    static const char* words[] = {"deploy", "release", "server",   "cluster", "prod",   "staging", "alpha",
                                  "beta",   "gamma",   "database", "cache",   "worker", "gateway", "portal"};
    return words[pick(0, 13)];
  }
  std::string name() { return word() + "-" + std::to_string(pick(1, 999)); }
  std::string sentence(int words) {
    std::string s;
    for (int i = 0; i < words; ++i) {
      if (i > 0) s += ' ';
      s += word();
    }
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
      case 2: out += pad + "  description: \"" + sentence(pick(10, 30)) + "\"\n"; break;
      case 3:
        out += pad + "  properties:\n";
        for (int i = pick(2, 6); i > 0; --i) out += pad + "    " + word() + std::to_string(i) + ": " + name() + "\n";
        break;
      case 4: out += pad + "  tags: [" + word() + ", " + word() + ", '" + std::to_string(pick(1, 99)) + "']\n"; break;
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

// Event parsing alone, without building anything: the number of events.
std::size_t qzParse(const std::string& text) {
  yaml::yaml_parser_t parser;
  yaml::yaml_parser_initialize(parser);
  yaml::yaml_parser_set_input_string(parser, text);
  yaml::yaml_event_t event;
  std::size_t n = 0;
  for (;;) {
    if (!yaml::yaml_parser_parse(parser, event)) return 0;
    ++n;
    if (event.typ == yaml::yaml_event_type_t::stream_end) return n;
  }
}

std::size_t libyamlParse(const std::string& text) {
  ::yaml_parser_t parser;
  if (!::yaml_parser_initialize(&parser)) return 0;
  ::yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  std::size_t n = 0;
  for (;;) {
    ::yaml_event_t event;
    if (!::yaml_parser_parse(&parser, &event)) {
      n = 0;
      break;
    }
    bool end = event.type == YAML_STREAM_END_EVENT;
    ::yaml_event_delete(&event);
    ++n;
    if (end) break;
  }
  ::yaml_parser_delete(&parser);
  return n;
}

// ---------------------------------------------------------------------------
// Google Benchmark cases and the summary of their throughput.

struct Corpus {
  std::string label;
  std::string text;
};

std::vector<Corpus> gCorpora;

// Bytes per CPU second by case name ("decode/qz/1MB"): every run's figure, and
// the median aggregate when Google Benchmark reports repetitions.
std::map<std::string, std::vector<double>> gRuns;
std::map<std::string, double> gMedians;

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end() || r.error_occurred) continue;
      // Full names carry suffixes ("/iterations:5", "_mean"); the case's own
      // name keys its runs and aggregates.
      std::string name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name == "median") gMedians[name] = it->second.value;
      } else {
        gRuns[name].push_back(it->second.value);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

double rate(const std::string& name) {
  if (auto m = gMedians.find(name); m != gMedians.end()) return m->second;
  auto r = gRuns.find(name);
  if (r == gRuns.end() || r->second.empty()) return 0;
  std::vector<double> v = r->second;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Every case runs at least 5 iterations and at least 2 seconds: one timed pass
// (which also warms the allocator up) sets the count.
constexpr int minIterations = 5;
constexpr double minSeconds = 2.0;

template <class Pass>
benchmark::IterationCount iterationsFor(Pass&& pass) {
  auto start = std::chrono::steady_clock::now();
  pass();
  double once = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto byTime = static_cast<benchmark::IterationCount>(std::ceil(minSeconds / std::max(once, 1e-6)));
  return std::max<benchmark::IterationCount>(minIterations, byTime);
}

template <class Setup, class Pass>
void registerCase(const std::string& name, const std::string& text, Setup setup, Pass pass) {
  auto input = setup(text);
  auto iterations = iterationsFor([&] { benchmark::DoNotOptimize(pass(input)); });
  auto bytes = static_cast<int64_t>(text.size());
  benchmark::RegisterBenchmark(name.c_str(),
                               [input = std::move(input), pass, bytes](benchmark::State& st) {
                                 for (auto _ : st) benchmark::DoNotOptimize(pass(input));
                                 st.SetBytesProcessed(bytes * st.iterations());
                               })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(iterations);
}

void registerCases() {
  auto text = [](const std::string& t) { return &t; };
  for (const auto& c : gCorpora) {
    registerCase("parse/qz/" + c.label, c.text, text, [](const std::string* t) { return qzParse(*t); });
    registerCase("parse/libyaml/" + c.label, c.text, text, [](const std::string* t) { return libyamlParse(*t); });
    registerCase("decode/qz/" + c.label, c.text, text, [](const std::string* t) { return qzDecode(*t); });
    registerCase("decode/yaml-cpp/" + c.label, c.text, text, [](const std::string* t) { return cppDecode(*t); });
    registerCase("encode/qz/" + c.label, c.text, qzDecode,
                 [](const std::vector<yaml::Value>& d) { return qzEncode(d); });
    registerCase("encode/yaml-cpp/" + c.label, c.text, cppDecode,
                 [](const std::vector<YAML::Node>& d) { return cppEncode(d); });
  }
}

void printSummary() {
  // Rates per CPU second: the figures stay comparable on a busy machine. The
  // limit is libyaml's event parse of the same corpus; "of limit" is the share
  // of that rate the operation reaches.
  std::printf("\n%-8s %-8s %14s %14s %8s %13s %8s\n", "corpus", "op", "qz MB/s", "yaml-cpp MB/s", "ratio",
              "libyaml MB/s", "of limit");
  for (const auto& c : gCorpora) {
    double limit = rate("parse/libyaml/" + c.label) / 1e6;
    double parse = rate("parse/qz/" + c.label) / 1e6;
    std::printf("%-8s %-8s %14.1f %14s %8s %13.1f %8.2f\n", c.label.c_str(), "parse", parse, "", "", limit,
                limit > 0 ? parse / limit : 0.0);
    for (const char* op : {"decode", "encode"}) {
      double qz = rate(std::string(op) + "/qz/" + c.label) / 1e6;
      double cpp = rate(std::string(op) + "/yaml-cpp/" + c.label) / 1e6;
      std::printf("%-8s %-8s %14.1f %14.1f %7.2fx", c.label.c_str(), op, qz, cpp, cpp > 0 ? qz / cpp : 0.0);
      if (std::string(op) == "decode") std::printf(" %13.1f %8.2f", limit, limit > 0 ? qz / limit : 0.0);
      std::printf("\n");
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
    if (line.starts_with(field)) return std::atol(line.c_str() + field.size());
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
  if (op == "decode-qz")
    n = qzDecode(text).size();
  else if (op == "decode-yaml-cpp")
    n = cppDecode(text).size();
  else if (op == "encode-qz")
    n = qzEncode(qzDecode(text));
  else if (op == "encode-yaml-cpp")
    n = cppEncode(cppDecode(text));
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
  platform::fs::TempFolder work("yaml_bench.");
  const std::string& dir = work.path();
  std::printf("\n%-8s %-16s %8s %8s %12s %14s %9s\n", "corpus", "case", "wall s", "cpu s", "peak RSS MB",
              "mem over read", "x corpus");
  for (const auto& c : gCorpora) {
    std::string path = dir + "/" + c.label + ".yaml";
    std::ofstream(path, std::ios::binary) << c.text;
    for (const char* op : {"decode-qz", "decode-yaml-cpp", "encode-qz", "encode-yaml-cpp"}) {
      ProcessResult r = runChild(self, op, path);
      double mem = static_cast<double>(r.peakKb - r.baseKb) / 1024.0;
      std::printf("%-8s %-16s %8.2f %8.2f %12.1f %14.1f %8.2fx\n", c.label.c_str(), op, r.seconds, r.cpuSeconds,
                  r.peakKb / 1024.0, mem, mem * 1024 * 1024 / static_cast<double>(c.text.size()));
    }
    std::filesystem::remove(path);
  }
}

int smoke() {
  std::string text = Generator(7).corpus(64 * 1024);
  auto qz = qzDecode(text);
  auto cpp = cppDecode(text);
  std::size_t qzBytes = qzEncode(qz);
  std::size_t cppBytes = cppEncode(cpp);
  std::size_t qzEvents = qzParse(text);
  std::size_t libyamlEvents = libyamlParse(text);
  std::printf("corpus %zu bytes: qz %zu documents (%zu bytes written), yaml-cpp %zu documents (%zu bytes written)\n",
              text.size(), qz.size(), qzBytes, cpp.size(), cppBytes);
  std::printf("events: qz %zu, libyaml %zu\n", qzEvents, libyamlEvents);
  if (qzEvents != libyamlEvents || qzEvents == 0) return 1;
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
