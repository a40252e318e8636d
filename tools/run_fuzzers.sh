#!/usr/bin/env bash
# Runs every libFuzzer target in a folder for a fixed time each (several at once); fails when any crashed.
set -euo pipefail
dir=$1; seconds=${2:-20}
here="$(cd "$(dirname "$0")" && pwd)"
# Inputs that crash a target are kept beside the fuzz tree, never in the work tree.
artifacts="$(cd "$dir/.." && pwd)/artifacts"
# What earlier runs kept moves aside, so only this run's inputs count below.
mkdir -p "$artifacts/earlier"; rm -f "$artifacts"/*.log
find "$artifacts" -maxdepth 1 -type f -exec mv -f {} "$artifacts/earlier/" \;
cores=$(nproc)
parallel=${ORVEK_FUZZ_JOBS:-$(( cores > 2 ? cores / 2 : 1 ))}
# A fixed seed makes a run repeatable: a shorter run is the start of a longer one with the same
# seed, so what CI meets is met first here. ORVEK_FUZZ_SEED=0 lets each run choose its own.
seed=${ORVEK_FUZZ_SEED:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_one() {  # run_one <target>: exit status of the fuzzer; its log in $work/<name>.log
  local f=$1 name corpus seeds
  name=$(basename "$f")
  corpus="$work/$name.corpus"
  mkdir -p "$corpus"
  seeds="$here/../fuzz-corpus/$name"
  if [ -d "$seeds" ]; then cp -r "$seeds"/. "$corpus"/ 2>/dev/null || true; fi
  local rc=0
  "$f" -seed="$seed" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 \
       -artifact_prefix="$artifacts/$name-" "$corpus" >"$work/$name.log" 2>&1 || rc=$?
  # The status goes to a file: the throttle's "wait -n" may already have taken it from the shell.
  echo "$rc" >"$work/$name.rc"
}

shopt -s nullglob
targets=()
for f in "$dir"/*; do
  [ -x "$f" ] && [ -f "$f" ] && targets+=("$f")
done
declare -A pids=()
for f in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  echo "fuzz: $(basename "$f") for ${seconds}s"
  run_one "$f" &
  pids[$(basename "$f")]=$!
done
wait
n=0; failed=0
for name in "${!pids[@]}"; do
  rc=$(cat "$work/$name.rc" 2>/dev/null || echo missing)
  # A crashing input kept by libFuzzer counts too, whatever the status said.
  found=("$artifacts/$name-"crash-* "$artifacts/$name-"leak-* "$artifacts/$name-"oom-* "$artifacts/$name-"timeout-*)
  if [ "$rc" = 0 ] && [ ${#found[@]} -eq 0 ]; then
    n=$((n+1))
  else
    failed=$((failed+1))
    tail -40 "$work/$name.log"
    cp "$work/$name.log" "$artifacts/$name.log"
    echo "fuzz: $name crashed (status $rc); the input and its log are in $artifacts/"
  fi
done
echo "fuzz targets: $n clean, $failed crashed"
[ "$failed" -eq 0 ]
