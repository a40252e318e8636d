#!/usr/bin/env bash
# Runs every libFuzzer target in a folder for a fixed time each (several at once); fails when any crashed.
#
#   tools/run_fuzzers.sh FUZZ_DIR [SECONDS]
#   tools/run_fuzzers.sh --check [SECONDS]     (only whether the settings are right: ./run test)
# Every target runs in a private folder of its own (its working folder, ORVEK_FUZZ_ROOT): its
# object root, key store (seeded "PX/LocalOnly" = 1) and settings are made there, never the
# user's, and the targets themselves refuse to start any program (cmake/fuzz_defaults.cpp).
# The targets run ORVEK_FUZZ_JOBS at once, in rounds; each runs for SECONDS (ORVEK_FUZZ_SECONDS,
# default 20), or for its round's share of ORVEK_FUZZ_BUDGET (default 180) where the rounds would
# together take longer than that many seconds of wall time. A setting that is not a whole number
# above 0 (the seed: 0 or above), and a budget below one second a round, is refused in one line.
set -euo pipefail
check=0
if [ "${1:-}" = --check ]; then check=1; fi
[ $# -ge 1 ] || { echo "usage: tools/run_fuzzers.sh FUZZ_DIR [SECONDS]" >&2; exit 2; }
# number NAME VALUE LOWEST: VALUE is a whole number from LOWEST (0 or 1) to 999999999, else refused.
number() {
  case "$2" in
    '' | *[!0-9]* | 0?* | ??????????*) ;;
    *) [ "$2" -ge "$3" ] && return 0 ;;
  esac
  echo "fuzz: $1=$2: not a whole number from $3 to 999999999" >&2
  exit 2
}
cores=$(nproc)
seconds=${2:-${ORVEK_FUZZ_SECONDS:-20}}
parallel=${ORVEK_FUZZ_JOBS:-$(( cores > 2 ? cores / 2 : 1 ))}
budget=${ORVEK_FUZZ_BUDGET:-180}
# A fixed seed makes a run repeatable: a shorter run is the start of a longer one with the same
# seed, so what CI meets is met first here. ORVEK_FUZZ_SEED=0 lets each run choose its own.
seed=${ORVEK_FUZZ_SEED:-1}
number ORVEK_FUZZ_SECONDS "$seconds" 1
number ORVEK_FUZZ_JOBS "$parallel" 1
number ORVEK_FUZZ_BUDGET "$budget" 1
number ORVEK_FUZZ_SEED "$seed" 0
[ "$check" = 0 ] || exit 0
dir=$(cd "$1" && pwd)
here="$(cd "$(dirname "$0")" && pwd)"
# Inputs that crash a target are kept beside the fuzz tree, never in the work tree.
artifacts="$(cd "$dir/.." && pwd)/artifacts"
# What earlier runs kept moves aside, so only this run's inputs count below.
mkdir -p "$artifacts/earlier"; rm -f "$artifacts"/*.log
find "$artifacts" -maxdepth 1 -type f -exec mv -f {} "$artifacts/earlier/" \;
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The user's own roots are never handed down.
unset ORVEK_OBJECT_ROOT ORVEK_KEYSTORE_ROOT ORVEK_KEYSTORE_MACHINE_ROOT ORVEK_CONFIG_DIR ORVEK_PX_LOG \
  ORVEK_PROGRAM_PATH ORVEK_LIBRARY_PATH

run_one() {  # run_one <target>: exit status of the fuzzer; its log in $work/<name>.log
  local f=$1 name corpus seeds home
  name=$(basename "$f")
  corpus="$work/$name.corpus"
  home="$work/$name.home"
  mkdir -p "$corpus" "$home/obj" "$home/keys/machine/SOFTWARE/Orvek/PX" "$home/config" "$home/tmp"
  printf 'REG_DWORD\n1\n' >"$home/keys/machine/SOFTWARE/Orvek/PX/LocalOnly.value"
  seeds="$here/../fuzz-corpus/$name"
  if [ -d "$seeds" ]; then cp -r "$seeds"/. "$corpus"/ 2>/dev/null || true; fi
  local rc=0
  ( cd "$home" &&
    ORVEK_FUZZ_ROOT="$home" ORVEK_OBJECT_ROOT="$home/obj" ORVEK_KEYSTORE_ROOT="$home/keys" \
    ORVEK_CONFIG_DIR="$home/config" ORVEK_TIME_AUTOSTART=0 TMPDIR="$home/tmp" QT_QPA_PLATFORM=offscreen \
    "$f" -seed="$seed" -max_total_time="$per" -rss_limit_mb=2048 -print_final_stats=0 \
         -artifact_prefix="$artifacts/$name-" "$corpus" ) >"$work/$name.log" 2>&1 || rc=$?
  # The status goes to a file: the throttle's "wait -n" may already have taken it from the shell.
  echo "$rc" >"$work/$name.rc"
}

shopt -s nullglob
targets=()
for f in "$dir"/*; do
  [ -x "$f" ] && [ -f "$f" ] && targets+=("$f")
done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets in $dir" >&2; exit 1; }
# The rounds of $parallel targets at once share the budget.
rounds=$(( (${#targets[@]} + parallel - 1) / parallel ))
per=$(( budget / rounds ))
if [ "$per" -lt 1 ]; then
  echo "fuzz: ORVEK_FUZZ_BUDGET=$budget is less than a second for each of $rounds rounds (${#targets[@]} targets, $parallel at once)" >&2
  exit 2
fi
[ "$per" -gt "$seconds" ] && per=$seconds
echo "fuzz: ${#targets[@]} targets, ${per}s each, $parallel at once ($rounds rounds, at most $(( rounds * per ))s)"
declare -A pids=()
for f in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  echo "fuzz: $(basename "$f") for ${per}s"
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
