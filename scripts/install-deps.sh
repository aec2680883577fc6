#!/usr/bin/env bash
# Installs what kelvara needs to build and test: Debian packages and the pinned
# npm packages in deps/. Idempotent: does nothing when everything is present.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  # build
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config make
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libcxxopts-dev libre2-dev libyaml-cpp-dev libfmt-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev cmark-gfm
  libonig-dev libboost-dev zlib1g-dev libmimalloc-dev
  # tools used by tests and benchmarks
  nodejs chromium hyperfine wrk time bc
)

missing=()
for p in "${DEBIAN_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# npm packages, pinned in deps/package.json; no lock file is kept.
if ! node deps/check.js >/dev/null 2>&1; then
  echo "install-deps: installing npm packages"
  (cd deps && npm install --no-package-lock --no-audit --no-fund --silent)
fi
