#!/usr/bin/env bash
# A very large site: a cold build and a rebuild with nothing changed, each
# under /usr/bin/time -v (wall time, peak RSS).
#   bench/million.sh [N] [DIR]   (default 1000000 posts in /tmp/kelvara-million)
# The sources are written once and kept in DIR (about 7.6 KB per post); the
# output is removed after the run.
set -euo pipefail
cd "$(dirname "$0")/.."
N=${1:-1000000}
DIR=${2:-/tmp/kelvara-million}
K=${K:-$PWD/build/kelvara}
python3 bench/gen_site.py "$DIR" --posts "$N"
rm -rf "$DIR/site" "$DIR/.kelvara-headers" "$DIR/.kelvara-listing"
trap 'rm -rf "$DIR/site" "$DIR/.kelvara-headers" "$DIR/.kelvara-listing"' EXIT
sync
measure() {
  local label=$1; shift
  /usr/bin/time -v "$@" >"$DIR/out.log" 2>"$DIR/time.log" || true
  local wall rss
  wall=$(grep 'Elapsed (wall clock)' "$DIR/time.log" | awk '{print $NF}')
  rss=$(grep 'Maximum resident' "$DIR/time.log" | awk '{print $NF}')
  printf '%-28s wall %-10s peak RSS %9s KB   %s\n' "$label" "$wall" "$rss" \
    "$(grep -m1 Rendering "$DIR/out.log" || tail -1 "$DIR/out.log")"
}
measure "cold build ($N posts)" "$K" "$DIR/config"
measure "no-op rebuild" "$K" "$DIR/config"
