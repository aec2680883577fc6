#!/usr/bin/env bash
# Highlighting throughput of kelvara and of Shiki on the same samples, one
# after the other on this machine, over several alternating rounds (ROUNDS,
# default 3) so that load from other processes shows up as spread rather than
# as a false ratio; the ratio is that of the medians. Run from the repository
# root after `cmake --build build --target kelvara_bench`. SAMPLES names
# another directory of samples (one file per language, named after it).
set -euo pipefail
cd "$(dirname "$0")/../.."
samples=${SAMPLES:-tests/highlight/samples}
export KELVARA_HIGHLIGHT_SAMPLES=$samples
rounds=${ROUNDS:-3}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ours_all=() theirs_all=()
for ((r = 1; r <= rounds; r++)); do
  bytes=$(build/kelvara_bench --benchmark_filter='HighlightSamples$' --benchmark_min_time=3 \
    --benchmark_format=csv 2>/dev/null | awk -F, '/HighlightSamples/ {print $6}')
  ours=$(awk -v b="$bytes" 'BEGIN {printf "%.3f", b / 1e6}')
  theirs=$(node bench/highlight/shiki_throughput.js "$samples" monokai 20 | awk '{print $3}')
  echo "round $r: kelvara $ours MB/s, shiki $theirs MB/s, ratio $(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.2f", a / b}')x"
  ours_all+=("$ours") theirs_all+=("$theirs")
done
ours=$(printf '%s\n' "${ours_all[@]}" | median)
theirs=$(printf '%s\n' "${theirs_all[@]}" | median)
echo "kelvara: $ours MB/s (median)"
echo "shiki codeToHtml: $theirs MB/s (median)"
awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "ratio: %.2fx\n", a / b}'
