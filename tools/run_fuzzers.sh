#!/usr/bin/env bash
# Runs every libFuzzer target in a folder for a fixed time each; fails on the first crash.
set -euo pipefail
dir=$1; seconds=${2:-20}
shopt -s nullglob
n=0; failed=0
for f in "$dir"/*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus=$(mktemp -d)
  seeds="$(dirname "$0")/../fuzz-corpus/$name"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/ 2>/dev/null || true
  echo "fuzz: $name for ${seconds}s"
  if "$f" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" >"$corpus.log" 2>&1; then
    n=$((n+1))
  else
    failed=$((failed+1)); tail -40 "$corpus.log"
  fi
  rm -rf "$corpus" "$corpus.log"
done
echo "fuzz targets: $n clean, $failed crashed"
[ "$failed" -eq 0 ]
