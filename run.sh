#!/usr/bin/env bash
# Builds qz incrementally (installing missing build dependencies first) and runs it
# in the caller's working folder, so that relative paths and the files qz writes are
# where the caller stands. Build output goes to standard error so that standard
# output carries only qz's.
set -euo pipefail
repo="$(cd "$(dirname "$0")" && pwd)"
(
  cd "$repo"
  ./scripts/install-deps.sh >&2
  if [[ ! -f build/build.ninja ]]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
  fi
  # ninja itself: with the build up to date this is its no-op, without a cmake in front.
  ninja -C build qz >&2
)
exec "$repo/build/qz" "$@"
