#!/usr/bin/env bash
# Builds everything (installing missing build dependencies first) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_WERROR="${QZ_WERROR:-OFF}"
cmake --build build
ctest --test-dir build --output-on-failure --no-tests=error -j"$(nproc)"
