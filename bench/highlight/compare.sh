#!/usr/bin/env bash
# Highlighting throughput of kelvara and of Shiki on the same samples, one
# after the other on this machine. Run from the repository root after
# `cmake --build build --target kelvara_bench`.
set -euo pipefail
cd "$(dirname "$0")/../.."
samples=tests/highlight/samples
ours=$(build/kelvara_bench --benchmark_filter='HighlightSamples$' --benchmark_min_time=3 \
  --benchmark_format=csv 2>/dev/null | awk -F, '/HighlightSamples/ {print $6}')
theirs=$(node bench/highlight/shiki_throughput.js "$samples" monokai 20)
echo "kelvara: $(awk -v b="$ours" 'BEGIN {printf "%.3f MB/s", b / 1e6}')"
echo "$theirs"
awk -v b="$ours" -v s="$(echo "$theirs" | awk '{print $3}')" \
  'BEGIN {printf "ratio: %.1fx\n", (b / 1e6) / s}'
