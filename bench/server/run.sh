#!/usr/bin/env bash
# File-serving throughput of the development server, side by side with Hugo's
# server on the same output tree, and keep-alive load during repeated
# rebuilds. Everything runs on loopback.
#
#   bench/server/run.sh [build-dir]      (needs wrk; hugo is optional)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
DRIVER=$BUILD/hotreload_driver
DURATION=${DURATION:-5s}
CONNS=${CONNS:-32}
THREADS=${THREADS:-4}
ROUNDS=${ROUNDS:-3}
[ -x "$DRIVER" ] || { echo "build $DRIVER first (make build)"; exit 1; }

WORK=$(mktemp -d /tmp/kelvara-hotreload-bench-XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# A site of 200 pages of about 8 KiB, a stylesheet and a 1 MiB download.
mkdir -p "$WORK/src/blog" "$WORK/hugo"
body=$(head -c 6000 /dev/zero | tr '\0' 'x')
for i in $(seq 1 200); do
  printf '<!doctype html><html><head><title>Post %d</title><link rel="stylesheet" href="/style.css"></head><body><h1>Post %d</h1><p>%s</p></body></html>\n' \
    "$i" "$i" "$body" > "$WORK/src/blog/post-$i.html"
done
cp "$WORK/src/blog/post-1.html" "$WORK/src/index.html"
printf 'body { color: #333; }\n%.0s' $(seq 1 100) > "$WORK/src/style.css"
head -c $((1024 * 1024)) /dev/urandom > "$WORK/src/download.bin"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_up() {
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/index.html" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "server on port $1 did not come up"; exit 1
}
# One wrk run: "req/s p50 requests errors".
wrk_once() {
  local out
  out=$(wrk -t"$THREADS" -c"$CONNS" -d"$DURATION" --latency "$1")
  local rps lat reqs errs
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  lat=$(awk '/^ +50%/ {print $2}' <<<"$out")
  reqs=$(awk '/requests in/ {print $1}' <<<"$out")
  errs=$( (grep -E 'Non-2xx|Socket errors' <<<"$out" || true) | tr '\n' ' ')
  echo "$rps $lat $reqs ${errs:-no-errors}"
}
load() {  # name url
  read -r rps lat reqs errs <<<"$(wrk_once "$2")"
  printf '%-40s %12s req/s  p50 %-8s %9s requests  %s\n' "$1" "$rps" "$lat" "$reqs" "$errs"
}
# Servers take turns for ROUNDS rounds; the median of each is shown, with
# the range, since the machine may be shared.
compare() {  # target name=url...
  local target=$1; shift
  declare -A runs=()
  local errors=""
  for _ in $(seq 1 "$ROUNDS"); do
    for pair in "$@"; do
      read -r rps _ _ errs <<<"$(wrk_once "${pair#*=}")"
      runs[${pair%%=*}]+="$rps "
      [ "$errs" = no-errors ] || errors+=" ${pair%%=*}: $errs"
    done
  done
  for pair in "$@"; do
    local name=${pair%%=*}
    # shellcheck disable=SC2086
    read -r med lo hi <<<"$(printf '%s\n' ${runs[$name]} | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)], v[1], v[NR]}')"
    printf '%-22s %-20s %10s req/s  (%s..%s)\n' "$name" "$target" "$med" "$lo" "$hi"
  done
  [ -z "$errors" ] || echo "errors:$errors"
}

start_driver() {  # out-dir port [--no-hotreload]
  "$DRIVER" "$WORK/src" "$1" "$2" ${3:-} >"$WORK/driver-$2.log" 2>&1 &
  PIDS+=($!)
  wait_up "$2"
}

P_ON=$(free_port); start_driver "$WORK/out-on" "$P_ON"
P_OFF=$(free_port); start_driver "$WORK/out-off" "$P_OFF" --no-hotreload

HUGO_ON="" HUGO_OFF=""
if command -v hugo >/dev/null; then
  # Hugo serves the same files as its static directory.
  cat > "$WORK/hugo/config.toml" <<TOML
baseURL = "http://127.0.0.1/"
staticDir = "$WORK/out-off"
disableKinds = ["taxonomy", "term", "RSS", "sitemap", "robotsTXT", "404", "section"]
TOML
  for mode in on off; do
    port=$(free_port)
    flags=()
    [ "$mode" = off ] && flags+=(--disableLiveReload)
    (cd "$WORK/hugo" && exec hugo server --bind 127.0.0.1 -p "$port" --appendPort=false \
       --quiet ${flags[@]+"${flags[@]}"} >"$WORK/hugo-$mode.log" 2>&1) &
    PIDS+=($!)
    wait_up "$port"
    if [ "$mode" = on ]; then HUGO_ON=$port; else HUGO_OFF=$port; fi
  done
fi

echo "== throughput: wrk -t$THREADS -c$CONNS -d$DURATION, keep-alive, loopback, median of $ROUNDS"
for target in blog/post-7.html style.css download.bin; do
  servers=("kelvara-hotreload=http://127.0.0.1:$P_ON/$target")
  [ -n "$HUGO_ON" ] && servers+=("hugo-livereload=http://127.0.0.1:$HUGO_ON/$target")
  servers+=("kelvara-no-hotreload=http://127.0.0.1:$P_OFF/$target")
  [ -n "$HUGO_OFF" ] && servers+=("hugo-no-livereload=http://127.0.0.1:$HUGO_OFF/$target")
  compare "/$target" "${servers[@]}"
done

echo "== keep-alive load during repeated rebuilds (a page and the stylesheet rewritten every 50 ms)"
(
  for i in $(seq 1 200); do
    printf '<!doctype html><html><head><title>Post 7 v%d</title></head><body>%s</body></html>\n' "$i" "$body" \
      > "$WORK/src/blog/post-7.html"
    printf 'body { color: #%03d; }\n' "$((i % 1000))" > "$WORK/src/style.css"
    sleep 0.05
  done
) &
TOUCHER=$!
load "kelvara during rebuilds /blog/post-7.html" "http://127.0.0.1:$P_ON/blog/post-7.html"
kill "$TOUCHER" 2>/dev/null || true
rebuilds=$(grep -c '^wrote blog/post-7.html' "$WORK/driver-$P_ON.log" || true)
echo "rebuilds that rewrote the page during the run: $rebuilds"
