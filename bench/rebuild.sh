#!/usr/bin/env bash
# The rebuilds that collection and change detection decide, for one or more
# kelvara binaries side by side: with nothing changed (no-op), and after one
# post is touched. Each binary builds its own copy of one generated blog, so
# none reads another's kept files; hyperfine runs them in one go.
#   bench/rebuild.sh BINARY... [-- N RUNS]   (default 20000 posts, 30 runs)
# Run it under the bench lock: flock /work/bench.lock bench/rebuild.sh ...
set -euo pipefail
cd "$(dirname "$0")/.."
bins=()
while (($#)) && [[ $1 != -- ]]; do
  bins+=("$(realpath "$1")")
  shift
done
[[ ${1:-} == -- ]] && shift
N=${1:-20000}
R=${2:-30}
((${#bins[@]})) || { echo "usage: bench/rebuild.sh BINARY... [-- N RUNS]" >&2; exit 2; }
WORK=$(mktemp -d /tmp/kelvara-rebuild-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
python3 bench/gen_site.py "$WORK/site" "$N" >/dev/null
post=$(find "$WORK/site/src/blog" -name '*.md' | sort | sed -n "$((N / 2))p")
post=${post#"$WORK/site/"}
noop=() touched=() prepare=()
for i in "${!bins[@]}"; do
  dir="$WORK/b$i"
  cp -a "$WORK/site" "$dir"
  "${bins[$i]}" "$dir/config" >/dev/null 2>&1 || true  # cold
  "${bins[$i]}" "$dir/config" >/dev/null 2>&1 || true  # settles what the cold build left
  noop+=("${bins[$i]} $dir/config")
  touched+=("${bins[$i]} $dir/config")
  prepare+=(--prepare "touch $dir/$post")
done
echo "== no-op rebuild, $N posts"
hyperfine -N -w 3 -r "$R" "${noop[@]}"
echo "== one post touched ($post), $N posts"
args=()
for i in "${!bins[@]}"; do args+=("${prepare[2 * i]}" "${prepare[2 * i + 1]}" "${touched[$i]}"); done
hyperfine -N -w 2 -r "$R" "${args[@]}"
