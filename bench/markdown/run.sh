#!/usr/bin/env bash
# Markdown throughput next to cmark-gfm's own HTML renderer on the same
# generated corpus (100 blog posts of ~7.6 KB), then one 50 MB document.
# Usage: bench/markdown/run.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
cmake --build "$BUILD" --target kelvara_bench -j 8 >/dev/null
# Interleaved repetitions, so that load from elsewhere hits both alike.
"$BUILD/kelvara_bench" --benchmark_filter='^BM_Markdown$|^BM_CmarkGfmRenderHtml$|^BM_ConverterSetup$' \
  --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.5 |
  tee /dev/stderr |
  awk '/^BM_Markdown_median/ {ours=$4} /^BM_CmarkGfmRenderHtml_median/ {ref=$4}
       END {if (ours && ref) printf "Markdown / cmark-gfm render_html CPU time (median): %.3f\n", ours / ref}'
"$BUILD/kelvara_bench" --benchmark_filter='50MB'
