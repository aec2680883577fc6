#!/usr/bin/env bash
# Side-by-side build benchmark: kelvara and Hugo on the same generated blog.
#   bench/run.sh N...      (default: 1000 20000)
# For each N: cold build, rebuild with nothing changed, rebuild after touching
# one post (median wall time of RUNS runs, peak RSS of the cold build), with
# all cores and with one core; and the floors: cp -r, cat, cmark-gfm.
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}    # runs of each Hugo measurement
KRUNS=${KRUNS:-9}  # runs of each kelvara measurement (they are short)
K=$PWD/build/kelvara
command -v hugo >/dev/null || { apt-get update -qq && apt-get install -y -qq hugo >/dev/null; }
SIZES=("$@")
[ ${#SIZES[@]} -eq 0 ] && SIZES=(1000 20000)
WORK=$(mktemp -d /tmp/kelvara-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# median_time CMD... : median wall seconds of N runs (N = $runs, RUNS by
# default); `prep` runs before each, then everything written so far is
# flushed. The clock is bash's own, so no process is started around the
# timed one.
prep() { :; }
median_time() {
  local times=() n=${runs:-$RUNS}
  for _ in $(seq "$n"); do
    prep
    sync  # what earlier runs wrote goes to disk now, not while this one runs
    local t0 t1
    t0=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    t1=$EPOCHREALTIME
    times+=("$(echo "$t1 - $t0" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.3f", a[int((NR+1)/2)]}'
}
peak_rss_mb() {
  /usr/bin/time -f '%M' "$@" 2>"$WORK/rss" >/dev/null || true
  awk '{printf "%.0f", $1/1024}' "$WORK/rss" | tail -1
}
ratio() { echo "$1 $2" | awk '{ if ($2 > 0) printf "%.3f", $1/$2; else print "-" }'; }

printf '%-7s %-22s %10s %10s %8s\n' posts measure kelvara hugo ratio
for N in "${SIZES[@]}"; do
  D=$WORK/site-$N
  python3 bench/gen_site.py "$D" "$N" --hugo
  one=$D/src/blog/post-00000.md
  hone=$D/hugo/content/blog/post-00000.md
  for cores in all one; do
    if [ $cores = all ]; then
      KC=("$K" "$D/config"); HC=(hugo --quiet -s "$D/hugo" -d "$D/hugo-out")
    else
      KC=(taskset -c 0 "$K" -j 1 "$D/config")
      HC=(env GOMAXPROCS=1 taskset -c 0 hugo --quiet -s "$D/hugo" -d "$D/hugo-out")
    fi
    prep() { rm -rf "$D/site" "$D/.kelvara-headers" "$D/hugo-out"; }
    kc=$(runs=$KRUNS median_time "${KC[@]}"); hc=$(median_time "${HC[@]}")
    prep() { :; }
    kn=$(runs=$KRUNS median_time "${KC[@]}"); hn=$(median_time "${HC[@]}")
    prep() { touch "$one" "$hone"; }
    kt=$(runs=$KRUNS median_time "${KC[@]}"); ht=$(median_time "${HC[@]}")
    prep() { :; }
    printf '%-7s %-22s %10s %10s %8s\n' "$N" "cold ($cores cores)" "$kc" "$hc" "$(ratio "$kc" "$hc")"
    printf '%-7s %-22s %10s %10s %8s\n' "$N" "no-op ($cores cores)" "$kn" "$hn" "$(ratio "$kn" "$hn")"
    printf '%-7s %-22s %10s %10s %8s\n' "$N" "touch one ($cores)" "$kt" "$ht" "$(ratio "$kt" "$ht")"
  done
  rm -rf "$D/site" "$D/.kelvara-headers" "$D/hugo-out"
  km=$(peak_rss_mb "$K" "$D/config"); hm=$(peak_rss_mb hugo --quiet -s "$D/hugo" -d "$D/hugo-out")
  printf '%-7s %-22s %10s %10s %8s\n' "$N" "peak RSS MB (cold)" "$km" "$hm" "$(ratio "$km" "$hm")"
  prep() { rm -rf "$WORK/copy"; }
  cpf=$(median_time cp -r "$D/src" "$WORK/copy")
  prep() { :; }
  catf=$(median_time sh -c "find '$D/src' -type f -exec cat {} + >/dev/null")
  ext=(-e table -e strikethrough -e autolink -e tasklist --smart)
  cm1=$(median_time sh -c "cmark-gfm ${ext[*]} '$D'/src/blog/*.md >/dev/null")
  cmn=$(median_time sh -c "ls '$D'/src/blog/*.md | xargs -P $(nproc) -n 100 cmark-gfm ${ext[*]} >/dev/null")
  kcold=$(prep() { rm -rf "$D/site" "$D/.kelvara-headers"; }; median_time "$K" "$D/config")
  kone=$(prep() { rm -rf "$D/site" "$D/.kelvara-headers"; }; median_time taskset -c 0 "$K" -j 1 "$D/config")
  printf '%-7s %-22s %10s %10s %8s\n' "$N" "floor cp -r" "$kcold" "$cpf" "$(ratio "$kcold" "$cpf")"
  printf '%-7s %-22s %10s %10s %8s\n' "$N" "floor cat" "$kcold" "$catf" "$(ratio "$kcold" "$catf")"
  printf '%-7s %-22s %10s %10s %8s\n' "$N" "cmark-gfm all cores" "$kcold" "$cmn" "$(ratio "$kcold" "$cmn")"
  printf '%-7s %-22s %10s %10s %8s\n' "$N" "cmark-gfm one process" "$kone" "$cm1" "$(ratio "$kone" "$cm1")"
  rm -rf "$D"
done
