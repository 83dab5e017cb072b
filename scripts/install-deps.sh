#!/usr/bin/env bash
# Installs the Debian packages qz needs to build and test. Does nothing (and calls
# no apt) when every package is already present, so run.sh stays fast.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  g++ cmake ninja-build ccache pkg-config git
  libcurl4-openssl-dev libarchive-dev libgit2-dev
  libre2-dev libpcre2-dev libssl-dev zlib1g-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev libyaml-cpp-dev libyaml-dev
  zsh fish curl zip tzdata python3 clang-format
  clang libclang-rt-14-dev
)

# One dpkg-query for the whole list: a call per package costs run.sh seconds.
# It fails when a package is unknown to dpkg; that package is then missing.
installed=" $({ dpkg-query -W -f='${Package}:${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true; } |
               sed -n 's/:install ok installed$//p' | tr '\n' ' ') "
missing=()
for p in "${PACKAGES[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

if [[ $(id -u) -eq 0 ]]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "missing packages (install them as root): ${missing[*]}" >&2
  exit 1
fi

echo "installing: ${missing[*]}" >&2
"${SUDO[@]}" apt-get update >&2
DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}" >&2
