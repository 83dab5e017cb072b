// k8s_driver: runs one operation of bl::k8s per call, so that tests can see what
// the command layer would print and how it would end (Fatal paths included).
//
//   k8s_driver [--verbose] [--virtual-clock] [--answers y,n,err] OP NS TYPE NAME [ARGS...]
//
// OP and its ARGS:
//   list [EXTRA...]                   the names, one per line
//   exists                            "true" or "false"
//   filtered-one CONTAINS PATTERN...  the first matching name (CONTAINS is 0 or 1)
//   filtered CONTAINS PATTERN...      every matching name, one per line
//   delete CONTAINS FORCE WAIT GRACE BACKUP PATTERN...   (FORCE, WAIT: 0 or 1)
//   finalizers PATTERN
//   wait MINUTES CONDITION / wait-complex MINUTES EXPRESSION
//   save-yaml FILE / save-describe FILE / save-log FILE MINUTES
//   prefix TEXT                       the spinner prefix made of TEXT, in brackets
// --answers scripts the confirmations in order: y (yes), n (no), err (the
// question fails with "no answer"). --virtual-clock makes every sleep advance a
// fake clock at once. A returned error prints "error: <text>" on standard error
// and exits 2; a fatal one ends as the command layer ends it.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "blueprint-library/pkg/cloud/k8s/k8s_resource.h"
#include "blueprint-library/pkg/osHelper/os_helper.h"
#include "blueprint-library/pkg/util/status.h"

namespace {

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto end = s.find(sep, start);
    out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

int Usage() {
  std::cerr << "usage: k8s_driver [--verbose] [--virtual-clock] [--answers y,n,err] OP NS TYPE NAME [ARGS...]\n";
  return 64;
}

void PrintLines(const std::vector<std::string>& lines) {
  for (const auto& l : lines) std::cout << l << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> answers;
  std::size_t i = 0;
  for (; i < args.size() && args[i].starts_with("--"); ++i) {
    if (args[i] == "--verbose") {
      bl::util::VerboseMode = true;
    } else if (args[i] == "--virtual-clock") {
      static auto now = std::chrono::steady_clock::time_point{};
      bl::osHelper::SteadyNow = [] { return now; };
      bl::osHelper::SleepFor = [](std::chrono::nanoseconds d) { now += d; };
    } else if (args[i] == "--answers" && i + 1 < args.size()) {
      answers = Split(args[++i], ',');
    } else {
      return Usage();
    }
  }
  if (args.size() < i + 4) return Usage();
  const std::string op = args[i], ns = args[i + 1], type = args[i + 2], name = args[i + 3];
  const std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 4, args.end());
  const auto r = bl::k8s::CreateResource(ns, type, name);
  std::size_t asked = 0;
  const bl::k8s::ConfirmFn confirm = [&](const std::string&, const std::string&) {
    const std::string a = asked < answers.size() ? answers[asked] : "n";
    ++asked;
    if (a == "err") throw std::runtime_error("no answer");
    return a == "y";
  };
  auto arg = [&](std::size_t n) { return n < rest.size() ? rest[n] : std::string(); };
  auto tail = [&](std::size_t from) {
    return from < rest.size() ? std::vector<std::string>(rest.begin() + static_cast<long>(from), rest.end())
                              : std::vector<std::string>();
  };
  try {
    if (op == "list") {
      PrintLines(r.GetResourcesWithCustomAttrs(rest));
    } else if (op == "exists") {
      std::cout << (r.ExistResource() ? "true" : "false") << "\n";
    } else if (op == "filtered-one") {
      std::cout << r.GetFilteredResource(tail(1), arg(0) == "1") << "\n";
    } else if (op == "filtered") {
      PrintLines(r.GetFilteredResources(tail(1), arg(0) == "1"));
    } else if (op == "delete") {
      r.DeleteFilteredResources(tail(5), arg(0) == "1", arg(1) == "1", arg(2) == "1", std::atoi(arg(3).c_str()),
                                confirm, arg(4));
    } else if (op == "finalizers") {
      r.RemoveFinalizers(arg(0));
    } else if (op == "wait") {
      r.WaitForResource(static_cast<unsigned>(std::atoi(arg(0).c_str())), arg(1));
    } else if (op == "wait-complex") {
      r.WaitForResourceComplex(static_cast<unsigned>(std::atoi(arg(0).c_str())), arg(1));
    } else if (op == "save-yaml") {
      r.SaveYamlFile(arg(0));
    } else if (op == "save-describe") {
      r.SaveDescribeFile(arg(0));
    } else if (op == "save-log") {
      r.SaveLogFile(arg(0), std::atoi(arg(1).c_str()));
    } else if (op == "prefix") {
      std::cout << "[" << bl::osHelper::Sprintf("%s", arg(0)) << "]\n";
    } else {
      return Usage();
    }
  } catch (const bl::util::RunEnd& e) {
    bl::util::EndRun(e);
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "error: " << e.what() << "\n";
    return 2;
  }
  return 0;
}
