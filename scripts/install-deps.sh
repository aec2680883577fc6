#!/usr/bin/env bash
# Installs what a task needs: Debian packages and the pinned npm packages in
# deps/. Idempotent: does nothing when everything is present.
#
#   scripts/install-deps.sh [build]   build and run kelvara (make demo, make install, make package)
#   scripts/install-deps.sh test      also the test suite and the fuzzers (make test, make asan, make fuzz)
#   scripts/install-deps.sh bench     also the benchmarks and their peers (make bench)
set -euo pipefail
cd "$(dirname "$0")/.."
task=${1:-build}

BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config make gzip dpkg-dev
  libcxxopts-dev libre2-dev libyaml-cpp-dev libfmt-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev
  libonig-dev libboost-dev zlib1g-dev libmimalloc-dev
  # the grammars, themes and morphdom built into the binary come from npm
  nodejs
)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev
  # the fuzzers are built with clang and libFuzzer
  clang libclang-rt-14-dev
  # the browser tests drive a real Chromium
  chromium
)
BENCH_PACKAGES=(
  libbenchmark-dev hyperfine wrk time bc python3 cmark-gfm
  # the peer the build benchmarks run side by side
  hugo
)

case $task in
  build) wanted=("${BUILD_PACKAGES[@]}") ;;
  test) wanted=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  bench) wanted=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}") ;;
  *) echo "usage: $0 [build|test|bench]" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Some Node.js builds carry npm themselves; Debian's own splits it off.
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# npm packages, pinned in deps/package.json; no lock file is kept. What the
# binary is built from is in "dependencies"; what only tests and benchmarks
# use (the browser driver, Shiki, the CommonMark examples) in
# "devDependencies", downloaded on the first test run.
if [ "$task" = build ]; then
  if ! node deps/check.js build >/dev/null 2>&1; then
    echo "install-deps: installing npm packages"
    (cd deps && npm install --omit=dev --no-package-lock --no-audit --no-fund --silent)
  fi
elif ! node deps/check.js test >/dev/null 2>&1; then
  echo "install-deps: installing npm packages for the tests"
  (cd deps && npm install --no-package-lock --no-audit --no-fund --silent)
fi
