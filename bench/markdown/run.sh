#!/usr/bin/env bash
# Markdown throughput next to cmark-gfm's own HTML renderer on the same
# generated corpus (100 blog posts of ~7.6 KB), then one 50 MB document.
# Usage: bench/markdown/run.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
cmake --build "$BUILD" --target kelvara_bench -j 8 >/dev/null
"$BUILD/kelvara_bench" --benchmark_filter='BM_Markdown$|BM_CmarkGfmRenderHtml|BM_ConverterSetup' \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_min_time=1 |
  tee /dev/stderr |
  awk '/_median/ && /BM_Markdown/ {ours=$4} /_median/ && /BM_CmarkGfm/ {ref=$4}
       END {if (ours && ref) printf "Markdown / cmark-gfm render_html CPU time (median): %.3f\n", ours / ref}'
"$BUILD/kelvara_bench" --benchmark_filter='50MB'
