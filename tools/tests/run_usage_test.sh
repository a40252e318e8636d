#!/usr/bin/env bash
# ./run says its whole usage when it is given no command or one it does not know, and refuses the
# demo's wrong arguments and the tests' wrong fuzz settings before it installs or builds anything
# (the test: run_usage).
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
stubs=$(mktemp -d "${TMPDIR:-/tmp}/orvek-run-usage.XXXXXX")
trap 'rm -rf "$stubs"' EXIT
# What installing or building would call first: each stand-in notes that it was called and fails.
for tool in dpkg-query apt-get sudo cmake ninja; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/called"\nexit 1\n' "$tool" "$stubs" > "$stubs/$tool"
  chmod +x "$stubs/$tool"
done
failed=0
check() {  # check STATUS TEXT ARGUMENTS...: ./run ARGUMENTS ends with STATUS and says TEXT
  local status=$1 text=$2 got
  shift 2
  PATH="$stubs:$PATH" timeout 60 "$top/run" "$@" > "$stubs/said" 2>&1
  got=$?
  if [ "$got" != "$status" ] || ! grep -qF -- "$text" "$stubs/said"; then
    echo "./run $*: status $got (wanted $status), said:" >&2
    cat "$stubs/said" >&2
    failed=1
  fi
}
check 2 "./run demo [SECONDS] [--keep]"
check 2 "./run tsan"
check 2 "./run: unknown command: bogus" bogus
check 0 "./run test" --help
check 2 "demo: not a number of seconds above 0: 2x" demo 2x
check 2 "demo: SECONDS given twice: 6" demo 5 6
check 2 "demo: not a number of seconds above 0: --bogus" demo 5 --keep --bogus
# The fuzz settings of ./run test, refused in one line before anything is installed or built.
for setting in ORVEK_FUZZ_JOBS=0 ORVEK_FUZZ_SECONDS=0 ORVEK_FUZZ_SECONDS=-3 ORVEK_FUZZ_SECONDS=abc \
               ORVEK_FUZZ_BUDGET=1x ORVEK_FUZZ_SEED=-1 ORVEK_FUZZ_JOBS=99999999999; do
  env "$setting" PATH="$stubs:$PATH" timeout 60 "$top/run" test > "$stubs/said" 2>&1
  got=$?
  if [ "$got" != 2 ] || [ "$(wc -l < "$stubs/said")" != 1 ] ||
     ! grep -qxE "fuzz: $setting: not a whole number from [01] to 999999999" "$stubs/said"; then
    echo "$setting ./run test: status $got (wanted 2 and one line), said:" >&2
    cat "$stubs/said" >&2
    failed=1
  fi
done
if [ -s "$stubs/called" ]; then
  echo "./run installed or built before it refused its arguments:" >&2
  cat "$stubs/called" >&2
  failed=1
fi
[ "$failed" = 0 ] && echo "run_usage: usage and refusals as they should be"
exit "$failed"
