#!/usr/bin/env bash
# Build and deploy the site.
set -euo pipefail

readonly OUT="${OUT:-public}"
count=0

log() {
  local level="$1"; shift
  printf '[%s] %s\n' "$level" "$*" >&2
}

for f in src/*.md; do
  if [[ -f "$f" && "$f" != *draft* ]]; then
    count=$((count + 1))
    cp -- "$f" "$OUT/$(basename "$f" .md).html"
  fi
done

case "${1:-}" in
  deploy) rsync -az "$OUT/" host:/var/www/ ;;
  clean|reset) rm -rf "$OUT" ;;
  *) log info "built $count pages" ;;
esac

while read -r line; do
  echo "${line^^}" | grep -E '^[A-Z]+$' || true
done < <(ls -1)
cat <<EOF2
done at $(date +%F)
EOF2
exit 0
