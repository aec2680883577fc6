#!/usr/bin/env bash
# Collection and change detection on a large site: a cold build, then a
# rebuild with nothing changed, each under /usr/bin/time -v.
#   bench/noop.sh [N]   (default 20000 posts)
set -euo pipefail
cd "$(dirname "$0")/.."
N=${1:-20000}
K=$PWD/build/kelvara
DIR=$(mktemp -d /tmp/kelvara-bench-XXXXXX)
trap 'rm -rf "$DIR"' EXIT
python3 bench/gen_site.py "$DIR" "$N"
measure() {
  local label=$1; shift
  /usr/bin/time -v "$@" >"$DIR/out.log" 2>"$DIR/time.log" || true
  local wall rss
  wall=$(grep 'Elapsed (wall clock)' "$DIR/time.log" | awk '{print $NF}')
  rss=$(grep 'Maximum resident' "$DIR/time.log" | awk '{print $NF}')
  printf '%-28s wall %-10s peak RSS %8s KB   %s\n' "$label" "$wall" "$rss" "$(grep -m1 Rendering "$DIR/out.log" || true)"
}
measure "cold build ($N posts)" "$K" "$DIR/config"
measure "no-op rebuild" "$K" "$DIR/config"
# Source files read by a no-op rebuild (verbose lines report each read).
reads=$("$K" -v "$DIR/config" | grep -c "was read" || true)
echo "source files read by the no-op rebuild: $reads"
