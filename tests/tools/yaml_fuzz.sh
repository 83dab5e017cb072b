#!/usr/bin/env bash
# Builds the YAML event fuzzer with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it on the YAML fixtures for a bounded
# time: yaml_fuzz.sh [SECONDS] (default 60). A crash, hang or leak fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-60}"
build="${YAML_FUZZ_BUILD:-build-fuzz}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ > /dev/null
cmake --build "$build" --target yaml_events_fuzz

# New inputs found while fuzzing go to a scratch corpus, never into the tree.
corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
find tests/fixtures/yaml -name '*.yaml' -exec cp {} "$corpus/" \;
# Seeds nested past the parser's depth limit, so the fuzzer reaches it; inputs up to
# 8 KiB leave room for that nesting.
printf '%*s' 1100 '' | tr ' ' '[' > "$corpus/deep-flow-sequences.yaml"
for _ in $(seq 1100); do printf '{a: '; done > "$corpus/deep-flow-mappings.yaml"

"$build/yaml_events_fuzz" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$build/" "$corpus"
