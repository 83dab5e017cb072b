#!/usr/bin/env bash
# Compares the layout of every C++ file with .clang-format: lists the files that
# differ and exits 1. With --fix, rewrites them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [[ "${1:-}" == "--fix" ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
clang-format --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} files laid out as .clang-format says"
