#!/usr/bin/env bash
# Start-up cost of qz: times `qz --help` against a C++ hello-world built with the same
# compiler and flags, interleaved, and prints both medians and their ratio.
#   bench/startup.sh [path/to/qz] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
QZ="${1:-build/qz}"
RUNS="${2:-400}"
if [[ ! -x "$QZ" ]]; then
  echo "no qz program at $QZ (build it first, or name it)" >&2
  exit 1
fi
CXX="${CXX:-g++}"
FLAGS=(-std=c++20 -O2 -g -DNDEBUG)
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

cat > "$WORK/hello.cpp" <<'CPP'
#include <iostream>
int main() { std::cout << "hello, world\n"; return 0; }
CPP

cat > "$WORK/timer.cpp" <<'CPP'
// Spawns each program in turn, waits for it, and records the wall time of each run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

static double RunOnce(char* const* argv, int devnull) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, devnull, 1);
  posix_spawn_file_actions_adddup2(&fa, devnull, 2);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ) != 0) {
    std::perror("spawn");
    std::exit(1);
  }
  int st;
  waitpid(pid, &st, 0);
  auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&fa);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

static double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  int runs = std::atoi(argv[1]);
  char* qz[] = {argv[2], const_cast<char*>("--help"), nullptr};
  char* hello[] = {argv[3], nullptr};
  int devnull = open("/dev/null", O_WRONLY);
  for (int i = 0; i < 20; i++) {
    RunOnce(qz, devnull);
    RunOnce(hello, devnull);
  }
  std::vector<double> a, b;
  for (int i = 0; i < runs; i++) {
    a.push_back(RunOnce(qz, devnull));
    b.push_back(RunOnce(hello, devnull));
  }
  double mq = Median(a), mh = Median(b);
  std::printf("runs each:            %d\n", runs);
  std::printf("qz --help median:     %.3f ms\n", mq);
  std::printf("hello-world median:   %.3f ms\n", mh);
  std::printf("ratio:                %.2f\n", mq / mh);
  return 0;
}
CPP

"$CXX" "${FLAGS[@]}" -o "$WORK/hello" "$WORK/hello.cpp"
"$CXX" "${FLAGS[@]}" -o "$WORK/timer" "$WORK/timer.cpp"
HOME="$WORK" "$WORK/timer" "$RUNS" "$(realpath "$QZ")" "$WORK/hello"
