#!/usr/bin/env bash
# Two kelvara binaries on one generated blog: cold builds alternated (OLD
# then NEW, NEW then OLD on the next round; output and kept files removed
# before each), then the no-op rebuilds of each on its own copy of the site
# (neither reads the other's kept files), and Hugo's build of the same posts
# in the same run.
#   bench/versus.sh OLD NEW [N] [ROUNDS]   (default 20000 posts, 10 rounds)
# Run it under the bench lock: flock /work/bench.lock bench/versus.sh ...
set -euo pipefail
cd "$(dirname "$0")/.."
OLD=$(realpath "$1"); NEW=$(realpath "$2"); N=${3:-20000}; R=${4:-10}
WORK=$(mktemp -d /tmp/kelvara-versus-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
python3 bench/gen_site.py "$WORK/new" "$N" --hugo >/dev/null
mkdir -p "$WORK/old"
cp -a "$WORK/new/config" "$WORK/new/site.tmpl" "$WORK/new/src" "$WORK/old/"

cold() {  # cold BINARY SITE: wall seconds of one cold build
  rm -rf "$2/site" "$2"/.kelvara-*
  sync
  local t0=$EPOCHREALTIME
  "$1" "$2/config" >/dev/null 2>&1
  local t1=$EPOCHREALTIME
  echo "$t1 - $t0" | bc -l
}
stats() {
  printf '%s\n' "$@" | sort -n |
    awk '{a[NR]=$1; s+=$1} END {printf "median %.3f s  mean %.3f s  min %.3f s  max %.3f s  (%d runs)", a[int((NR+1)/2)], s/NR, a[1], a[NR], NR}'
}
old=() new=()
for i in $(seq "$R"); do
  if ((i % 2)); then
    old+=("$(cold "$OLD" "$WORK/old")") new+=("$(cold "$NEW" "$WORK/new")")
  else
    new+=("$(cold "$NEW" "$WORK/new")") old+=("$(cold "$OLD" "$WORK/old")")
  fi
done
echo "cold, old: $(stats "${old[@]}")"
echo "cold, new: $(stats "${new[@]}")"
echo "cold new / old (medians): $(printf '%s\n' "${old[@]}" | sort -n | awk -v n="$(printf '%s\n' "${new[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')" '{a[NR]=$1} END {printf "%.3f", n/a[int((NR+1)/2)]}')"

"$NEW" "$WORK/new/config" >/dev/null
"$OLD" "$WORK/old/config" >/dev/null
echo "sources opened by the new no-op rebuild: $("$NEW" -v "$WORK/new/config" | grep -c "was read" || true)"
hyperfine -N -w 3 -r 20 "$NEW $WORK/new/config" "$OLD $WORK/old/config"
hyperfine -w 1 -r 5 "hugo --quiet -s $WORK/new/hugo -d $WORK/hugo-out"
